// The transport under the five D2XX-style calls: a bus lists devices and
// opens one; an open device reads and writes its raw EEPROM image.
#pragma once

#include "ftd2xx.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::d2xx {

using Image = std::vector<std::uint8_t>;

// The chip IDs libftdi1's ftdi_read_chipid reads from an FT232R whose factory
// area is blank, as on some clone chips: every such chip reads the same ID,
// so these IDs tell no chip from another. First the ID of a factory area of
// 0x0000 words, then that of 0xFFFF words.
inline constexpr std::array<DWORD, 2> kBlankChipIds = {0xA5F0F7D1u, 0x5A0F082Eu};

// What a device is listed with, besides its position: its serial number, its
// port path or its description (see ftd2xx.h).
enum class Listed { SerialNumber, PortPath, Description };

// A vendor and a product ID.
struct UsbIds {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool operator==(const UsbIds &other) const
    {
        return vendorId == other.vendorId && productId == other.productId;
    }
};

// What a device shows of itself on USB when it is plugged in: its IDs and its
// product string.
struct UsbIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string description;
};

class Device {
public:
    virtual ~Device() = default;
    virtual bool isFT232R() const = 0;
    virtual FT_STATUS readImage(Image &image) = 0;
    virtual FT_STATUS writeImage(const Image &image) = 0;
    // The factory chip ID (FT232R only).
    virtual FT_STATUS readChipId(DWORD &chipId) = 0;
    // Resets the device on the bus (FT_CyclePort); the device is of no use
    // afterwards. A bus that cannot answers FT_NOT_SUPPORTED.
    virtual FT_STATUS cyclePort() { return FT_NOT_SUPPORTED; }
    // Ends the session with the device. FT_Close calls it once and then hands
    // the device to Bus::close, whatever it returns.
    virtual FT_STATUS close() { return FT_OK; }
};

class Bus {
public:
    virtual ~Bus() = default;
    // Enumerates the attached devices; later calls address them by position.
    virtual FT_STATUS countDevices(DWORD &count) = 0;
    virtual FT_STATUS serialNumber(DWORD index, std::string &serial) = 0;
    // A bus that does not know where its devices are plugged in answers
    // FT_NOT_SUPPORTED.
    virtual FT_STATUS portPath(DWORD index, std::string &path);
    // Read from the device once while it stays plugged in, as its serial
    // number is. A bus that does not know it answers FT_NOT_SUPPORTED.
    virtual FT_STATUS identity(DWORD index, UsbIdentity &identity);
    virtual FT_STATUS open(DWORD index, std::unique_ptr<Device> &device) = 0;
    // Takes a fresh listing and opens the one device listed with `text`:
    // FT_DEVICE_NOT_FOUND when there is none, FT_INVALID_ARGS (nothing opened)
    // when there are several, and the failure of a listing call, since the
    // device it could not list may be the one asked for. A bus that other
    // threads list at the same time overrides it to hold them off meanwhile,
    // so that the position it opens is still the one it matched.
    virtual FT_STATUS openListed(Listed by, const std::string &text,
                                 std::unique_ptr<Device> &device);
    // Lists the devices with these IDs too, besides the FTDI IDs it always
    // lists (FT_SetVIDPID); none: only those. A bus that lists every device
    // whatever its IDs (the simulated bench) ignores it.
    virtual void listAlso(std::optional<UsbIds> ids) { (void)ids; }
    // Called once per handle by FT_Close.
    virtual void close(std::unique_ptr<Device> device) { device.reset(); }
    // From now on calls `changed`, from a thread of the bus's, whenever a
    // device may have come or gone; an empty one stops it, and returns only
    // once no call to the former is under way. A bus that cannot tell answers
    // FT_NOT_SUPPORTED.
    virtual FT_STATUS watch(std::function<void()> changed);

    // The serial number, the port path or the description of the device at `index`.
    FT_STATUS listed(Listed by, DWORD index, std::string &text);
};

// The bus the calls of ftd2xx.h use. By default it is chosen on first use: the
// simulated bench over the directory in KESTROVA_BENCH when that is set,
// otherwise the USB bus. installBus replaces it (nullptr restores the default);
// it must not be called while a device is open.
std::shared_ptr<Bus> activeBus();
void installBus(std::shared_ptr<Bus> bus);

// Why the call under way on this thread fails, in the words of the library
// underneath: a bus gives it where the failure happens (a null text counts as
// none), and the calls of ftd2xx.h keep it for FT_GetLastErrorText.
void explainFailure(const char *text);
// The explanation given on this thread since the last take, which it forgets.
std::string takeExplanation();

} // namespace kestrova::d2xx
