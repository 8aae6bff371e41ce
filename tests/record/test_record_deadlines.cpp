// No call on a PostgreSQL record waits long for a server that does not
// answer: a real server stopped with SIGSTOP under an open connection, and a
// TCP "server" that accepts connections but never answers. Every call returns
// and fails; how long it took is printed, not asserted. A schema upgrade, which
// may take long on a large record, is given longer.
#include "recordtest.h"

#include "record/recordschema.h"

#include <QElapsedTimer>
#include <QTcpServer>

using namespace recordtest;

namespace {

using Call = std::function<bool(ProductionRecord &)>;

// Every kind of call the record takes, each true when it succeeded.
void addCallRows()
{
    QTest::addColumn<Call>("call");
    QTest::newRow("beginProgramming") << Call([](ProductionRecord &record) {
        RecordEntry entry = programming("KV2", "0xB");
        entry.outcome = programmingStartedOutcome;
        return record.beginProgramming(entry, ClaimRule::Required).status
               == ProgrammingStart::Status::Started;
    });
    QTest::newRow("finishProgramming") << Call([](ProductionRecord &record) {
        return record.finishProgramming(1, "KV1 -> Progam OK", true,
                                        RecordEntry::Result::Programmed, {}, {});
    });
    QTest::newRow("claimSerial") << Call([](ProductionRecord &record) {
        return record.claimSerial("KV3", "0xC").status == Claim::Status::Granted;
    });
    QTest::newRow("addEntry") << Call([](ProductionRecord &record) {
        return record.addEntry(programming("KV4", "0xD"));
    });
    QTest::newRow("isSerialOnRecord") << Call([](ProductionRecord &record) {
        return record.isSerialOnRecord("KV1").has_value();
    });
    QTest::newRow("isSerialProgrammed") << Call([](ProductionRecord &record) {
        return record.isSerialProgrammed("KV1").has_value();
    });
    QTest::newRow("serialHeldBy") << Call([](ProductionRecord &record) {
        return record.serialHeldBy("0xA").has_value();
    });
    QTest::newRow("forEachEntry") << Call([](ProductionRecord &record) {
        return record.forEachEntry({}, [](const RecordEntry &) {});
    });
    QTest::newRow("open") << Call([](ProductionRecord &record) { return record.open(); });
}

// Makes the call; it is to return, failing, with one line naming the record.
void callFails(ProductionRecord &record, const Call &call)
{
    QElapsedTimer timer;
    timer.start();
    const bool succeeded = call(record);
    qInfo("%s returned after %lld ms: %s", QTest::currentDataTag(), timer.elapsed(),
          qPrintable(record.error()));
    QVERIFY(!succeeded);
    QVERIFY2(record.error().startsWith("Production record " + record.location() + ' '),
             qPrintable(record.error()));
}

// Suspends the server for a scope, resuming it however the test ends.
class Suspension
{
public:
    explicit Suspension(PgServer &target) : server(target), suspended(target.suspend()) {}
    ~Suspension()
    {
        if (suspended && !server.resume())
            qWarning("%s", qPrintable(server.error()));
    }
    bool done() const { return suspended; }

private:
    PgServer &server;
    const bool suspended;
};

} // namespace

class TestRecordDeadlines : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(server.start(), qPrintable(server.error())); }

    // The server stops answering under a record's open connection: the call
    // is broken off, and once the server is back the same record works
    // again.
    void serverThatStopsAnswering_data() { addCallRows(); }
    void serverThatStopsAnswering()
    {
        QFETCH(Call, call);
        const QString database = QString("hung%1").arg(++databases);
        QVERIFY2(server.createDatabase(database), qPrintable(server.error()));
        auto record = openRecord(server.uri(database));
        QVERIFY(record);
        QCOMPARE(claimOf(*record, "KV1", "0xA"), "granted");
        {
            const Suspension suspension(server);
            QVERIFY2(suspension.done(), qPrintable(server.error()));
            callFails(*record, call);
        }
        QCOMPARE(record->isSerialOnRecord("KV1"), true);
    }

    void serverThatNeverAnswers_data() { addCallRows(); }
    void serverThatNeverAnswers()
    {
        QFETCH(Call, call);
        QTcpServer silent; // listens; the system accepts the connections, nobody reads them
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        ProductionRecord record(RecordLocation::parse(
            QString("postgresql://kestrova@127.0.0.1:%1/silent").arg(silent.serverPort())));
        callFails(record, call);
    }

    // The upgrade's new index waits 4 s for a lock, as a slow upgrade of a
    // large record would take long: it is not broken off. (The server ends
    // the session that holds the lock once it has been idle for 4 s.)
    void slowUpgradeIsNotBrokenOff()
    {
        QVERIFY2(server.createDatabase("upgraded"), qPrintable(server.error()));
        const QString location = server.uri("upgraded");
        ProductionRecord older(RecordLocation::parse(location));
        ProductionRecordTestAccess::setSchemaTarget(older, 2); // the claims' index is step 3
        QVERIFY2(older.open(), qPrintable(older.error()));
        for (const char *statement : {"SET idle_in_transaction_session_timeout = 4000", "BEGIN",
                                      "LOCK TABLE record_claims IN EXCLUSIVE MODE"})
            QVERIFY(execOn(older, statement));

        QElapsedTimer timer;
        timer.start();
        auto record = openRecord(location);
        qInfo("the upgrade took %lld ms", timer.elapsed());
        QVERIFY(record);
        QCOMPARE(schemaVersionOf(*record), schema::latestVersion());
    }

private:
    PgServer server;
    int databases = 0;
};

QTEST_GUILESS_MAIN(TestRecordDeadlines)
#include "test_record_deadlines.moc"
