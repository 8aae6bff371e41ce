/*
 * Implements restore, which puts back a chip's image from before its first programming. It checks
 * the device choice and hands the rest to runRecordedJob with a RestoreJob. That call chooses and
 * opens the record, then runs the job. jsonOf reports the number written as serial_restored and
 * adds no on_record or bus-check fields.
 */
#include "restorecommand.h"

#include "engine/restorejob.h"
#include "output.h"

#include <QJsonObject>

namespace kestrova::cli {

namespace {

// Shares the field names with program's JSON, except that the written number is serial_restored
// and the flag is restored.
QJsonObject jsonOf(const engine::JobOutcome &outcome)
{
    return {
        {"port", textOrNull(outcome.port)},
        {"chip_id", textOrNull(outcome.chipId)},
        {"serial_before", outcome.serialBefore},
        {"serial_restored", outcome.serialProgrammed},
        {"outcome", outcome.outcome},
        {"restored", outcome.device == engine::JobOutcome::Device::Written},
    };
}

} // namespace

QString RestoreCommand::synopsis() const
{
    return "[--serial S | --port P] [--record LOCATION | --config FILE] [--json]";
}

QString RestoreCommand::description() const
{
    return "Writes back the EEPROM image the device's chip carried before its first "
           "programming on the production record, verifies it and records the restore. The "
           "number the chip was programmed with stays its own on the record.";
}

void RestoreCommand::addOptions(QCommandLineParser &parser)
{
    device.addTo(parser);
    records.addTo(parser);
    parser.addOption(json);
}

int RestoreCommand::run(const QCommandLineParser &parser)
{
    QString problem;
    const std::optional<engine::DeviceChoice> choice = device.choice(parser, problem);
    if (!choice)
        return error(BadUsage, problem);
    // The lambda captures choice by reference. That is valid because runRecordedJob runs the job
    // before run returns.
    return runRecordedJob(
        records, parser, parser.isSet(json),
        [&choice](const engine::RecordUse &record, const engine::RestoreJob::Log &log) {
            // The second member of the job's input is left empty.
            return engine::RestoreJob({*choice, std::nullopt}, record, log).run();
        },
        &jsonOf);
}

} // namespace kestrova::cli
