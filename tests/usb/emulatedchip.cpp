/*
 * Answers control transfers for one emulated chip: control() checks the device node, sorts the
 * setup packet into a Request with kindOf, applies any set write delay or pull-out, counts the
 * request and hands it to answer(), which sends descriptor requests to descriptorAnswer and the
 * rest to vendorAnswer. What the chip shows on USB lives in an Identity built from the model and
 * the EEPROM at powerUp and kept until the next powerUp, so EEPROM writes change the descriptors
 * only after a replug. The usbfs-side calls (claim, release and the driver ones) share claimOwner
 * and serialDriver. Each public member function defined here takes the one mutex, and the private
 * helpers expect it held.
 */
#include "emulatedchip.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace kestrova::usbemu {
namespace {

// Standard requests and descriptor types (USB 2.0, chapter 9).
constexpr std::uint8_t kTypeMask = 0x60;
constexpr std::uint8_t kTypeStandard = 0x00;
constexpr std::uint8_t kTypeVendor = 0x40;
constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kDeviceDescriptor = 0x01;
constexpr std::uint8_t kConfigurationDescriptor = 0x02;
constexpr std::uint8_t kStringDescriptor = 0x03;
constexpr std::uint16_t kUsEnglish = 0x0409;

// String descriptor indices.
enum StringIndex : std::uint8_t { NoString = 0, ManufacturerString, ProductString, SerialString };

// Where an FT232R's EEPROM holds what the chip shows on USB (bytes).
constexpr std::size_t kVendorIdAt = 0x02;
constexpr std::size_t kProductIdAt = 0x04;
constexpr std::size_t kPowerAttributesAt = 0x08;
constexpr std::size_t kMaxPowerAt = 0x09;
constexpr std::size_t kOptionsAt = 0x0A;
constexpr std::size_t kUsbVersionAt = 0x0C;
constexpr std::size_t kStringPointersAt = 0x0E;
constexpr std::uint8_t kSerialEnabled = 0x08;
constexpr std::uint8_t kBusPowered = 0x80;
constexpr std::uint8_t kNinetyMilliamps = 45; // in 2 mA units

std::uint16_t wordAt(const Bytes &bytes, std::size_t at)
{
    // Words are stored low byte first: bytes 0x03, 0x04 at `at` give 0x0403.
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

void appendWord(Bytes &bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A string descriptor for ASCII text.
Bytes stringDescriptor(const std::string &text)
{
    // The length byte counts itself and the type byte, then two bytes per character; each ASCII
    // character becomes a UTF-16LE unit with a zero high byte, so "FTDI" gives a 10-byte
    // descriptor.
    Bytes descriptor = {static_cast<std::uint8_t>(2 + 2 * text.size()), kStringDescriptor};
    for (char c : text)
        appendWord(descriptor, static_cast<std::uint8_t>(c));
    return descriptor;
}

// String descriptor `which` (0: manufacturer, 1: product, 2: serial number)
// as the EEPROM holds it: the bytes the pointer and length name, cut at the
// end of the user area. Empty when the pointer names no string.
Bytes eepromString(const Bytes &eeprom, int which)
{
    // The pointer byte's low seven bits give the string's byte offset in the user area and the
    // next byte its length, header included: pointer 0x98 with length 0x0A gives bytes 0x18 to
    // 0x21.
    const std::size_t begin = eeprom[kStringPointersAt + 2 * which] & 0x7F;
    const std::size_t end = std::min(begin + eeprom[kStringPointersAt + 2 * which + 1],
                                     ChipEeprom::kUserBytes);
    // A string shorter than a descriptor header counts as absent, and so does one starting at or
    // past the end of the user area, because end is then cut to 128, below begin + 2.
    if (end < begin + 2)
        return {};
    return Bytes(eeprom.begin() + std::ptrdiff_t(begin), eeprom.begin() + std::ptrdiff_t(end));
}

Bytes truncated(Bytes data, std::uint16_t length)
{
    // Returns at most `length` bytes, as a device sends no more than wLength asks for; shorter
    // data is left as it is.
    if (data.size() > length)
        data.resize(length);
    return data;
}

} // namespace

// What the chip shows on USB. A real FT232R reads its EEPROM once, at
// power-up; until it is plugged in again it keeps showing this.
struct EmulatedChip::Identity {
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::uint16_t usbVersion;
    std::uint8_t attributes;
    std::uint8_t maxPower;
    Bytes strings[3]; // string descriptors 1 to 3; empty when absent

    // Starts from the model's IDs, USB 2.0, bus power at 90 mA and the model's manufacturer and
    // product strings with no serial number.
    Identity(const ChipModel &model, const ChipEeprom &memory)
        : vendorId(model.vendorId), productId(model.productId), usbVersion(0x0200),
          attributes(kBusPowered), maxPower(kNinetyMilliamps),
          strings{stringDescriptor(model.manufacturer), stringDescriptor(model.product), {}}
    {
        // Only a model marked ftdi with a non-blank EEPROM whose checksum matches takes its
        // identity from it; otherwise the defaults stay.
        if (!model.ftdi || memory.blank() || !memory.checksumValid())
            return;
        const Bytes eeprom = memory.userArea();
        vendorId = wordAt(eeprom, kVendorIdAt);
        productId = wordAt(eeprom, kProductIdAt);
        usbVersion = wordAt(eeprom, kUsbVersionAt);
        // Bit 7 of bmAttributes must be set in a configuration descriptor, so it is forced on
        // whatever the EEPROM holds.
        attributes = eeprom[kPowerAttributesAt] | kBusPowered;
        maxPower = eeprom[kMaxPowerAt];
        for (int which = 0; which < 3; ++which)
            strings[which] = eepromString(eeprom, which);
        // The serial number is shown only when the option byte enables it, even if its pointer
        // names a valid string.
        if (!(eeprom[kOptionsAt] & kSerialEnabled))
            strings[2].clear();
    }

    std::uint8_t index(StringIndex which) const
    {
        // `which` runs from 1 to 3 and maps to strings[which - 1]; an absent string yields index
        // 0, so the descriptors name no string for it.
        return strings[which - 1].empty() ? NoString : which;
    }
};

const char *requestName(Request kind)
{
    // The names follow the order of Request, so a kind added there needs its name at the same
    // place here.
    static const char *const names[] = {
        "GET_DESCRIPTOR", "reset", "modem status", "set baud rate", "set latency timer",
        "get latency timer", "EEPROM read", "EEPROM write", "EEPROM erase", "other vendor",
        "unsupported"};
    return names[std::size_t(kind)];
}

// identity stays null until powerUp, so descriptors() needs a powerUp first; control() is guarded
// by the empty node.
EmulatedChip::EmulatedChip(const ChipModel &model, const Bytes &eeprom,
                           const FactoryArea &factory)
    : chipModel(model), factoryChipId(factory.chipId), memory(eeprom, factory)
{
}

Bytes EmulatedChip::eeprom() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return memory.userArea();
}

std::uint16_t EmulatedChip::eepromWord(unsigned address) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return memory.read(address);
}

void EmulatedChip::setWriteFault(WriteFault fault)
{
    std::lock_guard<std::mutex> lock(mutex);
    memory.setWriteFault(fault);
}

void EmulatedChip::stopAnsweringAfter(Request kind, int count)
{
    std::lock_guard<std::mutex> lock(mutex);
    stopKind = kind;
    stopCountdown = count;
}

int EmulatedChip::requests(Request kind) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return counts[std::size_t(kind)];
}

int EmulatedChip::controlTransfers() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return transfers;
}

int EmulatedChip::writesOutsideUserArea() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return outsideWrites;
}

int EmulatedChip::vendorRequestsWhileDriverBound() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return whileBound;
}

void EmulatedChip::clearCounts()
{
    std::lock_guard<std::mutex> lock(mutex);
    counts.fill(0);
    transfers = outsideWrites = whileBound = detaches = reattaches = 0;
}

bool EmulatedChip::serialDriverBound() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return serialDriver;
}

int EmulatedChip::driverDetaches() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return detaches;
}

int EmulatedChip::driverReattaches() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return reattaches;
}

void EmulatedChip::powerUp(const std::string &devnode)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Fixed from the EEPROM as it is now; later writes show on USB only from the next powerUp on,
    // busReset merely comparing against them.
    identity = std::make_shared<const Identity>(chipModel, memory);
    currentNode = devnode;
    // Only a model marked ftdi gets the serial driver bound at power-up, and any claim from before
    // is dropped.
    serialDriver = chipModel.ftdi;
    claimOwner = nullptr;
    latencyTimer = 16;
}

void EmulatedChip::powerDown()
{
    std::lock_guard<std::mutex> lock(mutex);
    // With the node cleared, control() and busReset() answer as for a gone device and answersOn()
    // is false for every node.
    currentNode.clear();
    serialDriver = false;
    claimOwner = nullptr;
}

bool EmulatedChip::answersOn(const std::string &devnode) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return !currentNode.empty() && devnode == currentNode;
}

Bytes EmulatedChip::descriptors() const
{
    std::lock_guard<std::mutex> lock(mutex);
    Bytes both = deviceDescriptor();
    const Bytes configuration = configurationDescriptor();
    both.insert(both.end(), configuration.begin(), configuration.end());
    return both;
}

EmulatedChip::Reply EmulatedChip::control(const std::string &devnode, const Setup &setup)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (currentNode.empty() || devnode != currentNode)
        return {Outcome::Gone, {}};
    const Request kind = kindOf(setup);
    // The mutex is let go during the write delay so other calls on this chip are not held up;
    // meanwhile the chip may have been unplugged or replugged on another node, so the node is
    // checked again.
    if (kind == Request::WriteEeprom && writeTime.count() > 0) {
        lock.unlock();
        std::this_thread::sleep_for(writeTime);
        lock.lock();
        if (devnode != currentNode)
            return {Outcome::Gone, {}};
    }
    // The countdown moves only on requests of the chosen kind: with count 2 the first two pass and
    // the third takes the chip off the bus. stopKind then returns to Kinds, which kindOf never
    // yields, so this happens once, and the request that ends it is not counted.
    if (kind == stopKind && stopCountdown-- == 0) {
        stopKind = Request::Kinds;
        currentNode.clear();
        pulled = true;
        return {Outcome::Gone, {}};
    }
    ++counts[std::size_t(kind)];
    ++transfers;
    return answer(setup, kind);
}

void EmulatedChip::setWriteTime(std::chrono::microseconds time)
{
    std::lock_guard<std::mutex> lock(mutex);
    writeTime = time;
}

void EmulatedChip::setOnBusReset(OnBusReset behaviour)
{
    std::lock_guard<std::mutex> lock(mutex);
    onBusReset = behaviour;
}

int EmulatedChip::busResets() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return resets;
}

int EmulatedChip::busReset(const std::string &devnode)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (currentNode.empty() || devnode != currentNode)
        return -ENODEV;
    // A reset on the live node is counted and drops any claim on the interface, whichever way the
    // chip then behaves.
    ++resets;
    claimOwner = nullptr;
    switch (onBusReset) {
    case OnBusReset::KeepsIdentity:
        return 0;
    case OnBusReset::StaysAway:
        // Marks the chip as having left by itself, for takePulled.
        pulled = true;
        return -ENODEV;
    case OnBusReset::ReadsEeprom:
        break;
    }
    // Rereads the EEPROM as a power-up would and compares every field the descriptors take from
    // it; bcdDevice comes from the model and cannot differ. The kept identity is not replaced.
    const Identity now(chipModel, memory);
    const bool same = now.vendorId == identity->vendorId && now.productId == identity->productId
                      && now.usbVersion == identity->usbVersion
                      && now.attributes == identity->attributes
                      && now.maxPower == identity->maxPower
                      && std::equal(std::begin(now.strings), std::end(now.strings),
                                    std::begin(identity->strings));
    // Changed descriptors, for instance a product ID written into the EEPROM with a valid
    // checksum, mean the kernel must enumerate the chip anew.
    if (same)
        return 0;
    reenumerated = true;
    return -ENODEV;
}

bool EmulatedChip::takeReenumerated()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Reads and clears the flag in one step, so each event is reported once.
    return std::exchange(reenumerated, false);
}

bool EmulatedChip::takePulled()
{
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(pulled, false);
}

int EmulatedChip::claim(const void *owner)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Claiming again by the holder succeeds; another owner or a bound serial driver makes it busy.
    if (claimOwner == owner)
        return 0;
    if (claimOwner || serialDriver)
        return -EBUSY;
    claimOwner = owner;
    return 0;
}

int EmulatedChip::release(const void *owner)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Only the holder may release; with nothing claimed, any non-null owner fails too.
    if (claimOwner != owner)
        return -EINVAL;
    claimOwner = nullptr;
    return 0;
}

int EmulatedChip::disconnectAndClaim(const void *owner)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Takes the interface from the serial driver, counting a detach only when one was bound, but
    // never from another owner's claim.
    if (claimOwner && claimOwner != owner)
        return -EBUSY;
    if (serialDriver) {
        serialDriver = false;
        ++detaches;
    }
    claimOwner = owner;
    return 0;
}

std::string EmulatedChip::driver() const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (claimOwner)
        return "usbfs";
    return serialDriver ? "ftdi_sio" : "";
}

int EmulatedChip::disconnectDriver()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!serialDriver)
        return -ENODATA;
    serialDriver = false;
    ++detaches;
    return 0;
}

int EmulatedChip::connectDriver()
{
    std::lock_guard<std::mutex> lock(mutex);
    // A claimed or already bound interface refuses the driver.
    if (claimOwner || serialDriver)
        return -EBUSY;
    if (!chipModel.ftdi)
        return 0; // no driver takes it
    serialDriver = true;
    ++reattaches;
    return 1; // the kernel reports a driver bound
}

void EmulatedChip::ownerClosed(const void *owner)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (claimOwner == owner)
        claimOwner = nullptr;
}

Request EmulatedChip::kindOf(const Setup &setup) const
{
    // The model's ftdi flag decides whether vendor requests are understood: for other devices they
    // become Unsupported and stall, as do standard requests other than GET_DESCRIPTOR and all
    // class requests for every chip.
    const std::uint8_t type = setup.requestType & kTypeMask;
    if (type == kTypeStandard && setup.request == kGetDescriptor)
        return Request::GetDescriptor;
    if (type != kTypeVendor || !chipModel.ftdi)
        return Request::Unsupported;
    // Any other vendor request number counts as OtherVendor and is answered with no data.
    switch (setup.request) {
    case 0x00: return Request::Reset;
    case 0x03: return Request::SetBaudRate;
    case 0x05: return Request::ModemStatus;
    case 0x09: return Request::SetLatencyTimer;
    case 0x0A: return Request::GetLatencyTimer;
    case 0x90: return Request::ReadEeprom;
    case 0x91: return Request::WriteEeprom;
    case 0x92: return Request::EraseEeprom;
    default: return Request::OtherVendor;
    }
}

EmulatedChip::Reply EmulatedChip::answer(const Setup &setup, Request kind)
{
    if (kind == Request::GetDescriptor)
        return descriptorAnswer(setup);
    if (kind == Request::Unsupported)
        return {Outcome::Stall, {}};
    // Every vendor request made while the serial driver holds the interface is counted, whatever
    // its kind.
    if (serialDriver)
        ++whileBound;
    return vendorAnswer(setup, kind);
}

EmulatedChip::Reply EmulatedChip::vendorAnswer(const Setup &setup, Request kind)
{
    Bytes data;
    switch (kind) {
    case Request::ModemStatus:
        data = {0x00, 0x60}; // no modem lines active; transmitter empty
        break;
    case Request::SetLatencyTimer:
        // Only the low byte of wValue is kept.
        latencyTimer = static_cast<std::uint8_t>(setup.value);
        break;
    case Request::GetLatencyTimer:
        data = {latencyTimer};
        break;
    case Request::ReadEeprom:
        // The word address comes in wIndex; ChipEeprom wraps it at 128, and the word goes back low
        // byte first.
        appendWord(data, memory.read(setup.index));
        break;
    case Request::WriteEeprom:
        // The word comes in wValue; a write the EEPROM refuses, one aimed at the factory area, is
        // counted.
        if (!memory.write(setup.index, setup.value))
            ++outsideWrites;
        break;
    default: // reset, baud rate, erase (which an FT232R ignores), the rest of the serial set-up
        break;
    }
    return {Outcome::Done, truncated(std::move(data), setup.length)};
}

EmulatedChip::Reply EmulatedChip::descriptorAnswer(const Setup &setup) const
{
    // wValue holds the descriptor type in its high byte and the index in its low byte; a type or
    // index the chip lacks leaves data empty and gets a stall.
    const std::uint8_t type = setup.value >> 8;
    const std::uint8_t index = setup.value & 0xFF;
    Bytes data;
    if (type == kDeviceDescriptor) {
        data = deviceDescriptor();
    } else if (type == kConfigurationDescriptor && index == 0) {
        data = configurationDescriptor();
    } else if (type == kStringDescriptor && index == NoString) {
        // String index 0 lists the languages: a 4-byte descriptor naming US English only.
        data = {4, kStringDescriptor};
        appendWord(data, kUsEnglish);
    } else if (type == kStringDescriptor && index <= SerialString) {
        data = identity->strings[index - 1];
    }
    if (data.empty())
        return {Outcome::Stall, {}};
    return {Outcome::Done, truncated(std::move(data), setup.length)};
}

Bytes EmulatedChip::deviceDescriptor() const
{
    Bytes descriptor = {18, kDeviceDescriptor};
    appendWord(descriptor, identity->usbVersion);
    descriptor.insert(descriptor.end(), {0x00, 0x00, 0x00, 8}); // class per interface, ep0 size
    appendWord(descriptor, identity->vendorId);
    appendWord(descriptor, identity->productId);
    // The fixed layout puts idVendor at byte 8, idProduct at 10 and bcdDevice at 12, which
    // EmulatedUsb::plug reads back; bcdDevice always comes from the model.
    appendWord(descriptor, chipModel.bcdDevice);
    descriptor.push_back(identity->index(ManufacturerString));
    descriptor.push_back(identity->index(ProductString));
    descriptor.push_back(identity->index(SerialString));
    descriptor.push_back(1); // one configuration
    return descriptor;
}

// One configuration with one vendor-specific interface and its two bulk endpoints.
Bytes EmulatedChip::configurationDescriptor() const
{
    // wTotalLength 32 is 9 + 9 + 7 + 7, the four descriptors; the endpoints are bulk IN 0x81 and
    // bulk OUT 0x02 with 64-byte packets, and the interface names the product string when there is
    // one.
    return {
        9, kConfigurationDescriptor, 32, 0, 1, 1, 0, identity->attributes, identity->maxPower,
        9, 0x04, 0, 0, 2, 0xFF, 0xFF, 0xFF, identity->index(ProductString),
        7, 0x05, 0x81, 0x02, 64, 0, 0,
        7, 0x05, 0x02, 0x02, 64, 0, 0,
    };
}

} // namespace kestrova::usbemu
