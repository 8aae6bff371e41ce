// Reading a device's EEPROM, for the window's "Read EEProm" and the command line.
#pragma once

#include "devicechoice.h"
#include "devicesettings.h"

namespace kestrova::engine {

struct ReadOutcome {
    bool read = false;
    FT_STATUS status = FT_OK; // of the last device call tested
    Ending ending = Ending::Done;
    ListedDevice device;
    QString failure; // the line that ended it without a read
};

// Reads the chosen device's EEPROM into `data`, whose header and string
// buffers the caller has set, logging "Open Device" and "Read Deviceinfo", or
// why not. The caller holds the device lock.
ReadOutcome readDevice(const DeviceChoice &choice, FT_PROGRAM_DATA &data,
                       const DeviceFinder::Log &log);

// Reads the chosen device's settings, as the form shows them after a read.
ReadOutcome readSettings(const DeviceChoice &choice, DeviceSettings &settings,
                         const DeviceFinder::Log &log);

// A chip ID as the record keeps it: 0x and eight upper-case hexadecimal
// digits; empty for an ID that tells no chip apart (a blank factory area).
QString chipIdText(DWORD chipId);

// The open device's chip ID as chipIdText gives it; empty when it cannot be read.
QString chipIdOf(FT_HANDLE handle);

// The open device's raw EEPROM image; empty when it cannot be read.
QByteArray imageOf(FT_HANDLE handle);

// The factory chip ID of the device at `port`; none when it cannot be opened
// or read, or tells no chip apart.
std::optional<QString> chipIdAt(const QString &port);

} // namespace kestrova::engine
