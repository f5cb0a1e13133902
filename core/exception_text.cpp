/*
 * Formats a caught exception as text, naming its dynamic type through typeid and demangling that
 * name where the ABI header is available.
 */
#include "core/exception_text.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace Mirovant::Core {

QString ExceptionText(const std::exception& e)
{
    QString type = QString::fromLatin1(typeid(e).name());
#if __has_include(<cxxabi.h>)
    int status = 0;
    // __cxa_demangle returns a malloc'ed string, so std::free releases it; on failure status is
    // nonzero and the raw typeid name set above is kept.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name)
        type = QString::fromLatin1(name.get());
#endif
    return type + QStringLiteral(": ") + ExceptionMessage(e);
}

QString ExceptionMessage(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

}  // namespace Mirovant::Core
