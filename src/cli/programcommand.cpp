#include "programcommand.h"

#include "configinput.h"
#include "interrupts.h"
#include "output.h"
#include "engine/operatorlines.h"
#include "engine/recordaccess.h"
#include "engine/serialgenerator.h"

#include <QJsonObject>

namespace kestrova::cli {

namespace {

QJsonObject jsonOf(const engine::JobOutcome &outcome)
{
    QJsonObject json{
        {"port", textOrNull(outcome.port)},
        {"chip_id", textOrNull(outcome.chipId)},
        {"serial_before", outcome.serialBefore},
        {"serial_programmed", outcome.serialProgrammed},
        {"outcome", outcome.outcome},
        {"programmed", outcome.device == engine::JobOutcome::Device::Written},
        {"on_record", outcome.record != engine::JobOutcome::Record::Unrecorded},
    };
    ResetOption::addTo(json, outcome);
    return json;
}

} // namespace

QString ProgramCommand::synopsis() const
{
    return "--config FILE [--serial S | --port P] [--serial-number N | --generate] [--reset] "
           "[--json]";
}

QString ProgramCommand::description() const
{
    return "Programs the device as the window's production bench does with FILE: the serial "
           "number is claimed on the production record the file names, the device is "
           "programmed and verified, and the outcome is recorded. Prints the log lines the "
           "window would show.";
}

void ProgramCommand::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({config, serialNumber, generate, json});
    device.addTo(parser);
    reset.addTo(parser);
}

int ProgramCommand::run(const QCommandLineParser &parser)
{
    QString problem;
    const std::optional<engine::DeviceChoice> choice = device.choice(parser, problem);
    if (!choice)
        return error(BadUsage, problem);
    if (!parser.isSet(config))
        return error(BadUsage, "program needs --config FILE");
    if (parser.isSet(serialNumber) && parser.isSet(generate))
        return error(BadUsage, "--serial-number and --generate each give the number; give one");
    const ConfigInput input(parser.value(config));
    if (!input.opened().file)
        return error(BadUsage, input.opened().failure);
    input.printSettingsNote();

    engine::ProgrammingRequest request;
    request.settings = input.opened().settings;
    request.place = engine::Place::Bench;
    request.configPath = input.path();
    request.device = *choice;
    request.resetAfter = reset.isSet(parser);
    if (parser.isSet(serialNumber)) {
        const QString number = parser.value(serialNumber);
        if (number.size() > engine::DeviceSettings::kSerialNumberLength)
            return error(BadUsage, QString("--serial-number takes at most %1 characters")
                                       .arg(engine::DeviceSettings::kSerialNumberLength));
        request.settings.serialNumber = number;
        request.numberGiven = true;
    }

    if (parser.isSet(generate)) {
        if (const QString refusal =
                engine::SerialGenerator::refusalOfPrefix(request.settings.manufacturerId);
            !refusal.isEmpty())
            return error(BadUsage, refusal);
    }
    // A record that cannot be used refuses the unit, with the reason.
    engine::RecordAccess record(input.recordChoice());
    record.open();

    const bool asJson = parser.isSet(json);
    const DeferredInterrupts interrupts;
    UnitLog log(asJson);
    const engine::JobOutcome outcome = record.program(
        request, parser.isSet(generate) ? engine::Numbering::Generated : engine::Numbering::AsGiven,
        log.printer());
    if (asJson)
        printJson(jsonOf(outcome));
    else if (outcome.device == engine::JobOutcome::Device::Written)
        printLine("Serial No. programmed: " + outcome.serialProgrammed);
    if (outcome.record == engine::JobOutcome::Record::Unrecorded)
        return error(OutcomeNotRecorded, engine::lines::recordTrouble(
                                             outcome.unrecorded->error,
                                             engine::lines::writtenButNotOnRecord));
    return ResetOption::exitStatus(outcome, log.unitEnded(outcome.ending, outcome.outcome));
}

} // namespace kestrova::cli
