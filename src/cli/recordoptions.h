// --record LOCATION and --config FILE: the production record a command uses.
#pragma once

#include "command.h"
#include "engine/joboutcome.h"
#include "engine/programmingjob.h"
#include "engine/recordchoice.h"

#include <QJsonObject>

#include <functional>
#include <optional>

namespace kestrova::cli {

class RecordOptions
{
public:
    void addTo(QCommandLineParser &parser) const;
    // The record chosen, the user's default one without either option; none,
    // with the exit status and the line that say why, when both options are
    // given, FILE is not a configuration file, or the record named cannot be used.
    std::optional<engine::RecordChoice> choice(const QCommandLineParser &parser, int &status,
                                               QString &problem) const;

private:
    const QCommandLineOption record{
        "record",
        "The record: an SQLite file or a postgresql:// URI (default: the user's own). A "
        "password in the URI shows to other users in ps: leave it out and let libpq take it "
        "from ~/.pgpass (or PGPASSFILE), a service (PGSERVICE or ?service=NAME) or PGPASSWORD.",
        "LOCATION"};
    const QCommandLineOption config{"config", "The record the configuration file FILE names.",
                                    "FILE"};
};

// A job on one device that goes on the record (a restore, an erase), given
// the record in use and the unit's log.
using RecordedJob = std::function<engine::JobOutcome(
    const engine::RecordUse &record, const std::function<void(const QString &)> &log)>;

// Runs `job` with the record `records` chooses, opened first: the unit's lines
// on standard output, or its outcome as `jsonOf` gives it with `asJson`. The
// exit status of a record that cannot be used, else of how the unit ended.
int runRecordedJob(const RecordOptions &records, const QCommandLineParser &parser, bool asJson,
                   const RecordedJob &job,
                   const std::function<QJsonObject(const engine::JobOutcome &)> &jsonOf);

} // namespace kestrova::cli
