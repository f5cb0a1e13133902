#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace Mirovant::Core {

// Hands scans from the relay link's thread to the UI thread in batches: one posted event carries
// every scan pending when it runs, so a burst costs the UI thread a few events instead of one per
// scan. Scans are handled in the order they were pushed. Scans still waiting when the event loop
// ends go with its posted events, as single posts would.
class ScanHandOver
{
public:
    // `handle` runs on the UI thread, once per scan, and never after this object is gone.
    explicit ScanHandOver(std::function<void(const QString&)> handle);
    // On the UI thread. Scans still waiting are dropped.
    ~ScanHandOver();

    // From any thread. On the UI thread with nothing waiting, the scan is handled before it returns.
    void Push(const QString& scan);

private:
    struct Queue;
    static void Drain(Queue& queue);

    // Shared with the posted event, which may run after this object is gone.
    const std::shared_ptr<Queue> _queue;
};

}  // namespace Mirovant::Core
