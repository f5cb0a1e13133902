/*
 * Checks AppJsonContext's JSON in both directions. AppendString and Write are compared byte for
 * byte with expected text, which fixes the escaping of each UTF-16 unit, member order, the absence
 * of white space and how absent values are written. The reading side covers the state record, the
 * release info and the registered reply: round trips, member rules, inputs that must throw
 * JsonReadError, NUL bytes, lone surrogates, invalid UTF-8, skipped numbers and the 64-level
 * nesting limit. ParseDocument is also compared with nlohmann::json::parse on the same text. Small
 * helpers turn QByteArray output into std::string so that gtest prints readable mismatches.
 */
#include "core/app_json_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Mirovant::Core;

namespace {

// Returns a std::string so that EXPECT_EQ against a raw string literal prints both sides as text.
std::string Str(const QByteArray& b)
{
    return b.toStdString();
}

std::string Escaped(const QString& text)
{
    QByteArray out;
    AppJsonContext::AppendString(out, text);
    return Str(out);
}

// All the bytes of a literal, NULs included.
template <std::size_t N>
QByteArray Bytes(const char (&text)[N])
{
    // N counts the literal's closing NUL, so N - 1 keeps every byte before it, embedded NULs
    // included. Bytes("null\0x") is therefore 6 bytes long.
    return QByteArray(text, N - 1);
}

// label names the case in failure output; json is the full expected output, quotes included.
struct EscapeCase {
    const char* label;
    QString text;
    const char* json;
};

TEST(JsonWriting, EscapesEachUtf16UnitAsTheRecordsRequire)
{
    const EscapeCase cases[] = {
        {"plain ascii and slash", QStringLiteral("a/b 9~"), R"("a/b 9~")"},
        {"seven cyrillic letters", QString::fromUtf8("Телефон"), R"("\u0422\u0435\u043B\u0435\u0444\u043E\u043D")"},
        {"quote", QStringLiteral("a\"b"), R"("a\u0022b")"},
        {"ampersand", QStringLiteral("A&B"), R"("A\u0026B")"},
        {"html and sql characters", QStringLiteral("<'+`>"), R"("\u003C\u0027\u002B\u0060\u003E")"},
        {"short escapes", QStringLiteral("\b\t\n\f\r\\"), R"("\b\t\n\f\r\\")"},
        {"other controls and DEL", QString(QChar(0)) + QChar(0x1D) + QChar(0x0B) + QChar(0x7F), R"("\u0000\u001D\u000B\u007F")"},
        {"latin-1 and beyond", QString::fromUtf8("é€"), R"("\u00E9\u20AC")"},
        {"beyond the BMP", QString::fromUtf8("😀"), R"("\uD83D\uDE00")"},
        {"unpaired high surrogate", QString(QChar(0xD83D)) + u'x', R"("\uFFFDx")"},
        {"unpaired low surrogate at end", QString(u'x') + QChar(0xDE00), R"("x\uFFFD")"},
        {"empty", QString(), R"("")"},
    };
    // The label is streamed on failure, so the loop reports every failing case rather than only
    // the first.
    for (const auto& c : cases)
        EXPECT_EQ(Escaped(c.text), c.json) << c.label;
}

TEST(JsonWriting, RegisterMessageIsCompactInDeclarationOrder)
{
    // The expected text starts with type, keeps declaration order, has no white space, and writes
    // admin as false when it is left unset.
    RegisterMessage m;
    m.machineId = QStringLiteral("0123456789abcdef0123456789abcdef");
    m.token = QStringLiteral("tok");
    m.hw = HwInfo{QStringLiteral("ACME"), QStringLiteral("Box")};
    m.knownPhones = PhoneRefList{};
    EXPECT_EQ(Str(AppJsonContext::Write(m)),
              R"({"type":"register","machineId":"0123456789abcdef0123456789abcdef","token":"tok",)"
              R"("hw":{"manufacturer":"ACME","product":"Box"},"admin":false,"knownPhones":[]})");

    // Members that hold no value are written as null, never skipped.
    RegisterMessage empty;
    // machineId and token default to empty strings, whereas hw and knownPhones default to holding
    // no value.
    EXPECT_EQ(Str(AppJsonContext::Write(empty)),
              R"({"type":"register","machineId":"","token":"","hw":null,"admin":false,"knownPhones":null})");

    RegisterMessage phones;
    // A list may hold null entries. Inside a PhoneRef an empty name writes "" while std::nullopt
    // writes null.
    phones.knownPhones = PhoneRefList{PhoneRef{QStringLiteral("p1"), QString()}, std::nullopt,
                                      PhoneRef{QStringLiteral("p2"), std::nullopt}};
    EXPECT_EQ(Str(AppJsonContext::Write(phones)),
              R"({"type":"register","machineId":"","token":"","hw":null,"admin":false,)"
              R"("knownPhones":[{"id":"p1","name":""},null,{"id":"p2","name":null}]})");
}

TEST(JsonWriting, PhoneOperationMessages)
{
    AddPhoneMessage add;
    add.phoneId = QStringLiteral("abc");
    add.name = QString::fromUtf8("Т");
    EXPECT_EQ(Str(AppJsonContext::Write(add)), R"({"type":"addPhone","phoneId":"abc","name":"\u0422"})");

    RenamePhoneMessage rename;
    rename.phoneId = QStringLiteral("abc");
    rename.name = QStringLiteral("x/y");
    EXPECT_EQ(Str(AppJsonContext::Write(rename)), R"({"type":"renamePhone","phoneId":"abc","name":"x/y"})");

    RemovePhoneMessage remove;
    remove.phoneId = QStringLiteral("abc");
    EXPECT_EQ(Str(AppJsonContext::Write(remove)), R"({"type":"removePhone","phoneId":"abc"})");
}

TEST(JsonWriting, StateRecordWithDefaults)
{
    CompanionState s;
    // A default state holds empty lists rather than nulls, and clearAfterExport defaults to true.
    EXPECT_EQ(Str(AppJsonContext::Write(s)),
              R"({"token":"","knownPhones":[],"machineId":"","macs":[],"clearAfterExport":true,"duplicateCheckEnabled":false})");
}

TEST(JsonReading, StateRecordRoundTrips)
{
    CompanionState s;
    s.token = QStringLiteral("00112233445566778899aabbccddeeff");
    s.knownPhones = PhoneRefList{PhoneRef{QStringLiteral("p1"), QString::fromUtf8("Склад \"1\" & <2>")},
                                 PhoneRef{QStringLiteral("p2"), QString()}, std::nullopt,
                                 PhoneRef{std::nullopt, std::nullopt}};
    s.machineId = QStringLiteral("ffeeddccbbaa99887766554433221100");
    s.macs = StringList{QStringLiteral("0a1b2c3d4e5f"), std::nullopt};
    s.clearAfterExport = false;
    s.duplicateCheckEnabled = true;
    const auto read = AppJsonContext::ReadCompanionState(AppJsonContext::Write(s));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, s);
    // Characters beyond the BMP and controls survive the trip too.
    s.token = QString::fromUtf8("😀\x1d\t");
    EXPECT_EQ(*AppJsonContext::ReadCompanionState(AppJsonContext::Write(s)), s);
}

TEST(JsonReading, MembersAndDefaults)
{
    // Unknown members are skipped with their whole value, a capitalised name is unknown,
    // missing members keep their defaults, and the later of two equal names wins.
    const auto s = AppJsonContext::ReadCompanionState(
        R"({"extra":{"deep":[1,2,{"x":null}]},"Token":"wrong","token":"first","token":"second",)"
        R"("DuplicateCheckEnabled":true})");
    ASSERT_TRUE(s.has_value());
    // "second" shows that the later of two equal names overrides, and that "wrong" under "Token"
    // was ignored.
    EXPECT_EQ(s->token, QStringLiteral("second"));
    EXPECT_TRUE(s->clearAfterExport);
    // "DuplicateCheckEnabled" is unknown because of its capital letter, so the default false
    // stays.
    EXPECT_FALSE(s->duplicateCheckEnabled);
    ASSERT_TRUE(s->knownPhones.has_value());
    // An absent knownPhones keeps its default, an empty list, not an absent one.
    EXPECT_TRUE(s->knownPhones->isEmpty());

    // A JSON null for a string or list leaves no value, distinct from empty.
    const auto n = AppJsonContext::ReadCompanionState(R"({"token":null,"knownPhones":null,"macs":[null,""]})");
    ASSERT_TRUE(n.has_value());
    EXPECT_FALSE(n->token.has_value());
    EXPECT_FALSE(n->knownPhones.has_value());
    ASSERT_TRUE(n->macs.has_value());
    ASSERT_EQ(n->macs->size(), 2);
    EXPECT_FALSE(n->macs->at(0).has_value());
    // The empty string in the list reads as an empty QString, unlike the null entry before it.
    EXPECT_EQ(n->macs->at(1), QString());
}

TEST(JsonReading, TopLevel)
{
    // A top-level null returns no record instead of throwing, with white space allowed on both
    // sides; {} returns a record of defaults.
    EXPECT_FALSE(AppJsonContext::ReadCompanionState("null").has_value());
    EXPECT_FALSE(AppJsonContext::ReadCompanionState(" \r\n\tnull \n").has_value());
    EXPECT_TRUE(AppJsonContext::ReadCompanionState(" {} \n").has_value());
}

TEST(JsonReading, FailuresFailTheWholeRead)
{
    // Each input must throw rather than return no value: a top level that is neither object nor
    // null, null or a string where a bool is expected, a number or object where a string or list
    // is expected, trailing commas, comments, trailing content, single quotes, truncation, a
    // leading byte-order mark and malformed numbers.
    const char* bad[] = {
        "",
        "[]",
        "\"text\"",
        "42",
        R"({"clearAfterExport":null})",
        R"({"clearAfterExport":"true"})",
        R"({"duplicateCheckEnabled":1})",
        R"({"token":5})",
        R"({"token":{}})",
        R"({"knownPhones":{}})",
        R"({"knownPhones":[{"id":1}]})",
        R"({"knownPhones":["p1"]})",
        R"({"macs":[true]})",
        R"({"token":"a",})",
        R"({"token":"a"} // note)",
        R"(/* c */ {"token":"a"})",
        R"({"token":"a"} {})",
        R"({"token":"a"} x)",
        R"({'token':"a"})",
        "{\"token\":\"a\"",
        "\xEF\xBB\xBF{}",
        R"({"x":01})",
        R"({"x":1.})",
        R"({"x":-})",
        R"({"x":+1})",
        R"({"x":.5})",
        R"({"x":1e})",
        R"({"x":1e5x})",
        R"({"token":1e400})",
    };
    // The input is streamed with the expectation, so a failure names it.
    for (const char* text : bad)
        EXPECT_THROW(AppJsonContext::ReadCompanionState(text), JsonReadError) << text;
}

TEST(JsonReading, TheWholeLengthIsRead)
{
    // Only white space may follow the value, up to the last byte: a NUL ends nothing.
    const QByteArray bad[] = {
        Bytes("{\"token\":\"a\"}\0garbage"),
        Bytes("{\"token\":\"a\"}\0"),
        Bytes("{\"token\":\"a\"} \0 "),
        Bytes("null\0x"),
        Bytes("{\"token\":\0\"a\"}"),
        Bytes("{\"token\":\"a\0b\"}"),
    };
    // Percent-encoding makes the NUL bytes visible in the failure message.
    for (const QByteArray& text : bad)
        EXPECT_THROW(AppJsonContext::ReadCompanionState(text), JsonReadError) << text.toPercentEncoding().toStdString();

    // A valid scan message followed by a NUL and garbage must be rejected as a whole, while the
    // part before the NUL, cut with indexOf, parses.
    const QByteArray scan = Bytes("{\"type\":\"scan\",\"text\":\"x\"}\0garbage");
    EXPECT_THROW(AppJsonContext::ParseDocument(scan), JsonReadError);
    EXPECT_NO_THROW(AppJsonContext::ParseDocument(scan.left(scan.indexOf('\0'))));
    // An escaped NUL inside a string is text like any other.
    EXPECT_EQ(*AppJsonContext::ReadCompanionState(R"({"token":"a\u0000b"})")->token, QString(u'a') + QChar(0) + u'b');
}

TEST(JsonReading, EscapedSurrogateWithoutPartnerReadsAsReplacement)
{
    const struct {
        const char* json;  // the text of "token"; "x", skipped, carries the same
        QString token;
    } cases[] = {
        {R"(\ud800)", QString(QChar(0xFFFD))},
        {R"(a\uDBFFb)", QStringLiteral("a\uFFFDb")},
        {R"(\udc00)", QString(QChar(0xFFFD))},
        {R"(\ud800\u0041)", QStringLiteral("\uFFFDA")},
        {R"(\ud800\ud83d\ude00)", QString(QChar(0xFFFD)) + QString::fromUtf8("😀")},
        {R"(\ude00\ud83d)", QStringLiteral("\uFFFD\uFFFD")},
        {R"(\ud83d\ude00)", QString::fromUtf8("😀")},
        {R"(\uD83D\uDE00)", QString::fromUtf8("😀")},
        {R"(\\ud800)", QStringLiteral("\\ud800")},  // an escaped backslash, then plain letters
        {R"(\u0422)", QString::fromUtf8("Т")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const std::string text = std::string(R"({"x":[")") + c.json + R"("],"token":")" + c.json + R"("})";
        const auto s = AppJsonContext::ReadCompanionState(QByteArray::fromStdString(text));
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(*s->token, c.token);
    }
    // A lone surrogate in a skipped member of a scan leaves the message readable.
    EXPECT_NO_THROW(AppJsonContext::ParseDocument(R"({"type":"scan","note":"\ud800","text":"12"})"));
    // Broken escapes still fail.
    EXPECT_THROW(AppJsonContext::ReadCompanionState(R"({"token":"\ud8"})"), JsonReadError);
    EXPECT_THROW(AppJsonContext::ReadCompanionState(R"({"token":"\ud800\u12"})"), JsonReadError);
}

TEST(JsonReading, StringsReadAsTheParserReadsThem)
{
    // Every string, name or value, with escapes or without, short or as long as a big code, reads
    // exactly as the parser itself reads it; escapes and controls are found at any position.
    const std::string longText(10000, 'x');
    // Each good text must give a value equal to nlohmann::json::parse of the same text, including
    // empty names, a repeated name and strings of 10000 characters.
    std::vector<std::string> good = {
        R"({"type":"scan","text":"0104601234567890215ABCdef93XyZ"})",
        R"({"":"","a":"b","a":"c"})",
        R"({"k\n":"v\"w","plain":"Т😀 ~","e":"a\\b\/c\u0041","del":")" "\x7F" R"("})",
        R"([{"a":["p","q\t",{"n\u0041m":"m"}]},"tail",null,true,false,[]])",
        "{\"t\":\"" + longText + "\"}",
        "{\"t\":\"" + longText + "\\n" + longText + "\",\"u\":\"" + longText + "\"}",
    };
    // These inputs leave a string open: it is unterminated, a stray quote ends it early, or an
    // escaped quote stands in for the closing one.
    std::vector<std::string> bad = {R"({"t":"abc)", R"({"t":"ab"c"})", R"({"t":"ab\"})", "{\"t\":\"" + longText};
    for (int at = 0; at < 18; ++at) {
        const std::string before(static_cast<size_t>(at), 'a');
        good.push_back(R"({"t":")" + before + R"(\"b","u":")" + before + R"(\u0041"})");
        bad.push_back(R"({"t":")" + before + "\x01" + R"(b"})");
        bad.push_back(R"({"t":")" + before + "\n" + R"(b"})");
    }
    for (const std::string& text : good)
        EXPECT_EQ(AppJsonContext::ParseDocument(QByteArray::fromStdString(text)), nlohmann::json::parse(text)) << text.substr(0, 80);
    for (const std::string& text : bad)
        EXPECT_THROW(AppJsonContext::ParseDocument(QByteArray::fromStdString(text)), JsonReadError) << text.substr(0, 80);
}

TEST(JsonReading, NumbersInSkippedMembersOnlyNeedTheirSyntax)
{
    // No member of a record is a number: a valid number of any size is skipped with its member.
    const auto s = AppJsonContext::ReadCompanionState(
        R"({"big":1e400,"list":[-0.5E-999,12345678901234567890123,0],"token":"t1","nested":{"n":-1.25e+3}})");
    ASSERT_TRUE(s.has_value());
    // 1e400 is skipped here, while the same number as the value of token throws in the failure
    // cases, since token must be a string.
    EXPECT_EQ(s->token, QStringLiteral("t1"));
    // Digits inside strings are text, untouched.
    const auto t = AppJsonContext::ReadCompanionState(R"({"token":"1e400 -0 \"12\" 3","x":7})");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->token, QStringLiteral("1e400 -0 \"12\" 3"));
}

TEST(JsonReading, NestingLimitIs64Levels)
{
    // nested(levels) builds an outer object, levels - 2 arrays and an inner {}. nested(64) holds
    // 62 arrays, so 64 containers deep; nested(65) adds one more and must throw.
    auto nested = [](int levels) {
        std::string s = R"({"x":)";
        for (int i = 1; i < levels - 1; ++i)
            s += "[";
        s += "{}";
        for (int i = 1; i < levels - 1; ++i)
            s += "]";
        return s + "}";
    };
    EXPECT_NO_THROW(AppJsonContext::ReadCompanionState(QByteArray::fromStdString(nested(64))));
    EXPECT_THROW(AppJsonContext::ReadCompanionState(QByteArray::fromStdString(nested(65))), JsonReadError);
}

TEST(JsonReading, InvalidUtf8InsideAStringBecomesReplacement)
{
    // The literal is split after \xFF so that b is not read as another hex digit. The raw 0xFF and
    // the sequence E2 82, cut short by the closing quote, each read as one U+FFFD.
    const auto s = AppJsonContext::ReadCompanionState("{\"token\":\"a\xFF" "b\xE2\x82\"}");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s->token, QString::fromUtf8("a\uFFFDb\uFFFD"));
}

TEST(JsonReading, ManifestAndRegisteredReply)
{
    // The manifest has no md5 member, and md5 still compares equal to an empty QString.
    const auto m = AppJsonContext::ReadReleaseInfo(R"({"version":"2.9.0","url":"https://h/x.exe","notes":"\u0422"})");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->version, QStringLiteral("2.9.0"));
    EXPECT_EQ(m->md5, QString());
    EXPECT_EQ(m->notes, QString::fromUtf8("Т"));
    EXPECT_THROW(AppJsonContext::ReadReleaseInfo(R"({"version":2.9})"), JsonReadError);

    // An absent phones leaves no value, while [] gives an empty list.
    const auto without = AppJsonContext::ReadRegisteredResponse(R"({"type":"registered","machineId":"m"})");
    ASSERT_TRUE(without.has_value());
    EXPECT_FALSE(without->phones.has_value());
    const auto empty = AppJsonContext::ReadRegisteredResponse(R"({"type":"registered","phones":[]})");
    ASSERT_TRUE(empty->phones.has_value());
    EXPECT_TRUE(empty->phones->isEmpty());
    // A reply with no type member still reads; the unknown x inside a phone is skipped, and the
    // null entry stays an absent element.
    const auto listed = AppJsonContext::ReadRegisteredResponse(R"({"phones":[{"id":"p","name":"n","x":1},null]})");
    ASSERT_EQ(listed->phones->size(), 2);
    EXPECT_EQ(listed->phones->at(0), (PhoneRef{QStringLiteral("p"), QStringLiteral("n")}));
    EXPECT_FALSE(listed->phones->at(1).has_value());
}

}  // namespace
