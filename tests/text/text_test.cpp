/*
 * Tests the Invariant helpers: fixed time and number formats, case-insensitive comparison and
 * hashing, and white-space trimming. It then tests the Utf8 decoder, encoder and validity check,
 * mostly as tables of inputs with expected results.
 */
#include "core/invariant.h"
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Mirovant::Core;

namespace {

// Milliseconds are cut, not rounded (999 ms stays at second 03). StampYmdHm pads the year to four
// digits (987 becomes 0987) and drops the seconds.
TEST(Invariant, TimeFormats)
{
    EXPECT_EQ(Invariant::TimeHms(QTime(7, 5, 3, 999)), QStringLiteral("07:05:03"));
    EXPECT_EQ(Invariant::TimeHmsMs(QTime(23, 59, 59, 999)), QStringLiteral("23:59:59.999"));
    EXPECT_EQ(Invariant::TimeHmsMs(QTime(0, 0, 0, 7)), QStringLiteral("00:00:00.007"));
    EXPECT_EQ(Invariant::StampYmdHm(QDateTime(QDate(2026, 12, 15), QTime(17, 42, 59))), QStringLiteral("20261215-1742"));
    EXPECT_EQ(Invariant::StampYmdHm(QDateTime(QDate(987, 1, 2), QTime(3, 4))), QStringLiteral("09870102-0304"));
}

// Halves round away from zero (0.5 → 1, 2.5 → 3, −2.5 → −3), not to even. A negative value that
// rounds to zero keeps its sign (−0.4 and −0.0 give "-0"). 1e16 is written in full without an
// exponent, and NaN and the infinities are written as words.
TEST(Invariant, NumberFormatZero)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},        {0.5, "1"},       {1.5, "2"},          {2.5, "3"},
        {-0.5, "-1"},      {-2.5, "-3"},     {2.4999, "2"},       {-0.4, "-0"},
        {-0.0, "-0"},      {1234567.0, "1234567"}, {-37.6, "-38"}, {1e16, "10000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Invariant::Number0(c.value).toStdString(), c.text) << c.value;
}

// Comparison maps each character on its own: nothing is trimmed, and one letter never matches two
// (ß against SS fails).
TEST(Invariant, OrdinalIgnoreCase)
{
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"abc", "ABC", true},
        {"Ёлка", "ёЛКА", true},
        {"abc", "abd", false},
        {"abc", " abc", false},  // no trimming
        {"straße", "STRASSE", false},  // no full case folding
        {"ǆ", "Ǆ", true},  // the simple upper mapping of the title-case digraph
        {"", "", true},
    };
    for (const auto& c : cases) {
        const QString a = QString::fromUtf8(c.a), b = QString::fromUtf8(c.b);
        EXPECT_EQ(Invariant::EqualsIgnoreCase(a, b), c.equal) << c.a << " / " << c.b;
        // Hashes are compared only for equal pairs, since unequal strings may still collide. Equal
        // strings must hash alike so that IgnoreCaseSet treats "CODE-1" as a duplicate of
        // "Code-1".
        if (c.equal) {
            EXPECT_EQ(Invariant::HashIgnoreCase(a), Invariant::HashIgnoreCase(b)) << c.a;
        }
    }
    Invariant::IgnoreCaseSet set;
    EXPECT_TRUE(set.insert(QStringLiteral("Code-1")).second);
    EXPECT_FALSE(set.insert(QStringLiteral("CODE-1")).second);
    EXPECT_TRUE(set.insert(QStringLiteral("code-1 ")).second);
}

TEST(Invariant, WhiteSpace)
{
    // Non-ASCII white space is trimmed along with tab and newline. The second line shows that a
    // zero-width character is not trimmed.
    EXPECT_EQ(Invariant::Trim(QString::fromUtf8("\u00A0\t name \u2003\n")), QStringLiteral("name"));
    EXPECT_EQ(Invariant::Trim(QString::fromUtf8("\u200Bx\u200B")), QString::fromUtf8("\u200Bx\u200B"));  // not white space
    // A null QString counts as null-or-white-space, as does a string made only of Unicode
    // separators.
    EXPECT_TRUE(Invariant::IsNullOrWhiteSpace(QString()));
    EXPECT_TRUE(Invariant::IsNullOrWhiteSpace(QString::fromUtf8(" \u3000\u2028\u0085")));
    EXPECT_FALSE(Invariant::IsNullOrWhiteSpace(QStringLiteral(" a ")));
}

// Each maximal invalid subpart becomes one U+FFFD: a truncated sequence gives a single
// replacement, while bytes that cannot begin a valid sequence give one each. A leading byte-order
// mark is decoded as a character, not stripped.
TEST(Utf8, DecodeReplacesEachMaximalInvalidSubpart)
{
    const struct {
        QByteArray bytes;
        const char16_t* text;
    } cases[] = {
        {"plain", u"plain"},
        {"\xD0\xA2\xF0\x9F\x98\x80", u"Т\U0001F600"},
        {"a\xFF" "b", u"a\uFFFDb"},
        {"\xE2\x82" "x", u"\uFFFDx"},            // truncated sequence: one replacement
        {"\xE2\x82", u"\uFFFD"},                // truncated at the end
        {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xEF\xBB\xBFx", u"\uFEFFx"},           // a byte-order mark is kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8::Decode(c.bytes), QStringView(c.text).toString()) << c.bytes.toHex().toStdString();
}

// For every input, IsValid must agree with whether decoding and re-encoding give back the same
// bytes. The inputs include long ASCII runs ending in a bad byte, so a fault placed after many
// good bytes is still found.
TEST(Utf8, ValidExactlyWhenDecodingAndEncodingGiveTheSameBytes)
{
    const QByteArray cases[] = {
        "", "plain ascii, longer than one wide step of the check", "\xD0\xA2\xF0\x9F\x98\x80",
        "\xEF\xBF\xBD", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xEF\xBB\xBFx", "\x7F",
        "a\xFF" "b", "\x80", "\xE2\x82" "x", "\xE2\x82", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\x80",
        "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x80\x80\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
        "0123456789abcdef\xFE", "0123456789abcde\xC3",
    };
    for (const QByteArray& bytes : cases)
        EXPECT_EQ(Utf8::IsValid(bytes), Utf8::Encode(Utf8::Decode(bytes)) == bytes) << bytes.toHex().toStdString();
    EXPECT_TRUE(Utf8::IsValid("\xEF\xBF\xBF"));   // a non-character is well-formed
    EXPECT_FALSE(Utf8::IsValid("\xED\xA0\x80"));  // an encoded surrogate is not
}

// An unpaired surrogate is encoded as U+FFFD, so the lone high surrogate before 'a' comes out as
// three bytes followed by 'a'.
TEST(Utf8, EncodeReplacesUnpairedSurrogates)
{
    EXPECT_EQ(Utf8::Encode(QString::fromUtf16(u"Т\U0001F600")), QByteArray("\xD0\xA2\xF0\x9F\x98\x80"));
    EXPECT_EQ(Utf8::Encode(QString(QChar(0xD800)) + u'a'), QByteArray("\xEF\xBF\xBD" "a"));
}

}  // namespace
