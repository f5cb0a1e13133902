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

}  // namespace Mirovant::Core::Utf8
