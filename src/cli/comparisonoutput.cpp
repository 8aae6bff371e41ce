/*
 * Turns a DeviceComparison into JSON for verify and program --dry-run: one object per setting
 * change with its device and file values, plus the port and the agree and blank flags.
 */
#include "comparisonoutput.h"

#include "output.h"

#include <QJsonArray>

namespace kestrova::cli {

QJsonObject jsonOf(const engine::DeviceComparison &comparison)
{
    QJsonArray differences;
    for (const engine::SettingChange &change : comparison.changes)
        differences.append(QJsonObject{{"setting", change.name()},
                                       {"device", QJsonValue::fromVariant(change.from)},
                                       {"file", QJsonValue::fromVariant(change.to)}});
    return {
        {"port", textOrNull(comparison.read.port)},
        {"agree", comparison.agrees()},
        {"blank", comparison.blank},
        {"differences", differences},
    };
}

QString blankLine()
{
    return "the device's EEPROM is blank: it holds none of the settings";
}

} // namespace kestrova::cli
