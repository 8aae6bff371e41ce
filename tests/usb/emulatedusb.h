// A USB bus of emulated chips for the program under test, built on umockdev:
// sysfs and udev show a root hub, the hubs below it and the plugged chips,
// each chip's /dev/bus/usb/001/DDD node reaches it, and plugging or
// unplugging sends the uevents libusb's hotplug thread listens for. Every
// port has its port path as Linux names it in sysfs: "1-3" is port 3 of the
// root hub, "1-1.3" port 3 of the hub on the root hub's port 1.
//
// The test program must run under umockdev-wrapper (its preload library).
// Create the bus before the program starts libusb (its first device listing)
// and destroy it only after the program has let go of libusb. Thread-safe;
// a chip that stops answering leaves the bus from umockdev's worker thread.
#pragma once

#include "emulatedchip.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace kestrova::usbemu {

class EmulatedUsb {
public:
    EmulatedUsb();
    ~EmulatedUsb();
    EmulatedUsb(const EmulatedUsb &) = delete;
    EmulatedUsb &operator=(const EmulatedUsb &) = delete;

    // A new chip on the lowest root hub port that no chip or hub takes,
    // plugged in. It stays on its port, EEPROM and counters kept, while
    // unplugged. Without a chip ID (and not blank) it gets one of its own.
    EmulatedChip &plugNew(const ChipModel &model, const Bytes &eeprom,
                          const FactoryArea &factory = {});
    // The same on the port `portPath` ("1-1.3"), adding the hubs on the way
    // to it that are not there yet. The port must not be taken.
    EmulatedChip &plugNewAt(const std::string &portPath, const ChipModel &model,
                            const Bytes &eeprom, const FactoryArea &factory = {});
    // Plugs a chip in again: it gets the next bus address and builds its
    // descriptors from its EEPROM, as a real chip does at power-up.
    void plug(EmulatedChip &chip);
    void unplug(EmulatedChip &chip);
    bool isPlugged(const EmulatedChip &chip);

private:
    struct Port;
    Port &portOf(const EmulatedChip &chip);
    bool taken(const std::string &portPath) const;
    void addRootHub();
    void addHub(const std::string &portPath);
    // The chip's port, made ready for it to be plugged.
    EmulatedChip &addChip(const std::string &portPath, const ChipModel &model,
                          const Bytes &eeprom, FactoryArea factory);

    std::mutex mutex;
    UMockdevTestbed *testbed;
    std::vector<std::unique_ptr<Port>> ports;
    std::vector<std::string> hubs; // their port paths
    int nextAddress = 2; // 1 is the root hub
};

} // namespace kestrova::usbemu
