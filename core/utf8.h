#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace Mirovant::Core::Utf8 {

// Decodes UTF-8 bytes; every maximal invalid subsequence becomes one U+FFFD, so one bad byte
// never makes a whole text unreadable. A leading byte-order mark is kept as U+FEFF.
QString Decode(QByteArrayView bytes);

// Encodes UTF-16 text as UTF-8 without a byte-order mark; an unpaired surrogate becomes U+FFFD.
QByteArray Encode(QStringView text);

// True when the bytes are well-formed UTF-8 (no overlong form, no encoded surrogate, nothing
// beyond U+10FFFF): exactly when Encode(Decode(bytes)) gives the same bytes back.
bool IsValid(QByteArrayView bytes);

}  // namespace Mirovant::Core::Utf8
