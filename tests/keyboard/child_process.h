#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Mirovant::Tests {

// A child process in its own process group, with stdout and stderr discarded. Everything in
// the group is killed when the object goes.
class ChildProcess
{
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Stop(); }

    // extraEnv entries are "NAME=value"; keepFd stays open in the child (for -displayfd).
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}, int keepFd = -1)
    {
        std::vector<std::string> env(extraEnv);
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);  // earlier entries win in getenv
        std::vector<char*> argv, envp;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        _pid = fork();
        if (_pid == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test killed on time-out leaves no server behind
            const int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
            if (keepFd >= 0)
                fcntl(keepFd, F_SETFD, 0);
            execvpe(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (_pid > 0)
            setpgid(_pid, _pid);
        return _pid > 0;
    }

    // Waits at most the bound for the child to end; its exit code, or -1 when it did not.
    int Wait(std::chrono::milliseconds bound)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (_pid > 0) {
            int status = 0;
            if (waitpid(_pid, &status, WNOHANG) == _pid) {
                _pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            if (std::chrono::steady_clock::now() > end)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

    void Stop()
    {
        if (_pid <= 0)
            return;
        const pid_t group = _pid;
        kill(-group, SIGTERM);
        if (Wait(std::chrono::seconds(2)) == -1) {
            kill(-group, SIGKILL);
            waitpid(group, nullptr, 0);
            _pid = -1;
        }
        kill(-group, SIGKILL);  // whatever is left of the group
    }

    bool Running() const { return _pid > 0; }
    pid_t Pid() const { return _pid; }

private:
    pid_t _pid = -1;
};

// Reads a line that a child writes to the pipe, waiting at most the bound.
inline std::string ReadLine(int fd, std::chrono::milliseconds bound)
{
    std::string line;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char c = 0;
        if (read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line.push_back(c);
    }
    return {};
}

}  // namespace Mirovant::Tests
