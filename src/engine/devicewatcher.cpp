#include "devicewatcher.h"

#include "devicechoice.h"
#include "plugnotices.h"

namespace kestrova::engine {

namespace {

// How soon a listing that failed in part is tried again.
const int relistDelayMs = 100;

} // namespace

DeviceWatcher::DeviceWatcher(QObject *parent) : QObject(parent) {}

// No notice queues a listing once stop() has returned.
DeviceWatcher::~DeviceWatcher()
{
    stop();
}

void DeviceWatcher::start()
{
    thread.post([this] { startWatching(); });
}

void DeviceWatcher::startWatching()
{
    {
        const std::lock_guard<std::mutex> lock(watchLock);
        if (stopped)
            return;
        watching = plugnotices::listen(&DeviceWatcher::notice, this) == FT_OK;
        if (!watching) {
            emit notificationsUnavailable();
            return;
        }
    }
    list(); // the devices attached before
}

void DeviceWatcher::stop()
{
    const std::lock_guard<std::mutex> lock(watchLock);
    stopped = true;
    if (watching)
        plugnotices::stopListening(this);
    watching = false;
}

// From the device layer's thread, or from whichever thread plugs a device of
// a simulated bus in memory: it only queues, and never waits for the device lock.
void DeviceWatcher::notice(void *watcher)
{
    static_cast<DeviceWatcher *>(watcher)->queueListing();
}

void DeviceWatcher::queueListing(int delayMs)
{
    if (listingQueued.exchange(true))
        return;
    thread.post(
        [this] {
            // Cleared first: a notice during the listing queues the next one.
            listingQueued = false;
            list();
        },
        delayMs);
}

void DeviceWatcher::list()
{
    SerialNumbers listed = listSerialNumbers();
    if (!listed.complete)
        queueListing(relistDelayMs);
    QStringList &serials = listed.serials;
    serials.sort(Qt::CaseSensitive);
    if (serials == emitted)
        return;
    emitted = serials;
    emit devicesListed(serials);
}

} // namespace kestrova::engine
