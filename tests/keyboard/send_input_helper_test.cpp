/*
 * Drives SendInputHelper against a single RecordingKeyboard that records each keyboard call with
 * its records and time stamp, serves window titles, and collects the hints it receives before
 * typing. TypeText sends one Unicode down/up pair for each kept unit plus a closing carriage
 * return, writes three log lines and may schedule an automatic next step through a callback.
 * TypeCommand presses virtual keys and ends with Enter. SetUp has to reset the fake and install it
 * before each test, and UnicodeUnits and VirtualKeys check the record layout of each call while
 * collecting what was typed.
 */
#include "core/intervals.h"
#include "core/send_input_helper.h"
#include "tests/fakes/log_tail.h"
#include "tests/fakes/recording_keyboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using Mirovant::Core::SendInputHelper;
using Mirovant::Tests::LogTail;
using Mirovant::Tests::RecordingKeyboard;
using namespace std::chrono_literals;
namespace Platform = Mirovant::Platform;

namespace {

// One fake for the whole process, as the other keyboard tests keep it.
RecordingKeyboard& Fake()
{
    // Created on first use and never deleted, so every test shares the same instance and it stays
    // valid for the rest of the process.
    static auto* fake = new RecordingKeyboard;
    return *fake;
}

class SendInputHelperTest : public ::testing::Test
{
protected:
    // Each flag is reset because the fake outlives every test. AutoNextDelayMs is set to 0 because
    // a zero delay schedules no automatic next step.
    void SetUp() override
    {
        Fake().Clear();
        Fake().blocked = false;
        Fake().throwOnSend = false;
        Fake().foreground = 0;
        SendInputHelper::AutoNextDelayMs = 0;
        SendInputHelper::SetKeyboard(&Fake());
    }
    // Uninstalls the fake so the helper keeps no pointer past the end of the test.
    void TearDown() override { SendInputHelper::SetKeyboard(nullptr); }
};

// The Unicode units that the calls carried, with each call checked for its down/up pair.
std::u16string UnicodeUnits(const std::vector<RecordingKeyboard::Call>& calls)
{
    std::u16string units;
    for (const auto& call : calls) {
        EXPECT_EQ(call.size, 40);
        // A call with any other number of records is reported and then skipped, so the indexing
        // below stays in range.
        EXPECT_EQ(call.records.size(), 2u);
        if (call.records.size() != 2)
            continue;
        const auto& down = call.records[0];
        const auto& up = call.records[1];
        EXPECT_EQ(down.type, 1u);
        EXPECT_EQ(down.u.ki.wVk, 0);
        // 4 is KEYEVENTF_UNICODE and 6 adds KEYEVENTF_KEYUP. The unit travels in wScan, with wVk
        // set to zero.
        EXPECT_EQ(down.u.ki.dwFlags, 4u);
        EXPECT_EQ(up.u.ki.dwFlags, 6u);
        EXPECT_EQ(down.u.ki.wScan, up.u.ki.wScan);
        EXPECT_EQ(down.u.ki.time, 0u);
        EXPECT_EQ(down.u.ki.dwExtraInfo, 0u);
        units.push_back(down.u.ki.wScan);
    }
    return units;
}

// Virtual keys of the calls, each checked for its down/up pair and the mapped scan code.
std::vector<int> VirtualKeys(const std::vector<RecordingKeyboard::Call>& calls)
{
    std::vector<int> keys;
    for (const auto& call : calls) {
        // Calls with another number of records are skipped here without a failure.
        if (call.records.size() != 2)
            continue;
        const auto& down = call.records[0].u.ki;
        const auto& up = call.records[1].u.ki;
        EXPECT_EQ(call.size, 40);
        // Plain virtual-key presses: no flags on the down record and only the key-up flag on the
        // up record.
        EXPECT_EQ(down.dwFlags, 0u);
        EXPECT_EQ(up.dwFlags, 2u);
        EXPECT_EQ(down.wVk, up.wVk);
        EXPECT_EQ(down.wScan, 0x100 + down.wVk);  // what MapVirtualKeyA(vk, 0) gave
        EXPECT_EQ(up.wScan, down.wScan);
        keys.push_back(down.wVk);
    }
    return keys;
}

TEST_F(SendInputHelperTest, TypesEveryUnitThenCarriageReturnAndLogsThreeLines)
{
    struct Case
    {
        QString text;
        int lenUnits;
        const char* result;
    };
    // The result line reads records sent over keys pressed. In the last case, a, two surrogate
    // units, Tab and я make five units and six keys, so 12/6.
    const Case cases[] = {
        {QString(), 0, "TypeText: SendInput returned 2/1 lastErr=0"},
        {QStringLiteral("AB12"), 4, "TypeText: SendInput returned 10/5 lastErr=0"},
        // Beyond the BMP: two units, each its own key; a Tab goes out untranslated.
        {QString::fromUtf8("a\xF0\x9F\x98\x80\tя"), 5, "TypeText: SendInput returned 12/6 lastErr=0"},
    };
    Fake().foreground = 4242;
    // The quotes in the title are logged as they are inside the outer quotes, with no escaping.
    Fake().titles[4242] = u"Заказ \"7\"";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Fake().Clear();
        LogTail log;
        const int total = SendInputHelper::TypeText(c.text, 0);
        // Two records per key plus one key for the closing return: four units give 2 * 5 = 10, and
        // an empty text gives 2.
        EXPECT_EQ(total, 2 * (c.lenUnits + 1));

        const auto calls = Fake().Calls();
        EXPECT_EQ(static_cast<int>(calls.size()), c.lenUnits + 1);
        EXPECT_EQ(UnicodeUnits(calls), c.text.toStdU16String() + u"\r");

        const QStringList expected = {
            QStringLiteral("TypeText: input size=40, text len=%1").arg(c.lenUnits),
            QString::fromUtf8("TypeText: foreground hwnd=4242 title=\"Заказ \"7\"\" (target=0 \"(none)\")"),
            QString::fromLatin1(c.result),
        };
        EXPECT_EQ(log.Lines(), expected);
    }
}

// Controls inside a code are left out of the typing, except Tab and the GS1 separators GS and
// RS; the closing carriage return stays. The backend is told the typed units before the first key.
TEST_F(SendInputHelperTest, ControlCharactersAreLeftOutOfTheTyping)
{
    struct Case
    {
        std::u16string code;
        std::u16string typed;  // without the closing carriage return
        int leftOut;
    };
    const Case cases[] = {
        {u"ABC123\rtouch ~/x\r", u"ABC123touch ~/x", 2},
        {u"line1\nline2", u"line1line2", 1},
        {u"\x0004", u"", 1},                       // EOT alone: only the closing Return goes out
        {u"\x001B[31mred", u"[31mred", 1},         // ESC
        {u"x\x007Fy", u"xy", 1},                   // DEL
        {u"1\x0085" u"2", u"12", 1},                // C1 next line
        {std::u16string(u"a\0b", 3), u"ab", 1},     // NUL
        {u"0104600000000001\x001D" u"21ABC\x001E", u"0104600000000001\x001D" u"21ABC\x001E", 0},  // GS1 kept
        {u"a\tb", u"a\tb", 0},
        // The edges of the ranges: U+001F, U+0080 and U+009F go, blank, "~" and U+00A0 stay.
        {u"\x001F \x0080~\x009F\x00A0", u" ~\x00A0", 3},
    };
    for (const Case& c : cases) {
        const QString code = QString::fromStdU16String(c.code);
        SCOPED_TRACE(code.toUtf8().toPercentEncoding().toStdString());
        Fake().Clear();
        LogTail log;
        // Keys follow the kept units, but the logged text length is that of the whole code.
        // ABC123\rtouch ~/x\r logs len 17 but types 15 units plus the return, which makes 32
        // records.
        const int keys = static_cast<int>(c.typed.size()) + 1;
        EXPECT_EQ(SendInputHelper::TypeText(code, 0), 2 * keys);
        EXPECT_EQ(UnicodeUnits(Fake().Calls()), c.typed + u"\r");

        const auto hints = Fake().Prepared();
        ASSERT_EQ(hints.size(), 1u);
        // The backend receives the units exactly as they will be typed, closing return included,
        // before any key has gone out.
        EXPECT_EQ(hints[0].units, c.typed + u"\r");
        EXPECT_EQ(hints[0].callsBefore, 0u);

        QString result = QStringLiteral("TypeText: SendInput returned %1/%2 lastErr=0").arg(2 * keys).arg(keys);
        if (c.leftOut > 0)
            result += QStringLiteral(", left out %1 control characters").arg(c.leftOut);
        EXPECT_EQ(log.Lines(), (QStringList{QStringLiteral("TypeText: input size=40, text len=%1").arg(code.size()),
                                            QStringLiteral("TypeText: foreground hwnd=0 title=\"(none)\" (target=0 \"(none)\")"),
                                            result}));
    }
    // Sweeps every unit below 0x100, so the edges of both control ranges are checked, not only the
    // sample cases.
    for (char16_t unit = 0; unit < 0x100; ++unit) {
        const bool control = unit < 0x20 || (unit >= 0x7F && unit < 0xA0);
        EXPECT_EQ(SendInputHelper::IsTyped(unit), !control || unit == 0x09 || unit == 0x1D || unit == 0x1E) << "unit " << int(unit);
    }
}

TEST_F(SendInputHelperTest, NoForegroundWindowStillTypes)
{
    LogTail log;
    // SetUp leaves foreground at 0. Typing still goes ahead: two units plus the return give 6
    // records.
    EXPECT_EQ(SendInputHelper::TypeText(QStringLiteral("12"), 0), 6);
    EXPECT_EQ(Fake().Calls().size(), 3u);
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("TypeText: foreground")),
              QStringList{QStringLiteral("TypeText: foreground hwnd=0 title=\"(none)\" (target=0 \"(none)\")")});
}

TEST_F(SendInputHelperTest, BlockedInputGivesZeroAndLastErrorButEveryKeyIsTried)
{
    Fake().blocked = true;
    LogTail log;
    // Nothing gets through, so the total is 0, yet all four keys are tried and the last error is
    // logged.
    EXPECT_EQ(SendInputHelper::TypeText(QStringLiteral("xyz"), 0), 0);
    EXPECT_EQ(Fake().Calls().size(), 4u);
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("TypeText: SendInput")),
              QStringList{QStringLiteral("TypeText: SendInput returned 0/4 lastErr=5")});
}

TEST_F(SendInputHelperTest, LastErrorIsClearedBeforeEachCall)
{
    // A failure of an earlier key must not show when the last key went through.
    Fake().blocked = true;
    // Leaves an error behind from a call made outside TypeText.
    SendInputHelper::SendKey(u'q');
    Fake().blocked = false;
    LogTail log;
    SendInputHelper::TypeText(QStringLiteral("q"), 0);
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("TypeText: SendInput")),
              QStringList{QStringLiteral("TypeText: SendInput returned 4/2 lastErr=0")});
}

TEST_F(SendInputHelperTest, FailureWhileTypingIsContained)
{
    Fake().throwOnSend = true;
    LogTail log;
    // The thrown exception stays inside TypeText: it returns 0, and the third log line names the
    // exception type and its message.
    EXPECT_EQ(SendInputHelper::TypeText(QStringLiteral("abc"), 0), 0);
    const QStringList lines = log.Lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("TypeText: input size=40, text len=3"));
    EXPECT_EQ(lines[2], QStringLiteral("TypeText EXCEPTION: std::runtime_error: injected failure"));
}

TEST_F(SendInputHelperTest, TitleIsCutTo255Units)
{
    Fake().foreground = 7;
    Fake().titles[7] = std::u16string(254, u'x') + u"ЙZ" + std::u16string(40, u'q');
    // 254 x's plus Й reach 255 UTF-16 units, so Z and the q's are cut off.
    EXPECT_EQ(SendInputHelper::WindowTitle(7), QString(254, QLatin1Char('x')) + QString::fromUtf8("Й"));
    EXPECT_EQ(SendInputHelper::WindowTitle(8), QString());  // a window without title
    // Handle 0 reads as the (none) placeholder, while a window without a title gives an empty
    // text.
    EXPECT_EQ(SendInputHelper::WindowTitle(0), QStringLiteral("(none)"));
    LogTail log;
    SendInputHelper::TypeText(QString(), 0);
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("TypeText: foreground")).value(0),
              QStringLiteral("TypeText: foreground hwnd=7 title=\"") + QString(254, QLatin1Char('x'))
                  + QString::fromUtf8("Й\" (target=0 \"(none)\")"));
}

TEST_F(SendInputHelperTest, PausesAfterEveryUnit)
{
    SendInputHelper::TypeText(QStringLiteral("abc"), 25);
    const auto calls = Fake().Calls();
    ASSERT_EQ(calls.size(), 4u);
    // Only a lower bound is checked, because sleeps can run long. The gap before the closing
    // return is included.
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_GE(calls[i].at - calls[i - 1].at, 25ms) << "before key " << i;  // also before the CR
}

TEST_F(SendInputHelperTest, CharToVkTable)
{
    const std::pair<char16_t, int> cases[] = {
        {u'a', 65}, {u'z', 90}, {u'A', 65}, {u'Z', 90}, {u'0', 48}, {u'9', 57}, {u'\n', 13}, {u'\r', 13},
        {u' ', 32}, {u'@', 0},  {u'[', 0},  {u'`', 0},  {u'{', 0},  {u'/', 0},  {u':', 0},   {u'\t', 0},
        {u'-', 0},  {u'é', 0},  {u'я', 0},  {u'\0', 0},
    };
    // Letters of either case map to their upper-case ASCII code, digits to theirs, line feed and
    // carriage return to 13, and blank to 32. Every other unit gives 0, including the neighbours
    // just outside each range, such as @ and [ around A to Z.
    for (const auto& [c, vk] : cases)
        EXPECT_EQ(SendInputHelper::CharToVk(c), vk) << "unit " << int(c);
}

TEST_F(SendInputHelperTest, CommandPressesVirtualKeysWithoutShiftThenEnter)
{
    SendInputHelper::TypeCommand(QStringLiteral("goNext"));
    const auto calls = Fake().Calls();
    // Lower-case letters become upper-case virtual keys with no Shift records, since each call
    // holds only one down/up pair. The pause between calls is at least NextOrderKeyPauseMs.
    EXPECT_EQ(VirtualKeys(calls), (std::vector<int>{'G', 'O', 'N', 'E', 'X', 'T', 13}));
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_GE(calls[i].at - calls[i - 1].at, std::chrono::milliseconds(Mirovant::Core::Intervals::NextOrderKeyPauseMs.load()));

    // A unit without a virtual key goes out as a Unicode key.
    Fake().Clear();
    // The hyphen has no virtual key, so it goes out as a Unicode key, followed by Enter as a
    // virtual key.
    SendInputHelper::TypeCommand(QStringLiteral("-"));
    const auto mixed = Fake().Calls();
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(UnicodeUnits({mixed[0]}), u"-");
    EXPECT_EQ(VirtualKeys({mixed[1]}), std::vector<int>{13});
}

// A code schedules its run only with the mode on and where there is a typing order to put it in;
// the delay is the one in force when the code has been typed.
TEST_F(SendInputHelperTest, ACodeSchedulesItsRunInTheTypingOrderItCameFrom)
{
    struct Case
    {
        int delayMs;
        bool typingOrder;
        bool scheduled;
    };
    // A zero delay disables scheduling, and no callback means no typing order to schedule into.
    // Any positive delay with a callback, even 1, schedules once.
    const Case cases[] = {{0, true, false}, {1000, false, false}, {1000, true, true}, {1, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delayMs << ", typing order " << c.typingOrder);
        SendInputHelper::AutoNextDelayMs = c.delayMs;
        // AutoNextCount is shared across the process, so the check compares against its value
        // before this case.
        const int before = SendInputHelper::AutoNextCount;
        std::vector<std::chrono::milliseconds> runs;
        LogTail log;
        if (c.typingOrder)
            SendInputHelper::TypeText(QStringLiteral("1"), 0, nullptr, nullptr, [&](std::chrono::milliseconds delay) { runs.push_back(delay); });
        else
            SendInputHelper::TypeText(QStringLiteral("1"), 0);
        if (!c.scheduled) {
            EXPECT_TRUE(runs.empty());
            EXPECT_EQ(SendInputHelper::AutoNextCount, before);
            // Without scheduling, only the three usual log lines appear.
            EXPECT_EQ(log.Lines().size(), 3);
            continue;
        }
        EXPECT_EQ(runs, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(c.delayMs)});
        EXPECT_EQ(SendInputHelper::AutoNextCount, before + 1);
        // The fourth line reports the delay and the new count.
        EXPECT_EQ(log.Lines().mid(3), QStringList{QStringLiteral("autonext: schedule in %1ms (count=%2)").arg(c.delayMs).arg(before + 1)});
    }
}

}  // namespace
