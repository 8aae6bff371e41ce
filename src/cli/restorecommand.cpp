#include "restorecommand.h"

#include "interrupts.h"
#include "output.h"
#include "engine/restorejob.h"
#include "record/productionrecord.h"

#include <QJsonObject>

namespace kestrova::cli {

namespace {

QJsonObject jsonOf(const engine::RestoreResult &result)
{
    return {
        {"port", textOrNull(result.port)},
        {"chip_id", textOrNull(result.chipId)},
        {"serial_before", result.serialBefore},
        {"serial_restored", result.serialRestored},
        {"outcome", result.outcome},
        {"restored", result.restored},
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
    record::ProductionRecord production(recordChoice->location());
    if (!production.open())
        return error(RefusedByRecord, production.error());

    const DeferredInterrupts interrupts;
    UnitLog log(parser.isSet(json));
    engine::RestoreJob job({*choice, std::nullopt}, {&production, QString()}, log.printer());
    const engine::RestoreResult result = job.run();
    if (parser.isSet(json))
        printJson(jsonOf(result));
    return log.unitEnded(result.ending, result.outcome);
}

} // namespace kestrova::cli
