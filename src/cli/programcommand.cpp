/*
 * Runs the program command: run checks the device choice and the options that clash, then either
 * hands --image to programImage or builds a ProgrammingRequest from the configuration file and the
 * command-line overrides. A dry run is shown without opening any record. Every real write goes
 * through programUnit, which opens the record, programs through RecordAccess with the unit's log,
 * and prints the outcome as one line or one JSON object. The exit status is OutcomeNotRecorded for
 * an outcome that missed the record; otherwise it is the unit's own status, which ResetOption may
 * turn into NotConfirmedOnBus.
 */
#include "programcommand.h"

#include "configinput.h"
#include "dryrun.h"
#include "interrupts.h"
#include "output.h"
#include "engine/operatorlines.h"
#include "engine/recordaccess.h"
#include "engine/serialgenerator.h"

#include <QJsonObject>

namespace kestrova::cli {

namespace {

// The program outcome as JSON. port and chip_id are null when they are empty. programmed is true
// only for Device::Written, and on_record is false only for Record::Unrecorded.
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
    // Adds bus_check and bus_check_reason to every outcome, whether or not --reset was given.
    ResetOption::addTo(json, outcome);
    return json;
}

} // namespace

QString ProgramCommand::synopsis() const
{
    return "--config FILE [--serial S | --port P] [--serial-number N | --generate] [--dry-run] "
           "[--reset] [--json] | --image FILE [--fix-checksum] [--record LOCATION] [--serial S | --port P] "
           "[--json]";
}

QString ProgramCommand::description() const
{
    return "Programs the device as the window's production bench does with FILE: the serial "
           "number is claimed on the production record the file names, the device is "
           "programmed and verified, and the outcome is recorded. Prints the log lines the "
           "window would show. --image writes a raw EEPROM image instead, as it is, verified "
           "and on record as any programming; --dry-run writes nothing and shows what would "
           "change.";
}

void ProgramCommand::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({config, serialNumber, generate, json, dryRun});
    device.addTo(parser);
    images.addTo(parser);
    reset.addTo(parser);
}

// The checks run in a fixed order: device choice, then the clash with --image, then the
// configuration path. So a wrong --serial/--port is reported before any other misuse.
int ProgramCommand::run(const QCommandLineParser &parser)
{
    QString problem;
    const std::optional<engine::DeviceChoice> choice = device.choice(parser, problem);
    if (!choice)
        return error(BadUsage, problem);
    // Passes the first names of the options that only the configuration path takes. A non-empty
    // line from images.misuse means that combination is refused.
    if (const QString misuse =
            images.misuse(parser, {config.names().first(), serialNumber.names().first(),
                                   generate.names().first(), dryRun.names().first()});
        !misuse.isEmpty())
        return error(BadUsage, misuse);
    // An image request returns here, so none of the --config checks below apply to it.
    if (images.chosen(parser))
        return programImage(parser, *choice);
    if (!parser.isSet(config))
        return error(BadUsage, "program needs --config FILE");
    // Each option sets the number, so giving both is refused.
    if (parser.isSet(serialNumber) && parser.isSet(generate))
        return error(BadUsage, "--serial-number and --generate each give the number; give one");
    const ConfigInput input(parser.value(config));
    if (!input.opened().file)
        return error(BadUsage, input.opened().failure);
    input.printSettingsNote();
    const engine::SerialScheme &serials = input.opened().serials;
    // The argument says whether the command line supplies the number (--serial-number or
    // --generate). The file's own scheme is judged with that in mind.
    if (const QString unusable =
            input.serialsProblem(parser.isSet(serialNumber) || parser.isSet(generate));
        !unusable.isEmpty())
        return error(BadUsage, unusable);

    engine::ProgrammingRequest request;
    request.settings = input.opened().settings;
    request.place = engine::Place::Bench;
    request.configPath = input.path();
    request.device = *choice;
    request.resetAfter = reset.isSet(parser);
    if (parser.isSet(serialNumber)) {
        const QString number = parser.value(serialNumber);
        // QString::size counts UTF-16 code units. A number of exactly kSerialNumberLength passes;
        // one unit more is refused before it reaches the settings.
        if (number.size() > engine::DeviceSettings::kSerialNumberLength)
            return error(BadUsage, QString("--serial-number takes at most %1 characters")
                                       .arg(engine::DeviceSettings::kSerialNumberLength));
        request.settings.serialNumber = number;
        // Records that the number came from the command line rather than from the file or a
        // scheme.
        request.numberGiven = true;
    }

    // A generated number starts with the ManufacturerId from the settings, so a prefix the
    // generator refuses stops the command before any device or record is touched.
    if (parser.isSet(generate)) {
        if (const QString refusal =
                engine::SerialGenerator::refusalOfPrefix(request.settings.manufacturerId);
            !refusal.isEmpty())
            return error(BadUsage, refusal);
    }
    // Returns before programUnit, so a dry run never opens the record. Its settings already
    // include a --serial-number override.
    if (parser.isSet(dryRun))
        return showDryRun(*choice, request.settings, parser.isSet(json));
    return programUnit(request, input.recordChoice(), serials, parser.isSet(generate),
                       parser.isSet(json));
}

// Builds the request from the image options and programs it with a default SerialScheme and
// generated false. The number the image carries is used, and none is drawn.
int ProgramCommand::programImage(const QCommandLineParser &parser,
                                 const engine::DeviceChoice &choice) const
{
    QString problem;
    const std::optional<engine::ProgrammingRequest> request =
        images.request(parser, choice, problem);
    if (!request)
        return error(BadUsage, problem);
    // An image's number is written as it is: no scheme draws one.
    return programUnit(*request, images.recordChoice(parser), engine::SerialScheme(), false,
                       parser.isSet(json));
}

// Shared by both paths: it programs one unit with the record named by recordChoice, prints the
// outcome and maps it to an exit status.
int ProgramCommand::programUnit(const engine::ProgrammingRequest &request,
                                const engine::RecordChoice &recordChoice,
                                const engine::SerialScheme &serials, bool generated,
                                bool asJson) const
{
    // A record that cannot be used refuses the unit, with the reason.
    engine::RecordAccess record(recordChoice);
    record.open();

    // Lives until programUnit returns, covering the programming and all its output.
    const DeferredInterrupts interrupts;
    UnitLog log(asJson);
    const engine::JobOutcome outcome =
        record.program(request, serials, generated, log.printer());
    // In text mode, the serial line is printed only when the device was actually written.
    if (asJson)
        printJson(jsonOf(outcome));
    else if (outcome.device == engine::JobOutcome::Device::Written)
        printLine("Serial No. programmed: " + outcome.serialProgrammed);
    // A written unit whose outcome missed the record still fails, with the record's error. In this
    // case outcome.unrecorded holds that error.
    if (outcome.record == engine::JobOutcome::Record::Unrecorded)
        return error(OutcomeNotRecorded, engine::lines::recordTrouble(
                                             outcome.unrecorded->error,
                                             engine::lines::writtenButNotOnRecord));
    // unitEnded gives the status for how the unit ended. exitStatus turns a Done into
    // NotConfirmedOnBus when the bus check was not confirmed.
    return ResetOption::exitStatus(outcome, log.unitEnded(outcome.ending, outcome.outcome));
}

} // namespace kestrova::cli
