// Which attached device an operation works on, and finding it.
#pragma once

#include "devicelock.h"
#include "ftd2xx.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrova::engine {

// How an operation on a device ended, for a caller that acts on it (the
// command line's exit status, say).
enum class Ending {
    Done,
    BadSettings,      // the settings cannot be programmed
    DevicesNotListed, // the devices could not be listed
    NoDevice,         // none attached, or not the one chosen
    SeveralDevices,   // more than one where one is needed
    DeviceFailed,     // opening, reading or programming failed
    RefusedByRecord,  // the production record refused it
};

// The single attached device (the window's rule), or the one with a serial
// number or at a port (the USB port path, or a bench device's name).
struct DeviceChoice {
    enum class By { Single, SerialNumber, Port };
    By by = By::Single;
    QString value;

    static DeviceChoice single() { return {}; }
    static DeviceChoice bySerialNumber(const QString &serial) { return {By::SerialNumber, serial}; }
    static DeviceChoice byPort(const QString &port) { return {By::Port, port}; }
};

// An attached device as listed: where it is plugged in, its serial number,
// and (when asked for) what it shows of itself on USB.
struct ListedDevice {
    QString port;
    QString serial;
    QString description;
    quint16 vendorId = 0;
    quint16 productId = 0;
};

// The attached devices in listing order; nullopt with `status` when they
// cannot be listed. A device whose serial number, port or identity cannot be
// read is listed with an empty one (IDs 0); the USB IDs and the description
// are read only With the identity.
enum class Identity { Without, With };
std::optional<QList<ListedDevice>> listDevices(FT_STATUS &status,
                                               Identity identity = Identity::Without);

// The serial numbers of the attached devices in listing order, read as the
// window's watchers read them: a device whose serial number cannot be read is
// left out, and none when the devices cannot be counted; then not `complete`.
struct SerialNumbers {
    QStringList serials;
    bool complete = true;
};
SerialNumbers listSerialNumbers();

// Finds the chosen device and opens it. Every refusal is logged with the
// window's lines (lines::noDevice(), ...). The caller
// holds the device lock from find() until the device is closed.
class DeviceFinder
{
public:
    using Log = std::function<void(const QString &)>;

    DeviceFinder(DeviceChoice choice, Log log);

    // True when the chosen device is attached (alone, for the single one);
    // `onlySerial`: the single device must list this serial number.
    bool find(const std::optional<QString> &onlySerial = std::nullopt);
    // Opens the device found; a failure is the caller's to report, except
    // that several devices with the chosen serial number log as more than one.
    FT_STATUS open(FT_HANDLE &handle);

    const ListedDevice &device() const { return found; }
    // The other devices attached when it was found (a single one has none).
    const QList<ListedDevice> &others() const { return others_; }
    FT_STATUS status() const { return status_; }
    Ending ending() const { return ending_; }
    // The line that refused the device; empty when none was logged.
    const QString &refusal() const { return refusal_; }

private:
    bool findSingle(const std::optional<QString> &onlySerial);
    bool findChosen();
    bool refuse(Ending ending, const QString &line);

    DeviceChoice choice;
    Log log;
    ListedDevice found;
    QList<ListedDevice> others_;
    FT_STATUS status_ = FT_OK;
    Ending ending_ = Ending::Done;
    QString refusal_;
};

} // namespace kestrova::engine
