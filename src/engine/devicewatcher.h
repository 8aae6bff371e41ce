// Hears of devices coming and going from the device layer's plug
// notifications and lists them, off the GUI thread.
#pragma once

#include "devicethread.h"

#include <QObject>
#include <QStringList>

#include <atomic>

namespace kestrova::engine {

// Lists the attached devices on its device thread once when started and
// after every plug notification (notifications that come while a listing is
// queued make no second one), and emits their serial numbers whenever they
// differ from those it emitted last. Where the device layer has no plug
// notifications it lists nothing: the front-end then polls (FTDIDevThread).
class DeviceWatcher : public QObject
{
    Q_OBJECT

public:
    explicit DeviceWatcher(QObject *parent = nullptr);
    // Stops the notifications, then the device thread.
    ~DeviceWatcher() override;

    // False when the device layer tells of no devices coming and going.
    bool start();
    // Hears of no more devices; returns once no notice is under way.
    void stop();
    // The thread it lists on. Device work a front-end runs there, such as a
    // read, comes in sequence with the listing.
    DeviceThread &deviceThread() { return thread; }

signals:
    // The serial numbers, sorted case-sensitively by UTF-16 code units, with
    // duplicates; from the device thread. An empty list when the devices
    // cannot be counted; a device whose serial number cannot be read is left out.
    void devicesListed(const QStringList &serials);

private:
    static void notice(void *watcher);
    void queueListing();
    void list();

    bool watching = false;
    std::atomic<bool> listingQueued{false};
    // The list emitted last; only the device thread touches it.
    QStringList emitted;
    // Last, so that it stops first: no listing runs once the rest goes.
    DeviceThread thread;
};

} // namespace kestrova::engine
