// A simulated bench of FT232R devices, each holding an EEPROM image.
//
// In memory (for tests): attach and detach devices, inject failures, inspect
// the calls made. Over a directory (KESTROVA_BENCH): every regular file named
// *.eeprom is an attached device whose bytes are its EEPROM image; each count
// looks at the directory again and later calls address devices by their
// position in that count (reads and writes notice a file removed since the
// device was opened), programming replaces a file
// atomically (temporary file, then rename), and a file of the wrong size reads
// as it is, so FT_EE_Read refuses it while FT_EE_Program writes a whole new
// image over it. A directory that does not exist has no devices.
//
// As on a real USB bus, a device's listed serial number is taken from its
// image when it appears and stays until it is removed, even if programming
// changes the image. Devices are listed in name order; a device's port path
// is its name without ".eeprom". Thread-safe.
//
// Timing: by default every call answers at once. A timing model makes each
// EEPROM word (two bytes) read or written take a while, as a chip's USB
// transfers do, so that work on several devices at once shows whether it
// overlaps. Over a directory, a file named "timing" in it sets the model
// when the bench is made: lines "read=MS" and "write=MS", milliseconds per
// word (decimals allowed; a key left out is 0). A device's delay passes
// outside the bench's lock, as several chips answer at once on USB.
//
// A bus reset (FT_CyclePort): whether a chip then shows what its EEPROM holds
// is the chip's own doing, so the bench models each way, per device (in
// memory: setResetBehaviour; over a directory: a file named "reset" in it,
// read at each reset, with lines "NAME=reloads", "NAME=keeps" or
// "NAME=stays-away", NAME the device file's name). A device that reloads is
// plugged in anew, its serial number and identity latched from its image as
// now; one that keeps its identity stays as it was listed; one that stays
// away leaves the bus (over a directory its file is renamed NAME.away, which
// keeps its image). By default a device reloads.
//
// An open device that has been detached (or whose file is gone) answers every
// access with FT_DEVICE_NOT_FOUND, also after a device of the same name has
// been attached again. The bench must outlive the devices opened from it (the
// five calls keep the bus of each open handle alive).
#pragma once

#include "bus.h"

#include <chrono>
#include <map>
#include <optional>

namespace kestrova::d2xx {

// The kinds of bench calls. Read and Program are the device's image reads and
// writes: FT_EE_Read reads once; FT_EE_Program reads the current image, writes,
// and reads back, so it records Read, Program, Read. ChipId reads the factory
// chip ID. FT_OpenEx records the listing calls it makes (Count, then
// SerialByIndex or PortByIndex for each device) and the Open.
enum class Call {
    Count, SerialByIndex, Open, Read, Program, Close, ChipId, PortByIndex, IdentityByIndex,
    CyclePort
};

struct CallRecord {
    Call call;
    std::string device; // device name; empty for Count and for a failed Open
    bool operator==(const CallRecord &other) const
    {
        return call == other.call && device == other.device;
    }
};

class SimulatedBus : public Bus {
public:
    enum class ResetBehaviour { Reloads, KeepsIdentity, StaysAway };

    // How long each EEPROM word takes to read and to write.
    struct Timing {
        std::chrono::microseconds read{0};
        std::chrono::microseconds write{0};
    };

    SimulatedBus();                                  // in memory
    explicit SimulatedBus(std::string directory);    // over a directory
    ~SimulatedBus() override;

    // Plugs in a device (replugs it, when the name is in use). A device that
    // is not an FT232R lists and opens but refuses EEPROM access with
    // FT_NOT_SUPPORTED. Over a directory, the name is a file name: attach
    // writes the file (a name not ending in ".eeprom" is not listed) and
    // detach removes it. A device's factory chip ID is `chipId`, by default
    // benchChipId(name): the same name is the same chip. A file that appears
    // in the directory by itself gets the default.
    void attach(const std::string &name, Image image, bool ft232r = true,
                std::optional<DWORD> chipId = std::nullopt);
    void detach(const std::string &name);
    Image image(const std::string &name) const;   // current image (either mode); empty if unknown
    std::vector<std::string> listedSerials() const;

    // The next `count` calls of kind `call` fail with `status` before doing
    // anything (they are still recorded; a failing Close still releases the device).
    void failNext(Call call, int count, FT_STATUS status);
    // While on, the named device stores every write with its last byte flipped,
    // so the read-back after programming differs.
    void corruptWrites(const std::string &name, bool on);
    void setTiming(Timing timing);
    // In memory: what the named device does on a bus reset.
    void setResetBehaviour(const std::string &name, ResetBehaviour behaviour);

    // The calls made, oldest first (the most recent kCallHistory of them).
    static constexpr std::size_t kCallHistory = 10000;
    std::vector<CallRecord> calls() const;
    void clearCalls();
    // Number of Opens not yet matched by a Close.
    int openDevices() const;

    FT_STATUS countDevices(DWORD &count) override;
    FT_STATUS serialNumber(DWORD index, std::string &serial) override;
    FT_STATUS portPath(DWORD index, std::string &path) override;
    // What the device's image showed when it appeared: its IDs and
    // description, or an FT232R's own (0403:6001, "FT232R USB UART") when
    // the image is malformed, as a chip shows with a blank EEPROM.
    FT_STATUS identity(DWORD index, UsbIdentity &identity) override;
    FT_STATUS open(DWORD index, std::unique_ptr<Device> &device) override;
    FT_STATUS openListed(Listed by, const std::string &text,
                         std::unique_ptr<Device> &device) override;
    void close(std::unique_ptr<Device> device) override;
    // In memory: attach and detach call `changed`; over a directory, device
    // files coming and going (inotify).
    FT_STATUS watch(std::function<void()> changed) override;

private:
    struct State;
    std::unique_ptr<State> state;
};

// The timing model of a bench directory, as its file "timing" sets it; none
// (every call at once) without the file.
SimulatedBus::Timing timingOf(const std::string &directory);

// The factory chip ID of the bench device of this name: a hash of the name.
DWORD benchChipId(const std::string &name);

// A factory-fresh FT232R image with the given serial number: VID 0x0403,
// PID 0x6001, manufacturer "Bench", description "FT232R USB UART", bus
// powered at 90 mA, serial number enabled, PnP on, VCP driver, CBUS0-4
// TXLED#, RXLED#, TXDEN, PWREN#, SLEEP#. Empty when the serial does not fit
// (more than 26 characters).
Image freshImage(const std::string &serial);

} // namespace kestrova::d2xx
