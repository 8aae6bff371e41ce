// A command of kestrova-cli: its options, and what it does with them.
#pragma once

#include <QCommandLineParser>
#include <QString>

namespace kestrova::cli {

// The exit status of kestrova-cli.
enum ExitStatus {
    Done = 0,
    DeviceFailed = 1,    // opening, reading or programming the device failed
    BadUsage = 2,        // an unknown option, a file that is not a configuration file
    NoSuchDevice = 3,    // none attached, not the one chosen, or more than one
    RefusedByRecord = 4, // the production record refused the unit
    Differs = 5,         // verify: the device does not carry the configuration's settings
    // The device was written, but its outcome could not be added to the record.
    OutcomeNotRecorded = 6,
    // Programmed, but after the reset on the bus (--reset, ResetAfter=true)
    // the unit was not listed with its new identity.
    NotConfirmedOnBus = 7,
    Interrupted = 130,   // SIGINT, SIGTERM or SIGHUP; the unit under way was finished first
};

class Command
{
public:
    virtual ~Command() = default;
    virtual QString name() const = 0;
    // The arguments after the command's name, for its help.
    virtual QString synopsis() const = 0;
    virtual QString description() const = 0;
    virtual void addOptions(QCommandLineParser &parser) = 0;
    // Runs with the parsed options; returns the exit status.
    virtual int run(const QCommandLineParser &parser) = 0;
};

} // namespace kestrova::cli
