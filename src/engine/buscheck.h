// A unit's identity on the bus after programming: reset on the bus
// (FT_CyclePort), is it listed again with the serial number, description and
// IDs programmed into it? Whether a chip reads its EEPROM again on a bus
// reset or only at power-up is the chip's own doing; the check tells which
// happened, and a unit not confirmed is checked again when it is next
// plugged in (busrecheck.h).
#pragma once

#include "devicechoice.h"
#include "ftd2xx.h"
#include "record/recordentry.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace kestrova::engine {

// What a unit shows on the bus once it shows its new identity.
struct BusIdentity {
    QString serial;
    QString description;
    quint16 vendorId = 0;
    quint16 productId = 0;

    // As the EEPROM image holds them; none for an image that does not decode.
    static std::optional<BusIdentity> ofImage(const QByteArray &image);
    bool isListedBy(const ListedDevice &device) const;
};

struct BusCheckResult {
    record::RecordEntry::BusCheck check = record::RecordEntry::BusCheck::NotChecked;
    QString reason; // with NotConfirmed: why, as lines:: words it
};

// How long a unit reset on the bus has to come back listed anew: a chip
// re-enumerates within about a second, a hub's port may take longer.
inline constexpr std::chrono::milliseconds kComeBackTime{5000};

// Resets the device open at `handle` on the bus, then lists the devices until
// the one at `port` (when the port is unknown: one listing the expected
// serial number) shows `expected`, for at most `within`. Not confirmed when
// the reset fails, when no device is back at the port in time, or when the
// one there still shows another identity then.
BusCheckResult checkAfterReset(FT_HANDLE handle, const QString &port, const BusIdentity &expected,
                               std::chrono::milliseconds within);

// Whether `device`, as listed, shows `expected`.
BusCheckResult checkListed(const ListedDevice &device, const BusIdentity &expected);

} // namespace kestrova::engine
