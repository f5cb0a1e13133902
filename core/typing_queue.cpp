#include "core/typing_queue.h"

#include "core/dispatch.h"
#include "core/focus_give_back.h"
#include "core/intervals.h"
#include "core/log_writer.h"
#include "core/send_input_helper.h"
#include "core/typing_interrupt.h"
#include "core/typing_target.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace Mirovant::Core {

namespace {
// How long the exit waits for a key being sent, and for the worker to end.
constexpr std::chrono::milliseconds KeyWaitBound(200);
constexpr std::chrono::milliseconds JoinBound(500);
}  // namespace

struct TypingQueue::State : std::enable_shared_from_this<State>
{
    using Clock = std::chrono::steady_clock;

    struct Item
    {
        QString code;
        int pauseMs = 0;
        Question ask;  // none: typed without asking
        std::optional<Clock::time_point> runDue;  // a code's next-order run, due then
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> waiting;
    bool busy = false;      // a code is being asked about, waited with or typed, or a run is
    bool busyWithRun = false;  // ... a next-order run, which no count of codes counts
    bool settled = false;   // ... and it waits for an answer or for the focus
    bool stopping = false;
    bool finished = false;
    int question = 0;                // the number of the latest question asked
    std::optional<bool> answer;      // its answer, once given
    unsigned pressesAtAnswer = 0;    // the user's presses counted as it was given
    TypingInterrupt interrupt;
    TypingTarget target{interrupt, [this](bool waiting) { SetSettled(waiting); }};

    void Run()
    {
        // Who holds the keyboard is followed from now on, not from the first code.
        SendInputHelper::KeyboardInUse().StartWatching();
        std::unique_lock lock(mutex);
        for (;;) {
            // Nothing to type, but the focus may still be taken from the window it went back to.
            WaitKeepingFocus(lock, std::nullopt, [this] { return stopping || !waiting.empty(); });
            if (stopping)
                break;
            Item item = std::move(waiting.front());
            waiting.pop_front();
            busy = true;
            busyWithRun = item.runDue.has_value();
            interrupt.Begin(0);  // no key of it out yet: a stop now counts it as not typed
            if (item.runDue) {
                const bool stopped = WaitKeepingFocus(lock, item.runDue, [this] { return stopping; });
                lock.unlock();
                if (!stopped) {
                    target.Lost();  // a run looks at the focus before its first line, as a code does
                    SendInputHelper::RunAutoNextAsync(interrupt, target);
                }
            } else {
                lock.unlock();
                target.Lost();
                if ((!item.ask || Ask(item)) && target.WaitForAnotherProgram())
                    SendInputHelper::TypeText(item.code, item.pauseMs, &interrupt, &target,
                                              [this](std::chrono::milliseconds delay) { ScheduleRun(delay); });
            }
            lock.lock();
            busy = false;
            busyWithRun = false;
            changed.notify_all();
        }
        finished = true;
        changed.notify_all();
    }

    // A code has just been typed: its next-order run comes before any code after it.
    void ScheduleRun(std::chrono::milliseconds delay)
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        Item run;
        run.runDue = Clock::now() + delay;
        waiting.push_front(std::move(run));
        changed.notify_all();
    }

    // Waits, the lock held, until `done` or the deadline (none: no deadline). Meanwhile a give-back
    // of the focus in force goes on looking. Whether `done`.
    template <typename Done>
    bool WaitKeepingFocus(std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> deadline, Done done)
    {
        while (!done()) {
            const Clock::time_point now = Clock::now();
            if (deadline && now >= *deadline)
                return false;
            if (!target.GivingBack()) {
                if (deadline)
                    changed.wait_until(lock, *deadline, done);
                else
                    changed.wait(lock, done);
                continue;
            }
            Clock::time_point next = now + std::chrono::milliseconds(Intervals::FocusPollMs.load());
            if (deadline)
                next = std::min(next, *deadline);
            if (changed.wait_until(lock, next, done))
                break;
            lock.unlock();
            target.KeepGivingBack();
            lock.lock();
        }
        return true;
    }

    // Every code before this one has been typed: asks on the UI thread and waits for the answer,
    // then gives the focus back. Whether to type the code.
    bool Ask(const Item& item)
    {
        const Platform::WindowHandle previous = TypingTarget::Foreground();
        int asked = 0;
        {
            std::lock_guard lock(mutex);
            asked = ++question;
            answer.reset();
        }
        auto reply = [weak = weak_from_this(), asked](bool type) {
            if (const auto self = weak.lock()) {
                std::lock_guard lock(self->mutex);
                if (self->question == asked && !self->answer) {
                    self->answer = type;
                    self->pressesAtAnswer = FocusGiveBack::UserPresses();
                    self->settled = false;  // the worker has work again
                    self->changed.notify_all();
                }
            }
        };
        Dispatch([ask = item.ask, reply] {
            try {
                ask(reply);
            } catch (...) {
                reply(false);  // the asker reports its own failures
            }
        });
        std::optional<bool> given;
        unsigned presses = 0;
        {
            std::unique_lock lock(mutex);
            settled = true;
            changed.notify_all();
            changed.wait(lock, [this] { return stopping || answer.has_value(); });
            settled = false;
            if (stopping)
                return false;
            given = answer;
            presses = pressesAtAnswer;
        }
        target.GiveBack(previous, presses);
        return *given;
    }

    void SetSettled(bool value)
    {
        std::lock_guard lock(mutex);
        settled = value;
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
    _state->waiting.push_back({code, pauseMs, {}, std::nullopt});
    _state->changed.notify_all();
}

void TypingQueue::EnqueueAsked(const QString& code, int pauseMs, Question ask)
{
    std::lock_guard lock(_state->mutex);
    if (_state->stopping)
        return;
    _state->waiting.push_back({code, pauseMs, std::move(ask), std::nullopt});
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
        untyped.codes = static_cast<int>(std::count_if(_state->waiting.begin(), _state->waiting.end(),
                                                       [](const State::Item& item) { return !item.runDue; }));
        _state->waiting.clear();
        busy = _state->busy && !_state->busyWithRun;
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

bool TypingQueue::WaitSettled(int timeoutMs) const
{
    std::unique_lock lock(_state->mutex);
    return _state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return (_state->waiting.empty() && !_state->busy) || _state->settled;
    });
}

bool TypingQueue::WaitStopped(int timeoutMs) const
{
    std::unique_lock lock(_state->mutex);
    return _state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return _state->finished; });
}

}  // namespace Mirovant::Core
