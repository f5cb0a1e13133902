/*
 * Runs ShellStart against a scripted xdg-open placed first on PATH. The first test checks that a
 * path full of shell characters reaches the opener as exactly one argument, that a missing file
 * fails with a message naming it, and that having no opener at all gives some error. The second
 * test swaps in four opener scripts and checks the returned flag, the error text, and that every
 * call returns within 3 seconds. Both tests restore PATH and remove their temporary folder at the
 * end.
 */
#include "platform/shell_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using Mirovant::Platform::ShellStart;

namespace {

std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in xdg-open first on PATH that records the arguments it was given.
TEST(ShellStart, HandsThePathToTheDesktopOpenerAsOneArgument)
{
    const fs::path dir = fs::temp_directory_path() / ("mirovant-shell-" + std::to_string(::getpid()));
    fs::create_directories(dir / "bin");
    const fs::path record = dir / "args.txt";
    {
        std::ofstream opener(dir / "bin" / "xdg-open");
        // The script writes the argument count and then each argument, each followed by '|', to a
        // ".tmp" file and then renames it with mv, so the polling loop never reads a half-written
        // record.
        opener << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << record.string() << ".tmp'\nmv '"
               << record.string() << ".tmp' '" << record.string() << "'\n";
    }
    // owner_all gives the owner read, write and execute permission, which the script needs to run.
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Prepended, so this script is found before any system xdg-open.
    setenv("PATH", ((dir / "bin").string() + ":" + oldPath).c_str(), 1);

    const fs::path target = dir / "Mirovant-Setup-2.9.0; rm -rf $HOME `x`.exe";
    std::ofstream(target) << "x";
    std::string error;
    EXPECT_TRUE(ShellStart(target, error)) << error;
    // The opener may finish after ShellStart returns; this waits up to 100 × 50 ms = 5 s for the
    // record.
    for (int i = 0; i < 100 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A count of 1 followed by the unchanged path shows that the spaces, semicolon, $ and
    // backticks were neither split nor run.
    EXPECT_EQ(ReadFile(record), "1|" + target.string() + "|");

    std::string missing;
    EXPECT_FALSE(ShellStart(dir / "absent.exe", missing));
    // The error is the fixed text followed by the full path that was asked for.
    EXPECT_EQ(missing, "файл не найден: " + (dir / "absent.exe").string());

    // This folder is never created, so no opener can be found on PATH.
    setenv("PATH", (dir / "empty").string().c_str(), 1);  // no opener at all
    std::string noOpener;
    EXPECT_FALSE(ShellStart(target, noOpener));
    EXPECT_FALSE(noOpener.empty());

    setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(dir);
}

// The desktop's answer: an opener that ends with an error means nothing opened the file; one that
// ends well, or still runs the program after a moment, has started it.
TEST(ShellStart, DesktopOpenersAnswerDecides)
{
    const fs::path dir = fs::temp_directory_path() / ("mirovant-answer-" + std::to_string(::getpid()));
    fs::create_directories(dir / "bin");
    const fs::path target = dir / "Mirovant-Setup-2.9.0.exe";
    std::ofstream(target) << "x";
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ((dir / "bin").string() + ":" + oldPath).c_str(), 1);
    const struct {
        const char* name;
        const char* script;
        bool started;
        const char* error;
    } cases[] = {
        {"handed over", "exit 0", true, ""},
        {"no program for the file", "exit 3", false, "xdg-open не смог открыть файл (код завершения 3)"},
        {"killed", "kill -9 $$", false, "xdg-open завершился аварийно"},
        {"runs the program itself", "sleep 10", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // trunc rewrites the script from scratch for each case.
            std::ofstream opener(dir / "bin" / "xdg-open", std::ios::trunc);
            opener << "#!/bin/sh\n" << c.script << "\n";
        }
        fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ShellStart(target, error), c.started);
        EXPECT_EQ(error, c.error);
        // Even with the opener that sleeps 10 s, the call must answer in under 3 s, so ShellStart
        // cannot wait for the opener to exit. An exit code of 3 is reported with that number,
        // while a kill gets a different message with no code.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
    setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(dir);
}

}  // namespace
