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
    QByteArray out;
    out.reserve(text.size() * 3);
    Platform::Utf8Codec::Encode(text.utf16(), static_cast<std::size_t>(text.size()), [&out](char c) { out.append(c); });
    return out;
}

}  // namespace Mirovant::Core::Utf8
