#include "core/typing_queue.h"

#include "core/log_writer.h"
#include "core/send_input_helper.h"
#include "core/typing_interrupt.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace Mirovant::Core {

namespace {
// How long the exit waits for a key being sent, and for the worker to end.
constexpr std::chrono::milliseconds KeyWaitBound(200);
constexpr std::chrono::milliseconds JoinBound(500);
}  // namespace

struct TypingQueue::State
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<QString, int>> waiting;  // code and pause
    bool busy = false;                            // a code is being typed
    bool stopping = false;
    bool finished = false;
    TypingInterrupt interrupt;

    void Run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !waiting.empty(); });
            if (stopping)
                break;
            const auto [code, pauseMs] = std::move(waiting.front());
            waiting.pop_front();
            busy = true;
            interrupt.Begin(0);  // no key of it out yet: a stop now counts it as not typed
            lock.unlock();
            SendInputHelper::TypeText(code, pauseMs, &interrupt);
            lock.lock();
            busy = false;
            changed.notify_all();
        }
        finished = true;
        changed.notify_all();
    }
};

TypingQueue::TypingQueue()
    : _state(std::make_shared<State>())
{
    // The worker holds the state, not this object, so that it may be left behind at exit.
    _worker = std::thread([state = _state] { state->Run(); });
}

TypingQueue::~TypingQueue()
{
    Stop();
    if (WaitStopped(static_cast<int>(JoinBound.count())))
        _worker.join();
    else
        _worker.detach();
}

void TypingQueue::Enqueue(const QString& code, int pauseMs)
{
    std::lock_guard lock(_state->mutex);
    if (_state->stopping)
        return;
    _state->waiting.emplace_back(code, pauseMs);
    _state->changed.notify_all();
}

std::optional<TypingQueue::Untyped> TypingQueue::Stop()
{
    Untyped untyped;
    bool busy = false;
    {
        std::lock_guard lock(_state->mutex);
        if (_state->stopping)
            return std::nullopt;
        _state->stopping = true;
        untyped.codes = static_cast<int>(_state->waiting.size());
        _state->waiting.clear();
        busy = _state->busy;
        _state->changed.notify_all();
    }
    // A key that waits inside the keyboard backend gives up first, so the stop is not held up.
    SendInputHelper::AbandonKeyboardWaits();
    _state->interrupt.Stop(KeyWaitBound);
    if (busy) {
        const int sent = _state->interrupt.KeysSent();
        const int planned = _state->interrupt.KeysPlanned();
        if (sent == 0)
            ++untyped.codes;  // taken from the queue, not a key of it sent yet
        else if (sent < planned) {
            untyped.cutOffSent = sent;
            untyped.cutOffPlanned = planned;
        }
    }
    return untyped;
}

void TypingQueue::StopAtExit()
{
    SendInputHelper::StopAtExit();  // next-order runs go first: they take no time to stop
    const std::optional<Untyped> stopped = Stop();
    if (!stopped)
        return;
    const Untyped& untyped = *stopped;
    QString line = QStringLiteral("typing stopped at exit: %1 codes not typed").arg(untyped.codes);
    if (untyped.cutOffPlanned > 0)
        line += QStringLiteral(", one cut off after %1 of %2 keys").arg(untyped.cutOffSent).arg(untyped.cutOffPlanned);
    LogWriter::Log(line);
}

bool TypingQueue::WaitIdle(int timeoutMs) const
{
    std::unique_lock lock(_state->mutex);
    return _state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [this] { return _state->waiting.empty() && !_state->busy; });
}

bool TypingQueue::WaitStopped(int timeoutMs) const
{
    std::unique_lock lock(_state->mutex);
    return _state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return _state->finished; });
}

}  // namespace Mirovant::Core
