/*
 * Runs delayed actions on one worker thread that Schedule starts with the first action and
 * detaches. The thread and the queue share State, so the thread can outlive the queue. Schedule
 * keys each action by due time and a sequence number. Run waits on the condition variable for the
 * earliest one and runs it with the lock released. Shutdown clears the map and waits briefly for a
 * running action.
 */
#include "core/timer_queue.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace Mirovant::Core {

using Clock = std::chrono::steady_clock;

struct TimerQueue::State
{
    std::mutex mutex;
    std::condition_variable changed;
    // By due time, then by the order of scheduling.
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> due;
    // Breaks ties: two actions due at the same instant get 0 and 1 and run in that order.
    std::uint64_t scheduled = 0;
    bool started = false;
    bool shuttingDown = false;
    bool running = false;  // an action is under way

    void Run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (shuttingDown)
                break;
            if (due.empty()) {
                changed.wait(lock);
                continue;
            }
            const auto first = due.begin();
            if (Clock::now() < first->first.first) {
                // A newer, earlier schedule notifies and ends this wait; the loop then re-reads
                // the first entry.
                changed.wait_until(lock, first->first.first);
                continue;
            }
            // Moved out and erased before unlocking, so a Clear while it runs cannot reach it and
            // Schedule is not blocked.
            std::function<void()> action = std::move(first->second);
            due.erase(first);
            running = true;
            lock.unlock();
            try {
                action();
            } catch (...) {
                // Each action reports its own failures; one must not end the others.
            }
            lock.lock();
            running = false;
            // Wakes Shutdown, which waits for running to become false.
            changed.notify_all();
        }
    }
};

TimerQueue::TimerQueue()
    : _state(std::make_shared<State>())
{
}

TimerQueue::~TimerQueue()
{
    Shutdown(std::chrono::milliseconds(500));
}

void TimerQueue::Schedule(std::chrono::milliseconds delay, std::function<void()> action)
{
    std::lock_guard lock(_state->mutex);
    if (_state->shuttingDown)
        return;
    _state->due.emplace(std::make_pair(Clock::now() + delay, _state->scheduled++), std::move(action));
    if (!_state->started) {
        _state->started = true;
        // The thread holds its own shared_ptr, so State lives on after the queue is destroyed.
        std::thread([state = _state] { state->Run(); }).detach();
    }
    _state->changed.notify_all();
}

void TimerQueue::Clear()
{
    std::lock_guard lock(_state->mutex);
    _state->due.clear();
    _state->changed.notify_all();
}

void TimerQueue::Shutdown(std::chrono::milliseconds bound)
{
    std::unique_lock lock(_state->mutex);
    _state->shuttingDown = true;
    _state->due.clear();
    _state->changed.notify_all();
    // Returns after the bound even when an action still runs; the thread then sees shuttingDown
    // and ends.
    _state->changed.wait_for(lock, bound, [this] { return !_state->running; });
}

}  // namespace Mirovant::Core
