#include "restorecommand.h"

#include "interrupts.h"
#include "output.h"
#include "engine/recordaccess.h"
#include "engine/restorejob.h"

#include <QJsonObject>

namespace kestrova::cli {

namespace {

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
    int status = Done;
    const std::optional<engine::RecordChoice> recordChoice =
        records.choice(parser, status, problem);
    if (!recordChoice)
        return error(status, problem);
    engine::RecordAccess record(*recordChoice);
    if (!record.open())
        return error(RefusedByRecord, record.error());

    const DeferredInterrupts interrupts;
    UnitLog log(parser.isSet(json));
    engine::RestoreJob job({*choice, std::nullopt}, record.use(), log.printer());
    const engine::JobOutcome outcome = job.run();
    if (parser.isSet(json))
        printJson(jsonOf(outcome));
    return log.unitEnded(outcome.ending, outcome.outcome);
}

} // namespace kestrova::cli
