// program --dry-run: what programming a device with a configuration would
// change, shown without writing.
#pragma once

#include "engine/devicechoice.h"
#include "engine/devicesettings.h"

namespace kestrova::cli {

// Reads the chosen device and prints each setting programming would change
// ("MaxPower 90 → 100"), then a line that says nothing was written; --json
// as verify --json. Returns the exit status: Done once the device was read.
int showDryRun(const engine::DeviceChoice &choice, const engine::DeviceSettings &settings,
               bool asJson);

} // namespace kestrova::cli
