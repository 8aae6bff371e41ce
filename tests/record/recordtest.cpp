/*
 * Implements the record test helpers. Backends hands out a new location on each call: a SQLite
 * file in its temporary folder, or a database it creates on the PostgreSQL server, named from one
 * shared counter. openRecord, programming, claimOf and compareEntries turn record calls into
 * values a test can compare. execOn and schemaVersionOf run SQL on a record's own connection
 * through ProductionRecordTestAccess. makeDamagedRecord chains openRecord, claimOf,
 * integrity::waitForChecks, foldLog, a file copy and damageClaimsIndex, and each step runs only if
 * the one before succeeded.
 */
#include "recordtest.h"
#include "record/integritycheck.h"

#include <QFile>
#include <QSqlQuery>

namespace recordtest {

void Backends::addRows()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("SQLite file") << "sqlite";
    QTest::newRow("PostgreSQL") << "postgresql";
}

bool Backends::startServer()
{
    return server_->start();
}

QString Backends::freshLocation(const QString &backend)
{
    // The pre-increment makes the first name record1, then record2, and so on. One counter serves
    // both backends, so a Backends object never repeats a name.
    const QString name = QString("record%1").arg(++records_);
    if (backend == "sqlite")
        return folder_.filePath(name + ".sqlite");
    // A PostgreSQL row cannot run without a database, so qFatal aborts the whole test process
    // instead of failing one row.
    if (!server_->isRunning() || !server_->createDatabase(name))
        qFatal("no PostgreSQL database for the test: %s", qPrintable(server_->error()));
    return server_->uri(name);
}

std::unique_ptr<ProductionRecord> openRecord(const QString &location)
{
    auto record = std::make_unique<ProductionRecord>(RecordLocation::parse(location));
    if (record->open())
        return record;
    // qFail only marks the current test failed, so callers must still check for null and return.
    QTest::qFail(qPrintable(record->error()), __FILE__, __LINE__);
    return nullptr;
}

RecordEntry programming(const QString &serial, const QString &chip)
{
    RecordEntry entry = RecordEntry::stamped(RecordEntry::Kind::Programming);
    entry.chipId = chip;
    entry.serialBefore = "FT" + serial;
    entry.serialProgrammed = serial;
    entry.outcome = serial + " -> Progam OK";
    entry.programmed = true;
    entry.result = RecordEntry::Result::Programmed;
    entry.imageBefore = QByteArray(128, char(0xff));
    entry.imageAfter = QByteArray(128, char(0x11));
    return entry;
}

QString claimOf(ProductionRecord &record, const QString &serial, const QString &chip)
{
    // Failed carries no text of its own; that case falls through to the record's error.
    const Claim claim = record.claimSerial(serial, chip);
    switch (claim.status) {
    case Claim::Status::Granted:
        return "granted";
    case Claim::Status::HeldByOtherChip:
        return "held by " + claim.holderChipId;
    case Claim::Status::Failed:
        break;
    }
    return "failed: " + record.error();
}

std::function<void(const RecordEntry &)> collectInto(QList<RecordEntry> &entries)
{
    // The lambda keeps a reference, so `entries` must outlive every call of the visitor.
    return [&entries](const RecordEntry &entry) { entries << entry; };
}

void compareEntries(const RecordEntry &actual, const RecordEntry &expected)
{
    QCOMPARE(actual.time, expected.time);
    QCOMPARE(actual.station, expected.station);
    QCOMPARE(actual.user, expected.user);
    QCOMPARE(actual.configPath, expected.configPath);
    QCOMPARE(actual.configSha256, expected.configSha256);
    QCOMPARE(actual.chipId, expected.chipId);
    QCOMPARE(actual.kind, expected.kind);
    QCOMPARE(actual.serialBefore, expected.serialBefore);
    QCOMPARE(actual.serialProgrammed, expected.serialProgrammed);
    QCOMPARE(actual.outcome, expected.outcome);
    QCOMPARE(actual.programmed, expected.programmed);
    QCOMPARE(actual.note, expected.note);
    QCOMPARE(actual.imageBefore, expected.imageBefore);
    QCOMPARE(actual.imageAfter, expected.imageAfter);
    QCOMPARE(actual.port, expected.port);
    QCOMPARE(actual.settingsSha256, expected.settingsSha256);
    QCOMPARE(actual.settingsDiffer, expected.settingsDiffer);
    QCOMPARE(actual.result, expected.result);
    QCOMPARE(actual.position, expected.position);
}

bool execOn(const ProductionRecord &record, const QString &statement)
{
    QSqlQuery query(ProductionRecordTestAccess::database(record));
    if (query.exec(statement))
        return true;
    qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
    return false;
}

int schemaVersionOf(const ProductionRecord &record)
{
    QSqlQuery query(ProductionRecordTestAccess::database(record));
    // A failed query gives -1. An empty table gives a NULL maximum, which toInt reads as 0.
    if (!query.exec("SELECT MAX(version) FROM record_schema") || !query.next())
        return -1;
    return query.value(0).toInt();
}

namespace {

// Folds the write-ahead log of the SQLite file at `path`, which no connection
// has open, into the file, so that a copy of the file alone holds every commit.
bool foldLog(const QString &path)
{
    bool folded = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fold");
        db.setDatabaseName(path);
        QSqlQuery query(db);
        folded = db.open() && query.exec("PRAGMA wal_checkpoint(TRUNCATE)") && query.next()
                 && query.value(0).toInt() == 0; // not kept from it by another connection
    }
    // The inner block has already destroyed db and query, so no handle to the "fold" connection
    // remains when it is removed.
    QSqlDatabase::removeDatabase("fold");
    return folded;
}

} // namespace

bool damageClaimsIndex(const QString &path, const QByteArray &serial)
{
    int page = 0, pageSize = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "damage");
        db.setDatabaseName(path);
        QSqlQuery query(db);
        // The checkpoint first writes the log back into the file, so the index page read below is
        // current.
        if (db.open() && query.exec("PRAGMA wal_checkpoint(TRUNCATE)")
            && query.exec("PRAGMA page_size") && query.next())
            pageSize = query.value(0).toInt();
        if (query.exec("SELECT rootpage FROM sqlite_master"
                       " WHERE name = 'sqlite_autoindex_record_claims_1'")
            && query.next())
            page = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase("damage");
    QFile file(path);
    // Pages are numbered from 1, so page p starts at (p - 1) * pageSize. For example, page 3 of
    // 4096-byte pages starts at offset 8192.
    if (page == 0 || pageSize == 0 || !file.open(QIODevice::ReadWrite)
        || !file.seek(qint64(page - 1) * pageSize))
        return false;
    // Only the first match within the root page is changed. Flipping the low bit of the last byte
    // turns "KV000001" ('1' is 0x31) into "KV000000" (0x30).
    const int at = file.read(pageSize).indexOf(serial);
    return at >= 0 && file.seek(qint64(page - 1) * pageSize + at + serial.size() - 1)
           && file.putChar(char(serial.back() ^ 1));
}

bool makeDamagedRecord(const QString &path)
{
    const QString whole = path + ".whole";
    {
        // The block closes the record before its file is folded and copied.
        const auto record = openRecord(whole);
        if (!record || claimOf(*record, "KV000001", "0xA") != "granted")
            return false;
    }
    integrity::waitForChecks(); // its connection would keep the log from the file
    // The && chain stops at the first failure; a failed copy or remove leaves the .whole file
    // behind.
    return foldLog(whole) && QFile::copy(whole, path) && QFile::remove(whole)
           && damageClaimsIndex(path, "KV000001");
}

std::unique_ptr<QProcess> startWorker(const QStringList &arguments)
{
    auto worker = std::make_unique<QProcess>();
    worker->setProgram(KESTROVA_RECORD_WORKER);
    worker->setArguments(arguments);
    // start returns without waiting, so callers wait for the process and read its output
    // themselves.
    worker->start();
    return worker;
}

} // namespace recordtest
