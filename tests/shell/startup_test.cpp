// A start-up that fails ends the process with a message and a non-zero code: each case runs the
// entry routine in a child process, as the program's main() does, and reads its stderr and code.
#include "shell/program.h"
#include "shell_test_support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <new>

using Mirovant::App;
using Mirovant::AppBuilder;
using Mirovant::Program;

namespace {

struct Exit {
    int status = -1;  // as waitpid reports it; -1 when the child did not end in time
    QByteArray stderrText;
};

// Runs Program::Main with the builder in a child process; every wait is bounded.
Exit RunMain(const AppBuilder& builder)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        char name[] = "mirovant";
        char* argv[] = {name, nullptr};
        try {
            ::_exit(Program::Main(1, argv, builder));
        } catch (...) {
            std::terminate();  // what an exception leaving main() does
        }
    }
    ::close(pipeFds[1]);
    Exit result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[4096];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;  // the child closed its stderr: it has ended
        result.stderrText.append(buffer, got);
    }
    ::close(pipeFds[0]);
    for (int status = 0;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            result.status = status;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        ::usleep(10000);
    }
    return result;
}

TEST(StartUp, FailureIsLoggedPrintedAndEndsWithCodeOne)
{
    const auto failingWindow = [](int& argc, char** argv, const QStringList& commandLine) -> std::unique_ptr<App> {
        auto app = std::make_unique<ShellTest::TestApp>(argc, argv, commandLine, ShellTest::NoRelay());
        app->FailCreate = true;
        return app;
    };
    const auto noApplication = [](int&, char**, const QStringList&) -> std::unique_ptr<App> { throw std::bad_alloc(); };
    const auto notAnException = [](int&, char**, const QStringList&) -> std::unique_ptr<App> { throw 42; };
    const struct {
        const char* label;
        std::function<std::unique_ptr<App>(int&, char**, const QStringList&)> makeApp;
        QString failure;
        QStringList logBefore;  // what start-up logged before it failed
    } cases[] = {
        {"the window cannot be made", failingWindow, QStringLiteral("std::runtime_error: window creation failed"),
         {QStringLiteral("OnStartup begin"), QStringLiteral("OnStartup EXCEPTION: std::runtime_error: window creation failed")}},
        {"the application object cannot be made", noApplication, QStringLiteral("std::bad_alloc: std::bad_alloc"), {}},
        {"something not an exception is thrown", notAnException, QStringLiteral("unknown exception"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ShellTest::LogTail log;
        AppBuilder builder = Program::BuildApp();
        builder.MakeApp = c.makeApp;
        const Exit exit = RunMain(builder);
        ASSERT_TRUE(WIFEXITED(exit.status)) << "status " << exit.status;
        EXPECT_EQ(WEXITSTATUS(exit.status), 1);
        EXPECT_TRUE(exit.stderrText.endsWith(("mirovant: start-up failed: " + c.failure + u'\n').toUtf8()))
            << exit.stderrText.toStdString();
        EXPECT_EQ(log.Lines(), c.logBefore + QStringList{QStringLiteral("start-up failed: ") + c.failure});
    }
}

}  // namespace
