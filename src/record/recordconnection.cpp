#include "recordconnection.h"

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
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <atomic>

#include <dlfcn.h>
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
// How long a call waits for a PostgreSQL server's answer; a schema upgrade,
// which may build an index over every claim, once per record, longer.
const std::chrono::milliseconds callDeadline(3000);
const std::chrono::milliseconds upgradeDeadline(60000);

// libpq's PQsocket, from the libpq that Qt's PostgreSQL driver loaded with
// itself (its library name has been libpq.so.5 since PostgreSQL 8.2); -1
// when it cannot be found. Called once a PostgreSQL connection is open, so
// the driver, and libpq with it, are loaded by then.
int socketOf(PGconn *connection)
{
    using Socket = int(const PGconn *);
    static Socket *const pqSocket = []() -> Socket * {
        void *libpq = dlopen("libpq.so.5", RTLD_NOW | RTLD_NOLOAD);
        return libpq ? reinterpret_cast<Socket *>(dlsym(libpq, "PQsocket")) : nullptr;
    }();
    return pqSocket ? pqSocket(connection) : -1;
}

QString newConnectionName()
{
    static std::atomic<int> connections {0};
    return QString("kestrova-record-%1").arg(++connections);
}

QSqlError failureOf(const QString &reason)
{
    return QSqlError(reason, QString(), QSqlError::StatementError);
}

} // namespace

RecordConnection::RecordConnection(const RecordLocation &location)
    : location_(location),
      connectionName_(newConnectionName()),
      schemaTarget_(schema::latestVersion()),
      watchdog_(std::make_unique<CallWatchdog>())
{
}

RecordConnection::~RecordConnection()
{
    close();
    db_ = QSqlDatabase(); // no handle may be left when the connection is removed
    if (QSqlDatabase::contains(connectionName_))
        QSqlDatabase::removeDatabase(connectionName_);
}

bool RecordConnection::open(RecordAccess access)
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

void RecordConnection::close()
{
    if (db_.isValid())
        db_.close();
    open_ = false;
    checksIntegrity_ = false;
}

bool RecordConnection::connect()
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
        const bool readOnly = access_ == RecordAccess::ReadOnly;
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
bool RecordConnection::prepareSqliteFile()
{
    const QString path = location_.sqlitePath();
    const bool forWriting = access_ == RecordAccess::ReadWrite;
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
bool RecordConnection::configureJournal()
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

bool RecordConnection::prepareSchema()
{
    const Backend backend = location_.backend();
    int version = 0;
    QSqlError error;
    if (!watched([&] { return schema::readVersion(db_, backend, version, error); }, callDeadline))
        return failUnlessUnanswered("cannot be opened", error);
    int tables = 0;
    if (version == 0
        && !watched([&] { return schema::countTables(db_, backend, tables, error); }, callDeadline))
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
    schemaVersion_ = access_ == RecordAccess::ReadOnly ? version : std::max(version, schemaTarget_);
    if (access_ == RecordAccess::ReadOnly) {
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

bool RecordConnection::fail(const QString &what, const QSqlError &error)
{
    error_ = QString("Production record %1 %2: %3").arg(location(), what, reasonOf(error));
    busy_ = location_.backend() == Backend::Sqlite && error.nativeErrorCode() == sqliteBusy;
    return false;
}

QString RecordConnection::reasonOf(const QSqlError &error) const
{
    const bool readerMustWrite = location_.backend() == Backend::Sqlite
                                 && access_ == RecordAccess::ReadOnly
                                 && (error.nativeErrorCode().toInt() & 0xff) == sqliteReadOnly;
    if (readerMustWrite)
        return "a transaction that was cut off (a crash, a power cut) must be rolled back first, "
               "which only a program that may write the record and its folder can do; a bench "
               "that opens the record does it";
    return sql::reason(error);
}

// fail(), unless the call was broken off for want of an answer, which error_
// says already.
bool RecordConnection::failUnlessUnanswered(const QString &what, const QSqlError &error)
{
    return unanswered_ ? false : fail(what, error);
}

// After a failure because another program holds an SQLite record, pauses and
// says whether to try again: until busyWaitMs have passed since `waited` began.
bool RecordConnection::mayRetryBusy(const QElapsedTimer &waited)
{
    if (!busy_ || waited.hasExpired(busyWaitMs))
        return false;
    QThread::msleep(1);
    return true;
}

bool RecordConnection::ensureOpen(Work work)
{
    if (work == Work::Write && access_ == RecordAccess::ReadOnly) {
        error_ = QString("Production record %1 is open for reading only.").arg(location());
        return false;
    }
    return (open_ || open(access_)) && intact();
}

// False, with error_, once a check of the SQLite record (begun when it is
// opened, and again each day) has found it damaged: a damaged record may
// grant a number twice, so nothing more is recorded or answered from it.
bool RecordConnection::intact()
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
bool RecordConnection::connectionLost()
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
bool RecordConnection::watched(const std::function<bool()> &call, std::chrono::milliseconds limit)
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
int RecordConnection::serverSocket() const
{
    if (location_.backend() != Backend::Postgres || !db_.isOpen())
        return -1;
    const QVariant handle = db_.driver()->handle();
    if (handle.metaType() != QMetaType::fromType<PGconn *>())
        return -1;
    PGconn *const connection = *static_cast<PGconn *const *>(handle.constData());
    return connection ? socketOf(connection) : -1;
}

bool RecordConnection::exec(QSqlQuery &query, const QString &statement, const QVariantList &values)
{
    if (sql::run(query, statement, values))
        return true;
    failure_ = query.lastError();
    return false;
}

// No retry once a commit has been sent over a lost connection, since the
// server may have applied it, and none after a server that did not answer
// in time, which would double the wait.
bool RecordConnection::attempt(Work work, const std::function<bool()> &statements)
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

bool RecordConnection::attemptOrdered(const std::function<bool()> &statements)
{
    const QScopedValueRollback ordered(orderedCommit_, true);
    return attempt(Work::Write, statements);
}

RecordConnection::Outcome RecordConnection::runOnce(Work work,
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

RecordConnection::Outcome RecordConnection::runStatements(Work work,
                                                          const std::function<bool()> &statements)
{
    const QString what = work == Work::Read ? "cannot be read" : "cannot be written";
    if (work == Work::Read) {
        if (statements())
            return Outcome::Done;
        fail(what, failure_);
        return Outcome::Failed;
    }
    const bool lightCommit =
        orderedCommit_ && (location_.backend() == Backend::Postgres || writeAheadLog_);
    QSqlQuery setting(db_);
    // SQLite sets its commits' syncing outside a transaction only.
    if (lightCommit && location_.backend() == Backend::Sqlite)
        sql::run(setting, "PRAGMA synchronous = NORMAL");
    const auto durableAgain = qScopeGuard([&] {
        if (lightCommit && location_.backend() == Backend::Sqlite)
            sql::run(setting, "PRAGMA synchronous = FULL");
    });
    WriteTransaction transaction(db_, location_.backend());
    if (lightCommit && location_.backend() == Backend::Postgres && transaction.begun())
        sql::run(setting, "SET LOCAL synchronous_commit = off");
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

bool RecordConnection::readStep(const std::function<bool()> &statements)
{
    if (runOnce(Work::Read, statements) == Outcome::Done)
        return true;
    close();
    return false;
}

bool RecordConnection::refuse(const QString &reason)
{
    failure_ = failureOf(reason);
    return false;
}

} // namespace kestrova::record
