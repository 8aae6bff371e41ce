// An emulated FTDI USB-to-serial chip, as the kernel's usbfs sees it: the
// control requests it answers (standard descriptor requests and the FTDI
// vendor requests libftdi1 sends), its EEPROM, the kernel serial driver bound
// to its interface, and counters of everything asked of it. Thread-safe: the
// emulation answers from umockdev's worker thread while a test looks on.
#pragma once

#include "chipeeprom.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kestrova::usbemu {

// What a chip is before its EEPROM has its say.
struct ChipModel {
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::uint16_t bcdDevice;
    const char *manufacturer;
    const char *product;
    // An FTDI chip takes its IDs, strings and power settings from a valid
    // EEPROM at power-up and answers FTDI's vendor requests; with a blank or
    // corrupt EEPROM it shows the defaults above and no serial number.
    bool ftdi;
};

inline constexpr ChipModel kFt232r{0x0403, 0x6001, 0x0600, "FTDI", "FT232R USB UART", true};
inline constexpr ChipModel kFt2232h{0x0403, 0x6010, 0x0700, "FTDI", "Dual RS232-HS", true};
inline constexpr ChipModel kFt230x{0x0403, 0x6015, 0x1000, "FTDI", "FT230X Basic UART", true};
// A device of another vendor (a wireless receiver); it answers no vendor requests.
inline constexpr ChipModel kOtherVendor{0x046D, 0xC52B, 0x1211, "Logitech", "USB Receiver",
                                        false};

// The requests a chip counts, by kind.
enum class Request {
    GetDescriptor,
    Reset,
    ModemStatus,
    SetBaudRate,
    SetLatencyTimer,
    GetLatencyTimer,
    ReadEeprom,
    WriteEeprom,
    EraseEeprom,
    OtherVendor,
    Unsupported, // answered with a stall
    Kinds
};
const char *requestName(Request kind);

// The eight bytes that start every control transfer.
struct Setup {
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length;
};

class EmulatedChip {
public:
    // What the chip does on a reset of its port (USBDEVFS_RESET): whether an
    // FT232R then reads its EEPROM again or only at power-up is a fact of the
    // hardware, so the emulation has both, and a chip that drops off the bus.
    enum class OnBusReset { ReadsEeprom, KeepsIdentity, StaysAway };

    EmulatedChip(const ChipModel &model, const Bytes &eeprom, const FactoryArea &factory);
    EmulatedChip(const EmulatedChip &) = delete;
    EmulatedChip &operator=(const EmulatedChip &) = delete;

    // ---- For tests ----

    const ChipModel &model() const { return chipModel; }
    std::uint32_t chipId() const { return factoryChipId; } // 0 for a blank factory area
    Bytes eeprom() const;                   // the 128 bytes of the user area
    std::uint16_t eepromWord(unsigned address) const;
    void setWriteFault(WriteFault fault);
    // The chip stops answering, and leaves the bus, at the (count + 1)th
    // request of this kind from now on, as if pulled out at that moment.
    void stopAnsweringAfter(Request kind, int count);
    // Each EEPROM write takes this long, as on a chip behind a slow hub; the
    // emulation answers every chip on one thread, so the wait holds up the
    // other chips' requests too.
    void setWriteTime(std::chrono::microseconds time);
    void setOnBusReset(OnBusReset behaviour);
    int busResets() const;

    int requests(Request kind) const;
    int controlTransfers() const;           // every control request, whatever its kind
    int writesOutsideUserArea() const;      // EEPROM writes aimed at the factory area
    int vendorRequestsWhileDriverBound() const;
    void clearCounts();

    bool serialDriverBound() const;
    int driverDetaches() const;
    int driverReattaches() const;

    // ---- For the bus and usbfs ----

    // Power-up on `devnode`: the descriptors are built from the EEPROM now
    // and kept until the next power-up. The serial driver binds.
    void powerUp(const std::string &devnode);
    void powerDown();
    // Plugged in and reached through this device node (an old node of the
    // same chip is dead after a replug).
    bool answersOn(const std::string &devnode) const;
    // Device descriptor followed by the configuration descriptor, as sysfs
    // shows them in "descriptors".
    Bytes descriptors() const;

    enum class Outcome { Done, Stall, Gone };
    struct Reply {
        Outcome outcome;
        Bytes data; // what an IN request returns
    };
    // One control transfer (the FTDI requests carry no OUT data).
    Reply control(const std::string &devnode, const Setup &setup);
    // True once after the chip has left the bus by itself (stopAnsweringAfter,
    // or staying away after a bus reset).
    bool takePulled();
    // A reset of the port on `devnode`, as the kernel answers it: 0 when the
    // chip shows what it showed before; -ENODEV when it shows other
    // descriptors (the kernel then enumerates it anew: takeReenumerated) or
    // is gone.
    int busReset(const std::string &devnode);
    // True once after a bus reset that changed the chip's descriptors.
    bool takeReenumerated();

    // Interface 0 and the drivers that compete for it; `owner` tells the
    // programs' open files apart. Each returns what the ioctl would: a result
    // >= 0, or minus an errno value.
    int claim(const void *owner);
    int release(const void *owner);
    // Claims for `owner`, taking the interface from the serial driver.
    int disconnectAndClaim(const void *owner);
    // The driver holding the interface: "usbfs" when claimed, empty for none.
    std::string driver() const;
    int disconnectDriver();
    int connectDriver();
    void ownerClosed(const void *owner); // the kernel releases what a closed file claimed

private:
    struct Identity; // what the chip shows on USB, fixed at power-up

    Request kindOf(const Setup &setup) const;
    Reply answer(const Setup &setup, Request kind);
    Reply vendorAnswer(const Setup &setup, Request kind);
    Reply descriptorAnswer(const Setup &setup) const;
    Bytes deviceDescriptor() const;
    Bytes configurationDescriptor() const;

    const ChipModel chipModel;
    const std::uint32_t factoryChipId;

    mutable std::mutex mutex;
    ChipEeprom memory;
    std::shared_ptr<const Identity> identity;
    std::string currentNode; // empty while unplugged
    std::uint8_t latencyTimer = 16;

    std::chrono::microseconds writeTime{0};
    Request stopKind = Request::Kinds;
    int stopCountdown = -1;
    bool pulled = false;
    OnBusReset onBusReset = OnBusReset::ReadsEeprom;
    int resets = 0;
    bool reenumerated = false;

    std::array<int, std::size_t(Request::Kinds)> counts{};
    int transfers = 0;
    int outsideWrites = 0;
    int whileBound = 0;

    bool serialDriver = false;
    const void *claimOwner = nullptr;
    int detaches = 0;
    int reattaches = 0;
};

} // namespace kestrova::usbemu
