/*
 * Implements station, which watches the bus and programs devices as they are plugged in. After the
 * configuration and positions are checked, setUpStation builds the settings. A Station then sends
 * signals: unitDone adds to the Tally and prints the unit's line, logLine prints notes on standard
 * error, numbersLeft updates the tally, and finished quits the event loop. A timer polls
 * DeferredInterrupts and stops the station. Each print first clears the RunningCount line and
 * redraws it after. When exec returns, a summary is printed, and the exit status depends on
 * whether every written unit reached the record.
 */
#include "stationcommand.h"

#include "configinput.h"
#include "engine/operatorlines.h"
#include "engine/station.h"
#include "engine/stationsetup.h"
#include "interrupts.h"
#include "output.h"
#include "runningcount.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace kestrova::cli {

namespace {

using engine::StationPosition;
using engine::StationUnit;

// How often the station looks whether SIGINT, SIGTERM or SIGHUP came.
const int interruptCheckMs = 50;

// LeftAlone breaks out of the switch, so it, and any value not listed, is named "left alone".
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

// The eight fields in the order the command's description gives. A negative time or an empty
// position prints as "-".
QStringList fieldsOf(const StationUnit &unit)
{
    return {unit.port,
            unit.chipId,
            unit.serialBefore,
            unit.serialProgrammed,
            outcomeOf(unit),
            unit.milliseconds < 0 ? "-" : QString::number(unit.milliseconds),
            kindName(unit.kind),
            unit.position.isEmpty() ? "-" : unit.position};
}

// port is always a string, while position, chip_id and serial_programmed are null when empty.
// milliseconds is null when negative.
QJsonObject jsonOf(const StationUnit &unit)
{
    return {
        {"port", unit.port},
        {"position", textOrNull(unit.position)},
        {"chip_id", textOrNull(unit.chipId)},
        {"serial_before", unit.serialBefore},
        {"serial_programmed", textOrNull(unit.serialProgrammed)},
        {"outcome", unit.outcome},
        {"result", kindName(unit.kind)},
        {"programmed", unit.kind == StationUnit::Kind::Programmed},
        {"on_record", !unit.unrecorded},
        {"milliseconds", unit.milliseconds < 0 ? QJsonValue() : QJsonValue(unit.milliseconds)},
        {"bus_check", record::RecordEntry::busCheckName(unit.busCheck)},
    };
}

// The units of a run, counted by their kind, and the times of the programmed ones.
struct Tally {
    // The number of units seen for each kind; a kind not yet seen is absent rather than zero.
    std::map<StationUnit::Kind, int> units;
    std::vector<qint64> programmedMs;
    QElapsedTimer running; // since the station started
    std::optional<qint64> numbersLeft; // of a planned scheme, as the record last said

    // A programmed unit with a negative time is counted but adds no time to the median.
    void add(const StationUnit &unit)
    {
        ++units[unit.kind];
        if (unit.kind == StationUnit::Kind::Programmed && unit.milliseconds >= 0)
            programmedMs.push_back(unit.milliseconds);
    }
    // Sorts the times in place, which is why it is not const. For an even count it takes the upper
    // middle: [100,200,300,400] gives index 2, which is 300. It returns 0 with no times.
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
    // The units the station took on (those left alone aside), as many per
    // hour as so far.
    qint64 unitsPerHour() const
    {
        const int taken = count(StationUnit::Kind::Programmed) + count(StationUnit::Kind::Failed)
                          + count(StationUnit::Kind::Refused) + count(StationUnit::Kind::Suspect);
        // The divisor is at least 1000 ms, and the division is integer. For example, 12 units in
        // 600000 ms give 12*3600000/600000 = 72. One unit in the first half second gives 3600.
        return taken * 3600000LL / std::max<qint64>(1000, running.elapsed());
    }
    QString runningLine() const
    {
        return QString("programmed %1, failed %2, refused %3, suspect %4; %5 units per hour%6")
            .arg(count(StationUnit::Kind::Programmed))
            .arg(count(StationUnit::Kind::Failed))
            .arg(count(StationUnit::Kind::Refused))
            .arg(count(StationUnit::Kind::Suspect))
            .arg(unitsPerHour())
            .arg(numbersLeftText("; "));
    }
    // "<separator>N serial numbers left" for a planned scheme; empty otherwise.
    QString numbersLeftText(const QString &separator) const
    {
        // Empty until numbersLeft has been told at least once.
        return numbersLeft ? separator + engine::lines::numbersLeft(*numbersLeft) : QString();
    }
};

// Takes the tally by reference because medianMs sorts it. Units left alone are counted here,
// though not in the hourly rate.
void printSummary(Tally &tally, bool asJson)
{
    const int programmed = tally.count(StationUnit::Kind::Programmed);
    const int refused = tally.count(StationUnit::Kind::Refused);
    const int failed = tally.count(StationUnit::Kind::Failed);
    const int suspect = tally.count(StationUnit::Kind::Suspect);
    const int leftAlone = tally.count(StationUnit::Kind::LeftAlone);
    if (asJson) {
        printJson(QJsonObject{{"summary", QJsonObject{{"programmed", programmed},
                                                       {"refused", refused},
                                                       {"failed", failed},
                                                       {"suspect", suspect},
                                                       {"left_alone", leftAlone},
                                                       {"median_ms", tally.medianMs()}}}});
        return;
    }
    printLine(QString("station: %1 programmed, %2 refused, %3 failed, %4 suspect, %5 left alone; "
                      "%6 ms per programmed unit (median)")
                  .arg(programmed)
                  .arg(refused)
                  .arg(failed)
                  .arg(suspect)
                  .arg(leftAlone)
                  .arg(tally.medianMs()));
}

// The positions the station programs: --ports, else the file's [Station]
// Positions, else every port (none listed).
engine::PositionList positionsOf(const QCommandLineParser &parser,
                                 const QCommandLineOption &ports, const engine::OpenedConfig &file)
{
    // --ports replaces the file's positions entirely. Its comma-separated items are parsed under
    // the name "--ports".
    if (parser.isSet(ports))
        return engine::parsePositions(parser.value(ports).split(','), "--ports");
    // An empty list stands for every port.
    return file.positions.value_or(engine::PositionList());
}

QString watchedText(const QList<StationPosition> &positions)
{
    if (positions.isEmpty())
        return "every port";
    QStringList named;
    for (const StationPosition &position : positions)
        named << (position.name == position.port ? position.port
                                                 : position.name + ':' + position.port);
    return "positions " + named.join(',');
}

} // namespace

QString StationCommand::synopsis() const
{
    return "--config FILE [--ports P1,P2,...] [--generate] [--json]";
}

QString StationCommand::description() const
{
    return "Watches the bus and programs every device newly plugged in at one of the ports, "
           "several at once, as the window's bench does with FILE; the file's [Station] "
           "Positions=NAME:PORT,... names the positions and limits the station to them. One "
           "line per device: port, chip ID, serial number before, serial number programmed, "
           "outcome, milliseconds from plug to done, result (programmed, refused, failed, "
           "suspect, left alone), position. A record that cannot be used ends it with 4 before "
           "any unit. SIGINT, SIGTERM or SIGHUP lets the units under way finish, prints a "
           "summary and exits with 0.";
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
    const bool generated = parser.isSet(generate);
    // The number is judged as given when --generate supplies it.
    if (const QString problem = input.serialsProblem(generated); !problem.isEmpty())
        return error(BadUsage, problem);
    const engine::StationSetup setup =
        engine::setUpStation(input.opened(), input.path(), input.recordChoice(), generated,
                             positionsOf(parser, ports, input.opened()));
    // A bad --ports list or positions setting is BadUsage, and nothing has been started yet.
    if (!setup.problem.isEmpty())
        return error(BadUsage, setup.problem);
    const engine::StationSettings &settings = setup.settings;

    const bool asJson = parser.isSet(json);
    Tally tally;
    RunningCount counts;
    // Lives through exec, so signals during the run are only noted and picked up by the timer
    // below.
    const DeferredInterrupts interrupts;
    engine::Station station(settings);
    QObject::connect(&station, &engine::Station::unitDone,
                     [&tally, &counts, asJson](const StationUnit &unit) {
                         tally.add(unit);
                         // The count line is cleared so the unit's line starts at column 0; it is
                         // then redrawn with the updated tally.
                         counts.clear();
                         if (asJson)
                             printJson(jsonOf(unit));
                         else
                             printFields(fieldsOf(unit));
                         counts.show(tally.runningLine());
                     });
    // A unit's lines come from its own thread; they are printed on this one,
    // where the running count is kept, in the order they were told.
    QObject::connect(&station, &engine::Station::logLine, QCoreApplication::instance(),
                     [&tally, &counts](const QString &port, const QString &line) {
                         counts.clear();
                         // printNote escapes the line, so a device's strings cannot break the line
                         // or drive the terminal.
                         printNote(port + ": " + line);
                         counts.show(tally.runningLine());
                     });
    // Told when the station starts, and by each unit's thread after its unit.
    QObject::connect(&station, &engine::Station::numbersLeft, QCoreApplication::instance(),
                     [&tally](qint64 left) { tally.numbersLeft = left; });
    // quit ends the exec below once the station has finished, including after an interruption.
    QObject::connect(&station, &engine::Station::finished, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    QTimer interruptions;
    QObject::connect(&interruptions, &QTimer::timeout, [&station, &interruptions] {
        if (!DeferredInterrupts::interrupted())
            return;
        // The timer is stopped first, so station.stop is called once however long the stop takes.
        interruptions.stop();
        station.stop();
    });
    // The timer only fires once exec runs the event loop.
    interruptions.start(interruptCheckMs);
    // A failure to start returns before any unit and before the event loop. A record failure gives
    // RefusedByRecord, and anything else gives DeviceFailed.
    if (!station.start())
        return error(station.startFailure() == engine::Station::StartFailure::Record
                         ? RefusedByRecord
                         : DeviceFailed,
                     station.error());
    // The numbers left appear only if numbersLeft was already told by this point.
    printNote(QString("kestrova-cli: station watching %1, record %2%3")
                  .arg(watchedText(settings.positions), settings.record.display(),
                       tally.numbersLeftText(", ")));
    // The rate's clock starts only after a successful start.
    tally.running.start();
    counts.show(tally.runningLine());
    QCoreApplication::exec();
    // The count line is taken off so the summary is not mixed into it.
    counts.clear();
    printSummary(tally, asJson);
    // Written units missing from the record make the exit OutcomeNotRecorded after the summary.
    // Otherwise the exit is Done, even after an interruption.
    if (station.unrecordedCount() > 0)
        return error(OutcomeNotRecorded, QString("%1 outcomes of written units are not on record")
                                             .arg(station.unrecordedCount()));
    return Done;
}

} // namespace kestrova::cli
