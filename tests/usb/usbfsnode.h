// The kernel's usbfs for one emulated chip: answers the ioctls that libusb
// makes on the chip's /dev/bus/usb/BBB/DDD node, which umockdev hands over on
// its worker thread. Control URBs become requests to the chip; each one
// completes at once and waits, by its address in the program, for libusb to
// reap it.
#pragma once

#include "emulatedchip.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include <glib-object.h>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace kestrova::usbemu {

class UsbfsNode {
public:
    // `pulled` runs, on umockdev's worker thread, when the chip has left the
    // bus by itself (EmulatedChip::stopAnsweringAfter), `reenumerated` when
    // a bus reset changed its descriptors: the kernel then removes the device
    // and adds it anew.
    UsbfsNode(EmulatedChip &emulated, std::function<void()> onPulled,
              std::function<void()> onReenumerated);
    ~UsbfsNode();
    UsbfsNode(const UsbfsNode &) = delete;
    UsbfsNode &operator=(const UsbfsNode &) = delete;

    // What umockdev_testbed_attach_ioctl takes for the chip's device nodes.
    UMockdevIoctlBase *handler() const { return base; }

private:
    static gboolean onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer node);
    static void onConnected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer node);
    static void onConnectionChanged(GObject *client, GParamSpec *, gpointer node);

    // The ioctl's result, or minus an errno value.
    long ioctl(UMockdevIoctlClient *client);
    long submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    long reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    long driverIoctl(UMockdevIoctlData *arg);
    long getDriver(UMockdevIoctlData *arg);
    void forget(UMockdevIoctlClient *client);

    EmulatedChip &chip;
    const std::function<void()> pulled;
    const std::function<void()> reenumerated;
    UMockdevIoctlBase *const base;
    // Per open file, the program's addresses of the URBs that have completed
    // and wait to be reaped. umockdev's worker thread uses them, and the test
    // thread when the node goes; the lock orders the two where ThreadSanitizer
    // cannot see through GLib.
    std::mutex mutex;
    std::map<UMockdevIoctlClient *, std::deque<gulong>> completed;
};

} // namespace kestrova::usbemu
