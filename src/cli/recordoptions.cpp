/*
 * Chooses the production record from --record or --config, and runs a recorded job against it.
 * choice returns the status along with the problem line. BadUsage covers clashing options, an
 * unreadable file or a malformed location. RefusedByRecord covers a record whose choice reports a
 * problem. runRecordedJob opens that record, runs the job with the unit's log, and turns the
 * outcome into an exit status.
 */
#include "recordoptions.h"

#include "configinput.h"
#include "deviceoptions.h"
#include "engine/recordaccess.h"
#include "interrupts.h"
#include "output.h"

namespace kestrova::cli {

void RecordOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions({record, config});
}

std::optional<engine::RecordChoice> RecordOptions::choice(const QCommandLineParser &parser,
                                                          int &status, QString &problem) const
{
    // Set first, so every early return below carries BadUsage unless it is changed.
    status = BadUsage;
    if (parser.isSet(record) && parser.isSet(config)) {
        problem = "--record and --config each name a record; give one";
        return std::nullopt;
    }
    // The user's own record is used when neither option is given.
    engine::RecordChoice chosen = engine::RecordChoice::forDesk();
    if (parser.isSet(config)) {
        const ConfigInput input(parser.value(config));
        if (!input.opened().file) {
            problem = input.opened().failure;
            return std::nullopt;
        }
        chosen = input.recordChoice();
    } else if (parser.isSet(record)) {
        chosen = engine::RecordChoice::forLocation(parser.value(record));
        problem = chosen.problem(); // not a location at all
        if (!problem.isEmpty())
            return std::nullopt;
    }
    // A --record location with a problem has already returned above with BadUsage. Here, the
    // default record or the one a file names is refused with RefusedByRecord.
    problem = chosen.problem();
    if (!problem.isEmpty()) {
        status = RefusedByRecord;
        return std::nullopt;
    }
    return chosen;
}

int runRecordedJob(const RecordOptions &records, const QCommandLineParser &parser, bool asJson,
                   const RecordedJob &job,
                   const std::function<QJsonObject(const engine::JobOutcome &)> &jsonOf)
{
    int status = Done;
    QString problem;
    const std::optional<engine::RecordChoice> recordChoice =
        records.choice(parser, status, problem);
    if (!recordChoice)
        return error(status, problem);
    engine::RecordAccess record(*recordChoice);
    // A record that will not open ends the job before the device is touched.
    if (!record.open())
        return error(RefusedByRecord, record.error());

    const DeferredInterrupts interrupts;
    UnitLog log(asJson);
    // The job works through record.use() and logs through the unit log's printer.
    const engine::JobOutcome outcome = job(record.use(), log.printer());
    if (asJson)
        printJson(jsonOf(outcome));
    // JSON is printed before the status is taken, so a failed unit still writes its object.
    return log.unitEnded(outcome.ending, outcome.outcome);
}

} // namespace kestrova::cli
