/*
 * Names a setting from a fixed table first, then by its "IO-Inversion/" prefix, then by its text
 * after the last slash; a value reads as yes or no only when it holds a bool.
 */
#include "settingtexts.h"

#include <QMap>

QString settingName(const QString &key)
{
    static const QMap<QString, QString> names = {
        {"VendorID", "Vendor ID"},          {"ProduktID", "Product ID"},
        {"SerialNumber", "Serial No."},     {"MaxPower", "Max Power (mA)"},
        {"ManufacturerId", "ID (serial number prefix)"},
        {"PullDownEnable", "Pull Down Enable"}, {"SelfPowered", "Self Powered"},
        {"RemoteWakeUp", "Remote Wakeup"},  {"HighCurrent", "High Current IO's"},
        {"ExtOsc", "External Oscillator"},  {"D2XXDriver", "D2XX driver"},
    };
    if (names.contains(key))
        return names.value(key);
    if (key.startsWith("IO-Inversion/"))
        return "Invert " + key.section('/', 1);
    // A key without a slash comes back whole: section('/', -1) of it is the key itself.
    return key.section('/', -1);
}

QString settingText(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? "yes" : "no";
    return value.toString();
}
