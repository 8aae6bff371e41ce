#include "emulatedusb.h"

#include "usbfsnode.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <umockdev.h>

namespace kestrova::usbemu {
namespace {

constexpr const char *kRootHubPath = "/devices/pci0000:00/0000:00:14.0/usb1";
constexpr int kUsbDeviceMajor = 189;

// Root hub of a USB 2.0 host controller: device and configuration
// descriptors with the hub interface and its status endpoint.
constexpr const char *kRootHubDescriptors =
    "12010002090001406b1d020015050302010109021900010100e0000904000001090000000705810304000c";

[[noreturn]] void fail(const char *what, GError *error = nullptr)
{
    std::fprintf(stderr, "USB emulation: %s%s%s\n", what, error ? ": " : "",
                 error ? error->message : "");
    std::abort();
}

std::string threeDigits(int number)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03d", number);
    return text;
}

std::string devnodeOf(int address)
{
    return "/dev/bus/usb/001/" + threeDigits(address);
}

std::string hex(const Bytes &bytes)
{
    std::string text;
    char pair[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// A USB device on bus 1 as umockdev-record writes it down.
std::string deviceRecord(const std::string &sysfsPath, int address, int speed,
                         const std::string &product, const std::string &descriptors)
{
    std::ostringstream record;
    record << "P: " << sysfsPath << "\n"
           << "N: bus/usb/001/" << threeDigits(address) << "\n"
           << "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
           << "E: PRODUCT=" << product << "\n"
           << "E: BUSNUM=001\nE: DEVNUM=" << threeDigits(address) << "\n"
           << "E: DEVNAME=" << devnodeOf(address) << "\n"
           << "A: busnum=1\nA: devnum=" << address << "\nA: speed=" << speed << "\n"
           << "A: bConfigurationValue=1\n"
           << "A: dev=" << kUsbDeviceMajor << ":" << address - 1 << "\n"
           << "H: descriptors=" << descriptors << "\n";
    return record.str();
}

} // namespace

struct EmulatedUsb::Port {
    int number;
    std::unique_ptr<EmulatedChip> chip;
    std::unique_ptr<UsbfsNode> node;
    int address = 0; // 0 while unplugged

    std::string sysfsPath() const
    {
        return std::string(kRootHubPath) + "/1-" + std::to_string(number);
    }
};

EmulatedUsb::EmulatedUsb()
{
    testbed = umockdev_testbed_new();
    // Only the preload library shows the program the testbed's /sys.
    if (!umockdev_in_mock_environment())
        fail("run the test program under umockdev-wrapper");
    addRootHub();
}

EmulatedUsb::~EmulatedUsb()
{
    g_object_unref(testbed);
}

void EmulatedUsb::addRootHub()
{
    GError *error = nullptr;
    const std::string record =
        deviceRecord(kRootHubPath, 1, 480, "1d6b/2/515", kRootHubDescriptors);
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error))
        fail("cannot add the root hub", error);
}

EmulatedChip &EmulatedUsb::plugNew(const ChipModel &model, const Bytes &eeprom,
                                   std::uint32_t chipId)
{
    EmulatedChip *chip;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto port = std::make_unique<Port>();
        port->number = int(ports.size()) + 1;
        port->chip = std::make_unique<EmulatedChip>(
            model, eeprom, chipId ? chipId : 0x5EED0000u + std::uint32_t(port->number));
        chip = port->chip.get();
        port->node = std::make_unique<UsbfsNode>(*chip, [this, chip] { unplug(*chip); });
        ports.push_back(std::move(port));
    }
    plug(*chip);
    return *chip;
}

void EmulatedUsb::plug(EmulatedChip &chip)
{
    std::lock_guard<std::mutex> lock(mutex);
    Port &port = portOf(chip);
    if (port.address)
        return;
    port.address = nextAddress++;
    const std::string devnode = devnodeOf(port.address);
    chip.powerUp(devnode);

    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, devnode.c_str(), port.node->handler(), &error))
        fail("cannot attach the chip to its device node", error);
    char product[16];
    std::snprintf(product, sizeof product, "%x/%x/%x", chip.model().vendorId,
                  chip.model().productId, chip.model().bcdDevice);
    const std::string record =
        deviceRecord(port.sysfsPath(), port.address, 12, product, hex(chip.descriptors()));
    // Sends the "add" uevent once sysfs and the device node are complete.
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error))
        fail("cannot add the chip to sysfs", error);
}

void EmulatedUsb::unplug(EmulatedChip &chip)
{
    std::lock_guard<std::mutex> lock(mutex);
    Port &port = portOf(chip);
    if (!port.address)
        return;
    chip.powerDown();
    // The "remove" uevent carries the properties of the device's sysfs entry,
    // so it goes out before the entry is removed.
    const std::string path = "/sys" + port.sysfsPath();
    umockdev_testbed_uevent(testbed, path.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, path.c_str());
    GError *error = nullptr;
    if (!umockdev_testbed_detach_ioctl(testbed, devnodeOf(port.address).c_str(), &error))
        fail("cannot detach the chip from its device node", error);
    port.address = 0;
}

bool EmulatedUsb::isPlugged(const EmulatedChip &chip)
{
    std::lock_guard<std::mutex> lock(mutex);
    return portOf(chip).address != 0;
}

EmulatedUsb::Port &EmulatedUsb::portOf(const EmulatedChip &chip)
{
    for (const auto &port : ports) {
        if (port->chip.get() == &chip)
            return *port;
    }
    fail("the chip is not on this bus");
}

} // namespace kestrova::usbemu
