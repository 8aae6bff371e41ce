// Configuration files (*.FTDIconf): INI text as Qt's QSettings writes it,
// holding the device settings, in the group [Production] the production
// record of the benches that use the file, and in the group [Station] the
// positions of a station.
#pragma once

#include "devicesettings.h"
#include "serialscheme.h"
#include "productids.h"
#include "stationposition.h"

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace kestrova::engine {

// The production record a file names: the value of Record in its group
// Production, taken exactly as written (quoted or not; group and key in any
// letter case).
struct RecordSetting {
    bool named = false;
    QString text;
    // Why the setting cannot be used (empty, or named more than once): one
    // line that says so. A record that is named but cannot be used is never
    // replaced by another one.
    QString problem;
};

// A configuration file opened for use.
struct OpenedConfig {
    std::unique_ptr<QSettings> file; // null when it could not be opened
    // Why not: "Open FAILED! Can not read <path>" or "Open FAILED! <path> is
    // not a configuration file".
    QString failure;
    DeviceSettings settings;
    // A log line on a value the settings take otherwise than the file holds
    // it (a Max Power between the chip's steps); empty when there is none.
    QString note;
    RecordSetting record;
    // [Production] Generate: each unit gets a generated serial number (the
    // window's "Gen.."); none when the file does not say.
    std::optional<bool> generate;
    // [Station] Positions: the only positions a station programs; none when
    // the file names none (every port).
    std::optional<PositionList> positions;
    // [Production] Serials and its keys: where the units' numbers come from.
    SerialScheme serials;
    // The USB IDs each unit is programmed with: the file's VendorID and
    // ProduktID when it asks for a product's own (productids.h), else the
    // chip's own.
    ProductIds productIds;
    // [Production] or [Station] ResetAfter=true: each unit is reset on the
    // bus after programming and its new identity checked there.
    bool resetAfter = false;
};

namespace configfile {

extern const char *const suffix; // FTDIconf
extern const char *const filter; // the file dialogs' filter

// Opens `path`. A file that cannot be read, or holds none of the settings'
// keys (a file of another kind, an empty one), is refused; a file with some
// of the keys gives the missing ones their empty values.
OpenedConfig open(const QString &path);

// The settings a file holds; missing keys read as an empty text, 0, false or
// no CBUS function.
DeviceSettings read(const QSettings &file);

// Writes every setting into `file` (not synced); other keys stay as they are.
void write(QSettings &file, const DeviceSettings &settings);

// The [Production] Record setting of the INI file at `path` (as QSettings
// `file` over the same path reads it).
RecordSetting recordSetting(const QSettings &file);

// The [Station] Positions setting ("A:1-4.1,B:1-4.2,..."); none when the
// file has no such key.
std::optional<PositionList> positionsSetting(const QSettings &file);

// Names `text` as the file's production record, replacing the Record of any
// [Production] group the file has (in any letter case).
void writeRecordSetting(QSettings &file, const QString &text);

// Keeps "Gen.." in the file: Generate=true while it is on; the key goes
// when it is off, so that a file saved without it reads as it always did.
void writeGenerateSetting(QSettings &file, bool generate);

// Makes the file at `path` readable and writable by its owner only (mode
// 0600), creating it empty when there is none, if `recordText` (the Record
// the file is to name) holds a password; false when that cannot be done.
// Called before anything is written: QSettings then writes through a
// temporary file that is created 0600 and keeps the file's mode, so the
// password is never readable by others, not even for a moment.
bool protectPassword(const QString &path, const QString &recordText);

} // namespace configfile

} // namespace kestrova::engine
