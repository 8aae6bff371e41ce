/*
 * Implements serials, which reports where a configuration's serial numbers come from. For a
 * planned scheme, it also reads the plan's counts and the next number from the production record.
 * Unplanned schemes never open the record. PlanState carries the counts and the next number to
 * either printReport or jsonOf. In both, the counts are absent when there is no plan.
 */
#include "serialscommand.h"

#include "configinput.h"
#include "engine/recordaccess.h"
#include "output.h"

#include <QJsonObject>

namespace kestrova::cli {

namespace {

// What the plan tells, none for a scheme without one.
struct PlanState {
    // Empty when there is no plan or the plan is used up.
    QString next;
    // Set only for a planned scheme whose record gave its counts.
    std::optional<record::PlanCounts> counts;
};

// The pointer to member picks which count to report. A missing plan gives JSON null, and a count
// becomes a double because that is how QJsonValue holds numbers.
QJsonValue countOrNull(const std::optional<record::PlanCounts> &counts,
                       qint64 record::PlanCounts::*count)
{
    return counts ? QJsonValue(double((*counts).*count)) : QJsonValue();
}

QJsonObject jsonOf(const engine::SerialScheme &scheme, const PlanState &state)
{
    // plan is null for an unplanned scheme, and next is null whenever it is empty.
    return {
        {"scheme", scheme.name()},
        {"plan", scheme.isPlanned() ? QJsonValue(scheme.description()) : QJsonValue()},
        {"next", textOrNull(state.next)},
        {"used", countOrNull(state.counts, &record::PlanCounts::used)},
        {"drawn_not_written", countOrNull(state.counts, &record::PlanCounts::drawn)},
        {"given_back", countOrNull(state.counts, &record::PlanCounts::released)},
        {"left", countOrNull(state.counts, &record::PlanCounts::left)},
    };
}

void printReport(const engine::SerialScheme &scheme, const PlanState &state)
{
    printLine("Serials: " + scheme.description());
    // An unplanned scheme prints only its description line.
    if (!state.counts)
        return;
    const record::PlanCounts &counts = *state.counts;
    printLine("Next: "
              + (state.next.isEmpty() ? QString("none, the plan is used up") : state.next));
    printLine(QString("Used: %1").arg(counts.used));
    printLine(QString("Drawn, not written: %1").arg(counts.drawn));
    printLine(QString("Given back: %1").arg(counts.released));
    printLine(QString("Left: %1").arg(counts.left));
}

} // namespace

QString SerialsCommand::synopsis() const
{
    return "--config FILE [--json]";
}

QString SerialsCommand::description() const
{
    return "Prints where FILE's serial numbers come from ([Production] Serials) and, for a "
           "sequence or a list, what its production record holds of it: the number drawn next, "
           "the numbers used (claimed by a chip, which may carry them), drawn and not written "
           "(yet), given back, and left.";
}

void SerialsCommand::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({config, json});
}

int SerialsCommand::run(const QCommandLineParser &parser)
{
    if (!parser.isSet(config))
        return error(BadUsage, "serials needs --config FILE");
    const ConfigInput input(parser.value(config));
    if (!input.opened().file)
        return error(BadUsage, input.opened().failure);
    // Passes false because serials takes no number from the command line.
    if (const QString problem = input.serialsProblem(false); !problem.isEmpty())
        return error(BadUsage, problem);
    const engine::SerialScheme &scheme = input.opened().serials;
    PlanState state;
    if (scheme.isPlanned()) {
        engine::RecordAccess record(input.recordChoice());
        if (!record.open())
            return error(RefusedByRecord, record.error());
        // A nullopt from planCounts means the record could not say, so the command fails with the
        // record's error.
        state.counts = record.planCounts(scheme);
        if (!state.counts)
            return error(RefusedByRecord, record.error());
        // An empty result is reported as a used-up plan.
        state.next = scheme.nextNumber(*state.counts);
    }
    if (parser.isSet(json))
        printJson(jsonOf(scheme, state));
    else
        printReport(scheme, state);
    return Done;
}

} // namespace kestrova::cli
