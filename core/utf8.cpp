#include "core/utf8.h"

#include "platform/utf8_codec.h"

#include <QStringEncoder>

namespace Mirovant::Core::Utf8 {

QString Decode(QByteArrayView bytes)
{
    // Never more UTF-16 units than bytes: decoded straight into the string, then cut to length.
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* end = begin;
    Platform::Utf8Codec::Decode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<std::size_t>(bytes.size()),
                                [&end](char16_t unit) { *end++ = unit; });
    out.truncate(end - begin);
    return out;
}

QByteArray Encode(QStringView text)
{
    // Qt's stateless encoder writes an unpaired surrogate as U+FFFD (QString::toUtf8 writes "?")
    // and adds no byte-order mark.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    return encoder(text);
}

bool IsValid(QByteArrayView bytes)
{
    // Qt's check refuses the same sequences as our decoder and runs through ASCII in wide steps.
    return bytes.isValidUtf8();
}

}  // namespace Mirovant::Core::Utf8
