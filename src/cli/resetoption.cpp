/*
 * Adds the --reset option and reports its bus check, in the JSON fields and as a special exit
 * status.
 */
#include "resetoption.h"

namespace kestrova::cli {

using record::RecordEntry;

void ResetOption::addTo(QCommandLineParser &parser) const
{
    parser.addOption(reset);
}

void ResetOption::addTo(QJsonObject &json, const engine::JobOutcome &outcome)
{
    json.insert("bus_check", RecordEntry::busCheckName(outcome.busCheck));
    json.insert("bus_check_reason", outcome.busCheckReason);
}

int ResetOption::exitStatus(const engine::JobOutcome &outcome, int status)
{
    const bool unconfirmed = outcome.busCheck == RecordEntry::BusCheck::NotConfirmed;
    // Only a Done status is replaced. For example, Done with NotConfirmed becomes
    // NotConfirmedOnBus, while a failure status stays as it is.
    return status == Done && unconfirmed ? NotConfirmedOnBus : status;
}

} // namespace kestrova::cli
