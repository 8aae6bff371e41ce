// --serial S and --port P: the device a command works on.
#pragma once

#include "command.h"
#include "engine/devicechoice.h"

#include <QSet>

#include <functional>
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

// An operation on a device that did not end well: its `line` (the refusal or
// failure) on standard error, and the exit status for how it ended.
int failed(engine::Ending ending, const QString &line);

// The log lines of a unit that a command writes and records, on standard
// output (none with --json), and how the unit ended.
class UnitLog
{
public:
    explicit UnitLog(bool asJson) : quiet(asJson) {}
    UnitLog(const UnitLog &) = delete;
    UnitLog &operator=(const UnitLog &) = delete;

    // What the job logs through; it prints through this object.
    std::function<void(const QString &)> printer();
    // The exit status of the unit, run under DeferredInterrupts: Interrupted
    // when a signal came meanwhile. A unit that did not end well has its
    // `line` on standard error too, for scripts; not on a terminal that shows
    // both outputs and has shown that line already.
    int unitEnded(engine::Ending ending, const QString &line) const;

private:
    bool quiet;
    QSet<QString> printed;
};

} // namespace kestrova::cli
