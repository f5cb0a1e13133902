/*
 * Builds locale-independent text by hand: dates and times are zero-padded digit by digit instead
 * of going through locale-aware formatters, and whole numbers come from C library rounding.
 * Case-insensitive comparison and hashing both pass each UTF-16 unit through the same simple
 * upper-case mapping. Two strings that compare equal therefore also hash alike, which
 * IgnoreCaseSet relies on.
 */
#include "core/invariant.h"

#include <cmath>

namespace Mirovant::Core::Invariant {

namespace {
// Pads on the left with zeros up to width, e.g. 7 at width 2 gives "07"; a value already that
// wide, or a negative one, is appended as QString::number writes it.
void AppendDigits(QString& out, int value, int width)
{
    QString digits = QString::number(value);
    for (qsizetype i = digits.size(); i < width; ++i)
        out.append(u'0');
    out.append(digits);
}

char16_t UpperUnit(char16_t unit)
{
    // A single unit's simple mapping; a result outside the BMP cannot occur for BMP input in Unicode,
    // but guard anyway so a unit never maps to a truncated value.
    const char32_t up = QChar::toUpper(static_cast<char32_t>(unit));
    return up <= 0xFFFF ? static_cast<char16_t>(up) : unit;
}
}  // namespace

QString TimeHms(const QTime& time)
{
    QString out;
    out.reserve(8);
    AppendDigits(out, time.hour(), 2);
    out.append(u':');
    AppendDigits(out, time.minute(), 2);
    out.append(u':');
    AppendDigits(out, time.second(), 2);
    return out;
}

QString TimeHmsMs(const QTime& time)
{
    QString out = TimeHms(time);
    out.append(u'.');
    AppendDigits(out, time.msec(), 3);
    return out;
}

QString StampYmdHm(const QDateTime& dateTime)
{
    const QDate d = dateTime.date();
    const QTime t = dateTime.time();
    QString out;
    // Eight date digits, the hyphen and four time digits; hour 9 and minute 7 give "0907".
    out.reserve(13);
    AppendDigits(out, d.year(), 4);
    AppendDigits(out, d.month(), 2);
    AppendDigits(out, d.day(), 2);
    out.append(u'-');
    AppendDigits(out, t.hour(), 2);
    AppendDigits(out, t.minute(), 2);
    return out;
}

QString Number0(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    const double rounded = std::round(value);  // halves away from zero
    // Fixed notation with no decimals keeps large values out of exponent form, e.g. 1e20 prints
    // all 21 digits.
    QString digits = QString::number(std::fabs(rounded), 'f', 0);
    // The sign comes from the input, not the rounded value: -0.4 rounds to -0 and comes out as
    // "-0", and -2.5 gives "-3".
    if (std::signbit(value))
        digits.prepend(u'-');
    return digits;
}

bool EqualsIgnoreCase(QStringView a, QStringView b)
{
    // The mapping never changes the length, so texts of different lengths can never match.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        // Identical units skip the mapping. A surrogate pair is compared as two separate units and
        // is never case-folded as one character.
        if (x != y && UpperUnit(x) != UpperUnit(y))
            return false;
    }
    return true;
}

std::size_t HashIgnoreCase(QStringView text)
{
    // FNV-1a over the upper-cased units.
    std::size_t h = 14695981039346656037ull;
    for (QChar c : text) {
        // Upper-casing before mixing makes "Abc" and "ABC" hash alike, as EqualsIgnoreCase
        // requires.
        h ^= UpperUnit(c.unicode());
        h *= 1099511628211ull;
    }
    return h;
}

bool IsWhiteSpace(QChar c)
{
    return c.isSpace();
}

bool IsNullOrWhiteSpace(QStringView text)
{
    for (QChar c : text)
        if (!IsWhiteSpace(c))
            return false;
    // An empty text has no non-space unit, so it counts as white space.
    return true;
}

QString Trim(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsWhiteSpace(text[begin]))
        ++begin;
    // The second scan stops at begin, so an all-space text returns an empty string.
    while (end > begin && IsWhiteSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin).toString();
}

}  // namespace Mirovant::Core::Invariant
