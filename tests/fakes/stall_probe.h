#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace Mirovant::Tests {

// How long the event loop of the thread that made it went without running a 5 ms timer: the
// longest the thread was kept from answering while the probe lived and the loop ran.
class StallProbe : public QObject
{
public:
    StallProbe()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        connect(&_timer, &QTimer::timeout, this, [this] {
            _longest = std::max(_longest, _since.restart() - IntervalMs);
        });
        _since.start();
        _timer.start(IntervalMs);
    }

    qint64 LongestMs() const { return _longest; }

private:
    static constexpr int IntervalMs = 5;
    QTimer _timer;
    QElapsedTimer _since;
    qint64 _longest = 0;
};

}  // namespace Mirovant::Tests
