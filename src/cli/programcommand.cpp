#include "programcommand.h"

#include "configinput.h"
#include "interrupts.h"
#include "output.h"
#include "engine/programmingjob.h"
#include "engine/serialgenerator.h"
#include "record/productionrecord.h"

#include <QJsonObject>

#include <memory>

namespace kestrova::cli {

namespace {

QJsonObject jsonOf(const engine::ProgrammingResult &result)
{
    return {
        {"port", textOrNull(result.port)},
        {"chip_id", textOrNull(result.chipId)},
        {"serial_before", result.serialBefore},
        {"serial_programmed", result.serialProgrammed},
        {"outcome", result.outcome},
        {"programmed", result.programmed},
        {"on_record", !result.unrecorded},
    };
}

} // namespace

QString ProgramCommand::synopsis() const
{
    return "--config FILE [--serial S | --port P] [--serial-number N | --generate] [--json]";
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
    if (parser.isSet(serialNumber)) {
        const QString number = parser.value(serialNumber);
        if (number.size() > engine::DeviceSettings::kSerialNumberLength)
            return error(BadUsage, QString("--serial-number takes at most %1 characters")
                                       .arg(engine::DeviceSettings::kSerialNumberLength));
        request.settings.serialNumber = number;
        request.numberGiven = true;
    }

    const engine::RecordChoice recordChoice = input.recordChoice();
    std::unique_ptr<record::ProductionRecord> record;
    engine::RecordUse use{nullptr, recordChoice.problem()};
    if (use.problem.isEmpty()) {
        record = std::make_unique<record::ProductionRecord>(recordChoice.location());
        if (record->open())
            use.record = record.get();
        else
            use.problem = record->error();
    }
    if (parser.isSet(generate)) {
        const QString prefix = request.settings.manufacturerId;
        if (const QString refusal = engine::SerialGenerator::refusalOfPrefix(prefix);
            !refusal.isEmpty())
            return error(BadUsage, refusal);
        request.settings.serialNumber =
            engine::SerialGenerator().draw(prefix, [&use](const QString &number) {
                return use.record && use.record->isSerialOnRecord(number).value_or(false);
            });
    }

    const bool asJson = parser.isSet(json);
    const DeferredInterrupts interrupts;
    UnitLog log(asJson);
    engine::ProgrammingJob job(request, use, log.printer());
    const engine::ProgrammingResult result = job.run();
    if (asJson)
        printJson(jsonOf(result));
    else if (result.programmed)
        printLine("Serial No. programmed: " + result.serialProgrammed);
    if (result.unrecorded)
        return error(OutcomeNotRecorded,
                     engine::recordTrouble(result.unrecorded->error,
                                           "The device was written, but its outcome is not on "
                                           "record."));
    return log.unitEnded(result.ending, result.outcome);
}

} // namespace kestrova::cli
