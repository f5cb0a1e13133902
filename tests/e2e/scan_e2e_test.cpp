// Scans end to end: the standalone relay double sends codes, the built program types them into a
// focused xterm, keeps the newest in its buffer and asks before typing a repeated code.
#include "e2e_harness.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

using namespace Mirovant::E2e;

namespace {

const QString Title = QStringLiteral("Mirovant Companion");
const QString QuestionTitle = QStringLiteral("ВНИМАНИЕ: ДУБЛЬ");
constexpr QRgb RowBorder = 0xFFE0E0E0;
constexpr int Burst = 300;
constexpr QSize Screen(1280, 8000);

// Codes 101 and 300 are far wider than the rest, so that the buffer's first and last rows can be
// told apart on the screen without reading text.
QString Code(int i)
{
    return i == 101 || i == Burst ? QStringLiteral("w%1").arg(i) + QString(24, u'W') : QStringLiteral("s%1").arg(i);
}

bool IsTyping(const QString& line) { return line.startsWith(QLatin1String("TypeText: input size=")); }

// Vertical extents of the rows of a list: runs of the row border colour down the column that
// holds most of it (the rows' left edge).
std::vector<std::pair<int, int>> Rows(const QImage& shot, const QRect& area, int* borderX)
{
    std::vector<int> counts;
    for (int x = area.left(); x <= area.right(); ++x) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            n += shot.pixel(x, y) == RowBorder ? 1 : 0;
        counts.push_back(n);
    }
    const int most = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    int bestX = -1;  // the left edge: the first column nearly as full as the fullest
    for (size_t i = 0; i < counts.size() && bestX < 0 && most > 0; ++i)
        if (counts[i] * 10 >= most * 9)
            bestX = area.left() + static_cast<int>(i);
    *borderX = bestX;
    std::vector<std::pair<int, int>> rows;
    for (int y = area.top(); bestX >= 0 && y <= area.bottom();) {
        if (shot.pixel(bestX, y) != RowBorder) {
            ++y;
            continue;
        }
        const int top = y;
        while (y <= area.bottom() && shot.pixel(bestX, y) == RowBorder)
            ++y;
        if (y - top >= 10)
            rows.emplace_back(top, y - 1);
    }
    return rows;
}

// Width of the first run of dark text right of `left` within the rows' lines; the row's own
// button further right is cut off by the gap before it.
int InkWidth(const QImage& shot, int left, int top, int bottom)
{
    int first = -1, last = -1;
    for (int x = left; x < shot.width(); ++x) {
        bool dark = false;
        for (int y = top; y <= bottom && !dark; ++y)
            dark = qGray(shot.pixel(x, y)) < 110;
        if (dark) {
            if (first < 0)
                first = x;
            last = x;
        } else if (first >= 0 && x - last > 25) {
            break;
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

class ScanE2e : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program.Valid());
        ASSERT_TRUE(x.Start(Screen.width(), Screen.height()));
        x.MovePointer({Screen.width() - 1, 0});  // nothing hovered in the screenshots
        ASSERT_TRUE(relay.Start(ChildEnvironment(x.Name())));
        ASSERT_TRUE(relay.Command("mode registered"));
    }

    int Typed() { return program.LogCount(IsTyping); }

    // Starts the program with duplicate mode stored as on and waits for its registration.
    XWindow StartWithDuplicateMode()
    {
        program.WriteFreshState(true, true);
        if (!program.Start(x))
            return 0;
        const XWindow window = x.WaitTopLevel(program.Pid(), Title, 10s);
        EXPECT_TRUE(program.WaitLog(QStringLiteral("relay: Подключено к серверу"), 10s))
            << program.LogTexts().join(u'\n').toStdString();
        return window;
    }

    // Starts the program with a fresh state, waits for its registration and gives the terminal
    // the keyboard focus.
    XWindow StartTypingInto(Terminal& terminal)
    {
        if (!terminal.Start(x, program.Folder(), QStringLiteral("e2e-target")) || !program.Start(x))
            return 0;
        const XWindow window = x.WaitTopLevel(program.Pid(), Title, 10s);
        EXPECT_TRUE(program.WaitLog(QStringLiteral("relay: Подключено к серверу"), 10s));
        x.SetFocus(terminal.Window());
        EXPECT_EQ(x.Focus(), terminal.Window());
        return window;
    }

    XServer x;
    Relay relay;
    Program program;
};

TEST_F(ScanE2e, BurstIsTypedInOrderTheBufferKeepsTheNewestAndRepeatsAreAsked)
{
    Terminal terminal;
    ASSERT_TRUE(terminal.Start(x, program.Folder(), QStringLiteral("e2e-target")));
    const XWindow window = StartWithDuplicateMode();
    ASSERT_NE(window, 0u);
    ASSERT_FALSE(HasFailure());

    // The stored duplicate mode is shown once at start, and nothing is saved for it.
    const QStringList log = program.LogTexts();
    EXPECT_EQ(log.count("duplicates mode: ON"), 1);
    EXPECT_LT(log.indexOf("duplicates mode: ON"), log.indexOf("ctor done"));
    EXPECT_TRUE(program.State().value("duplicateCheckEnabled").toBool());

    // 300 scans in one go; the terminal receives every code, in order, each with its carriage return.
    x.SetFocus(terminal.Window());
    ASSERT_EQ(x.Focus(), terminal.Window());
    QStringList commands;
    QByteArray expected;
    for (int i = 1; i <= Burst; ++i) {
        commands << QStringLiteral("scan ") + Code(i);
        expected += Code(i).toUtf8() + '\r';
    }
    ASSERT_TRUE(relay.Commands(commands, 10s));
    const QByteArray received = terminal.WaitReceived(expected.size(), 60s);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "first difference at byte "
                                      << std::mismatch(received.begin(), received.end(), expected.begin(), expected.end()).first - received.begin();
    EXPECT_EQ(Typed(), Burst);

    // The buffer view, in a window tall enough to show every row at once: 200 rows, the newest
    // (code 300) at the top and code 101 at the bottom.
    std::vector<QRect> bottom;
    ASSERT_TRUE(WaitFor([&] { return (bottom = BottomButtons(x, window)).size() == 3; }, 2s));
    x.Click(bottom[0].center());  // "Буфер"
    x.MovePointer({Screen.width() - 1, 0});
    x.MoveResize(window, QRect(0, 0, 630, 7800));
    // The resize is logged once it settles: the window line and eight blocks.
    ASSERT_TRUE(WaitFor([&] { return program.LogCount("layout: window 630x7800  client 630x7800") == 1; }, 3s))
        << program.LogTexts().filter("layout:").join(u'\n').toStdString();
    EXPECT_TRUE(WaitFor([&] { return program.LogCount([](const QString& t) { return t.startsWith("layout: "); }) >= 9; }, 2s));
    QImage shot;
    int borderX = -1;
    std::vector<std::pair<int, int>> rows;
    WaitFor([&] {
        shot = x.GrabWindow(window);
        rows = Rows(shot, QRect(0, 60, shot.width(), shot.height() - 130), &borderX);
        return rows.size() >= 200;
    }, 3s);
    const QString shotPath = SaveShot(shot, QStringLiteral("scan-buffer-200"));
    ASSERT_EQ(rows.size(), 200u) << shotPath.toStdString();
    std::vector<int> wide;
    for (size_t i = 0; i < rows.size(); ++i) {
        const int ink = InkWidth(shot, borderX + 8 + 66, rows[i].first + 2, rows[i].second - 2);
        if (ink > 120)
            wide.push_back(static_cast<int>(i));
        else
            EXPECT_LT(ink, 60) << "row " << i;
    }
    EXPECT_EQ(wide, std::vector<int>({0, 199})) << shotPath.toStdString();
    SaveShot(shot.copy(0, 0, shot.width(), 400), QStringLiteral("scan-buffer-top"));
    SaveShot(shot.copy(0, rows.back().second - 300, shot.width(), 400), QStringLiteral("scan-buffer-bottom"));

    // A repeat in other letter case asks; a later scan waits for the answer and its keys never
    // reach the question; "Отмена" drops the repeat, and the later scan follows.
    x.SetFocus(terminal.Window());
    ASSERT_TRUE(relay.Command("scan S5"));
    ASSERT_TRUE(program.WaitLog(QStringLiteral("duplicate scan: S5 — awaiting user"), 3s));
    XWindow question = x.WaitTopLevel(program.Pid(), QuestionTitle, 3s);
    ASSERT_NE(question, 0u);
    const QRect questionArea = x.Geometry(question);
    EXPECT_EQ(questionArea.size(), QSize(420, 220));
    EXPECT_LE((questionArea.center() - QRect(QPoint(0, 0), Screen).center()).manhattanLength(), 4);
    SaveShot(x.GrabWindow(question), QStringLiteral("scan-duplicate-question"));

    ASSERT_TRUE(relay.Command("scan after-question"));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Typed(), Burst);
    EXPECT_TRUE(x.Viewable(question));

    std::vector<QRect> answers;
    ASSERT_TRUE(WaitFor([&] { return (answers = BottomButtons(x, question, 60)).size() == 2; }, 2s))
        << SaveShot(x.GrabWindow(question), "scan-question-buttons").toStdString();
    x.Click(answers[0].center());  // "Отмена"
    EXPECT_TRUE(WaitFor([&] { return !x.Viewable(question); }, 3s));
    EXPECT_TRUE(WaitFor([&] { return Typed() == Burst + 1; }, 3s));
    expected += "after-question\r";
    EXPECT_EQ(terminal.WaitReceived(expected.size(), 3s), expected);

    // The same repeat again asks again; "Отправить" types it.
    ASSERT_TRUE(relay.Command("scan s5"));
    ASSERT_TRUE(program.WaitLog(QStringLiteral("duplicate scan: s5 — awaiting user"), 3s));
    question = x.WaitTopLevel(program.Pid(), QuestionTitle, 3s);
    ASSERT_NE(question, 0u);
    ASSERT_TRUE(WaitFor([&] { return (answers = BottomButtons(x, question, 60)).size() == 2; }, 2s));
    x.Click(answers[1].center());  // "Отправить"
    EXPECT_TRUE(WaitFor([&] { return Typed() == Burst + 2; }, 3s));
    const QStringList typing = program.LogTexts().filter("TypeText: input size=");
    ASSERT_FALSE(typing.isEmpty());
    EXPECT_EQ(typing.last(), "TypeText: input size=40, text len=2");
    expected += "s5\r";
    EXPECT_EQ(terminal.WaitReceived(expected.size(), 3s), expected);
}

// A repeat in a burst: the question opens only once the codes before it are in the terminal, takes
// none of their keys, and holds the codes after it; closing it gives the focus back to the
// terminal, where the held codes follow in order; "Отправить" types the repeat there too.
TEST_F(ScanE2e, DuplicateQuestionWaitsForTheCodesBeforeItAndGivesTheFocusBack)
{
    Terminal terminal;
    ASSERT_TRUE(terminal.Start(x, program.Folder(), QStringLiteral("e2e-target")));
    ASSERT_NE(StartWithDuplicateMode(), 0u);
    ASSERT_FALSE(HasFailure());
    x.SetFocus(terminal.Window());
    ASSERT_EQ(x.Focus(), terminal.Window());

    const QString a = QStringLiteral("DUPA-0104607123456789"), b = QStringLiteral("DUPB-0104607123456789");
    QByteArray expected = (a + u'\r' + b + u'\r').toUtf8();
    ASSERT_TRUE(relay.Commands({QStringLiteral("scan ") + a, QStringLiteral("scan ") + b, QStringLiteral("scan ") + a}, 5s));
    XWindow question = 0;
    QByteArray whenShown;
    ASSERT_TRUE(WaitFor([&] {
        question = x.FindTopLevel(program.Pid(), QuestionTitle);
        if (!question || !x.Viewable(question))
            return false;
        whenShown = terminal.Received();
        return true;
    }, 10s));
    EXPECT_EQ(terminal.WaitReceived(expected.size(), 3s), expected) << program.LogTexts().join(u'\n').toStdString();
    // The keys were sent before the question was asked for: the terminal had them, or had them
    // on their way, when it showed.
    EXPECT_TRUE(expected.startsWith(whenShown));
    const QStringList log = program.LogTexts();
    const int asked = static_cast<int>(log.indexOf(QStringLiteral("duplicate scan: ") + a + QStringLiteral(" — awaiting user")));
    ASSERT_GE(asked, 0);
    EXPECT_EQ(log.mid(0, asked).filter("TypeText: SendInput returned ").size(), 2);

    // Two scans while it is open wait; closing it adds nothing of its own.
    ASSERT_TRUE(relay.Commands({"scan while-1", "scan while-2"}, 5s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(terminal.Received(), expected);
    EXPECT_TRUE(x.Viewable(question));
    x.SendDeleteWindow(question);
    EXPECT_TRUE(WaitFor([&] { return !x.Viewable(question); }, 3s));
    expected += "while-1\rwhile-2\r";
    EXPECT_EQ(terminal.WaitReceived(expected.size(), 5s), expected);
    EXPECT_EQ(x.Focus(), terminal.Window());

    // Another repeat: "Отправить" types it into the terminal, with its Enter.
    ASSERT_TRUE(relay.Command(QStringLiteral("scan ") + b));
    question = x.WaitTopLevel(program.Pid(), QuestionTitle, 5s);
    ASSERT_NE(question, 0u);
    std::vector<QRect> answers;
    ASSERT_TRUE(WaitFor([&] { return x.Viewable(question) && (answers = BottomButtons(x, question, 60)).size() == 2; }, 3s))
        << SaveShot(x.GrabWindow(question), "scan-question-send").toStdString();
    x.Click(answers[1].center());  // "Отправить"
    x.MovePointer({Screen.width() - 1, 0});
    expected += (b + u'\r').toUtf8();
    EXPECT_EQ(terminal.WaitReceived(expected.size(), 5s), expected);
    EXPECT_EQ(x.Focus(), terminal.Window());
}

// Scans that arrive while the export's name dialog has the focus neither fill it in nor answer it:
// no file is written, the buffer is not cleared, the dialog stays open, and the codes are typed
// into the terminal once it has the focus again.
TEST_F(ScanE2e, ScansWhileADialogOfOursHasTheFocusWaitForAnotherWindow)
{
    Terminal terminal;
    const XWindow window = StartTypingInto(terminal);
    ASSERT_NE(window, 0u);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(relay.Command("scan first"));
    QByteArray expected = "first\r";
    ASSERT_EQ(terminal.WaitReceived(expected.size(), 5s), expected);

    // "Буфер", then "CSV" in the card's row.
    std::vector<QRect> bottom;
    ASSERT_TRUE(WaitFor([&] { return (bottom = BottomButtons(x, window)).size() == 3; }, 3s));
    x.Click(bottom[0].center());
    x.MovePointer({Screen.width() - 1, 0});
    const QRect geometry = x.Geometry(window);
    std::vector<QRect> card;
    ASSERT_TRUE(WaitFor([&] {
        const QImage shot = x.GrabWindow(window);
        card = FindBlocks(shot, QRect(0, 0, shot.width(), shot.height() - 70), 0xFF1F1F1F, 40);  // buttons at rest
        return card.size() == 3;
    }, 3s)) << SaveShot(x.GrabWindow(window), "scan-buffer-card").toStdString();
    x.Click(card[0].center() + geometry.topLeft());
    x.MovePointer({Screen.width() - 1, 0});
    const XWindow nameDialog = x.WaitTopLevel(program.Pid(), QStringLiteral("Сохранить CSV для УПД"), 5s);
    ASSERT_NE(nameDialog, 0u);
    ASSERT_TRUE(WaitFor([&] { return x.Viewable(nameDialog); }, 3s));
    x.SetFocus(nameDialog);  // the user clicks into its name box

    ASSERT_TRUE(relay.Commands({"scan EVIL", "scan X"}, 5s));
    ASSERT_TRUE(program.WaitLog(QStringLiteral("typing waits: this program's window has the focus"), 5s));
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(terminal.Received(), expected);
    EXPECT_TRUE(x.Viewable(nameDialog));
    for (XWindow w : x.TopLevels(program.Pid()))  // no save picker behind a confirmed name
        EXPECT_TRUE(w == nameDialog || x.Title(w) != QStringLiteral("Сохранить CSV для УПД") || !x.Viewable(w));
    EXPECT_TRUE(QDir(program.Folder()).entryList({QStringLiteral("*.csv")}, QDir::Files).isEmpty());
    EXPECT_EQ(program.LogCount([](const QString& t) { return t.startsWith(QStringLiteral("csv export")); }), 0);

    x.SetFocus(terminal.Window());
    expected += "EVIL\rX\r";
    EXPECT_EQ(terminal.WaitReceived(expected.size(), 5s), expected);
    EXPECT_TRUE(x.Viewable(nameDialog));
    EXPECT_TRUE(QDir(program.Folder()).entryList({QStringLiteral("*.csv")}, QDir::Files).isEmpty());
}

// The question wears the common dialog look: a light #F0F0F0 background under its texts and
// dark action buttons (an object name of its own once hid it behind the dark palette's #202020).
TEST_F(ScanE2e, DuplicateQuestionHasTheCommonLightBackground)
{
    Terminal terminal;  // the first scan is typed there before the repeat asks
    ASSERT_TRUE(terminal.Start(x, program.Folder(), QStringLiteral("e2e-target")));
    ASSERT_NE(StartWithDuplicateMode(), 0u);
    ASSERT_FALSE(HasFailure());
    x.SetFocus(terminal.Window());
    ASSERT_TRUE(relay.Commands({"scan dup-look", "scan DUP-LOOK"}, 5s));
    const XWindow question = x.WaitTopLevel(program.Pid(), QuestionTitle, 5s);
    ASSERT_NE(question, 0u);
    QImage shot;
    EXPECT_TRUE(WaitFor([&] {
        shot = x.GrabWindow(question);
        return CountColour(shot, shot.rect(), 0xFFF0F0F0, 0) > shot.width() * shot.height() / 2;
    }, 3s)) << SaveShot(shot, QStringLiteral("scan-duplicate-question-look")).toStdString() << " corner "
            << QColor(shot.pixel(4, 4)).name().toStdString();
}

// A code that would run a command in a terminal: its inner carriage returns and the EOT are not
// typed, the closing carriage return is; the buffer keeps the code as received.
TEST_F(ScanE2e, ControlsInsideACodeNeverReachTheTerminal)
{
    Terminal terminal;
    ASSERT_NE(StartTypingInto(terminal), 0u);
    ASSERT_FALSE(HasFailure());
    const QString path = program.Folder() + QStringLiteral("/touched-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    ASSERT_TRUE(relay.Command(QStringLiteral(R"(text {"type":"scan","text":"ABC123\rtouch %1\r\u0004"})").arg(path)));
    const QByteArray expected = "ABC123touch " + path.toUtf8() + '\r';
    const QByteArray received = terminal.WaitReceived(expected.size(), 10s);
    EXPECT_EQ(received, expected);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(terminal.Received(), expected);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(program.LogTexts().filter("TypeText: SendInput returned "),
              QStringList{QStringLiteral("TypeText: SendInput returned %1/%2 lastErr=0, left out 3 control characters")
                              .arg(2 * expected.size()).arg(expected.size())});
    EXPECT_EQ(program.LogCount(QStringLiteral("TypeText: input size=40, text len=%1").arg(expected.size() + 2)), 1);
}

// "Выход" clicked with 2,000 codes waiting: the process ends within a second of the click, the
// terminal receives nothing after it, and the log counts the codes that were not typed.
TEST_F(ScanE2e, ExitWithABacklogEndsAtOnceAndTypesNothingMore)
{
    constexpr int Codes = 2000;
    Terminal terminal;
    const XWindow window = StartTypingInto(terminal);
    ASSERT_NE(window, 0u);
    ASSERT_FALSE(HasFailure());
    std::vector<QRect> bottom;
    ASSERT_TRUE(WaitFor([&] { return (bottom = BottomButtons(x, window)).size() == 3; }, 2s));
    x.Click(bottom[0].center());  // "Буфер": the newest scan shows at the top
    x.MovePointer({Screen.width() - 1, 0});
    x.SetFocus(terminal.Window());
    ASSERT_TRUE(WaitFor([&] { return x.Focus() == terminal.Window(); }, 2s));

    // The last code is far wider than the others: once it tops the buffer, every scan has been
    // handed to the typing, most of them still waiting.
    const QString last = Code(Burst);
    QByteArray stream;  // what the terminal would receive if every code were typed
    for (int i = 1; i < Codes; ++i)
        stream += "q-" + QByteArray::number(i) + '\r';
    stream += last.toUtf8() + '\r';
    ASSERT_TRUE(relay.Commands({QStringLiteral("burst %1 q-").arg(Codes - 1), QStringLiteral("scan ") + last}, 5s));
    ASSERT_FALSE(terminal.WaitReceived(40, 5s).size() < 40);
    QImage shot;
    ASSERT_TRUE(WaitFor([&] {
        shot = x.GrabWindow(window);
        int borderX = -1;
        const auto rows = Rows(shot, QRect(0, 60, shot.width(), shot.height() - 130), &borderX);
        return !rows.empty() && InkWidth(shot, borderX + 8 + 66, rows[0].first + 2, rows[0].second - 2) > 120;
    }, 30s)) << SaveShot(shot, QStringLiteral("scan-exit-backlog")).toStdString();

    QElapsedTimer sinceClick;
    const QTime clickedAt = QTime::currentTime();
    x.Click(bottom[2].center());  // "Выход"
    sinceClick.start();
    EXPECT_EQ(program.WaitExit(5s), 0);
    const qint64 exitMs = sinceClick.elapsed();
    // Well under a second on a machine at rest; the room above is for one busy with other work.
    // A backlog that held the exit up would take minutes.
    EXPECT_LT(exitMs, 2000);
    std::printf("exit %lld ms after the click\n", static_cast<long long>(exitMs));
    const QByteArray atExit = terminal.Received();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(terminal.Received(), atExit) << "bytes after the exit";
    EXPECT_TRUE(stream.startsWith(atExit)) << atExit.right(80).toStdString();

    // Codes wholly typed, plus the one cut off, plus the ones counted as not typed: all of them.
    // The press of the click gives the program's window the focus, so the keys of the codes typed
    // between the press and the exit land there rather than in the terminal; every code typed
    // before the click is in the terminal.
    const int whole = static_cast<int>(program.LogTexts().filter("TypeText: SendInput returned ").size());
    int wholeBeforeClick = 0;
    for (const LogLine& line : program.Log())
        wholeBeforeClick += line.text.startsWith(QStringLiteral("TypeText: SendInput returned ")) && line.time < clickedAt;
    const int wholeInTerminal = static_cast<int>(atExit.count('\r'));
    EXPECT_LE(wholeInTerminal, whole);
    EXPECT_GE(wholeInTerminal, wholeBeforeClick - 1);
    EXPECT_GT(wholeBeforeClick, 0);
    const QStringList lines = program.LogTexts().filter("typing stopped at exit: ");
    ASSERT_EQ(lines.size(), 1);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^typing stopped at exit: (\\d+) codes not typed(, one cut off after (\\d+) of (\\d+) keys)?$")).match(lines.front());
    ASSERT_TRUE(m.hasMatch()) << lines.front().toStdString();
    const int cut = m.capturedLength(2) > 0 ? 1 : 0;
    EXPECT_EQ(m.captured(1).toInt() + whole + cut, Codes) << lines.front().toStdString() << ", " << whole << " typed";
    EXPECT_GT(m.captured(1).toInt(), Codes / 2);
    RecordProperty("exitMs", static_cast<int>(exitMs));
    RecordProperty("typedBeforeExit", whole);
}

}  // namespace
