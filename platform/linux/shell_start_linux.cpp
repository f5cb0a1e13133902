#include "platform/shell_start.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace Mirovant::Platform {
namespace {

constexpr std::chrono::milliseconds OpenerAnswerBound{1500};

}  // namespace

bool ShellStart(const std::filesystem::path& file, std::string& error)
{
    if (!std::filesystem::exists(file)) {
        error = "файл не найден: " + file.string();
        return false;
    }
    // xdg-open receives the path as one argument; no shell ever parses it.
    std::string path = file.string();
    char program[] = "xdg-open";
    char* argv[] = {program, path.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if (rc != 0) {
        error = std::string("xdg-open: ") + std::strerror(rc);
        return false;
    }
    // xdg-open hands the file to its program and ends at once, or ends with an error when the
    // desktop has nothing that opens it; some desktops run the program in its place instead. So
    // an early end is its answer, and one still running after a moment has started the program.
    const auto deadline = std::chrono::steady_clock::now() + OpenerAnswerBound;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return true;
            error = WIFEXITED(status) ? "xdg-open не смог открыть файл (код завершения " + std::to_string(WEXITSTATUS(status)) + ")"
                                      : std::string("xdg-open завершился аварийно");
            return false;
        }
        if (done < 0 && errno != EINTR)
            return true;  // not ours to reap any more: nothing to learn
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reap it whenever it ends, without holding the caller up.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace Mirovant::Platform
