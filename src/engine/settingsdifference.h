// How the settings a unit is programmed with compare with those of its
// configuration file: the settings that differ, and a fingerprint that every
// unit of one configuration shares.
#pragma once

#include "devicesettings.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace kestrova::engine {

// The configuration keys of what a unit is programmed with, in the order of
// DeviceSettings::keys(). Left out: the vendor and product IDs (programming
// always writes FTDI's own), the serial number (each unit gets its own, typed
// or generated, by design), and ManufacturerId (the prefix of generated serial
// numbers: the chip has no place for it, and the numbers it makes are the
// units' own).
const QStringList &configurationKeys();

// One setting that differs, as the chip gets it in each.
struct SettingChange {
    QString key;
    QVariant from;
    QVariant to;

    // "MaxPower 100 → 102", "CBus3 PWREN# → SLEEP#", "Description "A" → "B"".
    QString text() const;
    // Its parts as text() shows them: "CBus3", "PWREN#", "SLEEP#".
    QString name() const;
    QString shownFrom() const;
    QString shownTo() const;
};

// The settings of configurationKeys() in which `changed` programs a chip
// otherwise than `original`, in their order; none when every unit programmed
// with the one is programmed as with the other, its serial number aside.
QList<SettingChange> settingChanges(const DeviceSettings &original,
                                    const DeviceSettings &changed);

// The settings of configurationKeys() as the chip gets them, one line
// "<key>=<value>\n" each in their order, in UTF-8: texts as Latin-1 (a
// character outside it as '?') and cut to the chip's buffers, booleans "true"
// or "false", numbers in decimal, CBUS functions by name ("" for none). E.g.
// "Manufacturer=Kestrova\n...\nMaxPower=100\nPnP=true\n...\nCBUS/CBus4=SLEEP#\n".
QByteArray canonicalSettingsText(const DeviceSettings &settings);
// The SHA-256 of canonicalSettingsText, lower-case hex: the same for every unit
// programmed from one configuration, whatever their serial numbers.
QString settingsSha256(const DeviceSettings &settings);

} // namespace kestrova::engine
