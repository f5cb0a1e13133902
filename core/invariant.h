#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTime>

#include <cstddef>
#include <unordered_map>
#include <unordered_set>

// Culture-invariant formatting and text comparison. Every date, time and number the program
// writes goes through here, so the user's locale never changes a log line, a file name or a figure.
namespace Mirovant::Core::Invariant {

// "HH:mm:ss" on the 24-hour clock.
QString TimeHms(const QTime& time);
// "HH:mm:ss.fff", milliseconds truncated.
QString TimeHmsMs(const QTime& time);
// "yyyyMMdd-HHmm".
QString StampYmdHm(const QDateTime& dateTime);

// The number format "0": rounded to a whole number, halves away from zero, a leading minus for
// negatives (also "-0"), no separators; "NaN", "Infinity" and "-Infinity" for the special values.
QString Number0(double value);

// Ordinal comparison ignoring case: each UTF-16 unit through its simple upper-case mapping.
bool EqualsIgnoreCase(QStringView a, QStringView b);
std::size_t HashIgnoreCase(QStringView text);

struct IgnoreCaseHash {
    std::size_t operator()(const QString& s) const { return HashIgnoreCase(s); }
};
struct IgnoreCaseEqual {
    bool operator()(const QString& a, const QString& b) const { return EqualsIgnoreCase(a, b); }
};
using IgnoreCaseSet = std::unordered_set<QString, IgnoreCaseHash, IgnoreCaseEqual>;

// Unicode white space (separators and the controls U+0009 to U+000D and U+0085).
bool IsWhiteSpace(QChar c);
bool IsNullOrWhiteSpace(QStringView text);
QString Trim(QStringView text);

}  // namespace Mirovant::Core::Invariant
