#include "core/utf8.h"

#include "platform/utf8_codec.h"

#include <QStringEncoder>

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
    // Qt's stateless encoder writes an unpaired surrogate as U+FFFD (QString::toUtf8 writes "?")
    // and adds no byte-order mark.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    return encoder(text);
}

}  // namespace Mirovant::Core::Utf8
