#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace Mirovant::Core {

// One thread that runs every scheduled action at its due time: earliest first, actions due at
// the same moment in the order they were scheduled, one at a time. The thread starts with the
// first action and never holds up the process: it is detached, and Shutdown() drops whatever
// still waits.
class TimerQueue
{
public:
    TimerQueue();
    // Shuts down with a short bound.
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    void Schedule(std::chrono::milliseconds delay, std::function<void()> action);
    // Drops the waiting actions; later schedules run as usual.
    void Clear();
    // Drops the waiting actions and waits at most `bound` for one that is running. Later
    // schedules are ignored.
    void Shutdown(std::chrono::milliseconds bound);

private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace Mirovant::Core
