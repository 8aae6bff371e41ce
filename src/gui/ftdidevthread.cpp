#include "ftdidevthread.h"

#include "engine/devicechoice.h"

#include <chrono>

FTDIDevThread::FTDIDevThread(int intervalMs)
    : QThread(nullptr), pollIntervalMs(intervalMs)
{
}

FTDIDevThread::~FTDIDevThread()
{
    stop();
    wait();
}

void FTDIDevThread::TakeMutex()
{
    mutex.take();
}

void FTDIDevThread::FreeMutex()
{
    mutex.free();
}

void FTDIDevThread::stop()
{
    std::lock_guard<std::mutex> locker(sleepLock);
    stopRequested = true;
    wakeUp.notify_all();
}

void FTDIDevThread::run()
{
    while (sleepUnlessStopped()) {
        enumerate();
        devStrLst.sort(Qt::CaseSensitive);
        if (devStrLst != devStrLst_old) {
            emit devChange(devStrLst);
            devStrLst_old = devStrLst;
        }
    }
}

// Sleeps one poll interval first, so the first enumeration comes one interval
// after the start. Returns false once the loop is to end.
bool FTDIDevThread::sleepUnlessStopped()
{
    std::unique_lock<std::mutex> locker(sleepLock);
    wakeUp.wait_for(locker, std::chrono::milliseconds(pollIntervalMs),
                    [this] { return stopRequested; });
    return !stopRequested;
}

// Lists the serial numbers of the attached devices into devStrLst, under the
// device lock: none when they cannot be counted, and a device whose serial
// number cannot be read is left out.
void FTDIDevThread::enumerate()
{
    const kestrova::engine::DeviceLockHolder held(mutex);
    devStrLst = kestrova::engine::listSerialNumbers().serials;
}
