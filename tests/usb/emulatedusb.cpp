/*
 * Keeps a umockdev testbed standing for USB bus 1: a root hub from construction, hubs added on the
 * way to a chip's port, and one Port per chip holding its EmulatedChip and the UsbfsNode that
 * answers ioctls on its device node. plug gives a port a fresh address, powers the chip up,
 * attaches the ioctl handler and adds the sysfs record; unplug powers down, sends "remove",
 * removes the entry and detaches the handler. Addresses come from one counter and are never
 * reused, so a replugged chip appears on a new device node. The mutex guards ports, hubs and the
 * counter: addChip, addHub, taken and portOf expect it held, while plug and unplug take it
 * themselves, so plugNew and plugNewAt let it go before plugging.
 */
#include "emulatedusb.h"

#include "usbfsnode.h"

#include <algorithm>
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
// An external USB 2.0 hub (Genesys Logic 05e3:0608), without strings.
constexpr const char *kHubDescriptors =
    "1201000209000140e305080660600000000109021900010100e0320904000001090000000705810301000c";

[[noreturn]] void fail(const char *what, GError *error = nullptr)
{
    // Any failure of the emulation ends the test program at once, with the GError's message when
    // one is given.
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
    // Every node is on bus 001 with the address in three digits: address 5 gives
    // /dev/bus/usb/001/005.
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

// The sysfs path of the device on port `portPath` ("1-1.3"): the path of each
// hub on the way, below the root hub's (".../usb1/1-1/1-1.3").
std::string sysfsPathOf(const std::string &portPath)
{
    // Each dot ends a hub's port path, so "1-1.2.4" gives the root hub path followed by /1-1,
    // /1-1.2 and /1-1.2.4.
    std::string path = kRootHubPath;
    for (std::size_t end = portPath.find('.'); end != std::string::npos;
         end = portPath.find('.', end + 1))
        path += "/" + portPath.substr(0, end);
    return path + "/" + portPath;
}

// The port paths of the hubs a device on `portPath` hangs from, nearest the
// root hub first ("1-1" and "1-1.2" for "1-1.2.4").
std::vector<std::string> hubsAbove(const std::string &portPath)
{
    std::vector<std::string> above;
    for (std::size_t end = portPath.find('.'); end != std::string::npos;
         end = portPath.find('.', end + 1))
        above.push_back(portPath.substr(0, end));
    return above;
}

// A USB device on bus 1 as umockdev-record writes it down.
std::string deviceRecord(const std::string &sysfsPath, int address, int speed,
                         const std::string &product, const std::string &descriptors)
{
    std::ostringstream record;
    // Lines give the sysfs path (P:), device node (N:), properties (E:), attributes (A:) and
    // binary attributes in hex (H:); the device number has major 189 and minor address - 1.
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
    std::string path; // the port path
    std::unique_ptr<EmulatedChip> chip;
    std::unique_ptr<UsbfsNode> node;
    int address = 0; // 0 while unplugged

    std::string sysfsPath() const { return sysfsPathOf(path); }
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

void EmulatedUsb::addHub(const std::string &portPath)
{
    GError *error = nullptr;
    const std::string record =
        deviceRecord(sysfsPathOf(portPath), nextAddress++, 480, "5e3/608/6060", kHubDescriptors);
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error))
        fail("cannot add a hub", error);
    hubs.push_back(portPath);
}

bool EmulatedUsb::taken(const std::string &portPath) const
{
    // A chip's port stays taken whether it is plugged or not, since ports are never removed.
    return std::find(hubs.begin(), hubs.end(), portPath) != hubs.end()
           || std::any_of(ports.begin(), ports.end(),
                          [&portPath](const auto &port) { return port->path == portPath; });
}

EmulatedChip &EmulatedUsb::addChip(const std::string &portPath, const ChipModel &model,
                                   const Bytes &eeprom, FactoryArea factory)
{
    // A factory area with neither a blank word nor an ID gets one from the number of ports so far,
    // so each chip added this way has its own ID.
    if (!factory.blankWord && !factory.chipId)
        factory.chipId = 0x5EED0000u + std::uint32_t(ports.size()) + 1;
    auto port = std::make_unique<Port>();
    port->path = portPath;
    port->chip = std::make_unique<EmulatedChip>(model, eeprom, factory);
    EmulatedChip *chip = port->chip.get();
    // The node's first callback unplugs the chip; the second unplugs and plugs it again, giving it
    // a new address and device node.
    port->node = std::make_unique<UsbfsNode>(
        *chip, [this, chip] { unplug(*chip); },
        [this, chip] {
            unplug(*chip);
            plug(*chip);
        });
    ports.push_back(std::move(port));
    return *chip;
}

EmulatedChip &EmulatedUsb::plugNew(const ChipModel &model, const Bytes &eeprom,
                                   const FactoryArea &factory)
{
    EmulatedChip *chip;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Takes the lowest free port on the root hub: with 1-1 and 1-2 taken, the chip goes to
        // 1-3.
        int number = 1;
        while (taken("1-" + std::to_string(number)))
            ++number;
        chip = &addChip("1-" + std::to_string(number), model, eeprom, factory);
    }
    plug(*chip);
    return *chip;
}

EmulatedChip &EmulatedUsb::plugNewAt(const std::string &portPath, const ChipModel &model,
                                     const Bytes &eeprom, const FactoryArea &factory)
{
    EmulatedChip *chip;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (portPath.rfind("1-", 0) != 0 || taken(portPath))
            fail("the port is not on the bus or is taken");
        // Hubs are made nearest the root first, so each sysfs parent exists before its child's
        // entry.
        for (const std::string &hub : hubsAbove(portPath)) {
            const bool isHub = std::find(hubs.begin(), hubs.end(), hub) != hubs.end();
            if (!isHub && taken(hub))
                fail("a chip is where a hub is to go");
            if (!isHub)
                addHub(hub);
        }
        chip = &addChip(portPath, model, eeprom, factory);
    }
    plug(*chip);
    return *chip;
}

void EmulatedUsb::plug(EmulatedChip &chip)
{
    std::lock_guard<std::mutex> lock(mutex);
    Port &port = portOf(chip);
    // Plugging a chip that is already plugged does nothing.
    if (port.address)
        return;
    port.address = nextAddress++;
    const std::string devnode = devnodeOf(port.address);
    // Powering up before the record is written builds the descriptors from the EEPROM now, so
    // sysfs shows what control requests will answer.
    chip.powerUp(devnode);

    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, devnode.c_str(), port.node->handler(), &error))
        fail("cannot attach the chip to its device node", error);
    // The IDs the chip shows, which its EEPROM may have set.
    const Bytes descriptors = chip.descriptors();
    const auto word = [&descriptors](std::size_t at) {
        return unsigned(descriptors[at] | descriptors[at + 1] << 8);
    };
    char product[16];
    // Bytes 8, 10 and 12 are idVendor, idProduct and bcdDevice, printed without leading zeros:
    // 0x0403, 0x6001, 0x0600 give "403/6001/600"; the longest, "ffff/ffff/ffff", fits the 16
    // bytes.
    std::snprintf(product, sizeof product, "%x/%x/%x", word(8), word(10), word(12));
    const std::string record =
        deviceRecord(port.sysfsPath(), port.address, 12, product, hex(descriptors));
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
    // Powering down first makes requests on the old node fail as gone while the rest is torn down.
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
    // fail never returns, so the function needs no return after the loop.
    fail("the chip is not on this bus");
}

} // namespace kestrova::usbemu
