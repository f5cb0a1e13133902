#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace Mirovant::Core {

// Types the received codes on a worker thread of its own, one after the other in the order they
// were handed in, so that typing never holds up the window. A code goes only into another
// program's window: while one of ours has the focus, it waits. A code that needs the user's word
// first is asked about in its turn, once every code before it has been typed, and the codes
// after it wait for the answer. With the next-order mode on, a code's run ("goNext" and Enter)
// follows it after its delay and before any later code, into another program's window as a code
// goes. At exit it stops at once: codes and runs still waiting are dropped and the one being
// typed is cut off between two keys.
class TypingQueue
{
public:
    // Asks the user on the UI thread; `answer` is to be called once, true to type the code.
    using Question = std::function<void(std::function<void(bool)> answer)>;

    TypingQueue();
    // Stops (quietly, when StopAtExit has not run) and waits for the worker within a short bound;
    // a worker stuck in a key is left behind rather than waited for.
    ~TypingQueue();
    TypingQueue(const TypingQueue&) = delete;
    TypingQueue& operator=(const TypingQueue&) = delete;

    // Queues the code to be typed with `pauseMs` after each key. Ignored once stopped.
    void Enqueue(const QString& code, int pauseMs);
    // Queues a code that is typed only if the user says so when its turn comes. After the answer
    // the focus goes back to the window that had it when the question was asked.
    void EnqueueAsked(const QString& code, int pauseMs, Question ask);

    // Drops the waiting codes and next-order runs, cuts off the code or run in progress and logs
    // how many codes were not typed; returns without waiting for the worker.
    void StopAtExit();

    // Bounded waits: until nothing waits or is being typed, until the worker has ended.
    bool WaitIdle(int timeoutMs) const;
    // Until nothing more is typed without the user: idle, or waiting for an answer or the focus.
    bool WaitSettled(int timeoutMs) const;
    bool WaitStopped(int timeoutMs) const;

private:
    struct State;
    // Stops the worker; the counts of what was left untyped.
    struct Untyped
    {
        int codes = 0;
        int cutOffSent = 0;  // keys of the cut-off code that went out; 0 when none was cut off
        int cutOffPlanned = 0;
    };
    std::optional<Untyped> Stop();  // nothing when it had stopped already

    std::shared_ptr<State> _state;
    std::thread _worker;
};

}  // namespace Mirovant::Core
