/*
 * Implements the erase command. The device options are checked and --yes is required. An EraseJob
 * for the chosen device then runs through runRecordedJob with the record options, and jsonOf turns
 * the job's outcome into the object printed with --json.
 */
#include "erasecommand.h"

#include "engine/erasejob.h"
#include "output.h"

#include <QJsonObject>

namespace kestrova::cli {

namespace {

// erased is true only when the outcome says the device was written; an empty port or chip ID
// becomes JSON null through textOrNull.
QJsonObject jsonOf(const engine::JobOutcome &outcome)
{
    return {
        {"port", textOrNull(outcome.port)},
        {"chip_id", textOrNull(outcome.chipId)},
        {"serial_before", outcome.serialBefore},
        {"outcome", outcome.outcome},
        {"erased", outcome.device == engine::JobOutcome::Device::Written},
    };
}

} // namespace

QString EraseCommand::synopsis() const
{
    return "--yes [--serial S | --port P] [--record LOCATION | --config FILE] [--json]";
}

QString EraseCommand::description() const
{
    return "Blanks the device's EEPROM (every byte 0xFF, as an unprogrammed one reads), reads "
           "it back and records the erase. The chip then runs with its built-in defaults and "
           "lists no serial number; the number it was programmed with stays its own on the "
           "record. Nothing is written without --yes.";
}

void EraseCommand::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({yes, json});
    device.addTo(parser);
    records.addTo(parser);
}

int EraseCommand::run(const QCommandLineParser &parser)
{
    QString problem;
    const std::optional<engine::DeviceChoice> choice = device.choice(parser, problem);
    // The device options are checked before --yes, so giving both --serial and --port is reported
    // even without confirmation.
    if (!choice)
        return error(BadUsage, problem);
    if (!parser.isSet(yes))
        return error(BadUsage, "erase blanks the device's EEPROM, its serial number and every "
                               "setting: give --yes to confirm; nothing was written");
    // The recorded job's result is returned as the command's exit status.
    return runRecordedJob(
        records, parser, parser.isSet(json),
        [&choice](const engine::RecordUse &record, const engine::EraseJob::Log &log) {
            return engine::EraseJob(*choice, record, log).run();
        },
        &jsonOf);
}

} // namespace kestrova::cli
