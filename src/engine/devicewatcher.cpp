#include "devicewatcher.h"

#include "devicechoice.h"

namespace kestrova::engine {

DeviceWatcher::DeviceWatcher(QObject *parent) : QObject(parent) {}

// No notice queues a listing once stop() has returned.
DeviceWatcher::~DeviceWatcher()
{
    stop();
}

bool DeviceWatcher::start()
{
    watching = FT_SetDeviceNotification(&DeviceWatcher::notice, this) == FT_OK;
    if (watching)
        queueListing(); // the devices attached before
    return watching;
}

void DeviceWatcher::stop()
{
    if (watching)
        FT_SetDeviceNotification(nullptr, nullptr);
    watching = false;
}

// From the device layer's thread, or from whichever thread plugs a device of
// a simulated bus in memory: it only queues, and never waits for the device lock.
void DeviceWatcher::notice(void *watcher)
{
    static_cast<DeviceWatcher *>(watcher)->queueListing();
}

void DeviceWatcher::queueListing()
{
    if (listingQueued.exchange(true))
        return;
    thread.post([this] {
        // Cleared first: a notice during the listing queues the next one.
        listingQueued = false;
        list();
    });
}

void DeviceWatcher::list()
{
    QStringList serials = listSerialNumbers().value_or(QStringList());
    serials.sort(Qt::CaseSensitive);
    if (serials == emitted)
        return;
    emitted = serials;
    emit devicesListed(serials);
}

} // namespace kestrova::engine
