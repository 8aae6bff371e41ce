// A device compared with a configuration, as `verify` and `program --dry-run`
// print it.
#pragma once

#include "engine/devicecomparison.h"

#include <QJsonObject>

namespace kestrova::cli {

// {"port": P, "agree": B, "blank": B, "differences": [{"setting": "MaxPower",
// "device": 90, "file": 100}, ...]}: values as the configuration keys take them.
QJsonObject jsonOf(const engine::DeviceComparison &comparison);

// "the device's EEPROM is blank: it holds none of the settings".
QString blankLine();

} // namespace kestrova::cli
