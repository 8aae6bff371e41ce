// The production record on each backend (an SQLite file, a PostgreSQL
// database): entries kept across connections, serial numbers held by one chip
// each, two benches programming against one record at once, schema upgrades
// and refusals, and a PostgreSQL server that goes away and comes back.
#include "recordtest.h"

#include "record/recordschema.h"

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSqlQuery>

using namespace recordtest;

namespace {

// Entries of each kind with every field set, a second apart, the texts with
// characters that need care (quotes, a comma, a line break, non-Latin-1).
QList<RecordEntry> sampleEntries()
{
    const QDateTime start = QDateTime::fromString("2024-05-01T08:00:00.123Z", Qt::ISODateWithMs);
    QByteArray everyByte(128, 0);
    for (int i = 0; i < everyByte.size(); ++i)
        everyByte[i] = char(i * 2 + 1);

    RecordEntry programmed = programming("KV0A1B2C", "0x1A2B3C4D");
    programmed.time = start;
    programmed.configPath = "/bench/line \"1\", north.FTDIconf";
    programmed.configSha256 = QString(64, 'e');
    programmed.note = "Serial No. KV0A1B2C\nfirst unit, Zoë's bench";
    programmed.imageBefore = everyByte;
    programmed.port = "1-4.2";
    programmed.position = "Fixture A \"1\"";
    programmed.settingsSha256 = QString(64, 'c');
    programmed.settingsDiffer = true;

    RecordEntry prompt = RecordEntry::stamped(RecordEntry::Kind::Prompt);
    prompt.time = start.addSecs(1);
    prompt.chipId = "0x00000001";
    prompt.serialBefore = "FT00AA";
    prompt.serialProgrammed = "KV0A1B2D";
    prompt.outcome = "Abort";

    RecordEntry failedProgramming = programming("KV0A1B2E", "0x0BADF00D");
    failedProgramming.time = start.addSecs(2);
    failedProgramming.configPath = programmed.configPath;
    failedProgramming.outcome = "Prgram FAILED!";
    failedProgramming.programmed = false;
    failedProgramming.result = RecordEntry::Result::Failed;
    failedProgramming.imageAfter.clear();
    failedProgramming.settingsSha256 = QString(64, 'd');
    failedProgramming.settingsDiffer = false; // not the same as unknown
    return {programmed, prompt, failedProgramming};
}

// Inserts prompt entries, one for each row that `rows` (SQL after the
// column list: VALUES or a SELECT) gives their times.
QString insertPrompts(const QString &rows)
{
    return "INSERT INTO record_entries (time_ms, station, user_name, config_path, config_sha256,"
           " chip_id, kind, serial_before, serial_programmed, outcome, programmed, note,"
           " image_before, image_after) "
           + rows;
}

// A connection of another bench to a PostgreSQL record, in a transaction that
// has inserted an entry (drawing its identity) and not committed it yet.
class PendingEntry
{
public:
    PendingEntry(const QString &location, const QString &name) : name_(name)
    {
        db_ = QSqlDatabase::addDatabase("QPSQL", name);
        RecordLocation::parse(location).applyTo(db_);
        inserted_ = db_.open() && db_.transaction()
                    && QSqlQuery(db_).exec(insertPrompts(
                        "VALUES (1, 'other', 'op', '', '', '', 'prompt', '', '', 'Ok', 0, '',"
                        " '', '')"));
    }
    ~PendingEntry()
    {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    bool inserted() const { return inserted_; }
    bool commit() { return db_.commit(); }

private:
    QString name_;
    QSqlDatabase db_;
    bool inserted_ = false;
};

QString serialsOf(const QList<RecordEntry> &entries)
{
    QStringList serials;
    for (const RecordEntry &entry : entries)
        serials << entry.serialProgrammed;
    return serials.join(' ');
}

} // namespace

class TestRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(backends.startServer(), qPrintable(backends.serverError()));
    }

    void entriesSurviveReopening_data() { Backends::addRows(); }
    void entriesSurviveReopening()
    {
        QFETCH(QString, backend);
        const QString location = backends.freshLocation(backend);
        const QList<RecordEntry> written = sampleEntries();
        {
            auto record = openRecord(location);
            QVERIFY(record);
            for (const RecordEntry &entry : written)
                QVERIFY2(record->addEntry(entry), qPrintable(record->error()));
        }
        auto record = openRecord(location);
        QVERIFY(record);
        QList<RecordEntry> read;
        QVERIFY2(record->forEachEntry({}, collectInto(read)), qPrintable(record->error()));
        QCOMPARE(read.size(), written.size());
        for (int i = 0; i < read.size(); ++i) {
            compareEntries(read[i], written[i]);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(read[0].id < read[1].id && read[1].id < read[2].id);

        // The export's filters: since a time (inclusive), one configuration file, both.
        const auto selected = [&](const QDateTime &since, const QString &configPath) {
            EntryFilter filter;
            filter.since = since;
            filter.configPath = configPath;
            QList<RecordEntry> entries;
            if (!record->forEachEntry(filter, collectInto(entries)))
                qWarning("%s", qPrintable(record->error()));
            return serialsOf(entries);
        };
        QCOMPARE(selected(written[1].time, {}), "KV0A1B2D KV0A1B2E");
        QCOMPARE(selected(written[1].time.addMSecs(1), {}), "KV0A1B2E");
        QCOMPARE(selected({}, written[0].configPath), "KV0A1B2C KV0A1B2E");
        QCOMPARE(selected(written[1].time, written[0].configPath), "KV0A1B2E");
        QCOMPARE(selected({}, "/bench/other.FTDIconf"), "");
    }

    // Texts longer than the record keeps are cut where they enter it, by
    // addEntry and by a programming's start and finish, each to its length
    // and ending in the mark; a text of that length is kept whole, and a
    // character outside the BMP is never cut in half.
    void longTextsAreCutWithTheMark_data() { Backends::addRows(); }
    void longTextsAreCutWithTheMark()
    {
        QFETCH(QString, backend);
        auto record = openRecord(backends.freshLocation(backend));
        QVERIFY(record);
        const QString huge = QString("line\n").repeated(200000); // a megabyte
        RecordEntry added = programming("KV1", "0x1");
        added.outcome = added.note = added.station = added.user = added.configPath = huge;
        QVERIFY2(record->addEntry(added), qPrintable(record->error()));
        RecordEntry started = programming("KV2", "0x2");
        started.station = started.configPath = huge;
        started.outcome = programmingStartedOutcome;
        const ProgrammingStart start = record->beginProgramming(started, ClaimRule::Required);
        QCOMPARE(int(start.status), int(ProgrammingStart::Status::Started));
        QVERIFY2(record->finishProgramming(start.entryId, huge, true,
                                           RecordEntry::Result::Programmed, started.imageAfter,
                                           huge),
                 qPrintable(record->error()));
        RecordEntry whole = programming("KV3", "0x3");
        whole.outcome = QString(maxLineLength, 'w');
        whole.note = QString(maxLineLength - qsizetype(strlen(cutMark)) - 1, 'n')
                     + QString::fromUtf8("\U0001F600 and more");
        QVERIFY(record->addEntry(whole));

        const auto entries = record->newestEntries({}, 0, 10);
        QVERIFY2(entries && entries->size() == 3, qPrintable(record->error()));
        const auto checkCut = [&](const QString &kept, qsizetype length) {
            QCOMPARE(kept.size(), length);
            QVERIFY(kept.endsWith(QLatin1String(cutMark)));
            QVERIFY(huge.startsWith(kept.chopped(qsizetype(strlen(cutMark)))));
        };
        for (const RecordEntry &cut : {entries->at(1), entries->at(2)}) {
            checkCut(cut.outcome, maxLineLength);
            checkCut(cut.note, maxLineLength);
            checkCut(cut.station, maxNameLength);
            checkCut(cut.configPath, maxPathLength);
        }
        checkCut(entries->at(2).user, maxNameLength);
        QCOMPARE(entries->at(0).outcome, whole.outcome);
        QCOMPARE(entries->at(0).note,
                 whole.note.left(maxLineLength - qsizetype(strlen(cutMark)) - 1) + cutMark);
    }

    void eachNumberIsHeldByOneChip_data() { Backends::addRows(); }
    void eachNumberIsHeldByOneChip()
    {
        QFETCH(QString, backend);
        auto record = openRecord(backends.freshLocation(backend));
        QVERIFY(record);
        QCOMPARE(record->isSerialOnRecord("KV000001"), false);
        QCOMPARE(claimOf(*record, "KV000001", "0xA"), "granted");
        QCOMPARE(claimOf(*record, "KV000001", "0xA"), "granted"); // again, the same chip
        QCOMPARE(claimOf(*record, "KV000001", "0xB"), "held by 0xA");
        QCOMPARE(record->isSerialOnRecord("KV000001"), true);
        QCOMPARE(record->isSerialProgrammed("KV000001"), false);

        // A chip whose ID could not be read is granted only a free number,
        // never one "of its own".
        QCOMPARE(claimOf(*record, "KV000002", ""), "granted");
        QCOMPARE(claimOf(*record, "KV000002", ""), "held by ");
        QCOMPARE(claimOf(*record, "KV000002", "0xC"), "held by ");
    }

    // An export reads the record as it stood when it began, while other
    // benches go on committing: none of their entries joins it, none that
    // was there is passed over, and nobody waits for it. On PostgreSQL two
    // of them commit out of order: the identity drawn first is committed
    // last.
    void exportReadsOneSnapshot_data() { Backends::addRows(); }
    void exportReadsOneSnapshot()
    {
        QFETCH(QString, backend);
        const QString location = backends.freshLocation(backend);
        auto record = openRecord(location);
        QVERIFY(record);
        const int before = 600; // more than one page of the export
        QVERIFY(execOn(*record, insertPrompts(QString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL"
                                                      " SELECT i + 1 FROM n WHERE i < %1)"
                                                      " SELECT i, 'bench', 'op', '', '', '',"
                                                      " 'prompt', '', '', 'Ok', 0, '', '', ''"
                                                      " FROM n")
                                                  .arg(before))));
        auto otherBench = openRecord(location);
        QVERIFY(otherBench);
        std::unique_ptr<PendingEntry> drawnFirst;
        int committedMeanwhile = 0;
        QList<qint64> exported;
        const bool read = record->forEachEntry({}, [&](const RecordEntry &entry) {
            exported << entry.id;
            if (exported.size() != 1)
                return;
            QVERIFY2(otherBench->addEntry(programming("KV000040", "0xA")),
                     qPrintable(otherBench->error()));
            ++committedMeanwhile;
            if (backend != "postgresql")
                return;
            drawnFirst = std::make_unique<PendingEntry>(location, "drawn first");
            PendingEntry drawnSecond(location, "drawn second");
            QVERIFY(drawnFirst->inserted() && drawnSecond.inserted() && drawnSecond.commit());
            ++committedMeanwhile;
        });
        QVERIFY2(read, qPrintable(record->error()));
        if (drawnFirst) {
            QVERIFY(drawnFirst->commit());
            ++committedMeanwhile;
        }
        QCOMPARE(exported.size(), before);
        QCOMPARE(exported.constLast(), before);

        QList<RecordEntry> after;
        QVERIFY(record->forEachEntry({}, collectInto(after)));
        QCOMPARE(after.size(), before + committedMeanwhile);
    }

    // Two benches in processes of their own program 1,000 devices each    // Two benches in processes of their own program 1,000 devices each in
    // quick succession, both going for RC0000, RC0001, ... in turn against one
    // fresh record (which both create at once): the record's key gives each
    // number to one chip, so together they hold RC0000 to RC1999, each once,
    // all on record.
    void twoBenchesNeverShareANumber_data() { Backends::addRows(); }
    void twoBenchesNeverShareANumber()
    {
        QFETCH(QString, backend);
        const QString location = backends.freshLocation(backend);
        const int perBench = 1000;
        const QStringList benches = {"north", "south"};
        std::vector<std::unique_ptr<QProcess>> workers;
        for (const QString &bench : benches)
            workers.push_back(startWorker({"program", location, bench, QString::number(perBench)}));

        QMap<QString, QString> benchOf; // serial number -> the bench granted it
        for (int i = 0; i < benches.size(); ++i) {
            QProcess &worker = *workers[i];
            QVERIFY(worker.waitForFinished(600000));
            const QString errors = QString::fromLocal8Bit(worker.readAllStandardError()).trimmed();
            QVERIFY2(worker.exitStatus() == QProcess::NormalExit && worker.exitCode() == 0,
                     qPrintable(errors));
            qInfo("%s: %s", qPrintable(benches[i]), qPrintable(errors));
            const QStringList granted =
                QString::fromLatin1(worker.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            QCOMPARE(granted.size(), perBench);
            for (const QString &serial : granted) {
                QVERIFY2(!benchOf.contains(serial), qPrintable(serial + " granted twice, "
                                                               + benchOf.value(serial) + " first"));
                benchOf[serial] = benches[i];
            }
        }
        QCOMPARE(benchOf.firstKey(), "RC0000");
        QCOMPARE(benchOf.lastKey(), "RC1999");

        auto record = openRecord(location);
        QVERIFY(record);
        QList<RecordEntry> entries;
        QVERIFY2(record->forEachEntry({}, collectInto(entries)), qPrintable(record->error()));
        QCOMPARE(entries.size(), benchOf.size());
        QSet<QString> recorded;
        for (const RecordEntry &entry : entries) {
            QVERIFY(entry.programmed);
            QVERIFY2(entry.chipId.startsWith(benchOf.value(entry.serialProgrammed) + '-'),
                     qPrintable(entry.serialProgrammed + " recorded for " + entry.chipId));
            QCOMPARE(claimOf(*record, entry.serialProgrammed, entry.chipId), "granted");
            recorded.insert(entry.serialProgrammed);
        }
        QCOMPARE(recorded.size(), benchOf.size());
    }

    // A record stopped after the first step (as an older Kestrova left it):
    // the export reads it as it is; the next program to open it for writing
    // adds the claims, keeping every entry and holding each programmed number
    // for the chip programmed first; the entries' settings are unknown.
    void olderSchemaIsUpgraded_data() { Backends::addRows(); }
    void olderSchemaIsUpgraded()
    {
        QFETCH(QString, backend);
        const QString location = backends.freshLocation(backend);
        {
            ProductionRecord older(RecordLocation::parse(location));
            ProductionRecordTestAccess::setSchemaTarget(older, 1);
            QVERIFY2(older.open(), qPrintable(older.error()));
            QCOMPARE(schemaVersionOf(older), 1);
            // An older program knows no claims: one number programmed twice.
            for (const QString values : {"1000, 'KV1', '0xA', 1", "2000, 'KV1', '0xB', 1",
                                         "3000, 'KV2', '0xC', 0", "4000, 'KV3', '0xD', 1"})
                QVERIFY(execOn(older,
                               "INSERT INTO record_entries (time_ms, serial_programmed, chip_id,"
                               " programmed, station, user_name, config_path, config_sha256, kind,"
                               " serial_before, outcome, note, image_before, image_after) VALUES ("
                                   + values + ", 'old', 'op', '', '', 'programming', '', 'ok',"
                                   " '', '', '')"));
        }
        ProductionRecord reader(RecordLocation::parse(location));
        QVERIFY2(reader.open(ProductionRecord::Access::ReadOnly), qPrintable(reader.error()));
        QList<RecordEntry> before;
        QVERIFY(reader.forEachEntry({}, collectInto(before)));
        QCOMPARE(serialsOf(before), "KV1 KV1 KV2 KV3");
        QCOMPARE(schemaVersionOf(reader), 1);

        auto record = openRecord(location);
        QVERIFY(record);
        QCOMPARE(schemaVersionOf(*record), schema::latestVersion());
        QList<RecordEntry> after;
        QVERIFY(record->forEachEntry({}, collectInto(after)));
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i)
            compareEntries(after[i], before[i]);
        // Their settings were never recorded: unknown, neither same nor differing.
        QCOMPARE(after[0].settingsSha256, QString());
        QCOMPARE(after[0].settingsDiffer, std::nullopt);
        QCOMPARE(claimOf(*record, "KV1", "0xB"), "held by 0xA");
        QCOMPARE(claimOf(*record, "KV3", "0xE"), "held by 0xD");
        QCOMPARE(record->isSerialProgrammed("KV1"), true);
        QCOMPARE(record->serialHeldBy("0xA"), "KV1");
        QCOMPARE(record->serialHeldBy("0xB"), "");
        QCOMPARE(record->isSerialOnRecord("KV2"), false);
    }

    // A record made before the entries kept their class: read as it is, each
    // programming is classed by the words it was counted by then, and the
    // upgrade stores that class, so counts stay what they were; a refusal's
    // words over an image after (it reached the device) are a failure. Such
    // a record keeps no positions and no shifts.
    void olderEntriesAreClassedByTheirWords_data() { Backends::addRows(); }
    void olderEntriesAreClassedByTheirWords()
    {
        QFETCH(QString, backend);
        const QString location = backends.freshLocation(backend);
        const QString image = backend == "sqlite" ? "x'11'" : "'\\x11'";
        const QString refusal = "'Serial No. KV2 is on record for chip 0x9! Can not proceed!!'";
        // kind, programmed, outcome, image after; and the class expected.
        const QList<QStringList> rows = {
            {"'programming', 0, " + refusal + ", ''", "refused"},
            {"'programming', 1, 'KV1 -> Progam OK', " + image, "programmed"},
            {"'programming', 0, " + refusal + ", " + image, "failed"},
            {"'programming', 0, 'Prgram FAILED!', " + image, "failed"},
            {"'programming', 0, '" + QString(programmingStartedOutcome) + "', ''", "failed"},
            {"'prompt', 0, 'Abort', ''", ""},
            {"'restore', 1, 'FT1 -> Restore OK', " + image, ""},
        };
        {
            ProductionRecord older(RecordLocation::parse(location));
            ProductionRecordTestAccess::setSchemaTarget(older, schema::classVersion - 1);
            QVERIFY2(older.open(), qPrintable(older.error()));
            for (const QStringList &row : rows)
                QVERIFY(execOn(older,
                               "INSERT INTO record_entries (time_ms, station, user_name,"
                               " config_path, config_sha256, chip_id, serial_before,"
                               " serial_programmed, note, port, image_before, kind, programmed,"
                               " outcome, image_after) VALUES (1000, 'old', 'op', '', '', '0xA',"
                               " '', 'KV1', '', '', "
                                   + image + ", " + row[0] + ")"));
        }
        QStringList expected;
        for (const QStringList &row : rows)
            expected << row[1];
        const auto classesOf = [](ProductionRecord &record) {
            QStringList classes;
            if (!record.forEachEntry({}, [&](const RecordEntry &entry) {
                    classes << RecordEntry::resultName(entry.result);
                    if (!entry.position.isEmpty())
                        classes << "a position";
                }))
                classes << "failed: " + record.error();
            return classes;
        };
        const auto countsOf = [](ProductionRecord &record) {
            const std::optional<EntryCounts> counts = record.countEntries({});
            return counts ? QList<qint64>{counts->entries, counts->programmed, counts->refused,
                                          counts->failed, counts->suspect}
                          : QList<qint64>();
        };
        const QList<qint64> counts = {7, 1, 1, 3, 0};

        ProductionRecord reader(RecordLocation::parse(location));
        QVERIFY2(reader.open(ProductionRecord::Access::ReadOnly), qPrintable(reader.error()));
        QCOMPARE(classesOf(reader), expected);
        QCOMPARE(countsOf(reader), counts);
        QCOMPARE(reader.shiftStart(), std::optional(QDateTime()));
        // What a restore would write back: the first that is no refusal.
        QCOMPARE(reader.firstProgrammingOf("0xA")->outcome, "KV1 -> Progam OK");

        auto record = openRecord(location);
        QVERIFY(record);
        QCOMPARE(schemaVersionOf(*record), schema::latestVersion());
        QCOMPARE(classesOf(*record), expected);
        QCOMPARE(countsOf(*record), counts);
        // Stored now: rewording an outcome no longer changes its class.
        QVERIFY(execOn(*record, "UPDATE record_entries SET outcome = 'reworded'"));
        QCOMPARE(classesOf(*record), expected);
        QCOMPARE(countsOf(*record), counts);
        QCOMPARE(record->firstProgrammingOf("0xA")->result, RecordEntry::Result::Programmed);
    }

    // A shift's start is kept per station, the latest for this one, and
    // outlives the connection that recorded it; a reader cannot start one.
    void shiftsAreKeptPerStation_data() { Backends::addRows(); }
    void shiftsAreKeptPerStation()
    {
        QFETCH(QString, backend);
        const QString location = backends.freshLocation(backend);
        auto record = openRecord(location);
        QVERIFY(record);
        QCOMPARE(record->shiftStart(), std::optional(QDateTime()));
        QCOMPARE(record->error(), QString());
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const std::optional<QDateTime> first = record->startShift();
        QVERIFY2(first, qPrintable(record->error()));
        QVERIFY(*first >= before.addMSecs(-1) && *first <= QDateTime::currentDateTimeUtc());
        QCOMPARE(record->shiftStart(), first);
        // Another station's shift, begun later, is not this station's.
        QVERIFY(execOn(*record, QString("INSERT INTO shifts (start_ms, station, user_name)"
                                        " VALUES (%1, 'another-bench', 'bob')")
                                    .arg(first->addSecs(3600).toMSecsSinceEpoch())));
        QCOMPARE(record->shiftStart(), first);
        QTest::qWait(5);
        const std::optional<QDateTime> second = record->startShift();
        QVERIFY(second && *second > *first);
        record.reset();

        for (const auto access :
             {ProductionRecord::Access::ReadWrite, ProductionRecord::Access::ReadOnly}) {
            ProductionRecord reopened(RecordLocation::parse(location));
            QVERIFY2(reopened.open(access), qPrintable(reopened.error()));
            QCOMPARE(reopened.shiftStart(), second);
        }
        ProductionRecord reader(RecordLocation::parse(location));
        QVERIFY(reader.open(ProductionRecord::Access::ReadOnly));
        QCOMPARE(reader.startShift(), std::nullopt);
        QVERIFY2(reader.error().endsWith("is open for reading only."), qPrintable(reader.error()));
    }

    // A record of a newer schema is refused with one line, for writing and
    // for reading, and left as it is.
    void newerSchemaIsRefused_data() { Backends::addRows(); }
    void newerSchemaIsRefused()
    {
        QFETCH(QString, backend);
        const QString location = backends.freshLocation(backend);
        const int newer = schema::latestVersion() + 1;
        auto newerProgram = openRecord(location);
        QVERIFY(newerProgram);
        QVERIFY(newerProgram->addEntry(programming("KV000020", "0xA")));
        QVERIFY(execOn(*newerProgram, QString("UPDATE record_schema SET version = %1").arg(newer)));

        const QString refusal = QString("Production record %1 has schema version %2; this "
                                        "Kestrova reads up to version %3. Update Kestrova.")
                                    .arg(RecordLocation::parse(location).display())
                                    .arg(newer)
                                    .arg(schema::latestVersion());
        for (const auto access :
             {ProductionRecord::Access::ReadWrite, ProductionRecord::Access::ReadOnly}) {
            ProductionRecord record(RecordLocation::parse(location));
            QVERIFY(!record.open(access));
            QCOMPARE(record.error(), refusal);
            QCOMPARE(record.isSerialOnRecord("KV000020"), std::nullopt);
            QCOMPARE(record.error(), refusal);
        }
        ProductionRecord record(RecordLocation::parse(location));
        QCOMPARE(claimOf(record, "KV000021", "0xB"), "failed: " + refusal);
        QCOMPARE(schemaVersionOf(*newerProgram), newer);
        QCOMPARE(newerProgram->isSerialOnRecord("KV000021"), false);
    }

    // An entry names its configuration file by absolute path and by the
    // SHA-256 of its contents, so an edited file tells apart from the original.
    void configFileIsNamedByPathAndContents()
    {
        QTemporaryDir folder;
        QFile file(folder.filePath("line1.FTDIconf"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("abc") == 3);
        file.close();
        RecordEntry entry;
        entry.setConfigFile(file.fileName());
        QCOMPARE(entry.configPath, file.fileName());
        QCOMPARE(entry.configSha256,
                 "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        entry.setConfigFile(folder.filePath("gone.FTDIconf"));
        QCOMPARE(entry.configPath, folder.filePath("gone.FTDIconf"));
        QCOMPARE(entry.configSha256, "");
        entry.setConfigFile("");
        QCOMPARE(entry.configPath, "");
        QCOMPARE(entry.configSha256, "");
    }

    // The user is the login name the environment gives; a service started
    // without USER or LOGNAME is recorded as the account it runs as.
    void entryNamesTheUser_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("logname");
        QTest::addColumn<QString>("expected");
        QProcess id;
        id.start("id", {"-un"});
        QVERIFY(id.waitForFinished() && id.exitCode() == 0);
        const QString account = QString::fromLocal8Bit(id.readAllStandardOutput().trimmed());
        QTest::newRow("USER") << QByteArray("anna") << QByteArray("bert") << "anna";
        QTest::newRow("LOGNAME alone") << QByteArray() << QByteArray("bert") << "bert";
        QTest::newRow("neither: the account") << QByteArray() << QByteArray() << account;
    }
    void entryNamesTheUser()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, logname);
        const QByteArray saved[] = {qgetenv("USER"), qgetenv("LOGNAME"), qgetenv("USERNAME")};
        const auto setOrUnset = [](const char *variable, const QByteArray &value) {
            if (value.isEmpty())
                qunsetenv(variable);
            else
                qputenv(variable, value);
        };
        setOrUnset("USER", user);
        setOrUnset("LOGNAME", logname);
        qunsetenv("USERNAME");
        const QString stamped = RecordEntry::stamped(RecordEntry::Kind::Prompt).user;
        setOrUnset("USER", saved[0]);
        setOrUnset("LOGNAME", saved[1]);
        setOrUnset("USERNAME", saved[2]);
        QFETCH(QString, expected);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(stamped, expected);
    }

    // The server stops under an open record: every call fails with one line
    // and says "unknown", not "no". Once the server is back, the very next
    // call works, without a new record object; nothing committed is lost.
    void serverStoppedMidRun()
    {
        const QString location = backends.freshLocation("postgresql");
        auto record = openRecord(location);
        QVERIFY(record);
        QCOMPARE(claimOf(*record, "KV000030", "0xA"), "granted");
        QVERIFY(record->addEntry(programming("KV000030", "0xA")));

        QVERIFY2(backends.server().stop(), qPrintable(backends.server().error()));
        const QString failure = "Production record " + record->location() + " cannot be ";
        QVERIFY(claimOf(*record, "KV000031", "0xB").startsWith("failed: " + failure));
        QVERIFY(!record->error().contains('\n'));
        QCOMPARE(record->isSerialOnRecord("KV000031"), std::nullopt);
        QCOMPARE(record->isSerialProgrammed("KV000030"), std::nullopt);
        QCOMPARE(record->serialHeldBy("0xA"), std::nullopt);
        QVERIFY(!record->addEntry(programming("KV000031", "0xB")));
        QVERIFY2(record->error().startsWith(failure), qPrintable(record->error()));

        QVERIFY2(backends.server().start(), qPrintable(backends.server().error()));
        QCOMPARE(record->serialHeldBy("0xA"), "KV000030");
        QCOMPARE(claimOf(*record, "KV000031", "0xB"), "granted");

        // A restart between two calls: the next call finds its connection
        // dead, connects again and goes through.
        QVERIFY2(backends.server().stop() && backends.server().start(),
                 qPrintable(backends.server().error()));
        QVERIFY2(record->addEntry(programming("KV000031", "0xB")), qPrintable(record->error()));
        QList<RecordEntry> entries;
        QVERIFY(record->forEachEntry({}, collectInto(entries)));
        QCOMPARE(serialsOf(entries), "KV000030 KV000031");
    }

private:
    Backends backends;
};

QTEST_GUILESS_MAIN(TestRecord)
#include "test_record.moc"
