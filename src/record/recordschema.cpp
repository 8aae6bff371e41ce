#include "recordschema.h"
#include "recordentry.h"

#include "sqlsupport.h"
#include "writetransaction.h"

#include <QSqlQuery>
#include <QStringList>

#include <optional>

namespace kestrova::record::schema {

namespace {

using Backend = RecordLocation::Backend;

// The PostgreSQL advisory lock that upgrades take (any number of our own).
const qint64 schemaLockKey = 0x4b455354;

// The column types that differ: the entries' key (SQLite's rowid alias, a
// PostgreSQL identity) and binary data.
QString dialect(QString statement, Backend backend)
{
    const bool sqlite = backend == Backend::Sqlite;
    return statement
        .replace("%ID%",
                 sqlite ? "INTEGER PRIMARY KEY" : "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY")
        .replace("%BLOB%", sqlite ? "BLOB" : "BYTEA");
}

// A statement that only one backend runs starts with its name: "sqlite:" or
// "postgres:". The statement for `backend`, or none.
std::optional<QString> statementFor(const QString &statement, Backend backend)
{
    const QString sqlite = "sqlite:", postgres = "postgres:";
    if (statement.startsWith(sqlite))
        return backend == Backend::Sqlite ? std::optional(statement.mid(sqlite.size()))
                                          : std::nullopt;
    if (statement.startsWith(postgres))
        return backend == Backend::Postgres ? std::optional(statement.mid(postgres.size()))
                                            : std::nullopt;
    return statement;
}


// Step N of the schema is steps()[N - 1].
const QList<QStringList> &steps()
{
    static const QList<QStringList> all = {
        {
            "CREATE TABLE record_schema (version INTEGER NOT NULL)",
            "CREATE TABLE record_entries ("
            " id %ID%,"
            " time_ms BIGINT NOT NULL,"
            " station TEXT NOT NULL,"
            " user_name TEXT NOT NULL,"
            " config_path TEXT NOT NULL,"
            " config_sha256 TEXT NOT NULL,"
            " chip_id TEXT NOT NULL,"
            " kind TEXT NOT NULL CHECK (kind IN ('programming', 'prompt')),"
            " serial_before TEXT NOT NULL,"
            " serial_programmed TEXT NOT NULL,"
            " outcome TEXT NOT NULL,"
            " programmed INTEGER NOT NULL CHECK (programmed IN (0, 1)),"
            " note TEXT NOT NULL,"
            " image_before %BLOB% NOT NULL,"
            " image_after %BLOB% NOT NULL)",
            "CREATE INDEX record_entries_serial ON record_entries (serial_programmed)",
        },
        {
            "CREATE TABLE record_claims ("
            " serial TEXT PRIMARY KEY,"
            " chip_id TEXT NOT NULL,"
            " time_ms BIGINT NOT NULL,"
            " station TEXT NOT NULL,"
            " programmed INTEGER NOT NULL CHECK (programmed IN (0, 1)))",
            "INSERT INTO record_claims (serial, chip_id, time_ms, station, programmed)"
            " SELECT e.serial_programmed, e.chip_id, e.time_ms, e.station, 1"
            " FROM record_entries e"
            " WHERE e.serial_programmed <> '' AND e.id = (SELECT MIN(f.id) FROM record_entries f"
            "  WHERE f.programmed = 1 AND f.serial_programmed = e.serial_programmed)",
        },
        {
            "CREATE INDEX record_claims_chip ON record_claims (chip_id)",
        },
        {
            "ALTER TABLE record_entries ADD COLUMN port TEXT NOT NULL DEFAULT ''",
        },
        {
            // A third kind of entry; SQLite changes a CHECK only by building
            // the table anew, keeping every row and its id.
            "postgres:ALTER TABLE record_entries DROP CONSTRAINT record_entries_kind_check",
            "postgres:ALTER TABLE record_entries ADD CONSTRAINT record_entries_kind_check"
            " CHECK (kind IN ('programming', 'prompt', 'restore'))",
            "sqlite:CREATE TABLE record_entries_5 ("
            " id INTEGER PRIMARY KEY,"
            " time_ms BIGINT NOT NULL,"
            " station TEXT NOT NULL,"
            " user_name TEXT NOT NULL,"
            " config_path TEXT NOT NULL,"
            " config_sha256 TEXT NOT NULL,"
            " chip_id TEXT NOT NULL,"
            " kind TEXT NOT NULL CHECK (kind IN ('programming', 'prompt', 'restore')),"
            " serial_before TEXT NOT NULL,"
            " serial_programmed TEXT NOT NULL,"
            " outcome TEXT NOT NULL,"
            " programmed INTEGER NOT NULL CHECK (programmed IN (0, 1)),"
            " note TEXT NOT NULL,"
            " image_before BLOB NOT NULL,"
            " image_after BLOB NOT NULL,"
            " port TEXT NOT NULL DEFAULT '')",
            "sqlite:INSERT INTO record_entries_5 SELECT id, time_ms, station, user_name,"
            " config_path, config_sha256, chip_id, kind, serial_before, serial_programmed,"
            " outcome, programmed, note, image_before, image_after, port FROM record_entries",
            "sqlite:DROP TABLE record_entries",
            "sqlite:ALTER TABLE record_entries_5 RENAME TO record_entries",
            "sqlite:CREATE INDEX record_entries_serial ON record_entries (serial_programmed)",
            // A chip's entries are found at once (its first programming, say),
            // and so are a unit's by the number it listed before.
            "CREATE INDEX record_entries_chip ON record_entries (chip_id)",
            "CREATE INDEX record_entries_serial_before ON record_entries (serial_before)",
        },
        {
            // Entries are found by their time: benches' clocks differ, so the
            // entries' numbers need not run in time order.
            QString("CREATE INDEX %1 ON record_entries (time_ms)").arg(timeIndex),
        },
        {
            // Which settings a unit was programmed with, its serial number
            // aside, and whether they were its configuration file's: a unit
            // programmed from an edited form is found by its configuration.
            "ALTER TABLE record_entries ADD COLUMN settings_sha256 TEXT",
            "ALTER TABLE record_entries ADD COLUMN settings_differ INTEGER"
            " CHECK (settings_differ IN (0, 1))",
        },
        {
            // Counts and filters read the class, never the outcome's words,
            // which the programs may reword.
            "ALTER TABLE record_entries ADD COLUMN outcome_class TEXT NOT NULL DEFAULT ''"
            " CHECK (outcome_class IN ('', 'programmed', 'refused', 'failed', 'suspect'))",
            // Prompts and restores keep the default, none.
            "UPDATE record_entries SET outcome_class = " + classOfOlderEntries()
                + " WHERE kind = 'programming'",
            "ALTER TABLE record_entries ADD COLUMN position TEXT NOT NULL DEFAULT ''",
            // A shift's start outlives the program that began it: each
            // station's latest is found at once.
            "CREATE TABLE shifts ("
            " start_ms BIGINT NOT NULL,"
            " station TEXT NOT NULL,"
            " user_name TEXT NOT NULL)",
            "CREATE INDEX shifts_station ON shifts (station, start_ms)",
        },
        {
            // Serial numbers a line plans (see SerialPlans): each plan once,
            // with the counter drawn next, and its numbers as they are drawn
            // (a list's all at once), each with its state and chip.
            "CREATE TABLE serial_plans ("
            " plan_key TEXT PRIMARY KEY,"
            " kind TEXT NOT NULL CHECK (kind IN ('sequence', 'list')),"
            " description TEXT NOT NULL,"
            " first_counter BIGINT NOT NULL,"
            " last_counter BIGINT NOT NULL,"
            " next_counter BIGINT NOT NULL,"
            " created_ms BIGINT NOT NULL)",
            "CREATE TABLE serial_plan_numbers ("
            " plan_key TEXT NOT NULL REFERENCES serial_plans (plan_key),"
            " counter BIGINT NOT NULL,"
            " serial TEXT NOT NULL,"
            " state TEXT NOT NULL CHECK (state IN ('listed', 'drawn', 'released', 'used')),"
            " chip_id TEXT NOT NULL,"
            " station TEXT NOT NULL,"
            " time_ms BIGINT NOT NULL,"
            " PRIMARY KEY (plan_key, counter))",
            // A claim finds its number at once; a draw, the lowest open one.
            "CREATE INDEX serial_plan_numbers_serial ON serial_plan_numbers (serial)",
            "CREATE INDEX serial_plan_numbers_open ON serial_plan_numbers (plan_key, counter)"
            " WHERE state <> 'used'",
        },
        {
            // Each programmed unit's label: made, or why not. Written after
            // the programming is on record, so that no label holds it up.
            "ALTER TABLE record_entries ADD COLUMN label_state TEXT NOT NULL DEFAULT ''"
            " CHECK (label_state IN ('', 'printed', 'failed'))",
            "ALTER TABLE record_entries ADD COLUMN label_failure TEXT NOT NULL DEFAULT ''",
        },
        {
            // Whether a unit reset on the bus after programming showed its
            // new identity there, and why not.
            "ALTER TABLE record_entries ADD COLUMN bus_check TEXT NOT NULL DEFAULT ''"
            " CHECK (bus_check IN ('', 'confirmed', 'not confirmed'))",
            "ALTER TABLE record_entries ADD COLUMN bus_check_reason TEXT NOT NULL DEFAULT ''",
        },
    };
    return all;
}

bool exec(QSqlQuery &query, const QString &statement, QSqlError &error)
{
    if (sql::run(query, statement))
        return true;
    error = query.lastError();
    return false;
}

// The first integer of the statement's first row; 0 when that is NULL.
bool queryNumber(const QSqlDatabase &db, const QString &statement, int &number, QSqlError &error)
{
    QSqlQuery query(db);
    if (!exec(query, statement, error))
        return false;
    number = query.next() ? query.value(0).toInt() : 0;
    return true;
}

// Applies `step` unless another program already has; in the caller's
// transaction, which holds the write lock.
bool applyStep(const QSqlDatabase &db, Backend backend, int step, QSqlError &error)
{
    int version = 0;
    if (!readVersion(db, backend, version, error))
        return false;
    if (version >= step)
        return true;
    QSqlQuery query(db);
    for (const QString &statement : steps()[step - 1]) {
        const std::optional<QString> ours = statementFor(statement, backend);
        if (ours && !exec(query, dialect(*ours, backend), error))
            return false;
    }
    return exec(query, "DELETE FROM record_schema", error)
           && exec(query, QString("INSERT INTO record_schema (version) VALUES (%1)").arg(step),
                   error);
}

// Applies `step` in a transaction of its own. Programs creating the first
// tables at once wait for each other here (an SQLite writer holds the lock
// from the transaction's start).
bool upgradeStep(const QSqlDatabase &db, Backend backend, int step, QSqlError &error)
{
    WriteTransaction transaction(db, backend);
    if (!transaction.begun()) {
        error = transaction.error();
        return false;
    }
    QSqlQuery lock(db);
    if (backend == Backend::Postgres
        && !exec(lock, QString("SELECT pg_advisory_xact_lock(%1)").arg(schemaLockKey), error))
        return false;
    if (!applyStep(db, backend, step, error))
        return false;
    if (!transaction.commit()) {
        error = transaction.error();
        return false;
    }
    return true;
}

} // namespace

QString classOfOlderEntries()
{
    return QString("CASE WHEN kind <> 'programming' THEN ''"
                   " WHEN programmed = 1 THEN 'programmed'"
                   " WHEN length(image_after) = 0 AND outcome LIKE '%%1' THEN 'refused'"
                   " ELSE 'failed' END")
        .arg(refusalEnding);
}

int latestVersion()
{
    return int(steps().size());
}

bool readVersion(const QSqlDatabase &db, Backend backend, int &version, QSqlError &error)
{
    const QString hasTable =
        backend == Backend::Sqlite
            ? "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'record_schema'"
            : "SELECT COUNT(*) FROM pg_tables"
              " WHERE tablename = 'record_schema' AND schemaname = current_schema()";
    int tables = 0;
    if (!queryNumber(db, hasTable, tables, error))
        return false;
    version = 0;
    return tables == 0 || queryNumber(db, "SELECT MAX(version) FROM record_schema", version, error);
}

bool countTables(const QSqlDatabase &db, Backend backend, int &tables, QSqlError &error)
{
    return queryNumber(db,
                       backend == Backend::Sqlite
                           ? "SELECT COUNT(*) FROM sqlite_master WHERE type IN ('table', 'view')"
                             " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
                           : "SELECT COUNT(*) FROM pg_tables WHERE schemaname = current_schema()",
                       tables, error);
}

bool upgrade(const QSqlDatabase &db, Backend backend, int target, QSqlError &error)
{
    for (int step = 1; step <= target; ++step) {
        if (!upgradeStep(db, backend, step, error))
            return false;
    }
    return true;
}

} // namespace kestrova::record::schema
