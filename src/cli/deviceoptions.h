// --serial S and --port P: the device a command works on.
#pragma once

#include "command.h"
#include "engine/devicechoice.h"

#include <optional>

namespace kestrova::cli {

class DeviceOptions
{
public:
    void addTo(QCommandLineParser &parser) const;
    // The device chosen, the single attached one by default; none (with
    // `problem`) when both options are given.
    std::optional<engine::DeviceChoice> choice(const QCommandLineParser &parser,
                                               QString &problem) const;

private:
    const QCommandLineOption serial{
        "serial", "The device with serial number S (matched exactly).", "S"};
    const QCommandLineOption port{
        "port",
        "The device at USB port P, as Linux names it in sysfs (such as 1-4.2; on the simulated "
        "bench, the device file's name without .eeprom).",
        "P"};
};

// The exit status of an operation on a device that ended so.
int exitStatusOf(engine::Ending ending);

} // namespace kestrova::cli
