#include "erasecommand.h"

#include "engine/erasejob.h"
#include "engine/recordaccess.h"
#include "interrupts.h"
#include "output.h"

#include <QJsonObject>

namespace kestrova::cli {

namespace {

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
    if (!choice)
        return error(BadUsage, problem);
    if (!parser.isSet(yes))
        return error(BadUsage, "erase blanks the device's EEPROM, its serial number and every "
                               "setting: give --yes to confirm; nothing was written");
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
    const engine::JobOutcome outcome = engine::EraseJob(*choice, record.use(), log.printer()).run();
    if (parser.isSet(json))
        printJson(jsonOf(outcome));
    return log.unitEnded(outcome.ending, outcome.outcome);
}

} // namespace kestrova::cli
