#include "productionrecord.h"

#include "callwatchdog.h"
#include "groupsharing.h"
#include "integritycheck.h"
#include "recordfile.h"
#include "recordschema.h"
#include "sqlsupport.h"
#include "writetransaction.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlQuery>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <atomic>

#include <libpq-fe.h>

// The type of the QPSQL driver's handle: a pointer to libpq's connection.
Q_DECLARE_OPAQUE_POINTER(PGconn *)

namespace kestrova::record {

namespace {

using Backend = RecordLocation::Backend;

// How long a call waits for another program that holds an SQLite record: short,
// because the window waits with it; long enough for another bench's
// programming to be recorded. SQLite's own busy handler sleeps ever longer
// between its tries, up to 100 ms, and a bench recording back to back wins
// nearly every try; so SQLite waits only briefly each time (which lets a
// commit wait for a reader to finish), and the record tries again every
// millisecond until busyWaitMs have passed.
const int busyWaitMs = 1000;
const int sqliteBusyTimeoutMs = 5;
// SQLite's result code for a database another connection holds.
const char *const sqliteBusy = "5";
// SQLite's primary result code for a write to a database opened for reading
// only, and its extended codes; a reader meets it when a transaction that
// was cut off (a hot journal, an unrecovered log) must be undone first.
const int sqliteReadOnly = 8;
// Entries read at a time by forEachEntry.
const int entryPageSize = 500;
// How long a call waits for a PostgreSQL server's answer; a schema upgrade,
// which may build an index over every claim, once per record, longer.
const std::chrono::milliseconds callDeadline(3000);
const std::chrono::milliseconds upgradeDeadline(60000);
// The cursor of forEachEntry on PostgreSQL.
const char *const exportCursor = "record_export";

QString newConnectionName()
{
    static std::atomic<int> connections{0};
    return QString("kestrova-record-%1").arg(++connections);
}

// The entries' class: the column, or for a record older than the class's
// step (read, never upgraded, by an export or the window) the class its
// entries were counted in then.
QString classColumn(int schemaVersion)
{
    return schemaVersion >= schema::classVersion ? "outcome_class"
                                                 : '(' + schema::classOfOlderEntries() + ')';
}

// The entries' columns as read; a record older than the port's step (read,
// never upgraded, by an export) gives every entry an empty port, one older
// than the settings' step unknown settings, one older than the class's step
// no position.
QString entryColumns(int schemaVersion)
{
    const bool classed = schemaVersion >= schema::classVersion;
    return QString("id, time_ms, station, user_name, config_path, config_sha256, chip_id, kind,"
                   " serial_before, serial_programmed, outcome, programmed, note, image_before,"
                   " image_after, %1, %2, %3, %4")
        .arg(schemaVersion >= schema::portVersion ? "port" : "'' AS port",
             schemaVersion >= schema::settingsVersion
                 ? "settings_sha256, settings_differ"
                 : "NULL AS settings_sha256, NULL AS settings_differ",
             classed ? "outcome_class" : classColumn(schemaVersion) + " AS outcome_class",
             classed ? "position" : "'' AS position");
}

RecordEntry entryOf(const QSqlQuery &row)
{
    RecordEntry entry;
    entry.id = row.value(0).toLongLong();
    entry.time = QDateTime::fromMSecsSinceEpoch(row.value(1).toLongLong(), Qt::UTC);
    entry.station = row.value(2).toString();
    entry.user = row.value(3).toString();
    entry.configPath = row.value(4).toString();
    entry.configSha256 = row.value(5).toString();
    entry.chipId = row.value(6).toString();
    entry.kind = RecordEntry::kindNamed(row.value(7).toString());
    entry.serialBefore = row.value(8).toString();
    entry.serialProgrammed = row.value(9).toString();
    entry.outcome = row.value(10).toString();
    entry.programmed = row.value(11).toInt() != 0;
    entry.note = row.value(12).toString();
    entry.imageBefore = row.value(13).toByteArray();
    entry.imageAfter = row.value(14).toByteArray();
    entry.port = row.value(15).toString();
    entry.settingsSha256 = row.value(16).toString();
    if (!row.isNull(17))
        entry.settingsDiffer = row.value(17).toInt() != 0;
    entry.result = RecordEntry::resultNamed(row.value(18).toString());
    entry.position = row.value(19).toString();
    return entry;
}

qint64 millisecondsOf(const QDateTime &time)
{
    return (time.isValid() ? time : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch();
}

// NULL for an unknown setting's fingerprint or difference.
QVariant orNull(const QString &text)
{
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

QVariant orNull(std::optional<bool> flag)
{
    return flag ? QVariant(int(*flag)) : QVariant(QMetaType::fromType<int>());
}

QSqlError failureOf(const QString &reason)
{
    return QSqlError(reason, QString(), QSqlError::StatementError);
}

// `text` as the record keeps it: whole up to `maxLength` characters, else cut
// to that length with cutMark at its end (never between the halves of a
// surrogate pair).
QString bounded(const QString &text, qsizetype maxLength)
{
    if (text.size() <= maxLength)
        return text;
    const QLatin1String mark(cutMark);
    qsizetype kept = maxLength - mark.size();
    if (text.at(kept - 1).isHighSurrogate())
        --kept;
    return text.left(kept) + mark;
}

} // namespace

ProductionRecord::ProductionRecord(const RecordLocation &location)
    : location_(location),
      connectionName_(newConnectionName()),
      schemaTarget_(schema::latestVersion()),
      watchdog_(std::make_unique<CallWatchdog>())
{
}

ProductionRecord::~ProductionRecord()
{
    close();
    db_ = QSqlDatabase(); // no handle may be left when the connection is removed
    if (QSqlDatabase::contains(connectionName_))
        QSqlDatabase::removeDatabase(connectionName_);
}

bool ProductionRecord::open(Access access)
{
    access_ = access;
    if (!location_.isValid()) {
        error_ = location_.problem();
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    do {
        close();
        busy_ = false;
        open_ = connect() && prepareSchema();
    } while (!open_ && mayRetryBusy(waited));
    return open_ && intact();
}

void ProductionRecord::close()
{
    if (db_.isValid())
        db_.close();
    open_ = false;
    checksIntegrity_ = false;
}

bool ProductionRecord::connect()
{
    const QString driver = location_.driverName();
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        error_ = QString("Production record %1 cannot be opened: Qt's %2 database driver is not "
                         "installed.")
                     .arg(location(), driver);
        return false;
    }
    if (!db_.isValid()) {
        db_ = QSqlDatabase::addDatabase(driver, connectionName_);
        location_.applyTo(db_);
    }
    if (location_.backend() == Backend::Sqlite) {
        if (!prepareSqliteFile())
            return false;
        const bool readOnly = access_ == Access::ReadOnly;
        db_.setConnectOptions(QString("QSQLITE_BUSY_TIMEOUT=%1%2")
                                  .arg(sqliteBusyTimeoutMs)
                                  .arg(readOnly ? ";QSQLITE_OPEN_READONLY" : ""));
    }
    if (!db_.open())
        return fail("cannot be opened", db_.lastError());
    if (location_.backend() == Backend::Postgres)
        return true;
    // Every commit is on the disk before it returns.
    QSqlQuery query(db_);
    return sql::run(query, "PRAGMA synchronous = FULL")
           || fail("cannot be opened", query.lastError());
}

// Refuses, before SQLite opens it, a file that cannot be the record (see
// recordFileProblem): one that cannot be written is told when the record is
// opened, not at the first unit. For writing, creates it with modes fit for
// a record (see createRecordFiles).
bool ProductionRecord::prepareSqliteFile()
{
    const QString path = location_.sqlitePath();
    const bool forWriting = access_ == Access::ReadWrite;
    if (!forWriting && !QFileInfo::exists(path)) {
        error_ = QString("Production record %1 does not exist.").arg(location());
        return false;
    }
    if (location_.isDefault())
        QDir().mkpath(QFileInfo(path).absolutePath());
    const QString problem = recordFileProblem(path, forWriting);
    if (!problem.isEmpty()) {
        error_ = QString("Production record %1 cannot be opened: %2.").arg(location(), problem);
        return false;
    }
    writeAheadLog_ = !onNetworkFileSystem(path);
    if (forWriting)
        createRecordFiles(path, writeAheadLog_);
    return true;
}

// Readers and the writer do not wait for each other with a write-ahead log
// (WAL): nobody reading the record (an export, a backup, sqlite3) holds a
// bench up. WAL shares memory between the programs through a file beside the
// record, which network file systems do not keep consistent across machines;
// there the rollback journal stays (and a long reader can hold the benches
// up), kept between transactions with its header cleared (PERSIST), which
// spares each commit a sync of the folder and the removal of the file.
bool ProductionRecord::configureJournal()
{
    const QString path = location_.sqlitePath();
    const QString mode = writeAheadLog_ ? "wal" : "persist";
    QSqlQuery query(db_);
    if (!exec(query, "PRAGMA journal_mode = " + mode))
        return fail("cannot be opened", failure_);
    if (!query.next() || query.value(0).toString().toLower() != mode)
        return fail("cannot be opened", failureOf("its journal cannot be set to " + mode));
    query.finish();
    if (writeAheadLog_) // a journal that an older Kestrova kept holds pages of old transactions
        QFile::remove(path + "-journal");
    restrictRecordFiles(path);
    checksIntegrity_ = writeAheadLog_; // a check would hold every writer up otherwise
    return true;
}

bool ProductionRecord::prepareSchema()
{
    const Backend backend = location_.backend();
    int version = 0;
    QSqlError error;
    if (!watched([&] { return schema::readVersion(db_, backend, version, error); }, callDeadline))
        return failUnlessUnanswered("cannot be opened", error);
    int tables = 0;
    if (version == 0
        && !watched([&] { return schema::countTables(db_, backend, tables, error); },
                    callDeadline))
        return failUnlessUnanswered("cannot be opened", error);
    // Tables found without a version may be a record that another Kestrova
    // created in between (its first step commits its tables and its version
    // together): the version read again tells it from another program's.
    if (tables > 0
        && !watched([&] { return schema::readVersion(db_, backend, version, error); },
                    callDeadline))
        return failUnlessUnanswered("cannot be opened", error);
    if (tables > 0 && version == 0) { // another program's database: left as it is
        error_ = QString("Production record %1 cannot be opened: the database holds other tables "
                         "and no production record.")
                     .arg(location());
        return false;
    }
    if (version > schema::latestVersion()) {
        error_ = QString("Production record %1 has schema version %2; this Kestrova reads up to "
                         "version %3. Update Kestrova.")
                     .arg(location())
                     .arg(version)
                     .arg(schema::latestVersion());
        return false;
    }
    schemaVersion_ = access_ == Access::ReadOnly ? version : std::max(version, schemaTarget_);
    if (access_ == Access::ReadOnly) {
        if (version == 0)
            error_ = QString("Production record %1 has not been created yet.").arg(location());
        return version > 0;
    }
    if (backend == Backend::Sqlite && !configureJournal())
        return false;
    if (version < schemaTarget_
        && !watched([&] { return schema::upgrade(db_, backend, schemaTarget_, error); },
                    upgradeDeadline))
        return failUnlessUnanswered(version == 0 ? "cannot be created" : "cannot be upgraded",
                                    error);
    return true;
}

bool ProductionRecord::fail(const QString &what, const QSqlError &error)
{
    error_ = QString("Production record %1 %2: %3").arg(location(), what, reasonOf(error));
    busy_ = location_.backend() == Backend::Sqlite && error.nativeErrorCode() == sqliteBusy;
    return false;
}

QString ProductionRecord::reasonOf(const QSqlError &error) const
{
    const bool readerMustWrite = location_.backend() == Backend::Sqlite
                                 && access_ == Access::ReadOnly
                                 && (error.nativeErrorCode().toInt() & 0xff) == sqliteReadOnly;
    if (readerMustWrite)
        return "a transaction that was cut off (a crash, a power cut) must be rolled back first, "
               "which only a program that may write the record and its folder can do; a bench "
               "that opens the record does it";
    return sql::reason(error);
}

// fail(), unless the call was broken off for want of an answer, which error_
// says already.
bool ProductionRecord::failUnlessUnanswered(const QString &what, const QSqlError &error)
{
    return unanswered_ ? false : fail(what, error);
}

// After a failure because another program holds an SQLite record, pauses and
// says whether to try again: until busyWaitMs have passed since `waited` began.
bool ProductionRecord::mayRetryBusy(const QElapsedTimer &waited)
{
    if (!busy_ || waited.hasExpired(busyWaitMs))
        return false;
    QThread::msleep(1);
    return true;
}

bool ProductionRecord::ensureOpen(Work work)
{
    if (work == Work::Write && access_ == Access::ReadOnly) {
        error_ = QString("Production record %1 is open for reading only.").arg(location());
        return false;
    }
    return (open_ || open(access_)) && intact();
}

// False, with error_, once a check of the SQLite record (begun when it is
// opened, and again each day) has found it damaged: a damaged record may
// grant a number twice, so nothing more is recorded or answered from it.
bool ProductionRecord::intact()
{
    if (!checksIntegrity_)
        return true;
    const QString damage = integrity::damageOf(location_.sqlitePath());
    if (damage.isEmpty())
        return true;
    error_ = QString("Production record %1 is damaged: %2").arg(location(), damage);
    return false;
}

// A PostgreSQL connection that no longer answers; an SQLite file is never lost.
bool ProductionRecord::connectionLost()
{
    if (location_.backend() == Backend::Sqlite)
        return false;
    if (!db_.isOpen()) // the driver noticed already
        return true;
    QSqlQuery probe(db_);
    return !watched([&probe] { return probe.exec("SELECT 1"); }, callDeadline);
}

// Runs `call` on the connection, broken off after `limit`. A call broken off
// for want of an answer fails with unanswered_ set and error_ saying so; one
// that was done by then stands (its connection is found dead at the next).
bool ProductionRecord::watched(const std::function<bool()> &call, std::chrono::milliseconds limit)
{
    watchdog_->start(serverSocket(), limit);
    const bool done = call();
    unanswered_ = watchdog_->stop() && !done;
    if (unanswered_)
        error_ = QString("Production record %1 does not answer within %2 s.")
                     .arg(location())
                     .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    return done;
}

// The socket of an open PostgreSQL connection; -1 otherwise.
int ProductionRecord::serverSocket() const
{
    if (location_.backend() != Backend::Postgres || !db_.isOpen())
        return -1;
    const QVariant handle = db_.driver()->handle();
    if (handle.metaType() != QMetaType::fromType<PGconn *>())
        return -1;
    PGconn *const connection = *static_cast<PGconn *const *>(handle.constData());
    return connection ? PQsocket(connection) : -1;
}

bool ProductionRecord::exec(QSqlQuery &query, const QString &statement, const QVariantList &values)
{
    if (sql::run(query, statement, values))
        return true;
    failure_ = query.lastError();
    return false;
}

// Runs `statements` (in a write transaction for Work::Write), trying again
// while another program holds an SQLite record, and once more on a new
// connection when a PostgreSQL connection was lost; never once a commit has
// been sent over a lost connection, since the server may have applied it,
// and never after a server that did not answer in time, which would double
// the wait.
bool ProductionRecord::attempt(Work work, const std::function<bool()> &statements)
{
    QElapsedTimer waited;
    waited.start();
    bool reconnected = false;
    for (;;) {
        if (!ensureOpen(work))
            return false;
        const Outcome outcome = runOnce(work, statements);
        if (outcome == Outcome::Done)
            return true;
        if (mayRetryBusy(waited))
            continue;
        if (!unanswered_ && !connectionLost())
            return false;
        close();
        if (unanswered_ || outcome == Outcome::CommitUncertain || reconnected)
            return false;
        reconnected = true;
    }
}

ProductionRecord::Outcome ProductionRecord::runOnce(Work work,
                                                    const std::function<bool()> &statements)
{
    busy_ = false;
    Outcome outcome = Outcome::Failed;
    watched(
        [&] {
            outcome = runStatements(work, statements);
            return outcome == Outcome::Done;
        },
        callDeadline);
    return outcome;
}

ProductionRecord::Outcome ProductionRecord::runStatements(Work work,
                                                          const std::function<bool()> &statements)
{
    const QString what = work == Work::Read ? "cannot be read" : "cannot be written";
    if (work == Work::Read) {
        if (statements())
            return Outcome::Done;
        fail(what, failure_);
        return Outcome::Failed;
    }
    WriteTransaction transaction(db_, location_.backend());
    if (!transaction.begun() || !statements()) {
        fail(what, transaction.begun() ? failure_ : transaction.error());
        return Outcome::Failed;
    }
    if (transaction.commit())
        return Outcome::Done;
    fail(what, transaction.error());
    // SQLite refuses a commit while another program reads: nothing was applied.
    return busy_ ? Outcome::Failed : Outcome::CommitUncertain;
}

// Claims `serial` for `chipId` in the caller's transaction: the number is
// the chip's when the insert goes through, or when the chip (a known one)
// holds it already; otherwise `answer` names the holder. Claims are never
// given up, so a claim that keeps this one out is there to be read.
bool ProductionRecord::claim(const QString &serial, const QString &chipId, qint64 timeMs,
                             const QString &station, Claim &answer)
{
    QSqlQuery query(db_);
    if (!exec(query,
              "INSERT INTO record_claims (serial, chip_id, time_ms, station, programmed)"
              " VALUES (?, ?, ?, ?, 0) ON CONFLICT (serial) DO NOTHING",
              {serial, chipId, timeMs, bounded(station, maxNameLength)}))
        return false;
    if (query.numRowsAffected() == 1) {
        answer = {Claim::Status::Granted, chipId};
        return true;
    }
    if (!exec(query, "SELECT chip_id FROM record_claims WHERE serial = ?", {serial}))
        return false;
    if (!query.next()) {
        failure_ = failureOf(QString("the claim on %1 went missing").arg(serial));
        return false;
    }
    const QString holder = query.value(0).toString();
    const bool ours = !chipId.isEmpty() && holder == chipId;
    answer = {ours ? Claim::Status::Granted : Claim::Status::HeldByOtherChip, holder};
    return true;
}

bool ProductionRecord::insertEntry(const RecordEntry &entry, qint64 &id)
{
    QSqlQuery query(db_);
    if (!exec(query,
              "INSERT INTO record_entries (time_ms, station, user_name, config_path,"
              " config_sha256, chip_id, kind, serial_before, serial_programmed, outcome,"
              " programmed, note, image_before, image_after, port, settings_sha256,"
              " settings_differ, outcome_class, position)"
              " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
              {millisecondsOf(entry.time), bounded(entry.station, maxNameLength),
               bounded(entry.user, maxNameLength), bounded(entry.configPath, maxPathLength),
               entry.configSha256, entry.chipId, RecordEntry::kindName(entry.kind),
               entry.serialBefore, entry.serialProgrammed, bounded(entry.outcome, maxLineLength),
               int(entry.programmed), bounded(entry.note, maxLineLength), entry.imageBefore,
               entry.imageAfter, entry.port, orNull(entry.settingsSha256),
               orNull(entry.settingsDiffer), RecordEntry::resultName(entry.result),
               bounded(entry.position, maxNameLength)}))
        return false;
    if (!query.next()) {
        failure_ = failureOf("the new entry has no number");
        return false;
    }
    id = query.value(0).toLongLong();
    return true;
}

ProgrammingStart ProductionRecord::beginProgramming(const RecordEntry &entry, ClaimRule rule)
{
    const bool claims = rule == ClaimRule::Required && !entry.serialProgrammed.isEmpty();
    RecordEntry begun = entry;
    begun.result = entry.kind == RecordEntry::Kind::Programming ? RecordEntry::Result::Failed
                                                                : RecordEntry::Result::None;
    ProgrammingStart start;
    const bool answered = attempt(Work::Write, [&] {
        start = {};
        if (claims) {
            Claim answer;
            if (!claim(entry.serialProgrammed, entry.chipId, millisecondsOf(entry.time),
                       entry.station, answer))
                return false;
            if (answer.status == Claim::Status::HeldByOtherChip) {
                // Nothing has been written: the transaction commits no change.
                start = {ProgrammingStart::Status::HeldByOtherChip, answer.holderChipId, 0};
                return true;
            }
        }
        start.status = ProgrammingStart::Status::Started;
        return insertEntry(begun, start.entryId);
    });
    return answered ? start : ProgrammingStart();
}

bool ProductionRecord::finishProgramming(qint64 entryId, const QString &outcome, bool programmed,
                                         RecordEntry::Result result,
                                         const QByteArray &imageAfter, const QString &note)
{
    return attempt(Work::Write, [&] {
        return completeEntry(entryId, outcome, programmed, result, imageAfter, note);
    });
}

// In the caller's transaction: the entry's outcome, and for a programmed
// number its chip's claim marked programmed (no claim of another chip).
bool ProductionRecord::completeEntry(qint64 entryId, const QString &outcome, bool programmed,
                                     RecordEntry::Result result, const QByteArray &imageAfter,
                                     const QString &note)
{
    QSqlQuery query(db_);
    if (!exec(query,
              "UPDATE record_entries SET outcome = ?, programmed = ?, outcome_class = ?,"
              " image_after = ?, note = ? WHERE id = ? RETURNING serial_programmed, chip_id",
              {bounded(outcome, maxLineLength), int(programmed), RecordEntry::resultName(result),
               imageAfter, bounded(note, maxLineLength), entryId}))
        return false;
    if (!query.next()) {
        failure_ = failureOf(QString("it holds no entry %1").arg(entryId));
        return false;
    }
    const QString serial = query.value(0).toString();
    const QString chipId = query.value(1).toString();
    if (!programmed || serial.isEmpty())
        return true;
    return exec(query, "UPDATE record_claims SET programmed = 1 WHERE serial = ? AND chip_id = ?",
                {serial, chipId});
}

Claim ProductionRecord::claimSerial(const QString &serial, const QString &chipId)
{
    Claim answer;
    const bool answered = attempt(Work::Write, [&] {
        return claim(serial, chipId, QDateTime::currentMSecsSinceEpoch(),
                     QSysInfo::machineHostName(), answer);
    });
    return answered ? answer : Claim();
}

bool ProductionRecord::addEntry(const RecordEntry &entry)
{
    qint64 id = 0;
    return attempt(Work::Write, [&] { return insertEntry(entry, id); });
}

std::optional<bool> ProductionRecord::exists(const QString &statement, const QString &value)
{
    bool found = false;
    const bool answered = attempt(Work::Read, [&] {
        QSqlQuery query(db_);
        if (!exec(query, statement, {value}))
            return false;
        found = query.next();
        return true;
    });
    return answered ? std::optional<bool>(found) : std::nullopt;
}

std::optional<bool> ProductionRecord::isSerialOnRecord(const QString &serial)
{
    return exists("SELECT 1 FROM record_claims WHERE serial = ?", serial);
}

std::optional<bool> ProductionRecord::isSerialProgrammed(const QString &serial)
{
    return exists("SELECT 1 FROM record_claims WHERE serial = ? AND programmed = 1", serial);
}

std::optional<SerialClaim> ProductionRecord::claimOf(const QString &serial)
{
    SerialClaim claim;
    const bool answered = attempt(Work::Read, [&] {
        QSqlQuery query(db_);
        if (!exec(query, "SELECT chip_id, programmed FROM record_claims WHERE serial = ?",
                  {serial}))
            return false;
        claim.held = query.next();
        if (claim.held) {
            claim.chipId = query.value(0).toString();
            claim.programmed = query.value(1).toInt() == 1;
        }
        return true;
    });
    return answered ? std::optional<SerialClaim>(claim) : std::nullopt;
}

std::optional<RecordEntry> ProductionRecord::lastWriteOf(const QString &chipId)
{
    const QString statement =
        QString("SELECT %1 FROM record_entries WHERE chip_id = ? AND kind <> 'prompt'"
                " AND (programmed = 1 OR length(image_after) > 0) ORDER BY id DESC LIMIT 1")
            .arg(entryColumns(schemaVersion_));
    RecordEntry last;
    const bool answered = attempt(Work::Read, [&] {
        QList<RecordEntry> page;
        if (!readPage(statement, {chipId}, page))
            return false;
        last = page.value(0);
        return true;
    });
    return answered ? std::optional<RecordEntry>(last) : std::nullopt;
}

std::optional<RecordEntry> ProductionRecord::firstProgrammingOf(const QString &chipId)
{
    RecordEntry first;
    if (chipId.isEmpty())
        return first;
    const QString statement =
        QString("SELECT %1 FROM record_entries WHERE chip_id = ? AND kind = ?"
                " AND length(image_before) > 0 AND %2 <> %3 ORDER BY id LIMIT 1")
            .arg(entryColumns(schemaVersion_), classColumn(schemaVersion_),
                 literal(RecordEntry::resultName(RecordEntry::Result::Refused)));
    const bool answered = attempt(Work::Read, [&] {
        QList<RecordEntry> page;
        if (!readPage(statement,
                      {chipId, RecordEntry::kindName(RecordEntry::Kind::Programming)}, page))
            return false;
        first = page.value(0);
        return true;
    });
    return answered ? std::optional<RecordEntry>(first) : std::nullopt;
}

std::optional<QString> ProductionRecord::serialHeldBy(const QString &chipId)
{
    QString serial("");
    if (chipId.isEmpty())
        return serial;
    const bool answered = attempt(Work::Read, [&] {
        QSqlQuery query(db_);
        if (!exec(query,
                  "SELECT serial FROM record_claims WHERE chip_id = ?"
                  " ORDER BY programmed DESC, time_ms DESC, serial DESC LIMIT 1",
                  {chipId}))
            return false;
        serial = query.next() ? query.value(0).toString() : QString("");
        return true;
    });
    return answered ? std::optional<QString>(serial) : std::nullopt;
}

// The entries that `statement` selects.
bool ProductionRecord::readPage(const QString &statement, const QVariantList &values,
                                QList<RecordEntry> &page)
{
    page.clear();
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!exec(query, statement, values))
        return false;
    while (query.next())
        page << entryOf(query);
    return true;
}

bool ProductionRecord::forEachEntry(const EntryFilter &filter, const Visitor &visit)
{
    if (location_.backend() == Backend::Postgres)
        return visitSnapshot(filter, visit);
    return visitPagesUpToLatest(filter, visit);
}

// The filter as SQL conditions (after a first one), its values as literals:
// PostgreSQL does not take parameters in the statement of a cursor. Built by
// joining, never by QString::arg over a text the user typed.
QString ProductionRecord::entryCondition(const EntryFilter &filter)
{
    QString condition;
    if (filter.since.isValid())
        condition += " AND time_ms >= " + literal(filter.since.toMSecsSinceEpoch());
    if (filter.until.isValid())
        condition += " AND time_ms < " + literal(filter.until.toMSecsSinceEpoch());
    if (!filter.configPath.isEmpty())
        condition += " AND config_path = " + literal(filter.configPath);
    if (filter.fromId > 0)
        condition += " AND id >= " + literal(filter.fromId);
    if (filter.withoutPrompts)
        condition += " AND kind <> " + literal(RecordEntry::kindName(RecordEntry::Kind::Prompt));
    if (!filter.text.isEmpty())
        condition += textCondition(filter.text);
    return condition;
}

// A text that is a unit's serial number (before or programmed) or chip ID
// selects that unit's entries, found through the indexes however large the
// record; any other text, the entries that hold it anywhere, which reads
// every entry of the period. Typed in lower case, a number or ID still counts.
QString ProductionRecord::textCondition(const QString &text)
{
    QStringList forms = {text, text.toUpper()};
    if (text.startsWith("0x", Qt::CaseInsensitive))
        forms << "0x" + text.mid(2).toUpper(); // as chip IDs are kept
    forms.removeDuplicates();
    QStringList values;
    for (const QString &form : std::as_const(forms))
        values << literal(form);
    QStringList selects;
    for (const char *column : {"serial_programmed", "serial_before", "chip_id"})
        selects << QString("SELECT id FROM record_entries WHERE ") + column + " IN ("
                       + values.join(", ") + ')';
    const QString unitEntries = selects.join(" UNION ");
    QSqlQuery query(db_);
    if (exec(query, "SELECT 1 FROM (" + unitEntries + ") AS unit LIMIT 1") && query.next())
        return " AND id IN (" + unitEntries + ')';

    QString pattern = text;
    pattern.replace('\\', "\\\\").replace('%', "\\%").replace('_', "\\_");
    const QString like = (location_.backend() == Backend::Postgres ? " ILIKE " : " LIKE ")
                         + literal('%' + pattern + '%') + " ESCAPE '\\'";
    QStringList matches;
    for (const char *column :
         {"serial_before", "serial_programmed", "chip_id", "outcome", "station", "note"})
        matches << column + like;
    return " AND (" + matches.join(" OR ") + ')';
}

QString ProductionRecord::literal(const QVariant &value) const
{
    QSqlField field("value", value.metaType());
    field.setValue(value);
    return db_.driver()->formatValue(field);
}

// The table of the entries as newestEntries reads it. SQLite, which keeps
// no statistics here, would rather walk the entries newest first than sort
// those of a span of time, and would then read a whole record of millions
// of entries to fill a page of a shift that holds a few: it is told to read
// the span from the index on the entries' times.
QString ProductionRecord::entriesInSpan(const EntryFilter &filter) const
{
    const bool span = filter.since.isValid() || filter.until.isValid();
    if (span && location_.backend() == Backend::Sqlite
        && schemaVersion_ >= schema::timeIndexVersion)
        return QString("record_entries INDEXED BY ") + schema::timeIndex;
    return "record_entries";
}

std::optional<QList<RecordEntry>> ProductionRecord::newestEntries(const EntryFilter &filter,
                                                                  qint64 beforeId, int limit)
{
    QList<RecordEntry> page;
    // The page's numbers first, then its entries: sorting the numbers of a
    // day's entries by themselves reads only the index, where sorting the
    // entries would read every one of the day's entries whole.
    const bool answered = attempt(Work::Read, [&] {
        const QString before = beforeId > 0 ? " AND id < " + QString::number(beforeId) : "";
        const QString numbers = "SELECT id FROM " + entriesInSpan(filter) + " WHERE TRUE" + before
                                + entryCondition(filter) + " ORDER BY id DESC LIMIT "
                                + QString::number(limit);
        return readPage("SELECT " + entryColumns(schemaVersion_)
                            + " FROM record_entries WHERE id IN (" + numbers
                            + ") ORDER BY id DESC",
                        {}, page);
    });
    return answered ? std::optional<QList<RecordEntry>>(page) : std::nullopt;
}

std::optional<EntryCounts> ProductionRecord::countEntries(const EntryFilter &filter)
{
    const QString entryClass = classColumn(schemaVersion_);
    QString sums;
    for (const RecordEntry::Result result :
         {RecordEntry::Result::Programmed, RecordEntry::Result::Refused,
          RecordEntry::Result::Failed, RecordEntry::Result::Suspect})
        sums += ", SUM(CASE WHEN " + entryClass + " = " + literal(RecordEntry::resultName(result))
                + " THEN 1 ELSE 0 END)";
    EntryCounts counts;
    const bool answered = attempt(Work::Read, [&] {
        QSqlQuery query(db_);
        if (!exec(query, "SELECT COUNT(*)" + sums + " FROM record_entries WHERE TRUE"
                             + entryCondition(filter))
            || !query.next())
            return false;
        counts = {query.value(0).toLongLong(), query.value(1).toLongLong(),
                  query.value(2).toLongLong(), query.value(3).toLongLong(),
                  query.value(4).toLongLong()};
        return true;
    });
    return answered ? std::optional<EntryCounts>(counts) : std::nullopt;
}

std::optional<QDateTime> ProductionRecord::startShift()
{
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    const bool recorded = attempt(Work::Write, [&] {
        QSqlQuery query(db_);
        return exec(query, "INSERT INTO shifts (start_ms, station, user_name) VALUES (?, ?, ?)",
                    {startMs, bounded(QSysInfo::machineHostName(), maxNameLength),
                     bounded(loginName(), maxNameLength)});
    });
    return recorded ? std::optional(QDateTime::fromMSecsSinceEpoch(startMs, Qt::UTC))
                    : std::nullopt;
}

std::optional<QDateTime> ProductionRecord::shiftStart()
{
    std::optional<QDateTime> start;
    attempt(Work::Read, [&] {
        if (schemaVersion_ < schema::classVersion)
            return true; // a record of that age, read as it is, keeps no shifts
        QSqlQuery query(db_);
        if (!exec(query, "SELECT MAX(start_ms) FROM shifts WHERE station = ?",
                  {bounded(QSysInfo::machineHostName(), maxNameLength)})
            || !query.next())
            return false;
        if (!query.isNull(0))
            start = QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC);
        return true;
    });
    return start;
}

// PostgreSQL: one REPEATABLE READ transaction reads the record as it stood at
// its start. Paging by id would not do: an identity is drawn when a row is
// inserted, not when it is committed, so a page could pass over an entry
// that another bench commits after a later one. The transaction reads only
// and blocks no writer; its cursor hands the entries over a page at a time.
bool ProductionRecord::visitSnapshot(const EntryFilter &filter, const Visitor &visit)
{
    if (!attempt(Work::Read, [&] { return openCursor(filter); }))
        return false;
    const QString fetch = QString("FETCH %1 FROM %2").arg(entryPageSize).arg(exportCursor);
    for (;;) {
        QList<RecordEntry> page;
        if (!cursorStep([&] { return readPage(fetch, {}, page); }))
            return false;
        for (const RecordEntry &entry : std::as_const(page))
            visit(entry);
        if (page.size() < entryPageSize)
            break;
    }
    return cursorStep([this] {
        QSqlQuery query(db_);
        return exec(query, "COMMIT");
    });
}

bool ProductionRecord::openCursor(const EntryFilter &filter)
{
    QSqlQuery query(db_);
    if (!exec(query, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"))
        return false;
    const QString declare =
        QString("DECLARE %1 NO SCROLL CURSOR FOR SELECT %2 FROM record_entries WHERE TRUE%3"
                " ORDER BY id")
            .arg(exportCursor, entryColumns(schemaVersion_), entryCondition(filter));
    if (exec(query, declare))
        return true;
    QSqlQuery(db_).exec("ROLLBACK"); // the transaction would stay open, aborted
    return false;
}

// A step of a transaction that spans several calls: not retried, since a new
// connection would not have the transaction. A failure ends the transaction
// with the connection; the next call connects anew.
bool ProductionRecord::cursorStep(const std::function<bool()> &statements)
{
    if (runOnce(Work::Read, statements) == Outcome::Done)
        return true;
    close();
    return false;
}

// SQLite: pages in short transactions, each after the last page's id, up to
// the largest id when the export began. With a rollback journal (a record on
// a network file system), a reader holding the record for the whole export
// would keep every bench from committing until it ended. SQLite commits one writer at a time and draws
// ids in that order, so paging by id passes over no entry, and the bound
// leaves out those committed during the export.
bool ProductionRecord::visitPagesUpToLatest(const EntryFilter &filter, const Visitor &visit)
{
    qint64 latest = 0;
    if (!attempt(Work::Read, [&] {
            QSqlQuery query(db_);
            if (!exec(query, "SELECT COALESCE(MAX(id), 0) FROM record_entries") || !query.next())
                return false;
            latest = query.value(0).toLongLong();
            return true;
        }))
        return false;
    const QString select = "SELECT " + entryColumns(schemaVersion_)
                           + " FROM record_entries WHERE id > ? AND id <= ?"
                           + entryCondition(filter) + " ORDER BY id LIMIT "
                           + QString::number(entryPageSize);
    qint64 lastId = 0;
    for (;;) {
        QList<RecordEntry> page;
        if (!attempt(Work::Read, [&] { return readPage(select, {lastId, latest}, page); }))
            return false;
        for (const RecordEntry &entry : std::as_const(page))
            visit(entry);
        if (page.size() < entryPageSize)
            return true;
        lastId = page.constLast().id;
    }
}

} // namespace kestrova::record
