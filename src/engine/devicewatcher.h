// Hears of devices coming and going from the device layer's plug
// notifications and lists them, off the GUI thread.
#pragma once

#include "devicethread.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <mutex>

namespace kestrova::engine {

// Lists the attached devices on its device thread once when started and
// after every plug notification (notifications that come while a listing is
// queued make no second one), and emits their serial numbers whenever they
// differ from those it emitted last. A listing that fails in part is tried
// again shortly, as no notice may follow it. Where the device layer has no plug
// notifications it lists nothing: the front-end then polls (FTDIDevThread).
class DeviceWatcher : public QObject
{
    Q_OBJECT

public:
    explicit DeviceWatcher(QObject *parent = nullptr);
    // Stops the notifications, then the device thread.
    ~DeviceWatcher() override;

    // Starts hearing of devices on the device thread, off the caller's
    // (starting the notifications may start the device layer's USB session),
    // and lists those attached then.
    void start();
    // Hears of no more devices; returns once no notice is under way.
    void stop();
    // The thread it lists on. Device work a front-end runs there, such as a
    // read, comes in sequence with the listing.
    DeviceThread &deviceThread() { return thread; }
    // A listing is to come: one noticed, or one retried after a failure.
    bool listingPending() const { return listingQueued; }

signals:
    // The serial numbers, sorted case-sensitively by UTF-16 code units, with
    // duplicates; from the device thread. An empty list when the devices
    // cannot be counted; a device whose serial number cannot be read is left out.
    void devicesListed(const QStringList &serials);
    // After start(), from the device thread: the device layer tells of no
    // devices coming and going, so none is listed.
    void notificationsUnavailable();

private:
    void startWatching();
    static void notice(void *watcher);
    void queueListing(int delayMs = 0);
    void list();

    // Whether the notifications are on, and whether stop() has ended them
    // for good (a start still queued then starts none).
    std::mutex watchLock;
    bool watching = false;
    bool stopped = false;
    std::atomic<bool> listingQueued{false};
    // The list emitted last; only the device thread touches it.
    QStringList emitted;
    // Last, so that it stops first: no listing runs once the rest goes.
    DeviceThread thread;
};

} // namespace kestrova::engine
