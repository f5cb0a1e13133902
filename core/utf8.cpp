#include "core/utf8.h"

#include "platform/utf8_codec.h"

namespace Mirovant::Core::Utf8 {

QString Decode(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    Platform::Utf8Codec::Decode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<std::size_t>(bytes.size()),
                                [&out](char16_t unit) { out.append(QChar(unit)); });
    return out;
}

QByteArray Encode(QStringView text)
{
    // At most three bytes per unit; written through a pointer, since appending byte by byte
    // costs more than the encoding itself.
    QByteArray out(text.size() * 3, Qt::Uninitialized);
    char* end = out.data();
    Platform::Utf8Codec::Encode(text.utf16(), static_cast<std::size_t>(text.size()), [&end](char c) { *end++ = c; });
    out.truncate(end - out.constData());
    return out;
}

}  // namespace Mirovant::Core::Utf8
