/*
 * Finds the attached devices through the D2XX list call and opens the one a DeviceChoice names.
 * Listing works by position: a count first, then each index read for its serial number, port or
 * description, so the free listing functions hold one mutex from the count to the last read.
 * DeviceFinder::find takes the path the choice asks for and records the status, ending and refusal
 * line, and open() then opens the device found; DeviceSession reads those fields back.
 */
#include "devicechoice.h"

#include "devicesettings.h"
#include "operatorlines.h"

#include <cstdint>
#include <mutex>

namespace kestrova::engine {

namespace {

// What the device at `index` of the latest count is listed with; empty when
// it cannot be read.
std::optional<QString> listedText(DWORD index, DWORD flag)
{
    // Zeroed so that a call that writes nothing still reads as an empty text; latin1Text stops at
    // the first zero byte or at the buffer's end.
    char text[FT_SERIAL_BUFFER_SIZE] = {};
    // With FT_LIST_BY_INDEX the first argument carries the index itself, cast to a pointer, not a
    // pointer to a number; `flag` picks which text is read.
    if (FT_ListDevices(reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(index)), text,
                       FT_LIST_BY_INDEX | flag)
        != FT_OK)
        return std::nullopt;
    return latin1Text(text, sizeof text);
}

// Positions refer to the latest count: threads that list at once would each
// read their positions from the other's count.
std::mutex &listingLock()
{
    static std::mutex listing;
    return listing;
}

} // namespace

SerialNumbers listSerialNumbers()
{
    // Held from the count to the last read, so another thread's count cannot shift the positions
    // read here.
    const std::lock_guard<std::mutex> lock(listingLock());
    DWORD count = 0;
    SerialNumbers listed;
    if (FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) {
        listed.complete = false;
        return listed;
    }
    for (DWORD index = 0; index < count; ++index) {
        if (const std::optional<QString> serial = listedText(index, FT_OPEN_BY_SERIAL_NUMBER))
            listed.serials.append(*serial);
        else
            listed.complete = false;
    }
    return listed;
}

std::optional<QList<ListedDevice>> listDevices(FT_STATUS &status, Identity identity)
{
    const std::lock_guard<std::mutex> lock(listingLock());
    DWORD count = 0;
    status = FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
    if (status != FT_OK)
        return std::nullopt;
    QList<ListedDevice> devices;
    for (DWORD index = 0; index < count; ++index) {
        ListedDevice device;
        device.port = listedText(index, FT_OPEN_BY_LOCATION).value_or(QString());
        device.serial = listedText(index, FT_OPEN_BY_SERIAL_NUMBER).value_or(QString());
        DWORD usbId = 0;
        // The 32-bit ID holds the vendor in its high half and the product in its low half:
        // 0x12345678 gives vendor 0x1234 and product 0x5678. When the ID cannot be read, both stay
        // 0 and the description is not read.
        if (identity == Identity::With && FT_GetDeviceUsbId(index, &usbId) == FT_OK) {
            device.vendorId = quint16(usbId >> 16);
            device.productId = quint16(usbId);
            device.description = listedText(index, FT_OPEN_BY_DESCRIPTION).value_or(QString());
        }
        devices.append(device);
    }
    return devices;
}

DeviceFinder::DeviceFinder(DeviceChoice wanted, Log logTo)
    : choice(std::move(wanted)), log(std::move(logTo))
{
}

bool DeviceFinder::find(const std::optional<QString> &onlySerial)
{
    return choice.by == DeviceChoice::By::Single ? findSingle(onlySerial) : findChosen();
}

// Exactly one device, and with `onlySerial` the one a prompt named: a device
// can replace it before the watcher's next poll, told apart by its serial
// number, read under the device lock.
bool DeviceFinder::findSingle(const std::optional<QString> &onlySerial)
{
    DWORD count = 0;
    status_ = FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
    if (status_ != FT_OK) {
        ending_ = Ending::DevicesNotListed;
        return false;
    }
    // The count is checked before the serial number, so with two devices attached the find refuses
    // as several even when one of them has `onlySerial`.
    if (count == 0)
        return refuse(Ending::NoDevice, lines::noDevice());
    if (count > 1)
        return refuse(Ending::SeveralDevices, lines::severalDevices());
    const std::optional<QString> serial = listedText(0, FT_OPEN_BY_SERIAL_NUMBER);
    // With `onlySerial`, an unreadable serial refuses as not identified and a different one as not
    // found; without it, an unreadable serial is kept as an empty text.
    if (onlySerial && !serial)
        return refuse(Ending::NoDevice, lines::deviceNotIdentified(*onlySerial));
    if (onlySerial && *serial != *onlySerial)
        return refuse(Ending::NoDevice, lines::deviceNotFound(*onlySerial));
    found.port = listedText(0, FT_OPEN_BY_LOCATION).value_or(QString());
    found.serial = serial.value_or(QString());
    return true;
}

bool DeviceFinder::findChosen()
{
    const std::optional<QList<ListedDevice>> devices = listDevices(status_);
    if (!devices) {
        ending_ = Ending::DevicesNotListed;
        return false;
    }
    const bool bySerial = choice.by == DeviceChoice::By::SerialNumber;
    bool chosen = false;
    for (const ListedDevice &device : *devices) {
        // Only the first device whose serial or port equals the value is chosen; a later one with
        // the same text goes to others_ with the rest.
        if (!chosen && (bySerial ? device.serial : device.port) == choice.value) {
            found = device;
            chosen = true;
        } else {
            others_ << device;
        }
    }
    if (chosen)
        return true;
    return refuse(Ending::NoDevice, lines::deviceNotFound(choice.value));
}

FT_STATUS DeviceFinder::open(FT_HANDLE &handle)
{
    if (choice.by == DeviceChoice::By::Single) {
        status_ = FT_Open(0, &handle);
    } else {
        QByteArray text = choice.value.toLatin1();
        const DWORD flag = choice.by == DeviceChoice::By::SerialNumber ? FT_OPEN_BY_SERIAL_NUMBER
                                                                       : FT_OPEN_BY_LOCATION;
        status_ = FT_OpenEx(text.data(), flag, &handle);
        // An invalid-arguments result when opening by text is logged as several devices, and that
        // becomes the ending.
        if (status_ == FT_INVALID_ARGS)
            refuse(Ending::SeveralDevices, lines::severalDevices());
    }
    // Keeps the ending refuse() has just set; any other failed open ends as DeviceFailed.
    if (status_ != FT_OK && ending_ == Ending::Done)
        ending_ = Ending::DeviceFailed;
    return status_;
}

bool DeviceFinder::refuse(Ending ending, const QString &line)
{
    ending_ = ending;
    refusal_ = line;
    log(line);
    return false;
}

} // namespace kestrova::engine
