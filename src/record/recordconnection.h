// The production record's connection: opening it (and preparing its schema),
// running each call's statements with the retries and deadlines a record
// needs, and reopening it when it comes back. The record's writes and reads
// run their statements through it.
#pragma once

#include "recordlocation.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <memory>

class QElapsedTimer;
class QSqlQuery;
struct ProductionRecordTestAccess;

namespace kestrova::record {

class CallWatchdog;

// How a record is opened.
enum class RecordAccess {
    ReadWrite, // creates the record on first use and upgrades an older schema
    ReadOnly,  // for export: the record must exist; never writes, never upgrades
};

// One connection to a production record, used from the thread that created
// it. See ProductionRecord for what each call promises: the waits for an
// SQLite record another program holds, the deadlines for a PostgreSQL
// server, reconnecting, and the one line error() gives.
class RecordConnection
{
public:
    enum class Work { Read, Write };

    explicit RecordConnection(const RecordLocation &location);
    ~RecordConnection();
    RecordConnection(const RecordConnection &) = delete;
    RecordConnection &operator=(const RecordConnection &) = delete;

    // The location as messages name it, and the location itself.
    QString location() const { return location_.display(); }
    const RecordLocation &recordLocation() const { return location_; }
    RecordLocation::Backend backend() const { return location_.backend(); }

    // Connects, and with ReadWrite creates or upgrades the schema (see
    // ProductionRecord::open).
    bool open(RecordAccess access);
    QString error() const { return error_; }
    // The version of the record as opened.
    int schemaVersion() const { return schemaVersion_; }
    const QSqlDatabase &database() const { return db_; }

    // Runs `statements` (in a write transaction for Work::Write) on an open
    // connection, trying again while another program holds an SQLite
    // record, and once more on a new connection when a PostgreSQL
    // connection was lost; never once a commit has been sent over a lost
    // connection, and never after a server that did not answer in time.
    // False with error() when they could not be run.
    bool attempt(Work work, const std::function<bool()> &statements);
    // As attempt(Work::Write, ...), with a commit that need not be on the disk
    // when it returns: a power cut may lose it, but only with every later
    // commit, and the next durable commit writes it out too (both backends
    // keep their logs in order). SQLite with a rollback journal commits
    // durably, as there a lighter commit could damage the file.
    bool attemptOrdered(const std::function<bool()> &statements);
    // Reads once with `statements`, a step of a transaction that spans
    // several calls: not retried, since a new connection would not have the
    // transaction. A failure ends the transaction with the connection; the
    // next call connects anew.
    bool readStep(const std::function<bool()> &statements);

    // Runs a statement of `statements`; a failure is what error() then tells.
    bool exec(QSqlQuery &query, const QString &statement, const QVariantList &values = {});
    // Fails the statements under way for `reason` (something the record
    // should hold and does not); false.
    bool refuse(const QString &reason);

private:
    enum class Outcome { Done, Failed, CommitUncertain };

    bool connect();
    bool prepareSqliteFile();
    bool configureJournal();
    bool prepareSchema();
    bool ensureOpen(Work work);
    bool intact();
    Outcome runOnce(Work work, const std::function<bool()> &statements);
    Outcome runStatements(Work work, const std::function<bool()> &statements);
    bool watched(const std::function<bool()> &call, std::chrono::milliseconds limit);
    int serverSocket() const;
    bool mayRetryBusy(const QElapsedTimer &waited);
    bool connectionLost();
    void close();
    bool fail(const QString &what, const QSqlError &error);
    QString reasonOf(const QSqlError &error) const;
    bool failUnlessUnanswered(const QString &what, const QSqlError &error);

    RecordLocation location_;
    QString connectionName_;
    QSqlDatabase db_;
    RecordAccess access_ = RecordAccess::ReadWrite;
    bool open_ = false;
    QString error_;
    QSqlError failure_; // the last statement's failure, for error_
    bool busy_ = false; // the last failure: another program holds the SQLite record
    bool unanswered_ = false; // the last failure: the server did not answer in time
    bool orderedCommit_ = false;   // the write under way commits as attemptOrdered says
    bool writeAheadLog_ = false;   // an SQLite record on a local disk (see configureJournal)
    bool checksIntegrity_ = false; // such a record, open for writing
    int schemaTarget_;  // the version open() builds; only tests set an older one
    int schemaVersion_ = 0; // the version of the record as opened
    std::unique_ptr<CallWatchdog> watchdog_;

    friend struct ::ProductionRecordTestAccess;
};

} // namespace kestrova::record
