// kestrova-cli export: the record as CSV (header, quoting, every field, no
// field a spreadsheet would run as a formula) or JSON, its filters, the
// record a configuration file names, and its refusals with their exit codes.
#include "configfixture.h"
#include "recordtest.h"
#include "writefile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace recordtest;

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

RecordEntry entryAt(const QString &time, const QString &serial, const QString &configPath)
{
    RecordEntry entry = programming(serial, "0x" + serial);
    entry.time = QDateTime::fromString(time, Qt::ISODateWithMs);
    entry.configPath = configPath;
    return entry;
}

// The tenth field of each line after the header: the serial number programmed
// (for rows without quoted fields).
QString serialsIn(const QByteArray &csv)
{
    QStringList serials;
    const QList<QByteArray> lines = csv.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines[i].isEmpty())
            serials << QString::fromUtf8(lines[i].split(',').value(9));
    }
    return serials.join(' ');
}

// The records of RFC 4180 CSV, each a list of its fields (a quoted field may
// hold commas, quotes and line breaks).
QList<QStringList> parseCsv(const QString &csv)
{
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < csv.size(); ++i) {
        const QChar c = csv[i];
        if (quoted && c == '"' && csv.mid(i + 1, 1) == "\"") {
            field += c;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ',') {
            fields << std::exchange(field, QString());
        } else if (!quoted && csv.mid(i, 2) == "\r\n") {
            fields << std::exchange(field, QString());
            records << std::exchange(fields, QStringList());
            ++i;
        } else {
            field += c;
        }
    }
    return records;
}

// The guard against formulas undone, as the README tells.
QString unguarded(const QString &field)
{
    return field.startsWith('\'') ? field.mid(1) : field;
}

} // namespace

class TestRecordExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(backends.startServer(), qPrintable(backends.serverError()));
        QVERIFY(folder.isValid() && dataHome.isValid());
    }

    void csvHoldsEveryField_data() { Backends::addRows(); }
    void csvHoldsEveryField()
    {
        QFETCH(QString, backend);
        const QString location = backends.freshLocation(backend);
        RecordEntry programmed = RecordEntry::stamped(RecordEntry::Kind::Programming);
        programmed.time = QDateTime::fromString("2024-05-01T08:00:00.123Z", Qt::ISODateWithMs);
        programmed.station = "bench-1";
        programmed.user = "anna";
        programmed.configPath = "/bench/line \"1\", north.FTDIconf";
        programmed.configSha256 = QString("ab").repeated(32);
        programmed.chipId = "0x1A2B3C4D";
        programmed.serialBefore = "FT12AB34";
        programmed.serialProgrammed = "KV0A1B2C";
        programmed.outcome = "KV0A1B2C -> Progam OK";
        programmed.programmed = true;
        programmed.result = RecordEntry::Result::Programmed;
        programmed.note = "first unit,\nZoë's bench";
        programmed.imageBefore = QByteArray::fromHex("00ff10ab");
        programmed.imageAfter = QByteArray::fromHex("0011");
        programmed.port = "1-4.2";
        programmed.settingsSha256 = QString("cd").repeated(32);
        programmed.settingsDiffer = true;
        programmed.position = "A";
        programmed.busCheck = RecordEntry::BusCheck::NotConfirmed;
        programmed.busCheckReason = "it came back as FT12AB34 \"FT232R USB UART\" (0403:6001)";
        RecordEntry prompt = RecordEntry::stamped(RecordEntry::Kind::Prompt);
        prompt.time = QDateTime::fromString("2024-05-02T10:00:00Z", Qt::ISODate);
        prompt.station = "bench-2";
        prompt.user = "@bench"; // a spreadsheet would take these two for formulas
        prompt.serialBefore = "=HYPERLINK(\"x\")";
        prompt.serialProgrammed = "KV0A1B2D";
        prompt.outcome = "Abort";
        {
            auto record = openRecord(location);
            QVERIFY(record);
            QVERIFY(record->addEntry(programmed));
            QVERIFY(record->setLabelOutcome(1, RecordEntry::Label::Failed,
                                            "printer Nowhere: gone, \"really\""));
            QVERIFY(record->addEntry(prompt));
        }
        const Run run = runExport({"--record", location});
        QCOMPARE(run.err, "");
        QCOMPARE(run.exitCode, 0);
        const QString expected =
            "entry,time_utc,station,user,config_path,config_sha256,chip_id,kind,serial_before,"
            "serial_programmed,outcome,programmed,note,image_before,image_after,port,"
            "settings_sha256,settings_differ,position,result,label,label_failure,bus_check,"
            "bus_check_reason\r\n"
            "1,2024-05-01T08:00:00.123Z,bench-1,anna,\"/bench/line \"\"1\"\", north.FTDIconf\","
            + QString("ab").repeated(32)
            + ",0x1A2B3C4D,programming,FT12AB34,KV0A1B2C,KV0A1B2C -> Progam OK,yes,"
              "\"first unit,\nZoë's bench\",00ff10ab,0011,1-4.2,"
            + QString("cd").repeated(32)
            + ",yes,A,programmed,failed,\"printer Nowhere: gone, \"\"really\"\"\",not confirmed,"
              "\"it came back as FT12AB34 \"\"FT232R USB UART\"\" (0403:6001)\"\r\n"
              "2,2024-05-02T10:00:00.000Z,bench-2,'@bench,,,,prompt,\"'=HYPERLINK(\"\"x\"\")\","
              "KV0A1B2D,Abort,no,,,,,,,,,,,,\r\n";
        QCOMPARE(QString::fromUtf8(run.out), expected);
    }

    // The guard against formulas can be undone: every text on record comes
    // back exactly, whether it starts like a formula, with an apostrophe, or
    // with both.
    void formulaGuardIsUndone()
    {
        const QStringList texts = {"=4",   "'=4",  "''=4", "'",   "''",    "+1",  "-5",
                                   "@sum", "\tx",  "\rx",  "x'",  "plain", "a,'b", ""};
        const QString location = folder.filePath("guard.sqlite");
        {
            auto record = openRecord(location);
            QVERIFY(record);
            for (const QString &text : texts) {
                RecordEntry entry = programming("KV1", "0x1");
                entry.user = text;
                entry.serialBefore = text;
                entry.note = text;
                QVERIFY(record->addEntry(entry));
            }
        }
        const Run run = runExport({"--record", location});
        QCOMPARE(run.exitCode, 0);
        const QList<QStringList> rows = parseCsv(QString::fromUtf8(run.out));
        QCOMPARE(rows.size(), texts.size() + 1);
        for (int i = 0; i < texts.size(); ++i) {
            const QStringList &row = rows[i + 1];
            QCOMPARE(row.size(), 24);
            for (const int column : {3, 8, 12}) // user, serial_before, note
                QCOMPARE(unguarded(row[column]), texts[i]);
            QCOMPARE(unguarded(row[9]), "KV1");
        }
    }

    void filtersSelectEntries_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("serials");
        QTest::newRow("all") << QStringList() << "KV1 KV2 KV3";
        QTest::newRow("since a UTC date") << QStringList{"--since", "2024-05-02"} << "KV2 KV3";
        QTest::newRow("since a moment, inclusive")
            << QStringList{"--since", "2024-05-02T10:00:00.000Z"} << "KV2 KV3";
        QTest::newRow("since a moment after one")
            << QStringList{"--since", "2024-05-02T10:00:00.001Z"} << "KV3";
        QTest::newRow("since a time without a zone: UTC")
            << QStringList{"--since", "2024-05-02T10:00"} << "KV2 KV3";
        QTest::newRow("since a time with an offset")
            << QStringList{"--since", "2024-05-02T12:00:01+02:00"} << "KV3";
    }
    void filtersSelectEntries()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, serials);
        const QString location = folder.filePath("filters.sqlite");
        if (!QFile::exists(location)) {
            auto record = openRecord(location);
            QVERIFY(record);
            QVERIFY(record->addEntry(
                entryAt("2024-05-01T08:00:00Z", "KV1", folder.filePath("a.FTDIconf"))));
            QVERIFY(record->addEntry(
                entryAt("2024-05-02T10:00:00Z", "KV2", folder.filePath("b.FTDIconf"))));
            QVERIFY(record->addEntry(
                entryAt("2024-05-03T09:30:00Z", "KV3", folder.filePath("a.FTDIconf"))));
        }
        const Run run = runExport(arguments + QStringList{"--record", location});
        QCOMPARE(run.err, "");
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.startsWith("entry,time_utc,"));
        QCOMPARE(serialsIn(run.out), serials);
    }

    // --config takes the record a configuration file names, as a bench does
    // (a relative path from the file's folder); JSON holds the same fields.
    void configurationNamesTheRecord()
    {
        const QString location = folder.filePath("named.sqlite");
        {
            auto record = openRecord(location);
            QVERIFY(record);
            QVERIFY(record->addEntry(entryAt("2024-05-01T08:00:00Z", "KV7", "/a.FTDIconf")));
        }
        const QString config = ConfigFixture()
                                   .serialNumber("KV7")
                                   .record("named.sqlite")
                                   .writeTo(folder.filePath("named.FTDIconf"));
        Run run = runExport({"--config", config});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(serialsIn(run.out), "KV7");

        run = runExport({"--config", config, "--format", "json"});
        QCOMPARE(run.exitCode, 0);
        const QJsonArray entries = QJsonDocument::fromJson(run.out).array();
        QCOMPARE(entries.size(), 1);
        const QJsonObject entry = entries.at(0).toObject();
        QCOMPARE(entry.value("serial_programmed").toString(), "KV7");
        QCOMPARE(entry.value("programmed").toBool(), true);
        QCOMPARE(entry.value("time_utc").toString(), "2024-05-01T08:00:00.000Z");
        QCOMPARE(entry.value("image_after").toString(), QString("11").repeated(128));
        QCOMPARE(entry.value("settings_sha256").toString(), "");
        QVERIFY(entry.value("settings_differ").isNull()); // unknown, neither true nor false
        QCOMPARE(entry.value("position").toString(), "");
        QCOMPARE(entry.value("result").toString(), "programmed");
        QCOMPARE(entry.value("label").toString(), ""); // no label made
        QCOMPARE(entry.value("bus_check").toString(), ""); // none made
        QCOMPARE(entry.keys().size(), 24);
    }

    void refusalsExitNonZero_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a date") << QStringList{"--since", "yesterday"} << 2
                                    << "--since takes a date such as 2024-05-31";
        QTest::newRow("no date") << QStringList{"--since"} << 2 << "Missing value after '--since'";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "Unknown option 'bogus'";
        QTest::newRow("an argument")
            << QStringList{"record.sqlite"} << 2 << "unexpected argument record.sqlite";
        QTest::newRow("not a location") << QStringList{"--record", "mysql://host/db"} << 2
                                        << "cannot be used: only file paths and postgresql";
        QTest::newRow("two records") << QStringList{"--record", "a", "--config", "b"} << 2
                                     << "--record and --config each name a record";
        QTest::newRow("not a format") << QStringList{"--format", "xml"} << 2
                                      << "--format takes csv or json";
        const QString missing = folder.filePath("missing.sqlite");
        QTest::newRow("no such file") << QStringList{"--record", missing} << 4
                                      << "Production record " + missing + " does not exist.";
        QTest::newRow("not a record") << QStringList{"--record", garbageFile()} << 4
                                      << "cannot be opened: file is not a database";
        QTest::newRow("no server")
            << QStringList{"--record", "postgresql://kestrova@/x?host=" + folder.filePath("none")}
            << 4 << "cannot be opened: ";
        QTest::newRow("the default, never used")
            << QStringList() << 4
            << "Production record " + dataHome.path()
                   + "/kestrova/production-record.sqlite does not exist.";
    }
    void refusalsExitNonZero()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const Run run = runExport(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.startsWith("kestrova-cli: "), qPrintable(run.err));
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(run.out, QByteArray());
    }

private:
    // Runs the export in `folder` with the user's data in `dataHome`.
    Run runExport(const QStringList &arguments)
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", dataHome.path());
        tool.setProcessEnvironment(environment);
        tool.setWorkingDirectory(folder.path());
        tool.start(KESTROVA_CLI, QStringList{"export"} + arguments);
        Run run;
        if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit)
            return run;
        run.exitCode = tool.exitCode();
        run.out = tool.readAllStandardOutput();
        run.err = QString::fromLocal8Bit(tool.readAllStandardError());
        return run;
    }

    QString garbageFile()
    {
        return writeFile(folder.filePath("garbage.sqlite"), QByteArray(4096, '\x5a'));
    }

    Backends backends;
    QTemporaryDir folder;
    QTemporaryDir dataHome;
};

QTEST_GUILESS_MAIN(TestRecordExport)
#include "test_record_export.moc"
