// How the windows name a device setting and show its value: the record
// window beside an image, the station window for its configuration.
#pragma once

#include <QString>
#include <QVariant>

// A configuration key (DeviceSettings::keys()) as people read it: "Max Power
// (mA)", "Invert RXD", "CBus0".
QString settingName(const QString &key);

// A value as DeviceSettings::value gives it: a boolean as "yes" or "no",
// anything else as its text.
QString settingText(const QVariant &value);
