#include "recordtest.h"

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
    const QString name = QString("record%1").arg(++records_);
    if (backend == "sqlite")
        return folder_.filePath(name + ".sqlite");
    if (!server_->isRunning() || !server_->createDatabase(name))
        qFatal("no PostgreSQL database for the test: %s", qPrintable(server_->error()));
    return server_->uri(name);
}

std::unique_ptr<ProductionRecord> openRecord(const QString &location)
{
    auto record = std::make_unique<ProductionRecord>(RecordLocation::parse(location));
    if (record->open())
        return record;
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
    entry.imageBefore = QByteArray(128, char(0xff));
    entry.imageAfter = QByteArray(128, char(0x11));
    return entry;
}

QString claimOf(ProductionRecord &record, const QString &serial, const QString &chip)
{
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
    if (!query.exec("SELECT MAX(version) FROM record_schema") || !query.next())
        return -1;
    return query.value(0).toInt();
}

std::unique_ptr<QProcess> startWorker(const QStringList &arguments)
{
    auto worker = std::make_unique<QProcess>();
    worker->setProgram(KESTROVA_RECORD_WORKER);
    worker->setArguments(arguments);
    worker->start();
    return worker;
}

} // namespace recordtest
