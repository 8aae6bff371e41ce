// A device compared with the settings a configuration would program, without
// writing: what `kestrova-cli verify` checks and `program --dry-run` shows.
#pragma once

#include "devicechoice.h"
#include "joboutcome.h"
#include "settingsdifference.h"

#include <QList>

namespace kestrova::engine {

struct DeviceComparison {
    // How the read went: Device::Read when the device was read (or found
    // blank), otherwise the refusal or failure.
    JobOutcome read;
    // The device's EEPROM is erased: it holds none of the settings.
    bool blank = false;
    // The settings the device carries otherwise than the configuration
    // programs them, in the configuration's order: `from` on the device, `to`
    // in the configuration. The settings compared are those settingChanges
    // compares (each unit's own serial number, say, is not one).
    QList<SettingChange> changes;

    bool agrees() const
    {
        return read.device == JobOutcome::Device::Read && !blank && changes.isEmpty();
    }
};

// Reads the chosen device and compares it with `wanted`. Logs as a read
// does. The caller holds the device lock.
DeviceComparison compareDevice(const DeviceChoice &choice, const DeviceSettings &wanted,
                               const DeviceFinder::Log &log);

} // namespace kestrova::engine
