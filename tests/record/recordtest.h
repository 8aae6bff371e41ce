// Helpers for the production record's tests: fresh records on each backend,
// entries with every field set, and the other processes a test runs.
#pragma once

#include "pgserver.h"
#include "record/productionrecord.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Reaches into a record for what only tests do: build a schema only up to an
// older version, and run SQL of their own on its connection.
struct ProductionRecordTestAccess {
    static void setSchemaTarget(kestrova::record::ProductionRecord &record, int version)
    {
        record.connection_.schemaTarget_ = version;
    }
    static QSqlDatabase database(const kestrova::record::ProductionRecord &record)
    {
        return record.connection_.database();
    }
};

namespace recordtest {

using namespace kestrova::record;

// Fresh, empty records: SQLite files in a temporary folder, and databases on
// a throwaway PostgreSQL server.
class Backends
{
public:
    // Adds the column "backend" and a row for each backend to a _data function.
    static void addRows();
    // Starts the PostgreSQL server; false with serverError() when it cannot.
    bool startServer();
    QString serverError() const { return server_->error(); }
    PgServer &server() { return *server_; }
    // A location that no record has used yet on `backend` (a row of addRows).
    QString freshLocation(const QString &backend);

private:
    QTemporaryDir folder_;
    std::unique_ptr<PgServer> server_ = std::make_unique<PgServer>();
    int records_ = 0;
};

// Opens a record at `location` for reading and writing; fails the test
// (returning null) when it cannot.
std::unique_ptr<ProductionRecord> openRecord(const QString &location);

// A successful programming of `serial` into `chip`, at the desk, with images.
RecordEntry programming(const QString &serial, const QString &chip);

// The answer to a claim, for comparing: "granted", "held by <chip>" or
// "failed: <error>".
QString claimOf(ProductionRecord &record, const QString &serial, const QString &chip);

// A visitor for forEachEntry that appends every entry to `entries`.
std::function<void(const RecordEntry &)> collectInto(QList<RecordEntry> &entries);

// Compares every field of two entries except id.
void compareEntries(const RecordEntry &actual, const RecordEntry &expected);

// Runs the record's SQL on its own connection, as an older or newer program would.
bool execOn(const ProductionRecord &record, const QString &statement);
int schemaVersionOf(const ProductionRecord &record);

// Changes one byte of the SQLite record at `path` (its log is written back
// first): the last of `serial` in the index of claims, which then holds no
// claim on that number, so that the number is granted to a second chip.
bool damageClaimsIndex(const QString &path, const QByteArray &serial);
// Makes an SQLite record at `path` in which chip 0xA holds KV000001, with
// that claim's index damaged so. It is made under another name and copied:
// no check of this process has found the file whole.
bool makeDamagedRecord(const QString &path);

// A record_worker process (see record_worker.cpp), started with `arguments`.
std::unique_ptr<QProcess> startWorker(const QStringList &arguments);

} // namespace recordtest
