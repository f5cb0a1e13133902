#include "core/scan_hand_over.h"

#include "core/dispatch.h"

#include <QStringList>

#include <atomic>
#include <mutex>

namespace Mirovant::Core {

struct ScanHandOver::Queue {
    explicit Queue(std::function<void(const QString&)> h) : handle(std::move(h)) {}

    const std::function<void(const QString&)> handle;
    std::mutex lock;
    QStringList pending;
    bool posted = false;  // an event that will take `pending` is on its way
    std::atomic<bool> closed{false};  // the hand-over is gone: its handler may point at nothing
};

ScanHandOver::ScanHandOver(std::function<void(const QString&)> handle)
    : _queue(std::make_shared<Queue>(std::move(handle)))
{
}

ScanHandOver::~ScanHandOver()
{
    std::lock_guard guard(_queue->lock);
    _queue->closed = true;
    _queue->pending.clear();
}

void ScanHandOver::Push(const QString& scan)
{
    {
        std::lock_guard guard(_queue->lock);
        if (_queue->closed)
            return;
        _queue->pending.append(scan);
        if (_queue->posted)
            return;
        _queue->posted = true;
    }
    Dispatch([queue = _queue] { Drain(*queue); });
}

void ScanHandOver::Drain(Queue& queue)
{
    QStringList batch;
    {
        std::lock_guard guard(queue.lock);
        batch.swap(queue.pending);
        queue.posted = false;  // scans pushed from now on need an event of their own, after this one
    }
    for (const QString& scan : std::as_const(batch)) {
        // Only the UI thread ends the hand-over, so it can only have ended in a handler.
        if (queue.closed)
            return;
        try {
            queue.handle(scan);
        } catch (...) {
            // One scan's failure does not cost the rest of the batch.
        }
    }
}

}  // namespace Mirovant::Core
