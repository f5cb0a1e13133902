// Scan intake and the duplicate question, the next-order toggle, the message box, the view switch
// and the layout log.
#include "window_test_support.h"

#include "core/intervals.h"
#include "core/send_input_helper.h"
#include "core/typing_queue.h"
#include "relay_double.h"
#include "shell/buffer_list_view.h"
#include "shell/phone_list_view.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include <gtest/gtest.h>

#include <limits>

using Mirovant::CommonDialog;
using Mirovant::MainWindow;
using Mirovant::Testing::WaitUntil;

namespace {

const QString Question = QStringLiteral("ВНИМАНИЕ: ДУБЛЬ");
const QString Refusal = QString::fromUtf8(Mirovant::Dialogs::HiddenOwnerMessage);

QColor ForegroundOf(QWidget* widget)
{
    widget->ensurePolished();
    return widget->palette().color(widget->foregroundRole());
}

// A shown window with the duplicate check on and an empty keyboard record.
class ScanIntakeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ShellTest::Keyboard().Clear();
        w = std::make_unique<ShellTest::TrayWindow>(true);
        w->CbxDupCheck->setChecked(true);
        w->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        for (CommonDialog* d : ShellTest::OpenDialogs(Question))
            d->close();
        w->CbxDupCheck->setChecked(false);  // the setting is stored: leave it off
        w.reset();
    }

    // What the relay's scan handler does on the UI thread.
    void Scan(const QString& code) { w->OnScanReceived(code); }

    // The questions open once the typing has come to them.
    QList<CommonDialog*> WaitQuestions(int count)
    {
        WaitUntil([&] { return ShellTest::OpenDialogs(Question).size() >= count; }, 5000);
        return ShellTest::OpenDialogs(Question);
    }

    std::unique_ptr<ShellTest::TrayWindow> w;
};

TEST_F(ScanIntakeTest, BufferKeepsThe200NewestNewestFirst)
{
    w->CbxDupCheck->setChecked(false);
    for (int i = 0; i < 200; ++i)
        w->AddToBuffer(QStringLiteral("c%1").arg(i));
    ASSERT_EQ(w->Buffer()->Count(), 200);
    EXPECT_EQ(w->Buffer()->At(199)->Code, QStringLiteral("c0"));
    w->AddToBuffer(QStringLiteral("c200"));
    ASSERT_EQ(w->Buffer()->Count(), 200);
    EXPECT_EQ(w->Buffer()->At(0)->Code, QStringLiteral("c200"));
    EXPECT_EQ(w->Buffer()->At(199)->Code, QStringLiteral("c1"));  // the first scan went
    EXPECT_EQ(w->BufferList->model()->rowCount(), 200);
    const QRegularExpression time(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]$"));
    EXPECT_TRUE(time.match(w->Buffer()->At(0)->Time).hasMatch()) << w->Buffer()->At(0)->Time.toStdString();
}

TEST_F(ScanIntakeTest, WithTheCheckOffRepeatsAreTypedAndNothingIsRemembered)
{
    w->CbxDupCheck->setChecked(false);
    Scan(QStringLiteral("777"));
    Scan(QStringLiteral("777"));
    EXPECT_EQ(ShellTest::Typed(*w), QStringLiteral("777\r777\r"));
    EXPECT_TRUE(ShellTest::OpenDialogs(Question).isEmpty());
    // Switched on afterwards, the history starts empty.
    w->CbxDupCheck->setChecked(true);
    Scan(QStringLiteral("777"));
    EXPECT_TRUE(ShellTest::OpenDialogs(Question).isEmpty());
    EXPECT_EQ(ShellTest::Typed(*w), QStringLiteral("777\r777\r777\r"));
}

// The relay decides what a code holds: a repeat cannot forge a log line, nor grow the log by its length.
TEST_F(ScanIntakeTest, RepeatedCodeIsLoggedOnOneLineAndCut)
{
    const QString head = QString::fromUtf8("A\r\n23:59:59.999 relay: Подключено к серверу");
    const QString code = head + QString(5000, u'z');
    // The question waits for the first scan's 5,000 keys: no pause between them here.
    Mirovant::Core::Intervals::ScanKeyPauseMs = 0;
    Scan(code);
    Mirovant::Core::Intervals::ScanKeyPauseMs = 5;
    ShellTest::LogTail log;
    Scan(code);
    ASSERT_EQ(WaitQuestions(1).size(), 1);
    const QString logged = QString::fromUtf8("duplicate scan: A\\r\\n23:59:59.999 relay: Подключено к серверу")
                           + QString(1000 - head.size(), u'z')
                           + QString::fromUtf8("… [cut, %1 characters in all] — awaiting user").arg(code.size());
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("duplicate scan: ")), QStringList{logged});
}

TEST_F(ScanIntakeTest, RepeatAsksAndTheAnswerDecides)
{
    const struct {
        const char* how;
        bool typed;
    } cases[] = {{"Отправить", true}, {"Отмена", false}, {"close", false}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const QString code = QStringLiteral("Code-%1").arg(round++);
        ShellTest::Keyboard().Clear();
        ShellTest::LogTail log;
        Scan(code);
        EXPECT_EQ(ShellTest::Typed(*w), code + u'\r');  // the first scan goes out unasked
        Scan(code.toLower());                          // letter case is ignored
        EXPECT_EQ(w->Buffer()->At(0)->Code, code.toLower());  // recorded before anything is asked
        const QList<CommonDialog*> open = WaitQuestions(1);
        ASSERT_EQ(open.size(), 1);
        EXPECT_EQ(ShellTest::Typed(*w), code + u'\r');
        EXPECT_TRUE(log.Lines().contains(QStringLiteral("duplicate scan: ") + code.toLower() + QStringLiteral(" — awaiting user")));
        if (QString::fromUtf8(c.how) == u"close")
            open.front()->close();
        else
            ShellTest::ButtonOf(open.front(), QString::fromUtf8(c.how))->click();
        QApplication::processEvents();
        EXPECT_TRUE(ShellTest::OpenDialogs(Question).isEmpty());
        EXPECT_EQ(ShellTest::Typed(*w), code + u'\r' + (c.typed ? code.toLower() + u'\r' : QString()));
    }
}

TEST_F(ScanIntakeTest, QuestionLook)
{
    Scan(QStringLiteral("<b>1</b>"));
    Scan(QStringLiteral("<b>1</b>"));
    const QList<CommonDialog*> open = WaitQuestions(1);
    ASSERT_EQ(open.size(), 1);
    CommonDialog* d = open.front();
    EXPECT_EQ(d->size(), QSize(420, 220));
    EXPECT_EQ(d->minimumSize(), d->maximumSize());
    EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(d->parentWidget(), w.get());
    const QRect screen = d->screen()->availableGeometry();
    EXPECT_LE((d->geometry().center() - screen.center()).manhattanLength(), 2);

    QStringList texts;
    for (QLabel* label : d->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        texts.append(label->text());
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Повторное сканирование того же кода"),
                                  QStringLiteral("Код уже был отсканирован:\n<b>1</b>"),
                                  QStringLiteral("Отправить этот код на компьютер ещё раз?")}));
    EXPECT_EQ(ForegroundOf(d->findChildren<QLabel*>().at(0)), QColor(0xC6, 0x28, 0x28));
    EXPECT_EQ(ForegroundOf(d->findChildren<QLabel*>().at(1)), QColor(0x88, 0x88, 0x88));
    EXPECT_EQ(ForegroundOf(d->findChildren<QLabel*>().at(2)), QColor(0x9A, 0x1C, 0x1C));

    QPushButton* cancel = ShellTest::ButtonOf(d, QStringLiteral("Отмена"));
    QPushButton* send = ShellTest::ButtonOf(d, QStringLiteral("Отправить"));
    ASSERT_TRUE(cancel && send);
    EXPECT_LT(cancel->x(), send->x());
    for (QPushButton* b : {cancel, send}) {
        EXPECT_EQ(b->property("class").toString(), QStringLiteral("btnAction"));
        EXPECT_GE(b->width(), 120);
        EXPECT_FALSE(b->autoDefault());
    }

    // The stack keeps its gaps (spacing 10 plus each text's bottom margin); the fixed height's
    // spare room stays below the buttons.
    const QList<QLabel*> labels = d->findChildren<QLabel*>();
    auto gap = [](QWidget* above, QWidget* below) { return below->y() - (above->y() + above->height()); };
    EXPECT_EQ(gap(labels.at(0), labels.at(1)), 18);
    EXPECT_EQ(gap(labels.at(1), labels.at(2)), 22);
    EXPECT_EQ(gap(labels.at(2), cancel), 26);
    for (QLabel* label : labels)
        EXPECT_EQ(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    EXPECT_GT(d->height() - 16 - (cancel->y() + cancel->height()), 0);
}

TEST_F(ScanIntakeTest, LongCodeWrapsInsideTheFixedQuestion)
{
    const QString code(120, u'7');
    Scan(code);
    Scan(code);
    const QList<CommonDialog*> open = WaitQuestions(1);
    ASSERT_EQ(open.size(), 1);
    QLabel* message = open.front()->findChild<QLabel*>(QStringLiteral("DuplicateCode"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(open.front()->size(), QSize(420, 220));
    EXPECT_LE(message->width(), 360);
    // The digits run over several lines rather than off the edge.
    EXPECT_GT(message->heightForWidth(message->width()), 3 * message->fontMetrics().height());
}

TEST_F(ScanIntakeTest, KeysOfALaterScanDoNotAnswerAnOpenQuestion)
{
    Scan(QStringLiteral("X"));
    Scan(QStringLiteral("X"));
    QList<CommonDialog*> open = WaitQuestions(1);
    ASSERT_EQ(open.size(), 1);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape, Qt::Key_Tab, Qt::Key_Space})
        QTest::keyClick(open.front(), key);
    QApplication::processEvents();
    EXPECT_EQ(ShellTest::OpenDialogs(Question).size(), 1);
    EXPECT_EQ(ShellTest::Typed(*w), QStringLiteral("X\r"));
}

// Each repeat asks in its turn: the codes after an open question wait for its answer, and a later
// repeat's question opens only once the codes before it have been typed.
TEST_F(ScanIntakeTest, QuestionsComeInTurnAndTheCodesAfterThemWait)
{
    for (const bool sendFirst : {true, false}) {
        SCOPED_TRACE(sendFirst ? "send, then cancel" : "cancel, then send");
        const QString a = sendFirst ? QStringLiteral("A1") : QStringLiteral("A2");
        const QString b = sendFirst ? QStringLiteral("B1") : QStringLiteral("B2");
        ShellTest::Keyboard().Clear();
        Scan(a);
        Scan(a);  // the first question
        Scan(b);  // recorded at once, typed after the answer
        Scan(b);  // a second question, in its turn
        EXPECT_EQ(w->Buffer()->Count() >= 4 ? w->Buffer()->At(1)->Code : QString(), b);
        QList<CommonDialog*> open = WaitQuestions(1);
        ASSERT_EQ(open.size(), 1);
        EXPECT_TRUE(open.front()->findChild<QLabel*>(QStringLiteral("DuplicateCode"))->text().endsWith(a));
        EXPECT_EQ(ShellTest::Typed(*w), a + u'\r');

        ShellTest::ButtonOf(open.front(), sendFirst ? QStringLiteral("Отправить") : QStringLiteral("Отмена"))->click();
        open = WaitQuestions(1);
        ASSERT_EQ(open.size(), 1);
        EXPECT_TRUE(open.front()->findChild<QLabel*>(QStringLiteral("DuplicateCode"))->text().endsWith(b));
        const QString beforeSecond = a + u'\r' + (sendFirst ? a + u'\r' : QString()) + b + u'\r';
        EXPECT_EQ(ShellTest::Typed(*w), beforeSecond);

        ShellTest::ButtonOf(open.front(), sendFirst ? QStringLiteral("Отмена") : QStringLiteral("Отправить"))->click();
        QApplication::processEvents();
        EXPECT_EQ(ShellTest::Typed(*w), beforeSecond + (sendFirst ? QString() : b + u'\r'));
        EXPECT_TRUE(ShellTest::OpenDialogs(Question).isEmpty());
    }
}

// While a window of ours has the keyboard focus, scans are recorded and checked at once but typed
// only once another program's window has it, in order; a repeat among them asks in its turn.
TEST_F(ScanIntakeTest, ScansWaitWhileOurWindowHasTheFocus)
{
    constexpr Mirovant::Platform::WindowHandle Ours = 5, Theirs = 6;
    ShellTest::Keyboard().SetOwnWindows({Ours});
    ShellTest::Keyboard().foreground = Ours;
    ShellTest::LogTail log;
    for (const char* code : {"W1", "W2", "W1", "W3"})
        Scan(QString::fromLatin1(code));
    EXPECT_EQ(w->Buffer()->Count(), 4);
    EXPECT_EQ(w->Buffer()->At(1)->Code, QStringLiteral("W1"));
    EXPECT_TRUE(w->Sessions()->IsDuplicate(QStringLiteral("W3")));  // checked at once
    EXPECT_EQ(ShellTest::Typed(*w), QString());
    QTest::qWait(300);
    EXPECT_EQ(ShellTest::Typed(*w), QString());
    EXPECT_TRUE(ShellTest::OpenDialogs(Question).isEmpty());
    EXPECT_EQ(log.Lines().filter(QStringLiteral("typing waits")),
              QStringList{QStringLiteral("typing waits: this program's window has the focus")});

    ShellTest::Keyboard().foreground = Theirs;
    const QList<CommonDialog*> open = WaitQuestions(1);
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(ShellTest::Typed(*w), QStringLiteral("W1\rW2\r"));
    ShellTest::ButtonOf(open.front(), QStringLiteral("Отправить"))->click();
    QApplication::processEvents();
    EXPECT_EQ(ShellTest::Typed(*w), QStringLiteral("W1\rW2\rW1\rW3\r"));
    ShellTest::Keyboard().foreground = Mirovant::Tests::RecordingKeyboard::AnotherProgramsWindow;
}

TEST_F(ScanIntakeTest, EmptyCodeIsRecordedNeverADuplicateAndTypesTheReturnAlone)
{
    Scan(QString());
    Scan(QString());
    EXPECT_TRUE(ShellTest::OpenDialogs(Question).isEmpty());
    EXPECT_EQ(w->Buffer()->Count(), 2);
    EXPECT_EQ(w->Buffer()->At(0)->Code, QString());
    EXPECT_EQ(ShellTest::Typed(*w), QStringLiteral("\r\r"));
}

// The buffer and the duplicate history get a code exactly as received; only its typing leaves
// the controls out.
TEST_F(ScanIntakeTest, ControlsAreLeftOutOfTheTypingOnly)
{
    const QString code = QStringLiteral("ABC123\rtouch ~/x\r\x04");
    ShellTest::LogTail log;
    Scan(code);
    EXPECT_EQ(ShellTest::Typed(*w), QStringLiteral("ABC123touch ~/x\r"));
    EXPECT_EQ(w->Buffer()->At(0)->Code, code);
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("TypeText: SendInput returned ")),
              QStringList{QStringLiteral("TypeText: SendInput returned 32/16 lastErr=0, left out 3 control characters")});
    // The history holds the code as received: the same code again is a repeat, the code without
    // its controls is not.
    EXPECT_TRUE(w->Sessions()->IsDuplicate(code));
    EXPECT_FALSE(w->Sessions()->IsDuplicate(QStringLiteral("ABC123touch ~/x")));
    Scan(code);
    EXPECT_EQ(WaitQuestions(1).size(), 1);
    EXPECT_EQ(w->Buffer()->At(0)->Code, code);
}

// Typing runs beside the window: while a 1,000-unit code goes out with the real 5 ms pause, a
// timer of the UI thread keeps ticking. Typed on the UI thread, the code would stop it for over
// 5 s; a loaded machine leaves it a gap of a few tens of ms now and then. The bound lies far
// from both, and a stall of ours comes back in every attempt while the machine's does not, so the
// best of three attempts is what counts.
TEST_F(ScanIntakeTest, TypingALongCodeLeavesTheWindowResponsive)
{
    ASSERT_EQ(Mirovant::Core::Intervals::ScanKeyPauseMs.load(), 5);
    // A busy machine may need another attempt, which types the same code again: no question.
    w->CbxDupCheck->setChecked(false);
    QString code;
    for (int i = 0; i < 1000; ++i)
        code += QChar(u'A' + i % 26);
    QStringList attempts;
    qint64 bestWorstGap = std::numeric_limits<qint64>::max();
    QString typed;
    constexpr qint64 StallMs = 1000;
    for (int attempt = 0; attempt < 3 && bestWorstGap >= StallMs; ++attempt) {
        // The hand-over to the typing alone: recording the code in the buffer is the list's cost.
        QElapsedTimer clock;
        clock.start();
        w->HandleScanReceived(code);
        qint64 last = clock.elapsed();
        qint64 worstGap = last;
        int ticks = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worstGap = std::max(worstGap, now - last);
            last = now;
            ++ticks;
        });
        tick.start(5);
        ASSERT_TRUE(WaitUntil([&] { return w->Typing()->WaitIdle(0); }, 30000));
        tick.stop();
        const qint64 typing = clock.elapsed();
        EXPECT_GE(typing, 1000 * 5);  // the pause was kept
        EXPECT_GT(ticks, typing / StallMs);
        attempts << QStringLiteral("worst gap %1 ms, %2 ticks in %3 ms").arg(worstGap).arg(ticks).arg(typing);
        bestWorstGap = std::min(bestWorstGap, worstGap);
        typed += code + u'\r';
    }
    EXPECT_LT(bestWorstGap, StallMs) << attempts.join(QStringLiteral("; ")).toStdString();
    RecordProperty("worstGapMs", static_cast<int>(bestWorstGap));
    EXPECT_EQ(ShellTest::Typed(*w), typed);
}

TEST_F(ScanIntakeTest, HiddenWindowCannotAskAndTheCodeIsNotTyped)
{
    Scan(QStringLiteral("H"));
    ASSERT_EQ(ShellTest::Typed(*w), QStringLiteral("H\r"));
    w->close();  // hidden to the notification area
    ASSERT_FALSE(w->isVisible());
    for (int repeat = 0; repeat < 2; ++repeat) {
        ShellTest::LogTail log;
        Scan(QStringLiteral("H"));
        WaitUntil([&] { return log.Lines().size() >= 2; }, 5000);  // asked in its turn
        EXPECT_EQ(log.Lines(), (QStringList{QStringLiteral("duplicate scan: H — awaiting user"),
                                            QStringLiteral("scan handling error: ") + Refusal}));
        EXPECT_TRUE(ShellTest::OpenDialogs(Question).isEmpty());
    }
    EXPECT_EQ(ShellTest::Typed(*w), QStringLiteral("H\r"));
    EXPECT_EQ(w->Buffer()->Count(), 3);  // still recorded
}

TEST_F(ScanIntakeTest, NextOrderToggle)
{
    using Mirovant::Core::SendInputHelper;
    const struct {
        int delay;
        QColor glyph;
        const char* tooltip;
        const char* log;
    } states[] = {
        {1000, QColor(0x1D, 0x4E, 0xD8), "Авто «Следующий заказ» ВКЛ: шлёт goNext как сканер (откл.)", "wb auto-next: ON (1s goNext)"},
        {0, QColor(0x88, 0x88, 0x88), "Авто «Следующий заказ» (WB): вкл/выкл", "wb auto-next: OFF"},
    };
    EXPECT_FALSE(w->WbAutoNext());
    EXPECT_EQ(SendInputHelper::AutoNextDelayMs.load(), 0);
    for (int click = 0; click < 4; ++click) {
        const auto& s = states[click % 2];
        ShellTest::LogTail log;
        w->BtnWbNext->click();
        EXPECT_EQ(w->WbAutoNext(), click % 2 == 0);
        EXPECT_EQ(SendInputHelper::AutoNextDelayMs.load(), s.delay);
        EXPECT_EQ(ForegroundOf(w->WbGlyph), s.glyph);
        EXPECT_EQ(w->BtnWbNext->toolTip(), QString::fromUtf8(s.tooltip));
        EXPECT_EQ(log.Lines(), QStringList{QString::fromUtf8(s.log)});
    }
}

TEST_F(ScanIntakeTest, DuplicateCheckBoxStoresTheModeAndLogs)
{
    for (bool on : {false, true}) {
        ShellTest::LogTail log;
        w->CbxDupCheck->setChecked(on);
        EXPECT_EQ(w->Sessions()->DuplicateCheckEnabled(), on);
        EXPECT_EQ(log.Lines(), QStringList{QStringLiteral("duplicates mode: ") + (on ? QStringLiteral("ON") : QStringLiteral("OFF"))});
    }
}

// --- the message box ---------------------------------------------------------------------------

TEST_F(ScanIntakeTest, MessageBoxShowsAndCompletesOrFailsWhileHidden)
{
    int completed = 0;
    w->ShowMessageAsync(QStringLiteral("Буфер пуст"), QStringLiteral("Нет отсканированных кодов для выгрузки."), [&] { ++completed; });
    QList<CommonDialog*> open = ShellTest::OpenDialogs(QStringLiteral("Буфер пуст"));
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open.front()->width(), 380);
    EXPECT_EQ(open.front()->parentWidget(), w.get());
    EXPECT_EQ(open.front()->findChild<QLabel*>(QStringLiteral("MessageText"))->text(),
              QStringLiteral("Нет отсканированных кодов для выгрузки."));
    EXPECT_EQ(completed, 0);
    ShellTest::ButtonOf(open.front(), QStringLiteral("ОК"))->click();
    EXPECT_EQ(completed, 1);

    w->close();
    ShellTest::LogTail log;
    w->ShowMessageAsync(QStringLiteral("Ошибка выгрузки"), QStringLiteral("<b>disk</b>"), [&] { ++completed; });
    EXPECT_EQ(completed, 2);
    EXPECT_TRUE(ShellTest::OpenDialogs(QStringLiteral("Ошибка выгрузки")).isEmpty());
    EXPECT_EQ(log.Lines(), QStringList{QStringLiteral("dialog error: ") + Refusal});
}

// --- views -------------------------------------------------------------------------------------

TEST_F(ScanIntakeTest, ViewSwitch)
{
    QPushButton untagged;
    QPushButton numberTag;
    numberTag.setProperty("Tag", 7);
    const struct {
        QObject* sender;
        const char* view;
    } steps[] = {
        {w->BtnBuffer, "buffer"},  {w->BtnBuffer, "qr"},       {w->BtnBuffer, "buffer"},
        {w->BtnDevices, "devices"}, {w->BtnBuffer, "buffer"},  {&untagged, "qr"},
        {w->BtnDevices, "devices"}, {&numberTag, "qr"},        {w->BtnDevices, "devices"},
        {w->BtnDevices, "qr"},
    };
    for (const auto& step : steps) {
        const QString view = QString::fromUtf8(step.view);
        SCOPED_TRACE(step.sender->objectName().toStdString() + " -> " + step.view);
        if (auto* button = qobject_cast<QPushButton*>(step.sender); button && button->window() == w.get())
            button->click();
        else
            w->OnViewClick(step.sender);
        EXPECT_EQ(w->View(), view);
        EXPECT_EQ(!w->QrCard->isHidden(), view == u"qr");
        EXPECT_EQ(!w->BufferCard->isHidden(), view == u"buffer");
        EXPECT_EQ(!w->DevicesCard->isHidden(), view == u"devices");
        EXPECT_EQ(w->BtnBuffer->text(), view == u"buffer" ? QStringLiteral("← Назад") : QStringLiteral("Буфер"));
        EXPECT_EQ(w->BtnDevices->text(), view == u"devices" ? QStringLiteral("← Назад") : QStringLiteral("Устройства"));
    }
    // A sender that is not a button changes nothing; the tags never change.
    w->BtnDevices->click();
    w->OnViewClick(w.get());
    EXPECT_EQ(w->View(), QStringLiteral("devices"));
    EXPECT_EQ(w->BtnBuffer->property("Tag").toString(), QStringLiteral("buffer"));
    EXPECT_EQ(w->BtnDevices->property("Tag").toString(), QStringLiteral("devices"));
}

// --- the layout log ----------------------------------------------------------------------------

TEST_F(ScanIntakeTest, LayoutLogWaitsForTheLastResizeThenWritesNineLines)
{
    // A debounce well above the 50 ms between resizes: a busy machine may stretch a step.
    Mirovant::Core::Intervals::LayoutDebounceMs = 1000;
    // Let the log of the first showing pass.
    ASSERT_FALSE(WaitUntil([] { return false; }, 300));

    ShellTest::LogTail log;
    QElapsedTimer clock;
    clock.start();
    qint64 lastResize = 0;
    for (int step = 0; step < 8; ++step) {
        lastResize = clock.elapsed();
        w->resize(640 + step * 10, 560);
        QApplication::processEvents();
        ASSERT_FALSE(WaitUntil([] { return false; }, 50));
        EXPECT_TRUE(log.Lines().filter(QStringLiteral("layout: ")).isEmpty()) << "logged during the burst";
    }
    lastResize = clock.elapsed();
    w->resize(630, 560);
    QApplication::processEvents();
    ASSERT_TRUE(WaitUntil([&] { return log.Lines().filter(QStringLiteral("layout: ")).size() >= 9; }, 3000));
    EXPECT_GE(clock.elapsed() - lastResize, 950);  // a coarse timer may fire up to 5 % early
    ASSERT_FALSE(WaitUntil([] { return false; }, 300));  // one group only
    Mirovant::Core::Intervals::LayoutDebounceMs = 700;

    const QStringList lines = log.Lines().filter(QStringLiteral("layout: "));
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines.at(0), QStringLiteral("layout: window 630x560  client 630x560"));
    const char* names[] = {"qrcard", "qrhint", "status", "buffer", "devices", "btnBuffer", "btnDevices", "btnExit"};
    for (int i = 0; i < 8; ++i) {
        const QRegularExpression shape(QStringLiteral("^layout: %1 pos=\\((-?\\d+),(-?\\d+)\\) size=(\\d+)x(\\d+)$").arg(QString::fromLatin1(names[i])));
        EXPECT_TRUE(shape.match(lines.at(i + 1)).hasMatch()) << lines.at(i + 1).toStdString();
    }

    // Positions in the panels of the window's tree: the card area's margin lies outside it, the
    // view buttons sit in their own row 8 apart, the status text inside its box's border and padding.
    const int cardWidth = 630 - 2 * 10;
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("layout: qrcard pos=(0,0) size=%1x").arg(cardWidth))) << lines.at(1).toStdString();
    EXPECT_TRUE(lines.at(3).startsWith(QStringLiteral("layout: status pos=(11,11) size="))) << lines.at(3).toStdString();
    const int h = w->BtnBuffer->height();
    EXPECT_EQ(lines.at(6), QStringLiteral("layout: btnBuffer pos=(0,0) size=110x%1").arg(h));
    EXPECT_EQ(lines.at(7), QStringLiteral("layout: btnDevices pos=(118,0) size=110x%1").arg(h));
    EXPECT_EQ(lines.at(8), QStringLiteral("layout: btnExit pos=(236,0) size=110x%1").arg(h));

    // The cards not yet shown have not been laid out: no bounds. Once shown they have real ones.
    EXPECT_EQ(lines.at(4), QStringLiteral("layout: buffer pos=(0,0) size=0x0"));
    EXPECT_EQ(lines.at(5), QStringLiteral("layout: devices pos=(0,0) size=0x0"));
    w->BtnBuffer->click();
    QApplication::processEvents();
    ShellTest::LogTail again;
    w->LogLayout();
    EXPECT_EQ(again.Lines().filter(QStringLiteral("layout: buffer ")),
              QStringList{QStringLiteral("layout: buffer pos=(0,0) size=%1x%2").arg(w->BufferCard->width()).arg(w->BufferCard->height())});
    EXPECT_EQ(again.Lines().filter(QStringLiteral("layout: devices ")), QStringList{QStringLiteral("layout: devices pos=(0,0) size=0x0")});
}

// Keys typed into the active main window before the user has clicked any control reach no
// control: a blank in a scanned code must not toggle the duplicate mode.
TEST_F(ScanIntakeTest, KeysTypedIntoTheActiveWindowToggleNothing)
{
    w->activateWindow();
    QApplication::setActiveWindow(w.get());
    QApplication::processEvents();
    QWidget* target = QApplication::focusWidget();
    EXPECT_EQ(target, w.get());
    const bool before = w->CbxDupCheck->isChecked();
    ShellTest::LogTail log;
    for (Qt::Key key : {Qt::Key_A, Qt::Key_Space, Qt::Key_1, Qt::Key_Return, Qt::Key_Space})
        QTest::keyClick(target ? target : w.get(), key);
    QApplication::processEvents();
    EXPECT_EQ(w->CbxDupCheck->isChecked(), before);
    EXPECT_TRUE(log.Lines().filter(QStringLiteral("duplicates mode: ")).isEmpty());
    EXPECT_FALSE(w->WbAutoNext());
    EXPECT_EQ(w->View(), QStringLiteral("qr"));
}

TEST_F(ScanIntakeTest, LayoutLogSkipsAMissingElement)
{
    ShellTest::LogTail log;
    w->LogBounds(QStringLiteral("nothing"), nullptr);
    w->LogBounds(QStringLiteral("qrcard"), w->QrCard);
    const QStringList lines = log.Lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("layout: qrcard pos=(0,0) size=")));
}

}  // namespace
