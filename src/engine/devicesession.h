// One device found and opened for a job, and closed again when the job is
// done with it, on every path the job takes.
#pragma once

#include "devicechoice.h"

#include <functional>
#include <optional>

namespace kestrova::engine {

struct JobOutcome;

// Finds the chosen device and, when it is there, logs the job's opening
// line and opens it; the destructor closes what was opened. A device that is
// not there, or that is one of several, is refused with its line logged. The
// caller holds the device lock for the session's life.
class DeviceSession
{
public:
    using Log = std::function<void(const QString &)>;
    // The line logged for the device found, before it is opened; none when empty.
    using OpeningLine = std::function<QString(const ListedDevice &)>;

    DeviceSession(const DeviceChoice &choice, const OpeningLine &opening, Log log = {},
                  const std::optional<QString> &onlySerial = std::nullopt);
    ~DeviceSession();
    DeviceSession(const DeviceSession &) = delete;
    DeviceSession &operator=(const DeviceSession &) = delete;

    bool isOpen() const { return open; }
    FT_HANDLE handle() const { return handle_; }
    // The device found; empty when none was.
    const ListedDevice &device() const { return finder.device(); }
    // The other devices attached when it was found.
    const QList<ListedDevice> &others() const { return finder.others(); }
    // Of the listing, or of the open when the device was found.
    FT_STATUS status() const { return finder.status(); }

    // Enters the port and the status into `outcome`, and, when no device was
    // found or several were, how the job ended: true then, the job is over.
    // A failed open is left to the job, which reports it in its own words.
    bool refusedInto(JobOutcome &outcome) const;

private:
    Log log_;
    DeviceFinder finder;
    FT_HANDLE handle_ = nullptr;
    bool open = false;
};

} // namespace kestrova::engine
