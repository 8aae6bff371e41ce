// The bus of real FTDI devices on USB, through libftdi1.
#pragma once

#include "bus.h"

#include <mutex>
#include <optional>

struct ftdi_device_list;
struct libusb_device;

namespace kestrova::d2xx {

struct UsbSession;

// Lists the attached devices of the FTDI vendor and product IDs that libftdi1
// knows (0403:6001, 6010, 6011, 6014, 6015), of 0403:0000 (a chip a driver
// left without its product ID) and of a product's own IDs (listAlso). countDevices takes a fresh
// listing; serialNumber, portPath and open address the devices of the latest
// one. A device's serial number is read from it the first time it is asked
// for and kept while the device stays attached. Listing and every open device
// use one libusb context. Opening detaches the kernel's serial driver, and
// closing attaches it again.
class UsbBus : public Bus {
public:
    UsbBus();
    ~UsbBus() override;

    FT_STATUS countDevices(DWORD &count) override;
    FT_STATUS serialNumber(DWORD index, std::string &serial) override;
    FT_STATUS portPath(DWORD index, std::string &path) override;
    FT_STATUS identity(DWORD index, UsbIdentity &identity) override;
    FT_STATUS open(DWORD index, std::unique_ptr<Device> &device) override;
    FT_STATUS openListed(Listed by, const std::string &text,
                         std::unique_ptr<Device> &device) override;
    // libusb's hotplug events of FTDI devices, handled on a thread of the bus's.
    FT_STATUS watch(std::function<void()> changed) override;
    void listAlso(std::optional<UsbIds> ids) override;

private:
    class HotplugWatcher;

    // A device of the latest listing.
    struct Attached {
        libusb_device *device; // referenced by `listing`
        std::string portPath;
        std::optional<std::string> serial; // once read
        std::optional<UsbIdentity> identity; // once read
    };

    FT_STATUS startSession();
    FT_STATUS startHotplug();
    FT_STATUS enumerate();
    int findAlso(ftdi_device_list *&found, UsbIds ids);
    // The device at `index` of the latest listing, taking one if there is none yet.
    FT_STATUS attachedAt(DWORD index, Attached *&attached);

    // Recursive: openListed holds it across the listing calls it makes.
    std::recursive_mutex mutex;
    std::shared_ptr<UsbSession> session; // shared with the devices opened through it
    std::unique_ptr<HotplugWatcher> hotplug;
    std::function<void()> changedCallback; // what `hotplug` calls
    std::optional<UsbIds> productIds;
    ftdi_device_list *listing = nullptr;
    std::vector<Attached> devices;
};

} // namespace kestrova::d2xx
