// A USB bus of emulated chips for the program under test, built on umockdev:
// sysfs and udev show a root hub and the plugged chips, each chip's
// /dev/bus/usb/001/DDD node reaches it, and plugging or unplugging sends the
// uevents libusb's hotplug thread listens for.
//
// The test program must run under umockdev-wrapper (its preload library).
// Create the bus before the program starts libusb (its first device listing)
// and destroy it only after the program has let go of libusb. Thread-safe;
// a chip that stops answering leaves the bus from umockdev's worker thread.
#pragma once

#include "emulatedchip.h"

#include <memory>
#include <mutex>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace kestrova::usbemu {

class EmulatedUsb {
public:
    EmulatedUsb();
    ~EmulatedUsb();
    EmulatedUsb(const EmulatedUsb &) = delete;
    EmulatedUsb &operator=(const EmulatedUsb &) = delete;

    // A new chip on the next free port of the root hub, plugged in. It stays
    // on its port, EEPROM and counters kept, while unplugged. Without a chip
    // ID it gets one of its own.
    EmulatedChip &plugNew(const ChipModel &model, const Bytes &eeprom, std::uint32_t chipId = 0);
    // Plugs a chip in again: it gets the next bus address and builds its
    // descriptors from its EEPROM, as a real chip does at power-up.
    void plug(EmulatedChip &chip);
    void unplug(EmulatedChip &chip);
    bool isPlugged(const EmulatedChip &chip);

private:
    struct Port;
    Port &portOf(const EmulatedChip &chip);
    void addRootHub();

    std::mutex mutex;
    UMockdevTestbed *testbed;
    std::vector<std::unique_ptr<Port>> ports;
    int nextAddress = 2; // 1 is the root hub
};

} // namespace kestrova::usbemu
