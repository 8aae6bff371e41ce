#include "stationcommand.h"

#include "configinput.h"
#include "interrupts.h"
#include "output.h"
#include "engine/serialgenerator.h"
#include "engine/station.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <map>
#include <vector>

namespace kestrova::cli {

namespace {

using engine::StationUnit;

// How often the station looks whether SIGINT, SIGTERM or SIGHUP came.
const int interruptCheckMs = 50;

QString kindName(StationUnit::Kind kind)
{
    switch (kind) {
    case StationUnit::Kind::Programmed:
        return "programmed";
    case StationUnit::Kind::Refused:
        return "refused";
    case StationUnit::Kind::Failed:
        return "failed";
    case StationUnit::Kind::Suspect:
        return "suspect";
    case StationUnit::Kind::LeftAlone:
        break;
    }
    return "left alone";
}

// The outcome as a line tells it: one not on record says so.
QString outcomeOf(const StationUnit &unit)
{
    return unit.unrecorded ? unit.outcome + " (not on record)" : unit.outcome;
}

QStringList fieldsOf(const StationUnit &unit)
{
    return {unit.port,        unit.chipId, unit.serialBefore, unit.serialProgrammed,
            outcomeOf(unit), unit.milliseconds < 0 ? "-" : QString::number(unit.milliseconds)};
}

QJsonObject jsonOf(const StationUnit &unit)
{
    return {
        {"port", unit.port},
        {"chip_id", textOrNull(unit.chipId)},
        {"serial_before", unit.serialBefore},
        {"serial_programmed", textOrNull(unit.serialProgrammed)},
        {"outcome", unit.outcome},
        {"result", kindName(unit.kind)},
        {"programmed", unit.kind == StationUnit::Kind::Programmed},
        {"on_record", !unit.unrecorded},
        {"milliseconds", unit.milliseconds < 0 ? QJsonValue() : QJsonValue(unit.milliseconds)},
    };
}

// The units of a run, counted by their kind, and the times of the programmed ones.
struct Tally {
    std::map<StationUnit::Kind, int> units;
    std::vector<qint64> programmedMs;

    void add(const StationUnit &unit)
    {
        ++units[unit.kind];
        if (unit.kind == StationUnit::Kind::Programmed && unit.milliseconds >= 0)
            programmedMs.push_back(unit.milliseconds);
    }
    qint64 medianMs()
    {
        if (programmedMs.empty())
            return 0;
        std::sort(programmedMs.begin(), programmedMs.end());
        return programmedMs[programmedMs.size() / 2];
    }
    int count(StationUnit::Kind kind) const
    {
        const auto found = units.find(kind);
        return found == units.end() ? 0 : found->second;
    }
};

void printSummary(Tally &tally, bool asJson)
{
    const int programmed = tally.count(StationUnit::Kind::Programmed);
    const int refused = tally.count(StationUnit::Kind::Refused);
    const int failed = tally.count(StationUnit::Kind::Failed);
    const int leftAlone = tally.count(StationUnit::Kind::LeftAlone);
    if (asJson) {
        printJson(QJsonObject{{"summary", QJsonObject{{"programmed", programmed},
                                                       {"refused", refused},
                                                       {"failed", failed},
                                                       {"left_alone", leftAlone},
                                                       {"median_ms", tally.medianMs()}}}});
        return;
    }
    printLine(QString("station: %1 programmed, %2 refused, %3 failed, %4 left alone; "
                      "%5 ms per programmed unit (median)")
                  .arg(programmed)
                  .arg(refused)
                  .arg(failed)
                  .arg(leftAlone)
                  .arg(tally.medianMs()));
}

} // namespace

QString StationCommand::synopsis() const
{
    return "--config FILE [--ports P1,P2,...] [--generate] [--json]";
}

QString StationCommand::description() const
{
    return "Watches the bus and programs every device newly plugged in at one of the ports, "
           "several at once, as the window's bench does with FILE. One line per device: "
           "port, chip ID, serial number before, serial number programmed, outcome, "
           "milliseconds from plug to done. SIGINT, SIGTERM or SIGHUP lets the units under way "
           "finish, prints a summary and exits with 0.";
}

void StationCommand::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({config, ports, generate, json});
}

int StationCommand::run(const QCommandLineParser &parser)
{
    if (!parser.isSet(config))
        return error(BadUsage, "station needs --config FILE");
    const ConfigInput input(parser.value(config));
    if (!input.opened().file)
        return error(BadUsage, input.opened().failure);
    input.printSettingsNote();
    engine::StationSettings settings;
    settings.settings = input.opened().settings;
    settings.configPath = input.path();
    settings.record = input.recordChoice();
    settings.generate = parser.isSet(generate);
    for (const QString &port : parser.value(ports).split(',', Qt::SkipEmptyParts))
        settings.ports << port.trimmed();
    if (settings.generate) {
        const QString refusal =
            engine::SerialGenerator::refusalOfPrefix(settings.settings.manufacturerId);
        if (!refusal.isEmpty())
            return error(BadUsage, refusal);
    }

    const bool asJson = parser.isSet(json);
    Tally tally;
    const DeferredInterrupts interrupts;
    engine::Station station(settings);
    QObject::connect(&station, &engine::Station::unitDone,
                     [&tally, asJson](const StationUnit &unit) {
                         tally.add(unit);
                         if (asJson)
                             printJson(jsonOf(unit));
                         else
                             printFields(fieldsOf(unit));
                     });
    QObject::connect(&station, &engine::Station::logLine,
                     [](const QString &port, const QString &line) {
                         printNote(port + ": " + line);
                     });
    QObject::connect(&station, &engine::Station::finished, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    QTimer interruptions;
    QObject::connect(&interruptions, &QTimer::timeout, [&station, &interruptions] {
        if (!DeferredInterrupts::interrupted())
            return;
        interruptions.stop();
        station.stop();
    });
    interruptions.start(interruptCheckMs);
    if (!station.start())
        return error(DeviceFailed, station.error());
    const QString watched =
        settings.ports.isEmpty() ? "every port" : "ports " + settings.ports.join(',');
    printNote(QString("kestrova-cli: station watching %1, record %2")
                  .arg(watched, settings.record.display()));
    QCoreApplication::exec();
    printSummary(tally, asJson);
    if (station.unrecordedCount() > 0)
        return error(OutcomeNotRecorded, QString("%1 outcomes of written units are not on record")
                                             .arg(station.unrecordedCount()));
    return Done;
}

} // namespace kestrova::cli
