// The production record through the real window: what a bench run puts on
// record and what the next run remembers of it, the rules that keep a serial
// number on one chip, a record that cannot be written, and two benches in
// processes of their own sharing one PostgreSQL record.
#include "bench.h"
#include "configfixture.h"
#include "d2xx/ft232r_image.h"
#include "guitest.h"
#include "hookedbench.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "promptdesk.h"
#include "record/integritycheck.h"
#include "record/recordlocation.h"
#include "recordtest.h"
#include "writefile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSpinBox>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <sys/resource.h>
#include <csignal>

using guitest::child;
using kestrova::d2xx::benchChipId;
using kestrova::d2xx::Call;
using kestrova::d2xx::freshImage;
using kestrova::d2xx::Image;
using kestrova::record::ProductionRecord;
using kestrova::record::RecordEntry;
using kestrova::record::RecordLocation;
using Access = MainWindowTestAccess;

namespace {

// A bench configuration; `production` is its [Production] section, if any.
QByteArray configText(const QString &production = QString())
{
    ConfigFixture config;
    config.manufacturer("Kestrova")
        .description("Traced Bridge")
        .serialNumber("TR000000")
        .manufacturerId("TR")
        .maxPower(100)
        .pnp(true)
        .cbus();
    if (!production.isEmpty())
        config.record(production.toUtf8());
    return config.text();
}

// The chip ID of a bench device, as the record holds it.
QString chipIdOf(const std::string &device)
{
    return "0x" + QString("%1").arg(benchChipId(device), 8, 16, QChar('0')).toUpper();
}

QByteArray bytesOf(const Image &image)
{
    return QByteArray(reinterpret_cast<const char *>(image.data()), qsizetype(image.size()));
}

QList<RecordEntry> entriesAt(const QString &location)
{
    ProductionRecord record(RecordLocation::parse(location));
    QList<RecordEntry> entries;
    if (!record.open(ProductionRecord::Access::ReadOnly)
        || !record.forEachEntry({}, recordtest::collectInto(entries)))
        qWarning("%s", qPrintable(record.error()));
    return entries;
}

QStringList outcomesOf(const QList<RecordEntry> &entries, RecordEntry::Kind kind)
{
    QStringList outcomes;
    for (const RecordEntry &entry : entries) {
        if (entry.kind == kind)
            outcomes << entry.outcome;
    }
    return outcomes;
}

// Hands the window UUIDs whose digits begin as given, in turn.
std::function<QUuid()> uuidsStartingWith(QStringList sixes)
{
    return [sixes]() mutable {
        if (sixes.isEmpty())
            qFatal("more UUID draws than the test scripted");
        return QUuid(QString("{%1a5-1111-4111-8111-111111111111}").arg(sixes.takeFirst()));
    };
}

// Turns the mouse wheel over `widget` by `notches` (up when positive), as a
// hand scrolling past the form would.
void turnWheel(QWidget *widget, int notches)
{
    const QPointF at = QRectF(widget->rect()).center();
    for (int notch = 0; notch < std::abs(notches); ++notch) {
        QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(),
                          QPoint(0, notches > 0 ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &wheel);
    }
}

} // namespace

class TestProductionRecord : public QObject
{
    Q_OBJECT

    // One bench: simulated devices and a fresh user data folder, the window,
    // and an operator at its prompts. With `prompting` off the watcher never
    // lists the devices, so only Write EEProm programs.
    struct Station {
        InstalledBench bench;
        MainWindow w;
        PromptDesk prompts;
        explicit Station(bool prompting = true,
                         std::shared_ptr<kestrova::d2xx::SimulatedBus> simulated =
                             std::make_shared<kestrova::d2xx::SimulatedBus>())
            : bench(std::move(simulated)), w(nullptr, prompting ? 20 : 24 * 60 * 60 * 1000)
        {
            if (!prompting)
                Access::stopHearingOfDevices(w);
            w.show();
        }

        void open(const QString &path)
        {
            guitest::openConfiguration(&w, path);
        }
        void genOn() { QTest::mouseClick(child<QCheckBox>(&w, "genserialchb"), Qt::LeftButton); }
        void write() { guitest::writeEEProm(&w); }
        QStringList log() const { return guitest::logLines(&w); }
        // The log's last line; empty while the log is (opening a file starts
        // it anew, and the bench's lines come from its thread).
        QString lastLine() const
        {
            const QStringList lines = log();
            return lines.isEmpty() ? QString() : lines.constLast();
        }
        QString unitShown() const { return child<QLabel>(&w, "unitOutcomeLabel")->text(); }
        QString benchShown() const { return child<QLabel>(&w, "benchStateLabel")->text(); }
        // Plugs `device` in alone and waits for the watcher to list it.
        void plug(const std::string &device, const std::string &serial)
        {
            bench->attach(device, freshImage(serial));
            QTRY_COMPARE(guitest::listedDevices(&w), QStringList{QString::fromStdString(serial)});
        }
        // Plugs `device` in alone, answers its prompt with OK and waits
        // until it is programmed.
        void programAtThePrompt(const std::string &device, const std::string &serial)
        {
            prompts.expect(PromptDesk::enter);
            plug(device, serial);
            QTRY_VERIFY(programmed().contains(QString::fromStdString(device)));
            guitest::waitForProgramming(&w);
        }
        void unplug(const std::string &device)
        {
            bench->detach(device);
            QTRY_COMPARE(guitest::listedDevices(&w), QStringList());
        }
        QString serialField() const { return child<QLineEdit>(&w, "serialle")->text(); }
        QStringList programmed() const
        {
            QStringList names;
            for (const auto &call : bench->calls()) {
                if (call.call == Call::Program)
                    names << QString::fromStdString(call.device);
            }
            return names;
        }
        // The watcher has listed the bench's changes and its lists are handled.
        void settle() { Access::settleDevices(w); }
    };

    QTemporaryDir dir;
    int files = 0;

    QString writeConfig(const QString &production = QString())
    {
        return writeFile(dir.filePath(QString("line%1.FTDIconf").arg(++files)),
                         configText(production));
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void benchRunIsTracedAndRememberedByTheNextRun();
    void numberOfAnotherChip_data();
    void numberOfAnotherChip();
    void unusableRecord_data();
    void unusableRecord();
    void promptAnswersGoOnRecord();
    void serverStoppedMidRun();
    void twoBenchesShareOnePostgresRecord();
    void recordIsTheOneTheFileNames_data();
    void recordIsTheOneTheFileNames();
    void savedConfigurationKeepsItsRecord();
    void windowShowsTheUnitAtHand();
    void devicesNotOfferedSayWhy();
    void outcomeNotOnRecordStopsTheBench();
    void hungServerNeverHoldsUpTheWindow();
    void copiedNumberIsFlagged();
    void cancelledDialogKeepsTheLinesRecord();
    void waitingDeviceOutlastsEveryRetry();
    void editedFormIsMarkedAndTraced();
    void failedLabelLeavesTheUnitProgrammed();
};

void TestProductionRecord::benchRunIsTracedAndRememberedByTheNextRun()
{
    const QString recordPath = dir.filePath("line.sqlite");
    const QString config = writeConfig(recordPath);
    const QDateTime started = QDateTime::currentDateTimeUtc().addMSecs(-1);
    {
        Station station;
        Access::setUuidSource(station.w, uuidsStartingWith({"aaaaaa", "bbbbbb", "cccccc"}));
        station.open(config);
        station.genOn();
        station.prompts.expect(PromptDesk::enter);
        station.bench->attach("dev1", freshImage("FT0001AA"));
        QTRY_COMPARE(station.programmed(), QStringList{"dev1"});
        station.bench->detach("dev1");
        station.prompts.expect(PromptDesk::enter);
        station.bench->attach("dev2", freshImage("FT0002BB"));
        QTRY_COMPARE(station.programmed(), QStringList({"dev1", "dev2"}));
        guitest::waitForProgramming(&station.w);
        QCOMPARE(station.serialField(), "TRCCCCCC");
    }
    const QDateTime ended = QDateTime::currentDateTimeUtc().addMSecs(1);

    // Each programming is on record with everything needed to trace the unit.
    const QList<RecordEntry> entries = entriesAt(recordPath);
    QCOMPARE(outcomesOf(entries, RecordEntry::Kind::Prompt), QStringList({"Ok", "Ok"}));
    QCOMPARE(outcomesOf(entries, RecordEntry::Kind::Programming),
             QStringList({"FT0001AA -> Progam OK", "FT0002BB -> Progam OK"}));
    QByteArray configBytes;
    {
        QFile file(config);
        QVERIFY(file.open(QIODevice::ReadOnly));
        configBytes = file.readAll();
    }
    const RecordEntry &first = entries.at(1);
    QCOMPARE(first.chipId, chipIdOf("dev1"));
    QCOMPARE(first.serialBefore, "FT0001AA");
    QCOMPARE(first.serialProgrammed, "TRAAAAAA");
    QVERIFY(first.programmed);
    QCOMPARE(first.configPath, config);
    QCOMPARE(first.configSha256,
             QCryptographicHash::hash(configBytes, QCryptographicHash::Sha256).toHex());
    QCOMPARE(first.imageBefore, bytesOf(freshImage("FT0001AA")));
    const Image programmedUnit(first.imageAfter.begin(), first.imageAfter.end());
    QCOMPARE(kestrova::d2xx::serialOf(programmedUnit), "TRAAAAAA");
    QCOMPARE(first.station, QSysInfo::machineHostName());
    QVERIFY(first.time >= started && first.time <= ended);
    QCOMPARE(entries.at(3).serialProgrammed, "TRBBBBBB");
    QCOMPARE(entries.at(3).chipId, chipIdOf("dev2"));

    // The next run: the units it programmed are not offered again, and the
    // generator draws none of their numbers, though the run starts afresh.
    Station next;
    Access::setUuidSource(next.w, uuidsStartingWith({"aaaaaa", "bbbbbb", "dddddd"}));
    next.open(config);
    next.genOn();
    QTRY_COMPARE(next.serialField(), "TRDDDDDD");
    next.bench->attach("dev1", programmedUnit);
    QTRY_COMPARE(guitest::listedDevices(&next.w), QStringList{"TRAAAAAA"});
    next.settle();
    QCOMPARE(next.prompts.count(), 0);

    // The export hands quality assurance every programmed unit.
    QProcess exporter;
    exporter.start(KESTROVA_CLI, {"export", "--record", recordPath});
    QVERIFY(exporter.waitForFinished(30000));
    QCOMPARE(exporter.exitCode(), 0);
    const QString csv = QString::fromUtf8(exporter.readAllStandardOutput());
    QVERIFY(csv.contains("TRAAAAAA") && csv.contains("TRBBBBBB"));
    QCOMPARE(csv.count(" -> Progam OK"), 2);
}

// A number the record holds for one chip: a bench refuses it for another chip
// before touching it; a desk programs it and the record notes it, leaving the
// number with the first chip. At the desk the default record is used, created
// on first use in the user's data folder.
void TestProductionRecord::numberOfAnotherChip_data()
{
    QTest::addColumn<bool>("bench");
    QTest::newRow("bench") << true;
    QTest::newRow("desk") << false;
}

void TestProductionRecord::numberOfAnotherChip()
{
    QFETCH(bool, bench);
    Station station(false);
    if (bench)
        station.open(writeConfig());
    else
        child<QLineEdit>(&station.w, "serialle")->setText("TR000000");
    const QString recordPath = RecordLocation::defaultSqlitePath();
    QTRY_COMPARE(QFile::exists(recordPath), bench); // a bench opens it with its file

    station.bench->attach("dev1", freshImage("FT0001AA"));
    station.write();
    station.bench->detach("dev1");
    station.bench->attach("dev2", freshImage("FT0002BB"));
    station.bench->clearCalls();
    station.write();

    const QString held = "Serial No. TR000000 is on record for chip " + chipIdOf("dev1");
    const QList<RecordEntry> entries = entriesAt(recordPath);
    QCOMPARE(entries.size(), 2);
    const RecordEntry &second = entries.at(1);
    QCOMPARE(second.chipId, chipIdOf("dev2"));
    if (bench) {
        QCOMPARE(station.log().mid(2), QStringList({"Open Device: ", held + "! Can not proceed!!"}));
        QCOMPARE(station.programmed(), QStringList());
        QCOMPARE(station.bench->image("dev2"), freshImage("FT0002BB"));
        QCOMPARE(second.outcome, held + "! Can not proceed!!");
        QVERIFY(!second.programmed);
    } else {
        QCOMPARE(station.log().mid(2), QStringList({"Open Device: ", " -> Progam OK"}));
        QCOMPARE(station.programmed(), QStringList{"dev2"});
        QVERIFY(second.programmed);
        QCOMPARE(second.note, held + "; programmed anyway at the desk");
    }
    const auto record = recordtest::openRecord(recordPath);
    QVERIFY(record);
    QCOMPARE(recordtest::claimOf(*record, "TR000000", chipIdOf("dev2")),
             "held by " + chipIdOf("dev1"));
}

// A record that cannot be written, or found damaged: a bench says so when the
// file is opened and refuses to program, so that no unit leaves it untraced;
// a desk programs and says in one line that the record was not written.
void TestProductionRecord::unusableRecord_data()
{
    QTest::addColumn<bool>("bench");
    QTest::addColumn<QString>("damage");
    for (const bool bench : {true, false}) {
        const char *place = bench ? "bench" : "desk";
        QTest::addRow("%s, newer schema", place) << bench << "newer schema";
        QTest::addRow("%s, not a database", place) << bench << "not a database";
        QTest::addRow("%s, damaged index", place) << bench << "damaged index";
    }
}

void TestProductionRecord::unusableRecord()
{
    QFETCH(bool, bench);
    QFETCH(QString, damage);
    Station station(false);
    const QString recordPath =
        bench ? dir.filePath(QString("damaged%1.sqlite").arg(++files))
              : RecordLocation::defaultSqlitePath();
    QVERIFY(QDir().mkpath(QFileInfo(recordPath).absolutePath()));
    if (damage == "newer schema") {
        const auto record = recordtest::openRecord(recordPath);
        QVERIFY(record);
        QVERIFY(recordtest::execOn(*record, "UPDATE record_schema SET version = 99"));
    } else if (damage == "damaged index") {
        QVERIFY(recordtest::makeDamagedRecord(recordPath));
    } else {
        QFile file(recordPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    ProductionRecord probe(RecordLocation::parse(recordPath));
    if (damage == "damaged index") { // opened; found damaged in the background
        QVERIFY2(probe.open(), qPrintable(probe.error()));
        kestrova::record::integrity::waitForChecks();
    }
    QVERIFY(!probe.open());
    const QString error = probe.error();
    QVERIFY2(error.startsWith("Production record " + recordPath), qPrintable(error));
    const QString reason = error.endsWith('.') ? error.chopped(1) : error;

    if (bench) {
        station.open(writeConfig(recordPath));
        QTRY_COMPARE(station.log(), QStringList{error});
    }
    station.bench->attach("dev1", freshImage("FT0001AA"));
    station.write();

    if (bench) {
        QCOMPARE(station.log().mid(1),
                 QStringList({"Open Device: ", reason + "! Can not proceed!!"}));
        QCOMPARE(station.programmed(), QStringList());
    } else {
        QCOMPARE(station.log(), QStringList({"Open Device: ", " -> Progam OK",
                                             reason + "! The programming is not on record."}));
        QCOMPARE(station.programmed(), QStringList{"dev1"});
    }
}

// Every answer to a flash prompt goes on record: Ok, Abort (the button or
// Escape), the prompt's window closed, and a prompt that lapsed because its
// device went away.
void TestProductionRecord::promptAnswersGoOnRecord()
{
    Station station;
    station.open(writeConfig());
    const auto replug = [&] {
        station.bench->detach("dev1");
        QTRY_COMPARE(guitest::listedDevices(&station.w), QStringList());
        station.bench->attach("dev1", freshImage("FT0001AA"));
    };
    station.prompts.expect(PromptDesk::abort);
    station.prompts.expect(PromptDesk::escape);
    station.prompts.expect(PromptDesk::closeWindow);
    station.prompts.expect(station.prompts.leaveOpenWhile([&] { station.bench->detach("dev1"); }));
    station.prompts.expect(PromptDesk::enter);
    station.bench->attach("dev1", freshImage("FT0001AA"));
    for (int prompt = 1; prompt <= 4; ++prompt) {
        QTRY_COMPARE(station.prompts.count(), prompt);
        if (prompt == 4)
            QTRY_COMPARE(guitest::listedDevices(&station.w), QStringList());
        replug();
    }
    QTRY_COMPARE(station.programmed(), QStringList{"dev1"});
    QCOMPARE(station.prompts.stuck, 0);

    const QList<RecordEntry> entries = entriesAt(RecordLocation::defaultSqlitePath());
    QCOMPARE(outcomesOf(entries, RecordEntry::Kind::Prompt),
             QStringList({"Abort", "Abort", "closed", "lapsed", "Ok"}));
    for (const RecordEntry &entry : entries) {
        if (entry.kind == RecordEntry::Kind::Prompt) {
            QCOMPARE(entry.serialBefore, "FT0001AA");
            QCOMPARE(entry.serialProgrammed, "TR000000");
        }
    }
    QCOMPARE(outcomesOf(entries, RecordEntry::Kind::Programming),
             QStringList{"FT0001AA -> Progam OK"});
}

// The shared server goes away in the middle of a run: the bench refuses to
// program while it is gone, shows when it is back and carries on, without a
// restart.
void TestProductionRecord::serverStoppedMidRun()
{
    PgServer server;
    QVERIFY2(server.start() && server.createDatabase("line"), qPrintable(server.error()));
    Station station(false);
    station.open(writeConfig(server.uri("line")));
    QCOMPARE(station.log(), QStringList());
    station.genOn();
    const auto programNew = [&](const std::string &device) {
        station.bench->attach(device, freshImage("FT-" + device));
        station.write();
        station.bench->detach(device);
        return station.lastLine();
    };

    QCOMPARE(programNew("dev1"), " -> Progam OK");
    QVERIFY2(server.stop(), qPrintable(server.error()));
    const QString refused = programNew("dev2");
    QVERIFY2(refused.startsWith("Production record ") && refused.endsWith("! Can not proceed!!"),
             qPrintable(refused));
    QVERIFY2(server.start(), qPrintable(server.error()));
    // The bench tries the record again by itself and shows when it is back.
    QTRY_VERIFY_WITH_TIMEOUT(station.benchShown().contains("(reachable)"), 20000);
    QCOMPARE(programNew("dev3"), " -> Progam OK");

    QCOMPARE(station.programmed(), QStringList({"dev1", "dev3"}));
    QCOMPARE(outcomesOf(entriesAt(server.uri("line")), RecordEntry::Kind::Programming),
             QStringList({" -> Progam OK", " -> Progam OK"}));
}

// Two benches in processes of their own program a thousand new units each,
// drawing their serial numbers at the same time against one record: no
// number goes to two units.
void TestProductionRecord::twoBenchesShareOnePostgresRecord()
{
    const int units = 1000;
    PgServer server;
    QVERIFY2(server.start() && server.createDatabase("shared"), qPrintable(server.error()));
    const QString config = writeConfig(server.uri("shared"));
    QList<QProcess *> benches;
    for (const char *name : {"A", "B"}) {
        auto *bench = new QProcess(this);
        bench->start(KESTROVA_PRODUCTION_WORKER, {config, name, QString::number(units)});
        benches << bench;
    }
    QSet<QString> serials;
    for (QProcess *bench : std::as_const(benches)) {
        QVERIFY(bench->waitForFinished(600000));
        const QString errors = QString::fromUtf8(bench->readAllStandardError());
        const QStringList failures =
            errors.split('\n').filter(QRegularExpression("^production_worker: "));
        QVERIFY2(bench->exitCode() == 0, qPrintable(failures.join('\n')));
        const QStringList programmed =
            QString::fromUtf8(bench->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(programmed.size(), units);
        for (const QString &serial : programmed)
            serials.insert(serial);
        qInfo("bench: %d units, %lld numbers refused as taken meanwhile", units,
              errors.count("refused: "));
        delete bench;
    }
    QCOMPARE(serials.size(), 2 * units);

    QStringList recorded;
    for (const RecordEntry &entry : entriesAt(server.uri("shared"))) {
        if (entry.programmed)
            recorded << entry.serialProgrammed;
    }
    QCOMPARE(recorded.size(), 2 * units);
    QCOMPARE(QSet<QString>(recorded.cbegin(), recorded.cend()), serials);
}

// QSettings reads an unquoted value with a comma as a list, and a group in
// other letter case not at all; either way the bench used the default record
// instead. The record is the one the line names, and one that cannot be used
// refuses every unit: the default record never takes its place.
void TestProductionRecord::recordIsTheOneTheFileNames_data()
{
    QTest::addColumn<QString>("production");
    QTest::addColumn<QString>("recordFile"); // empty: the line cannot be used
    const QString comma = dir.filePath("line4,main.sqlite");
    QTest::newRow("a comma in the path") << "[Production]\nRecord=" + comma << comma;
    QTest::newRow("group and key in small letters")
        << "[production]\nrecord=" + dir.filePath("lower.sqlite") << dir.filePath("lower.sqlite");
    QTest::newRow("empty") << "[Production]\nRecord=" << QString();
    QTest::newRow("a password in a malformed URI")
        << "[Production]\nRecord=postgresql://kv:s3cret@db/line4?port=abc" << QString();
}

void TestProductionRecord::recordIsTheOneTheFileNames()
{
    QFETCH(QString, production);
    QFETCH(QString, recordFile);
    const QString config = dir.filePath(QString("named%1.FTDIconf").arg(++files));
    {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(configText() + production.toUtf8() + "\n");
    }
    Station station(false);
    station.open(config);
    station.bench->attach("dev1", freshImage("FT0001AA"));
    station.write();
    const QStringList log = station.log();
    QVERIFY2(!log.join('\n').contains("s3cret"), qPrintable(log.join('\n')));
    QVERIFY(!QFile::exists(RecordLocation::defaultSqlitePath()));
    if (recordFile.isEmpty()) {
        QCOMPARE(station.programmed(), QStringList());
        QVERIFY2(log.constLast().endsWith("! Can not proceed!!"), qPrintable(log.join('\n')));
        return;
    }
    QCOMPARE(log.constLast(), " -> Progam OK"); // the watcher never listed it: no activeID
    QCOMPARE(outcomesOf(entriesAt(recordFile), RecordEntry::Kind::Programming),
             QStringList{" -> Progam OK"});
}

// A configuration saved under a new name, in another folder, names the
// record the bench uses: the bench goes on with it, and a number given on it
// is not given again.
void TestProductionRecord::savedConfigurationKeepsItsRecord()
{
    const QString shared = dir.filePath("shared.sqlite");
    Station station(false);
    station.open(writeConfig("shared.sqlite"));
    station.bench->attach("dev1", freshImage("FT0001AA"));
    station.write();
    station.bench->detach("dev1");
    QTemporaryDir elsewhere;
    const QString saved = elsewhere.filePath("copy.FTDIconf");
    guitest::answerNextModal([saved](QWidget *dialog) {
        guitest::typeFileNameAndAccept(dialog, saved);
    });
    guitest::trigger(&station.w, "actionSave");
    QCOMPARE(Access::filename(station.w), saved);
    QCOMPARE(QSettings(saved, QSettings::IniFormat).value("Production/Record").toString(),
             shared);

    station.bench->attach("dev2", freshImage("FT0002BB"));
    station.write();
    QCOMPARE(station.lastLine(),
             "Serial No. TR000000 is on record for chip " + chipIdOf("dev1")
                 + "! Can not proceed!!");
    QCOMPARE(entriesAt(shared).size(), 2);
    const QString ownRecord = RecordLocation::defaultSqlitePath();
    for (const RecordEntry &entry : QFile::exists(ownRecord) ? entriesAt(ownRecord)
                                                             : QList<RecordEntry>())
        QVERIFY(entry.chipId != chipIdOf("dev2"));
}

// The status bar shows the unit at hand, to label it or to put it aside:
// the number it got, or that it was NOT programmed and why, until it is
// unplugged; beside it, the bench's state.
void TestProductionRecord::windowShowsTheUnitAtHand()
{
    Station station;
    const QString config = writeConfig(dir.filePath("shown.sqlite"));
    QCOMPARE(station.benchShown(),
             "Bench not armed (no configuration file) \u00B7 0 programmed this run");
    station.open(config);
    QTRY_VERIFY2(station.benchShown().contains("(reachable)"), qPrintable(station.benchShown()));
    QVERIFY2(station.benchShown().startsWith("Bench armed: " + QFileInfo(config).fileName()),
             qPrintable(station.benchShown()));

    station.prompts.expect(PromptDesk::enter);
    station.plug("dev1", "FT0001AA");
    QTRY_COMPARE(station.unitShown(), "Programmed: TR000000");
    QVERIFY(station.benchShown().endsWith("1 programmed this run"));
    station.unplug("dev1");
    QCOMPARE(station.unitShown(), QString());

    station.prompts.expect(PromptDesk::enter);
    station.plug("dev2", "FT0002BB");
    QTRY_VERIFY(station.unitShown().startsWith("NOT programmed: "));
    QCOMPARE(station.unitShown(), "NOT programmed: Serial No. TR000000 is on record for chip "
                                      + chipIdOf("dev1") + "! Can not proceed!!");
    station.unplug("dev2");
    QCOMPARE(station.unitShown(), QString());
    QCOMPARE(station.prompts.unexpected(), 0);
}

// The bench's unit gets its label once it is on record; a printer that does
// not exist fails the label, not the unit: the operator is told, the entry
// keeps why, and the folder has its file all the same.
void TestProductionRecord::failedLabelLeavesTheUnitProgrammed()
{
    Station station;
    const QString recordPath = dir.filePath("labelled.sqlite");
    const QString config =
        writeFile(dir.filePath("labelled.FTDIconf"),
                  configText(recordPath) + "[Label]\nOutput=labels\nPrinter=Nowhere\n");
    station.open(config);
    station.programAtThePrompt("dev1", "FT0001AA");
    QTRY_VERIFY2(station.lastLine().startsWith("Label TR000000 FAILED! printer Nowhere: "),
                 qPrintable(station.log().join('\n')));
    QVERIFY(station.log().contains("FT0001AA -> Progam OK"));
    QCOMPARE(station.unitShown(), "Programmed: TR000000");

    ProductionRecord record(RecordLocation::parse(recordPath));
    QVERIFY(record.open());
    QList<RecordEntry> programmings; // the prompt's answer aside
    QVERIFY(record.forEachEntry({}, [&programmings](const RecordEntry &entry) {
        if (entry.kind == RecordEntry::Kind::Programming)
            programmings << entry;
    }));
    QCOMPARE(programmings.size(), 1);
    QCOMPARE(programmings[0].result, RecordEntry::Result::Programmed);
    QCOMPARE(programmings[0].label, RecordEntry::Label::Failed);
    QVERIFY(programmings[0].labelFailure.startsWith("printer Nowhere: "));
    QVERIFY(QFileInfo(dir.filePath("labels/TR000000.pdf")).size() > 0);
}

// A device plugged into an armed bench that is not offered says why, once.
void TestProductionRecord::devicesNotOfferedSayWhy()
{
    Station station;
    station.plug("dev1", "FT0001AA");
    station.open(writeConfig());
    QCOMPARE(station.log(),
             QStringList{"Device FT0001AA was attached before the configuration file was opened "
                         "or saved: not offered. Replug it to be asked."});
    station.unplug("dev1");

    station.prompts.expect(PromptDesk::enter);
    station.plug("dev1", "FT0001AA");
    QTRY_COMPARE(station.programmed(), QStringList{"dev1"});
    guitest::waitForProgramming(&station.w);
    station.unplug("dev1");
    station.plug("dev1", "TR000000"); // as it comes back from programming
    QTRY_COMPARE(station.lastLine(),
                 "Device TR000000 is on record as programmed: not offered.");
    station.bench->attach("dev2", freshImage("FT0002BB"));
    QTRY_COMPARE(station.lastLine(), "More than one device attached: none is offered.");
    QCOMPARE(station.prompts.count(), 1);
}

// A unit is written, but its outcome cannot be added to the record (the
// record's file system full at that moment): the log says so, and the bench
// offers no device until the configuration is opened again.
void TestProductionRecord::outcomeNotOnRecordStopsTheBench()
{
    auto hooked = std::make_shared<HookedBench>();
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto formerHandler = std::signal(SIGXFSZ, SIG_IGN);
    hooked->duringWrite = [before] {
        rlimit full = before;
        full.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &full);
    };
    Station station(true, hooked);
    const QString config = writeConfig(dir.filePath("full.sqlite"));
    station.open(config);
    station.prompts.expect(PromptDesk::enter);
    station.plug("dev1", "FT0001AA");
    QTRY_COMPARE(station.programmed(), QStringList{"dev1"});
    guitest::waitForProgramming(&station.w);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, formerHandler);
    hooked->duringWrite = nullptr;
    QVERIFY2(station.lastLine().endsWith(
                 "! The outcome is not on record; no device is offered until a configuration "
                 "file is opened or saved."),
             qPrintable(station.log().join('\n')));
    QVERIFY(station.benchShown().startsWith("Bench STOPPED"));

    station.unplug("dev1");
    station.plug("dev2", "FT0002BB");
    QTRY_VERIFY(station.lastLine().startsWith("Device FT0002BB is not offered"));
    station.unplug("dev2");
    station.open(config);
    station.prompts.expect(PromptDesk::abort);
    station.plug("dev2", "FT0002BB");
    QTRY_COMPARE(station.prompts.count(), 2);
}

// A record server that stops answering (SIGSTOP) holds up the bench's
// programming until the record's deadline, but never the window: it goes on
// handling the operator meanwhile. The bench shows the record is down,
// offers nothing, and takes it up again once the server answers.
void TestProductionRecord::hungServerNeverHoldsUpTheWindow()
{
    PgServer server;
    QVERIFY2(server.start() && server.createDatabase("line"), qPrintable(server.error()));
    Station station;
    station.open(writeConfig(server.uri("line")));
    QTRY_VERIFY(station.benchShown().contains("(reachable)"));
    QVERIFY2(server.suspend(), qPrintable(server.error()));
    const auto resumeAtEnd = qScopeGuard([&server] { server.resume(); });
    station.bench->attach("dev1", freshImage("FT0001AA"));
    QTRY_COMPARE(guitest::listedDevices(&station.w), QStringList{"FT0001AA"});
    QTest::mouseClick(child<QPushButton>(&station.w, "programBUT"), Qt::LeftButton);
    guitest::trigger(&station.w, "actionAbout"); // the window answers meanwhile
    QTRY_VERIFY(Access::about(station.w)->isVisible());
    QVERIFY(!child<QPushButton>(&station.w, "programBUT")->isEnabled()); // still under way
    guitest::waitForProgramming(&station.w);
    QVERIFY2(station.lastLine().endsWith("! Can not proceed!!"),
             qPrintable(station.log().join('\n')));
    QTRY_VERIFY(station.benchShown().contains("(DOWN)"));
    QCOMPARE(station.programmed(), QStringList());

    station.unplug("dev1");
    station.plug("dev2", "FT0002BB");
    QTRY_VERIFY(station.lastLine().endsWith(
        "! Device FT0002BB is offered once the record is back."));
    QCOMPARE(station.prompts.count(), 0);
    station.prompts.expect(PromptDesk::enter);
    QVERIFY2(server.resume(), qPrintable(server.error()));
    QTRY_VERIFY_WITH_TIMEOUT(station.benchShown().contains("(reachable)"), 20000);
    QTRY_COMPARE(station.programmed(), QStringList{"dev2"});
    Access::about(station.w)->close();
}

// A device that lists a number the record holds as programmed into another
// chip (a copied EEPROM) is not offered, and not left alone without a word:
// the log, the unit at hand and an entry on record name both chips.
void TestProductionRecord::copiedNumberIsFlagged()
{
    Station station;
    const QString recordPath = dir.filePath("copied.sqlite");
    station.open(writeConfig(recordPath));
    station.programAtThePrompt("dev1", "FT0001AA");
    station.unplug("dev1");

    station.plug("copy", "TR000000");
    const QString line = "Chip " + chipIdOf("copy") + " carries Serial No. TR000000, which is on "
                         "record for chip " + chipIdOf("dev1") + "! Can not proceed!!";
    QTRY_COMPARE(station.lastLine(), line);
    QCOMPARE(station.unitShown(), "NOT programmed: " + line);
    QCOMPARE(station.prompts.count(), 1);
    QCOMPARE(station.programmed(), QStringList{"dev1"});
    const RecordEntry flagged = entriesAt(recordPath).constLast();
    QCOMPARE(flagged.chipId, chipIdOf("copy"));
    QCOMPARE(flagged.serialBefore, "TR000000");
    QCOMPARE(flagged.outcome, line);
    QVERIFY(!flagged.programmed);

    station.unplug("copy");
    station.plug("dev1", "TR000000"); // the chip that holds the number
    QTRY_COMPARE(station.lastLine(),
                 "Device TR000000 is on record as programmed: not offered.");
}

// A cancelled Open stops the prompts and says so, but the window stays on the
// line's record and its rules: a Write then is refused a number the record
// holds for another chip, and its entry lands on that record, not on the
// operator's own.
void TestProductionRecord::cancelledDialogKeepsTheLinesRecord()
{
    Station station;
    const QString recordPath = dir.filePath("kept.sqlite");
    station.open(writeConfig(recordPath));
    station.programAtThePrompt("dev1", "FT0001AA");
    station.unplug("dev1");

    guitest::answerNextModal([](QWidget *dialog) { guitest::escape(dialog); });
    guitest::trigger(&station.w, "actionOpen");
    QCOMPARE(station.lastLine(),
             "Bench disarmed: the Open dialog was cancelled. No device is offered until a "
             "configuration file is opened or saved; Write EEProm goes on record "
                 + recordPath + ".");
    QVERIFY2(station.benchShown().startsWith("Bench DISARMED: Open cancelled")
                 && station.benchShown().contains("record " + recordPath),
             qPrintable(station.benchShown()));

    station.plug("dev2", "FT0002BB");
    station.settle();
    QCOMPARE(station.prompts.count(), 1);
    station.write(); // the form still holds the file's number, TR000000
    const QString refusal =
        "Serial No. TR000000 is on record for chip " + chipIdOf("dev1") + "! Can not proceed!!";
    QCOMPARE(station.lastLine(), refusal);
    QCOMPARE(station.programmed(), QStringList{"dev1"});
    QCOMPARE(entriesAt(recordPath).constLast().outcome, refusal);
    QVERIFY(!QFile::exists(RecordLocation::defaultSqlitePath()));
}

// A device plugged in while the record is down waits for it, however many
// of the bench's tries fail meanwhile, and is offered once it is back.
void TestProductionRecord::waitingDeviceOutlastsEveryRetry()
{
    PgServer server;
    QVERIFY2(server.start() && server.createDatabase("line"), qPrintable(server.error()));
    Station station;
    station.open(writeConfig(server.uri("line")));
    QTRY_VERIFY(station.benchShown().contains("(reachable)"));
    QVERIFY2(server.stop(), qPrintable(server.error()));
    station.plug("dev1", "FT0001AA");
    QTRY_VERIFY(station.lastLine().endsWith(
        "! Device FT0001AA is offered once the record is back."));
    QTest::qWait(5000); // the bench tries the record every two seconds, and fails
    QCOMPARE(station.prompts.count(), 0);
    station.prompts.expect(PromptDesk::enter);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QTRY_VERIFY_WITH_TIMEOUT(station.benchShown().contains("(reachable)"), 20000);
    QTRY_COMPARE(station.programmed(), QStringList{"dev1"});
}

// The form stays editable on an armed bench, but no edit goes unseen: a wheel
// turned over Max Power (or a CBUS list) marks the form as changed from its
// file in the bench's state, and once in the log, and the unit programmed so
// is told apart on the record by its settings' fingerprint and flag. The
// serial number, new for each unit, is no change. Turned back, the form
// matches the file again.
void TestProductionRecord::editedFormIsMarkedAndTraced()
{
    const QString recordPath = dir.filePath("edited.sqlite");
    const QString config = writeConfig(recordPath);
    const QString file = QFileInfo(config).fileName();
    Station station;
    Access::setUuidSource(station.w, uuidsStartingWith({"aaaaaa", "bbbbbb", "cccccc"}));
    station.open(config);
    station.genOn();
    station.prompts.expect(PromptDesk::enter);
    station.plug("dev1", "FT0001AA");
    QTRY_COMPARE(station.unitShown(), "Programmed: TRAAAAAA");
    QTRY_COMPARE(station.serialField(), "TRBBBBBB");

    auto *maxPower = child<QSpinBox>(&station.w, "maxpowersb");
    auto *cbus3 = child<QComboBox>(&station.w, "cbus3cb");
    auto *cbus4 = child<QComboBox>(&station.w, "cbus4cb");
    turnWheel(maxPower, 1); // a notch is the chip's step, 2 mA
    turnWheel(cbus3, -1);
    turnWheel(cbus4, 1);
    QCOMPARE(maxPower->value(), 102);
    QVERIFY(cbus3->currentText() != "PWREN#" && cbus4->currentText() != "SLEEP#");
    const QString cbus3Change = "CBus3 PWREN# \u2192 " + cbus3->currentText();
    const QString cbus4Change = "CBus4 SLEEP# \u2192 " + cbus4->currentText();
    const QString marked = " \u00B7 form CHANGED from " + file + ": MaxPower 100 \u2192 102, "
                           + cbus3Change + ", +1 more \u00B7 record ";
    QVERIFY2(station.benchShown().contains(marked), qPrintable(station.benchShown()));
    const QString details = child<QLabel>(&station.w, "benchStateLabel")->toolTip();
    const QString everyChange =
        "\n  MaxPower 100 \u2192 102\n  " + cbus3Change + "\n  " + cbus4Change;
    QVERIFY2(details.endsWith(everyChange), qPrintable(details));
    const QStringList departed = {"Form CHANGED from " + file + ": MaxPower 100 \u2192 102"};
    QCOMPARE(station.log().filter("Form "), departed);

    station.unplug("dev1");
    station.prompts.expect(PromptDesk::enter);
    station.plug("dev2", "FT0002BB");
    QTRY_COMPARE(station.unitShown(), "Programmed: TRBBBBBB");
    QCOMPARE(station.prompts.unexpected(), 0);
    QList<RecordEntry> units;
    for (const RecordEntry &entry : entriesAt(recordPath)) {
        if (entry.kind == RecordEntry::Kind::Programming)
            units << entry;
    }
    QCOMPARE(units.size(), 2);
    QCOMPARE(units[0].settingsDiffer, false);
    QCOMPARE(units[1].settingsDiffer, true);
    QCOMPARE(units[0].settingsSha256.size(), 64);
    QVERIFY(units[1].settingsSha256 != units[0].settingsSha256);
    QCOMPARE(units[1].configSha256, units[0].configSha256); // the file alone tells them not apart

    turnWheel(maxPower, -1);
    turnWheel(cbus3, 1);
    turnWheel(cbus4, -1);
    QCOMPARE(station.log().filter("Form "),
             departed + QStringList{"Form matches " + file + " again."});
    QVERIFY2(!station.benchShown().contains("CHANGED"), qPrintable(station.benchShown()));
}

QTEST_MAIN(TestProductionRecord)
#include "test_production_record.moc"
