// Reading a device's EEPROM, for the window's "Read EEProm" and the command line.
#pragma once

#include "devicechoice.h"
#include "devicesettings.h"
#include "joboutcome.h"

namespace kestrova::engine {

// Reads the chosen device's EEPROM into `data`, whose header and string
// buffers the caller has set, logging "Open Device" and "Read Deviceinfo", or
// why not. The outcome's device is Read when it was read; its outcome line
// is the refusal or failure otherwise. The caller holds the device lock.
JobOutcome readDevice(const DeviceChoice &choice, FT_PROGRAM_DATA &data,
                      const DeviceFinder::Log &log);

// Reads the chosen device's raw EEPROM image into `image`, whatever it holds
// (an erased one, or one that does not decode, too), logging as readDevice does.
JobOutcome readImage(const DeviceChoice &choice, QByteArray &image, const DeviceFinder::Log &log);

// Reads the chosen device's settings, as the form shows them after a read.
JobOutcome readSettings(const DeviceChoice &choice, DeviceSettings &settings,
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
