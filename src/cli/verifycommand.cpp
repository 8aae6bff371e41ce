/*
 * Implements the verify command. It resolves the device from the command line, loads the
 * configuration file, has the engine compare the device's settings with it, and prints the
 * differences as a table or as JSON. Usage problems return BadUsage before the device is touched.
 * The exit status separates agreement (Done) from difference (Differs).
 */
#include "verifycommand.h"

#include "comparisonoutput.h"
#include "configinput.h"
#include "output.h"

namespace kestrova::cli {

namespace {

// One line per setting: its name, on the device, in the file.
void printTable(const QList<engine::SettingChange> &changes)
{
    for (const engine::SettingChange &change : changes)
        printFields({change.name(), change.shownFrom(), change.shownTo()});
}

} // namespace

QString VerifyCommand::synopsis() const
{
    return "--config FILE [--serial S | --port P] [--json]";
}

QString VerifyCommand::description() const
{
    return "Compares the device with the configuration FILE, writing nothing: one line per "
           "setting that differs, with the setting, its value on the device and its value in "
           "the file (tab-separated); nothing when they agree. The serial number, which each "
           "unit gets anew, and the USB IDs are not compared. Exit status 0 when they agree, "
           "5 when they differ.";
}

void VerifyCommand::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({config, json});
    device.addTo(parser);
}

int VerifyCommand::run(const QCommandLineParser &parser)
{
    QString problem;
    // The device selection is checked first, so a bad --serial or --port is reported even when
    // --config is also missing.
    const std::optional<engine::DeviceChoice> choice = device.choice(parser, problem);
    if (!choice)
        return error(BadUsage, problem);
    if (!parser.isSet(config))
        return error(BadUsage, "verify needs --config FILE");
    const ConfigInput input(parser.value(config));
    if (!input.opened().file)
        return error(BadUsage, input.opened().failure);

    const engine::DeviceComparison comparison =
        engine::compareDevice(*choice, input.opened().settings, [](const QString &) {});
    // Any read that does not end in Read returns the engine's own failure and prints no table.
    if (comparison.read.device != engine::JobOutcome::Device::Read)
        return failed(comparison.read.ending, comparison.read.outcome);
    if (parser.isSet(json))
        printJson(jsonOf(comparison));
    else
        printTable(comparison.changes);
    // A blank device still gets its differences printed first, then this note.
    if (comparison.blank)
        printNote("kestrova-cli: " + blankLine());
    return comparison.agrees() ? Done : Differs;
}

} // namespace kestrova::cli
