// "Выход" while phones keep pairing: the built program under Xvfb, with the relay double
// announcing new phones faster than the link can store them, so that the link has a backlog of
// announcements in hand when the button is pressed.
#include "e2e_harness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace Mirovant::E2e;

namespace {

const QString Title = QStringLiteral("Mirovant Companion");
const QString Registered = QStringLiteral("relay: Подключено к серверу");
constexpr int Exits = 30;
// Each announcement of a new phone is a save of the state file: far more than a disk keeps up with.
constexpr int PhonesPerSecond = 2000;

// The state file as the program left it: a complete JSON object, and its phones.
::testing::AssertionResult StateParses(const QString& path, qsizetype* phones)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ::testing::AssertionFailure() << "no state file";
    QJsonParseError error;
    const QJsonDocument state = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !state.isObject())
        return ::testing::AssertionFailure() << error.errorString().toStdString();
    *phones = state.object().value(QStringLiteral("knownPhones")).toArray().size();
    return ::testing::AssertionSuccess();
}

// The program's own stderr: empty, or the lines of a failure.
QString ReadStderr(const Program& program)
{
    QFile file(QDir(program.Folder()).filePath(QStringLiteral("stderr.txt")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QStringLiteral("<no stderr file>");
}

TEST(ExitE2e, ExitWhilePhonesKeepPairingEndsWithinASecondLeavingNothingBehind)
{
    XServer x;
    Relay relay;
    Program program;
    ASSERT_TRUE(program.Valid());
    ASSERT_TRUE(x.Start(1280, 1024));
    ASSERT_TRUE(relay.Start(ChildEnvironment(x.Name())));
    ASSERT_TRUE(relay.Command("mode registered"));
    // A runtime folder of its own, so that Qt has nothing to say on stderr about a missing one.
    const QString runtime = QDir(program.Folder()).filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);

    std::vector<qint64> exitMs;
    for (int run = 1; run <= Exits && !HasFailure(); ++run) {
        SCOPED_TRACE(run);
        QFile::remove(program.StatePath());  // every run pairs its phones afresh
        ASSERT_TRUE(program.Start(x, {}, extra));
        const XWindow window = x.WaitTopLevel(program.Pid(), Title, 10s);
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(program.WaitLog(Registered, 10s));
        ASSERT_TRUE(relay.Command(QStringLiteral("phones %1 run%2-").arg(PhonesPerSecond).arg(run)));

        // The pairings are being stored, and a backlog of them is on its way.
        qsizetype stored = 0;
        ASSERT_TRUE(WaitFor([&] { return StateParses(program.StatePath(), &stored) && stored > 0; }, 10s));
        std::vector<QRect> buttons;
        ASSERT_TRUE(WaitFor([&] { return (buttons = BottomButtons(x, window)).size() == 3; }, 5s));
        x.Click(buttons[2].center());  // "Выход"
        QElapsedTimer sinceClick;
        sinceClick.start();
        const int code = program.WaitExit(5s);
        exitMs.push_back(sinceClick.elapsed());
        ASSERT_TRUE(relay.Command(QStringLiteral("phones 0")));
        EXPECT_EQ(code, 0);
        // Seconds when the exit waits out the link's bound; a link working through its backlog
        // would take as long as the backlog.
        EXPECT_LT(exitMs.back(), 1000);
        // A thread left inside a lock as the process goes shows here ("QMutex: destroying locked
        // mutex"); so would any other complaint.
        EXPECT_EQ(ReadStderr(program), QString());
        qsizetype phones = 0;
        EXPECT_TRUE(StateParses(program.StatePath(), &phones));
        EXPECT_GE(phones, stored);
    }
    std::sort(exitMs.begin(), exitMs.end());
    if (!exitMs.empty())
        std::printf("%zu exits under pairing traffic: median %lld ms, slowest %lld ms\n", exitMs.size(),
                    static_cast<long long>(exitMs[exitMs.size() / 2]), static_cast<long long>(exitMs.back()));
}

}  // namespace
