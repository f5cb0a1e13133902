#include "platform/shell_start.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace Mirovant::Platform {

bool ShellStart(const std::filesystem::path& file, std::string& error)
{
    if (!std::filesystem::exists(file)) {
        error = "file not found: " + file.string();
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
    // Reap it whenever it ends, without holding the caller up.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace Mirovant::Platform
