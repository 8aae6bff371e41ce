// A programming on record: its entry and the claim on its serial number are
// committed together before the device is written, its outcome after; a claim
// stays with its chip whatever the outcome.
#include "recordtest.h"

using namespace recordtest;

namespace {

const QDateTime firstTime = QDateTime::fromString("2024-06-01T07:00:00Z", Qt::ISODate);

// A programming of `serial` into `chip` about to be written, `second`
// seconds after firstTime.
RecordEntry starting(const QString &serial, const QString &chip, int second = 0)
{
    RecordEntry entry = programming(serial, chip);
    entry.time = firstTime.addSecs(second);
    entry.outcome = programmingStartedOutcome;
    entry.programmed = false;
    entry.result = RecordEntry::Result::Failed; // until its outcome is on record
    entry.imageAfter.clear();
    return entry;
}

// The answer to beginProgramming, for comparing: "started", "held by <chip>"
// or "failed: <error>".
QString startOf(ProductionRecord &record, const RecordEntry &entry,
                ClaimRule rule = ClaimRule::Required)
{
    const ProgrammingStart start = record.beginProgramming(entry, rule);
    switch (start.status) {
    case ProgrammingStart::Status::Started:
        return start.entryId > 0 ? "started" : "started without an entry";
    case ProgrammingStart::Status::HeldByOtherChip:
        return "held by " + start.holderChipId;
    case ProgrammingStart::Status::Failed:
        break;
    }
    return "failed: " + record.error();
}

QList<RecordEntry> entriesOf(ProductionRecord &record)
{
    QList<RecordEntry> entries;
    if (!record.forEachEntry({}, collectInto(entries)))
        qWarning("%s", qPrintable(record.error()));
    return entries;
}

// SQL that makes the record refuse every new entry, as a full disk would.
QStringList refuseEntries(const QString &backend)
{
    if (backend == "sqlite")
        return {"CREATE TRIGGER refuse_entries BEFORE INSERT ON record_entries"
                " BEGIN SELECT RAISE(ABORT, 'disk full'); END"};
    return {"CREATE FUNCTION refuse_entries() RETURNS trigger LANGUAGE plpgsql"
            " AS $$BEGIN RAISE EXCEPTION 'disk full'; END$$",
            "CREATE TRIGGER refuse_entries BEFORE INSERT ON record_entries"
            " FOR EACH ROW EXECUTE FUNCTION refuse_entries()"};
}

} // namespace

class TestRecordProgramming : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(backends.startServer(), qPrintable(backends.serverError()));
    }

    // The entry and the claim are on record together, and stay so without
    // an outcome (a crash before it). Another chip is refused the number with
    // nothing recorded; the chip that holds it is granted it again.
    void beginCommitsEntryAndClaimTogether_data() { Backends::addRows(); }
    void beginCommitsEntryAndClaimTogether()
    {
        QFETCH(QString, backend);
        const QString location = backends.freshLocation(backend);
        const RecordEntry first = starting("KV1", "0xA");
        {
            auto record = openRecord(location);
            QVERIFY(record);
            QCOMPARE(startOf(*record, first), "started");
        }
        auto record = openRecord(location);
        QVERIFY(record);
        QList<RecordEntry> entries = entriesOf(*record);
        QCOMPARE(entries.size(), 1);
        compareEntries(entries[0], first);
        QCOMPARE(record->serialHeldBy("0xA"), "KV1");
        QCOMPARE(record->isSerialOnRecord("KV1"), true);
        QCOMPARE(record->isSerialProgrammed("KV1"), false);

        QCOMPARE(startOf(*record, starting("KV1", "0xB")), "held by 0xA");
        QCOMPARE(entriesOf(*record).size(), 1);
        QCOMPARE(record->serialHeldBy("0xB"), "");
        QCOMPARE(startOf(*record, starting("KV1", "0xA")), "started");
        QCOMPARE(startOf(*record, starting("KV1", "0xB"), ClaimRule::None), "started");
        QCOMPARE(record->serialHeldBy("0xB"), "");

        // No number: nothing to claim, and no chip is refused for it.
        QCOMPARE(startOf(*record, starting("", "0xC")), "started");
        RecordEntry classedEarly = starting("", "0xD");
        classedEarly.result = RecordEntry::Result::Programmed; // before any write: not kept
        QCOMPARE(startOf(*record, classedEarly), "started");
        QCOMPARE(record->isSerialOnRecord(""), false);

        // A chip whose ID could not be read: only a number nobody holds.
        QCOMPARE(startOf(*record, starting("KV2", "")), "started");
        QCOMPARE(startOf(*record, starting("KV2", "")), "held by ");
        QCOMPARE(startOf(*record, starting("KV1", "")), "held by 0xA");
        QCOMPARE(record->serialHeldBy(""), "");

        entries = entriesOf(*record);
        QCOMPARE(entries.size(), 6);
        // Until its outcome is on record, a programming counts as failed,
        // whatever class it was begun with.
        for (const RecordEntry &entry : entries) {
            QCOMPARE(entry.outcome, QString(programmingStartedOutcome));
            QCOMPARE(entry.result, RecordEntry::Result::Failed);
        }
    }

    // An entry that cannot be written claims nothing: the transaction takes
    // the claim back.
    void entryThatCannotBeWrittenClaimsNothing_data() { Backends::addRows(); }
    void entryThatCannotBeWrittenClaimsNothing()
    {
        QFETCH(QString, backend);
        auto record = openRecord(backends.freshLocation(backend));
        QVERIFY(record);
        for (const QString &statement : refuseEntries(backend))
            QVERIFY(execOn(*record, statement));

        const QString failure = "failed: Production record " + record->location()
                                + " cannot be written: ";
        QVERIFY(startOf(*record, starting("KV1", "0xA")).startsWith(failure));
        QVERIFY2(record->error().contains("disk full"), qPrintable(record->error()));
        QCOMPARE(record->isSerialOnRecord("KV1"), false);
        QCOMPARE(record->serialHeldBy("0xA"), "");
    }

    // The outcome completes the entry; a programmed number is marked so on
    // its chip's claim, and only there. A number that failed to program stays
    // with its chip: the write may have reached it.
    void finishRecordsTheOutcome_data() { Backends::addRows(); }
    void finishRecordsTheOutcome()
    {
        QFETCH(QString, backend);
        auto record = openRecord(backends.freshLocation(backend));
        QVERIFY(record);
        RecordEntry done = starting("KV1", "0xA");
        const ProgrammingStart start = record->beginProgramming(done, ClaimRule::Required);
        QCOMPARE(start.status, ProgrammingStart::Status::Started);
        done.outcome = "KV1 -> Progam OK";
        done.programmed = true;
        done.imageAfter = QByteArray(128, char(0x22));
        done.note = "a note";
        done.result = RecordEntry::Result::Programmed;
        QVERIFY2(record->finishProgramming(start.entryId, done.outcome, true, done.result,
                                           done.imageAfter, done.note),
                 qPrintable(record->error()));
        compareEntries(entriesOf(*record).value(0), done);
        QCOMPARE(record->isSerialProgrammed("KV1"), true);

        const ProgrammingStart failed = record->beginProgramming(starting("KV2", "0xB", 1),
                                                                 ClaimRule::Required);
        QVERIFY(record->finishProgramming(failed.entryId, "Prgram FAILED!", false,
                                          RecordEntry::Result::Failed, {}, {}));
        QCOMPARE(record->isSerialProgrammed("KV2"), false);
        QCOMPARE(startOf(*record, starting("KV2", "0xC")), "held by 0xB");

        // Programmed anyway by another chip (at a desk): the holder's claim
        // stays as it was.
        const ProgrammingStart desk = record->beginProgramming(starting("KV2", "0xC", 2),
                                                               ClaimRule::None);
        QVERIFY(record->finishProgramming(desk.entryId, "KV2 -> Progam OK", true,
                                          RecordEntry::Result::Programmed, {}, {}));
        QCOMPARE(record->isSerialProgrammed("KV2"), false);
        QCOMPARE(record->serialHeldBy("0xC"), "");

        // Of a chip's numbers, a programmed one comes first, then the latest.
        QCOMPARE(startOf(*record, starting("KV3", "0xA", 3)), "started");
        QCOMPARE(record->serialHeldBy("0xA"), "KV1");
        QCOMPARE(startOf(*record, starting("KV0", "0xB", 4)), "started");
        QCOMPARE(record->serialHeldBy("0xB"), "KV0");

        QVERIFY(!record->finishProgramming(start.entryId + 1000, "lost", true,
                                           RecordEntry::Result::Programmed, {}, {}));
        QVERIFY2(record->error().startsWith("Production record " + record->location()
                                            + " cannot be written: "),
                 qPrintable(record->error()));
    }

    // A chip's first programming that knows what the chip carried before is
    // what a restore writes back: not a later one, not a refusal, not a
    // restore. A restore is an entry of its own kind and leaves the chip's
    // number held by it.
    void firstProgrammingIsWhatARestoreWritesBack_data() { Backends::addRows(); }
    void firstProgrammingIsWhatARestoreWritesBack()
    {
        QFETCH(QString, backend);
        auto record = openRecord(backends.freshLocation(backend));
        QVERIFY(record);
        RecordEntry unreadBefore = starting("KV1", "0xA");
        unreadBefore.imageBefore.clear();
        RecordEntry first = starting("KV1", "0xA", 1);
        first.imageBefore = QByteArray(128, char(0x5a));
        RecordEntry later = starting("KV1", "0xA", 2);
        RecordEntry prompt = RecordEntry::stamped(RecordEntry::Kind::Prompt);
        prompt.chipId = "0xA";
        prompt.imageBefore = QByteArray(128, char(0x33));
        QVERIFY(record->addEntry(prompt));
        for (const RecordEntry &entry : {unreadBefore, first, later})
            QCOMPARE(startOf(*record, entry), "started");

        RecordEntry restore = starting("KV1", "0xA", 3);
        restore.kind = RecordEntry::Kind::Restore;
        restore.imageBefore = later.imageAfter;
        QCOMPARE(startOf(*record, restore, ClaimRule::None), "started");

        const std::optional<RecordEntry> found = record->firstProgrammingOf("0xA");
        QVERIFY2(found, qPrintable(record->error()));
        compareEntries(*found, first);
        QCOMPARE(record->firstProgrammingOf("0xB")->id, 0);
        QCOMPARE(entriesOf(*record).last().kind, RecordEntry::Kind::Restore);
        QCOMPARE(record->serialHeldBy("0xA"), "KV1");
        QCOMPARE(startOf(*record, starting("KV1", "0xB", 4)), "held by 0xA");
    }

private:
    Backends backends;
};

QTEST_GUILESS_MAIN(TestRecordProgramming)
#include "test_record_programming.moc"
