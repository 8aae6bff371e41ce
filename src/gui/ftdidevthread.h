#ifndef FTDIDEVTHREAD_H
#define FTDIDEVTHREAD_H

#include "engine/devicelock.h"

#include <QStringList>
#include <QThread>

#include <condition_variable>
#include <mutex>

// Watches the attached devices where the device layer has no plug
// notifications (the engine's DeviceWatcher hears of them otherwise):
// enumerates them once per poll interval, under the engine's device lock, and
// emits devChange with the sorted serial numbers whenever that list changes.
class FTDIDevThread : public QThread
{
    Q_OBJECT

public:
    explicit FTDIDevThread(int pollIntervalMs = 1000);
    // Stops the polling loop and joins the thread.
    ~FTDIDevThread() override;

    // Take and free the engine's device lock, which the enumeration holds.
    void TakeMutex();
    void FreeMutex();
    // Ends the polling loop at once, interrupting its sleep; wait() joins it.
    void stop();

signals:
    void devChange(QStringList DevIDs);

protected:
    void run() override;

private:
    bool sleepUnlessStopped();
    void enumerate();

    const kestrova::engine::DeviceLock mutex = kestrova::engine::DeviceLock::shared();
    QStringList devStrLst;
    QStringList devStrLst_old;

    const int pollIntervalMs;
    // The sleep's own lock and condition are the standard ones: ThreadSanitizer
    // follows their waits, while it cannot see QWaitCondition release a QMutex
    // inside the (uninstrumented) Qt library and would report a double lock.
    std::mutex sleepLock;
    std::condition_variable wakeUp;
    bool stopRequested = false;
};

#endif // FTDIDEVTHREAD_H
