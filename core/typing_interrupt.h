#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Mirovant::Core {

// Lets another thread stop a code between two keys. The typing thread sends each key under the
// key lock and pauses on a condition variable, so Stop() wakes a pause at once, and once it has
// returned no further key goes out.
class TypingInterrupt
{
public:
    // From any thread. Waits at most `bound` for a key that is being sent.
    void Stop(std::chrono::milliseconds bound)
    {
        std::unique_lock lock(_keyLock, std::defer_lock);
        const bool held = lock.try_lock_for(bound);
        _stopped = true;
        if (held)
            lock.unlock();
        _changed.notify_all();
    }

    bool Stopped() const { return _stopped.load(); }

    // How far the code being typed got: keys sent of the keys it will send.
    int KeysSent() const { return _keysSent.load(); }
    int KeysPlanned() const { return _keysPlanned.load(); }

    // --- for the typing thread ---

    // A new code: nothing sent yet, `planned` keys to go.
    void Begin(int planned)
    {
        _keysSent = 0;
        _keysPlanned = planned;
    }

    // Sends one key unless stopped; false when stopped. `send` says whether the key went out
    // (a key held back because the focus moved counts as not sent).
    template <typename SendKey>
    bool Key(SendKey&& send)
    {
        std::lock_guard lock(_keyLock);
        if (_stopped)
            return false;
        if (send())
            ++_keysSent;
        return true;
    }

    // A key counted as sent goes out once more (the keyboard dropped it).
    void Unsend()
    {
        if (_keysSent > 0)
            --_keysSent;
    }

    // The pause after a key; ends early on Stop().
    void Pause(int ms)
    {
        if (ms <= 0)
            return;  // the next key looks at the stop itself
        std::unique_lock lock(_keyLock);
        _changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return _stopped.load(); });
    }

private:
    std::timed_mutex _keyLock;
    std::condition_variable_any _changed;
    std::atomic<bool> _stopped{false};
    std::atomic<int> _keysSent{0};
    std::atomic<int> _keysPlanned{0};
};

}  // namespace Mirovant::Core
