// The longest stall of the event loop: a timer ticks every tickMs in it, and
// the longest gap between two ticks, less the tick, is the stall.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

class StallMeter : public QObject
{
public:
    static constexpr int tickMs = 5;

    StallMeter()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            longestNs = std::max(longestNs, clock.nsecsElapsed());
            clock.restart();
        });
    }
    void start()
    {
        longestNs = 0;
        clock.start();
        timer.start(tickMs);
    }
    // The longest stall since start(), in ms.
    double stop()
    {
        timer.stop();
        return std::max(0.0, double(std::max(longestNs, clock.nsecsElapsed())) / 1e6 - tickMs);
    }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 longestNs = 0;
};
