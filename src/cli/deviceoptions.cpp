/*
 * Turns --serial and --port into a device choice and maps how a device operation ended to an exit
 * status. UnitLog's printer prints a job's log lines and remembers them. unitEnded uses that
 * memory to skip repeating a failure line on standard error when both outputs show on one
 * terminal. failed prints the line and returns the mapped status.
 */
#include "deviceoptions.h"

#include "interrupts.h"
#include "output.h"

namespace kestrova::cli {

namespace {

// The exit status of an operation on a device that ended so.
int exitStatusOf(engine::Ending ending)
{
    // DevicesNotListed and DeviceFailed break out of the switch and get DeviceFailed below, as any
    // Ending missing from these cases would.
    switch (ending) {
    case engine::Ending::Done:
        return Done;
    case engine::Ending::BadSettings:
        return BadUsage;
    case engine::Ending::NoDevice:
    case engine::Ending::SeveralDevices:
        return NoSuchDevice;
    case engine::Ending::RefusedByRecord:
        return RefusedByRecord;
    case engine::Ending::DevicesNotListed:
    case engine::Ending::DeviceFailed:
        break;
    }
    return DeviceFailed;
}

} // namespace

void DeviceOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions({serial, port});
}

std::optional<engine::DeviceChoice> DeviceOptions::choice(const QCommandLineParser &parser,
                                                          QString &problem) const
{
    if (parser.isSet(serial) && parser.isSet(port)) {
        problem = "--serial and --port choose a device each; give one of them";
        return std::nullopt;
    }
    if (parser.isSet(serial))
        return engine::DeviceChoice::bySerialNumber(parser.value(serial));
    if (parser.isSet(port))
        return engine::DeviceChoice::byPort(parser.value(port));
    return engine::DeviceChoice::single();
}

int failed(engine::Ending ending, const QString &line)
{
    return error(exitStatusOf(ending), line.isEmpty() ? "the devices cannot be listed" : line);
}

std::function<void(const QString &)> UnitLog::printer()
{
    // The lambda keeps `this`, so the UnitLog has to outlive every job that logs through it;
    // copying is deleted for that reason.
    return [this](const QString &line) {
        if (quiet)
            return;
        printLine(line);
        // Only lines really printed are remembered: with --json nothing is, so a unit that fails
        // always has its line repeated on standard error.
        printed.insert(line);
    };
}

int UnitLog::unitEnded(engine::Ending ending, const QString &line) const
{
    if (DeferredInterrupts::interrupted())
        return error(Interrupted, "interrupted; the unit under way was finished and recorded");
    if (ending == engine::Ending::Done)
        return Done;
    // Skipped only when both hold: the line went to standard output, and standard error shows on
    // that same terminal. Otherwise a script reading standard error would miss it.
    if (printed.contains(line) && outputsShareTerminal())
        return exitStatusOf(ending);
    return failed(ending, line);
}

} // namespace kestrova::cli
