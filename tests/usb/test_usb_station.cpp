// kestrova-cli station as a process against emulated chips at distinct USB
// ports: several positions programmed at once with numbers of their own, a
// debug probe at another port left alone, a chip pulled mid-write while the
// others finish, SIGTERM with units in flight, and two stations sharing one
// PostgreSQL record.
#include "d2xx/benchdir.h"
#include "d2xx/ft232r_image.h"
#include "d2xx/simulatedbus.h"
#include "emulatedusb.h"
#include "pgserver.h"
#include "writefile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using namespace kestrova::d2xx;
using namespace kestrova::usbemu;

namespace {

QString serialIn(const EmulatedChip &chip)
{
    return QString::fromLatin1(serialOf(chip.eeprom()));
}

// A station process and the JSON lines it writes, one per device.
class StationRun
{
public:
    // `benchFolder`: the station works on this simulated bench instead of
    // the emulated USB bus.
    StationRun(const QString &config, const QStringList &options,
               const QString &benchFolder = QString())
    {
        if (!benchFolder.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("KESTROVA_BENCH", benchFolder);
            process.setProcessEnvironment(environment);
        }
        process.start(KESTROVA_CLI,
                      QStringList{"station", "--config", config, "--json"} + options);
        // The station says on standard error when it watches the bus.
        process.setReadChannel(QProcess::StandardError);
        while (!process.canReadLine() && process.waitForReadyRead(60000)) {
        }
        const QByteArray watching = process.readLine();
        if (!watching.startsWith("kestrova-cli: station watching "))
            qFatal("the station did not start: %s", watching.constData());
        process.setReadChannel(QProcess::StandardOutput);
    }
    ~StationRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    // Waits until `count` units are told (or the process ends, or a minute
    // passes without a line).
    QList<QJsonObject> units(int count)
    {
        while (lines.size() < count && process.state() == QProcess::Running) {
            const qsizetype before = lines.size();
            readSome(60000);
            if (lines.size() == before)
                break;
        }
        QList<QJsonObject> told;
        for (const QJsonObject &line : std::as_const(lines)) {
            if (!line.contains("summary"))
                told << line;
        }
        return told;
    }
    // Sends SIGTERM and waits for the end: the exit code, the summary.
    int terminate(QJsonObject &summary)
    {
        process.terminate();
        if (!process.waitForFinished(60000))
            return -1;
        readSome(0);
        for (const QJsonObject &line : std::as_const(lines)) {
            if (line.contains("summary"))
                summary = line.value("summary").toObject();
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QString errors() { return QString::fromUtf8(process.readAllStandardError()); }

private:
    void readSome(int waitMs)
    {
        if (waitMs > 0 && !process.canReadLine())
            process.waitForReadyRead(waitMs);
        while (process.canReadLine())
            lines << QJsonDocument::fromJson(process.readLine()).object();
    }

    QProcess process;
    QList<QJsonObject> lines;
};

// The entries on the record `config` names, as kestrova-cli exports them.
QJsonArray exported(const QString &config)
{
    QProcess exporter;
    exporter.start(KESTROVA_CLI, {"export", "--config", config, "--format", "json"});
    if (!exporter.waitForFinished(60000))
        qWarning("export did not end");
    return QJsonDocument::fromJson(exporter.readAllStandardOutput()).array();
}

// Makes the SQLite record at `path` refuse, or take again, the outcomes of
// its entries: an update of an entry fails as a write to a lost record does.
bool setOutcomesRefused(const QString &path, bool refused)
{
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "outcomes");
        db.setDatabaseName(path);
        QSqlQuery query(db);
        done = db.open()
               && query.exec(refused ? "CREATE TRIGGER refuse_outcomes BEFORE UPDATE ON "
                                       "record_entries BEGIN SELECT RAISE(ABORT, 'refused'); END"
                                     : "DROP TRIGGER refuse_outcomes");
        if (!done)
            qWarning("%s", qPrintable(query.lastError().text() + db.lastError().text()));
    }
    QSqlDatabase::removeDatabase("outcomes");
    return done;
}

QJsonObject unitAt(const QList<QJsonObject> &units, const QString &port)
{
    for (const QJsonObject &unit : units) {
        if (unit.value("port").toString() == port)
            return unit;
    }
    return {};
}

} // namespace

class TestUsbStation : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    int configs = 0;

    // `production`: more lines of the [Production] group.
    QString writeConfig(const QString &record, const QByteArray &serial = "ST000001",
                        const QByteArray &production = QByteArray())
    {
        return writeFile(dir.filePath(QString("station%1.FTDIconf").arg(++configs)),
                         "[General]\nManufacturer=Kestrova\nDescription=Station Bridge\n"
                         "SerialNumber="
                             + serial
                             + "\nManufacturerId=ST\nMaxPower=100\nPnP=true\n[CBUS]\n"
                               "CBus0=TXLED#\nCBus1=RXLED#\nCBus2=TXDEN\nCBus3=PWREN#\n"
                               "CBus4=SLEEP#\n[Production]\nRecord="
                             + record.toUtf8() + "\n" + production);
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void positionsAreProgrammedAtOnce();
    void chipPulledMidWriteLeavesTheOthers();
    void sigtermLetsTheUnitsInFlightFinish();
    void twoStationsShareOnePostgresRecord();
    void outcomeNotOnRecordHoldsTheStation();
    void copiedNumberIsFlagged();
    void unitNotConfirmedIsCheckedAgainAtTheNextPlug();
};

// Three positions programmed at once, each with a number of its own; a chip
// attached before the start and a debug probe at a port not listed are left
// alone and untouched; each unit is on record with its port, and told with
// its position's name (a port listed without one is named by its port).
void TestUsbStation::positionsAreProgrammedAtOnce()
{
    EmulatedUsb usb;
    EmulatedChip &before = usb.plugNewAt("1-5", kFt232r, freshImage("BEFORE"));
    const QString config = writeConfig("at-once.sqlite");
    StationRun station(config, {"--ports", "A:1-1.1,B:1-1.2,1-1.3", "--generate"});
    QCOMPARE(station.units(1).value(0).value("outcome").toString(),
             "attached before the station started: not programmed");

    QMap<QString, EmulatedChip *> positions;
    for (const char *port : {"1-1.1", "1-1.2", "1-1.3"})
        positions[port] = &usb.plugNewAt(port, kFt232r, freshImage(std::string("FT-") + port));
    EmulatedChip &probe = usb.plugNewAt("1-4", kFt2232h, freshImage("PROBE"));
    const QList<QJsonObject> units = station.units(5);
    QCOMPARE(units.size(), 5);

    QSet<QString> numbers;
    for (auto position = positions.cbegin(); position != positions.cend(); ++position) {
        const EmulatedChip *chip = position.value();
        const QJsonObject unit = unitAt(units, position.key());
        QCOMPARE(unit.value("result").toString(), "programmed");
        QCOMPARE(unit.value("serial_programmed").toString(), serialIn(*chip));
        QCOMPARE(unit.value("outcome").toString(),
                 unit.value("serial_before").toString() + " -> Progam OK");
        QVERIFY(unit.value("milliseconds").toInt() >= 0);
        numbers << serialIn(*chip);
    }
    QCOMPARE(numbers.size(), 3);
    QCOMPARE(unitAt(units, "1-1.1").value("position").toString(), "A");
    QCOMPARE(unitAt(units, "1-1.2").value("position").toString(), "B");
    QCOMPARE(unitAt(units, "1-1.3").value("position").toString(), "1-1.3");
    QCOMPARE(unitAt(units, "1-4").value("outcome").toString(),
             "port 1-4 is not one of the station's: not programmed");
    QCOMPARE(probe.requests(Request::ReadEeprom), 0);
    QCOMPARE(before.requests(Request::ReadEeprom), 0);

    QSet<QString> recordedPorts;
    for (const QJsonValue &entry : exported(config))
        recordedPorts << entry.toObject().value("port").toString();
    QCOMPARE(recordedPorts, QSet<QString>({"1-1.1", "1-1.2", "1-1.3"}));
}

// A chip pulled while it is written fails, and says so on its line; the
// positions beside it finish.
void TestUsbStation::chipPulledMidWriteLeavesTheOthers()
{
    EmulatedUsb usb;
    StationRun station(writeConfig("pulled.sqlite"), {"--generate"});
    EmulatedChip &first = usb.plugNewAt("1-1", kFt232r, freshImage("FT-A"));
    EmulatedChip &pulled = usb.plugNewAt("1-2", kFt232r, freshImage("FT-B"));
    pulled.stopAnsweringAfter(Request::WriteEeprom, 10);
    EmulatedChip &third = usb.plugNewAt("1-3", kFt232r, freshImage("FT-C"));
    const QList<QJsonObject> units = station.units(3);
    QCOMPARE(units.size(), 3);
    QCOMPARE(unitAt(units, "1-2").value("result").toString(), "failed");
    QCOMPARE(unitAt(units, "1-2").value("outcome").toString(), "Prgram FAILED!");
    QCOMPARE(unitAt(units, "1-1").value("serial_programmed").toString(), serialIn(first));
    QCOMPARE(unitAt(units, "1-3").value("serial_programmed").toString(), serialIn(third));
}

// SIGTERM while units are being written: no unit is cut off, each is on
// record with its outcome, and the station ends with 0 and its summary.
void TestUsbStation::sigtermLetsTheUnitsInFlightFinish()
{
    EmulatedUsb usb;
    const QString config = writeConfig("sigterm.sqlite");
    StationRun station(config, {"--generate"});
    QList<EmulatedChip *> chips;
    for (const char *port : {"1-1", "1-2", "1-3"}) {
        chips << &usb.plugNewAt(port, kFt232r, freshImage(std::string("FT-") + port));
        chips.last()->setWriteTime(std::chrono::milliseconds(5));
    }
    QVERIFY(QTest::qWaitFor([&chips] {
        return std::all_of(chips.cbegin(), chips.cend(), [](const EmulatedChip *chip) {
            return chip->requests(Request::WriteEeprom) > 0;
        });
    }, 60000));
    QJsonObject summary;
    QCOMPARE(station.terminate(summary), 0);
    QCOMPARE(summary.value("programmed").toInt(), 3);
    QCOMPARE(summary.value("failed").toInt() + summary.value("refused").toInt(), 0);
    for (const EmulatedChip *chip : std::as_const(chips))
        QCOMPARE(chip->requests(Request::WriteEeprom), 64);

    const QJsonArray entries = exported(config);
    QCOMPARE(entries.size(), 3);
    for (const QJsonValue &entry : entries)
        QVERIFY(entry.toObject().value("outcome").toString().endsWith(" -> Progam OK"));
}

// Two stations, one on the USB bus and one on a bench of its own (umockdev
// gives its hotplug events to one program at a time), draw the file's one
// number for four chips plugged in at the same moment: exactly one chip gets
// it.
void TestUsbStation::twoStationsShareOnePostgresRecord()
{
    PgServer server;
    QVERIFY2(server.start() && server.createDatabase("stations"), qPrintable(server.error()));
    EmulatedUsb usb;
    const QString config = writeConfig(server.uri("stations"), "SHARED01");
    QTemporaryDir benchFolder;
    StationRun onUsb(config, {});
    StationRun onBench(config, {}, benchFolder.path());
    QList<EmulatedChip *> chips;
    for (const char *port : {"1-1", "1-2"})
        chips << &usb.plugNewAt(port, kFt232r, freshImage(std::string("FT-") + port));
    for (const char *device : {"b1", "b2"}) {
        QVERIFY(benchdir::replaceFile(
            benchFolder.filePath(QString(device) + ".eeprom").toStdString(),
            freshImage(std::string("FT-") + device)));
    }
    const QList<QJsonObject> units = onUsb.units(2) + onBench.units(2);
    QCOMPARE(units.size(), 4);
    int programmed = 0;
    for (const QJsonObject &unit : units) {
        if (unit.value("programmed").toBool()) {
            ++programmed;
            continue;
        }
        QVERIFY2(unit.value("outcome").toString().startsWith(
                     "Serial No. SHARED01 is on record for chip "),
                 qPrintable(unit.value("outcome").toString()));
    }
    QCOMPARE(programmed, 1);
    int carrying = 0;
    for (const EmulatedChip *chip : std::as_const(chips))
        carrying += serialIn(*chip) == "SHARED01";
    for (const char *device : {"b1", "b2"}) {
        Image image;
        QVERIFY(benchdir::readFile(benchFolder.filePath(QString(device) + ".eeprom").toStdString(),
                                   image));
        carrying += serialOf(image) == "SHARED01";
    }
    QCOMPARE(carrying, 1);
}

// While the outcome of a written unit is not on record (a trigger refuses
// every update of an entry), its line says so and the station programs no
// further unit; once the record takes the outcome again, with the unit's
// label and check on the bus, the unit plugged in meanwhile is programmed.
// Stopped with an outcome still missing, the station ends with 6.
void TestUsbStation::outcomeNotOnRecordHoldsTheStation()
{
    EmulatedUsb usb;
    const QString config = writeConfig(
        "held.sqlite", "ST000001",
        "ResetAfter=true\n[Label]\nOutput=" + dir.filePath("held-labels").toUtf8() + "\n");
    StationRun station(config, {"--generate"});
    usb.plugNewAt("1-1", kFt232r, freshImage("FT-A"));
    QCOMPARE(station.units(1).value(0).value("on_record").toBool(), true);
    QVERIFY(setOutcomesRefused(dir.filePath("held.sqlite"), true));

    EmulatedChip &unrecorded = usb.plugNewAt("1-2", kFt232r, freshImage("FT-B"));
    const QJsonObject held = station.units(2).value(1);
    QCOMPARE(held.value("programmed").toBool(), true);
    QCOMPARE(held.value("on_record").toBool(), false);
    QCOMPARE(held.value("serial_programmed").toString(), serialIn(unrecorded));
    EmulatedChip &waiting = usb.plugNewAt("1-3", kFt232r, freshImage("FT-C"));
    QTest::qWait(1000);
    QCOMPARE(waiting.requests(Request::ReadEeprom), 0);

    QVERIFY(setOutcomesRefused(dir.filePath("held.sqlite"), false));
    const QJsonObject after = station.units(3).value(2);
    QCOMPARE(after.value("port").toString(), "1-3");
    QCOMPARE(after.value("on_record").toBool(), true);
    QVERIFY(station.errors().contains("1-2: The outcome is on record now: FT-B -> Progam OK"));
    const QJsonArray entries = exported(config);
    QCOMPARE(entries.size(), 3);
    for (const QJsonValue &entry : entries) {
        QVERIFY(entry.toObject().value("outcome").toString().endsWith(" -> Progam OK"));
        QCOMPARE(entry.toObject().value("label").toString(), "printed");
        QCOMPARE(entry.toObject().value("bus_check").toString(), "confirmed");
    }

    QVERIFY(setOutcomesRefused(dir.filePath("held.sqlite"), true));
    usb.plugNewAt("1-4", kFt232r, freshImage("FT-D"));
    QCOMPARE(station.units(4).value(3).value("on_record").toBool(), false);
    QJsonObject summary;
    QCOMPARE(station.terminate(summary), 6);
    QCOMPARE(summary.value("programmed").toInt(), 4);
}

// A chip that lists a number the record holds as programmed into another
// chip (a copied EEPROM) is not left alone without a word: its line and an
// entry on record name both chips, and it is not written. The chip that
// holds the number, plugged in again, is left alone.
void TestUsbStation::copiedNumberIsFlagged()
{
    EmulatedUsb usb;
    const QString config = writeConfig("copied.sqlite", "COPY0001");
    StationRun station(config, {});
    usb.plugNewAt("1-1", kFt232r, freshImage("FT-A"));
    const QString holder = station.units(1).value(0).value("chip_id").toString();
    EmulatedChip &copy = usb.plugNewAt("1-2", kFt232r, freshImage("COPY0001"));
    const QJsonObject flagged = station.units(2).value(1);
    const QString chip = flagged.value("chip_id").toString();
    QVERIFY(!chip.isEmpty() && chip != holder);
    const QString line = "Chip " + chip + " carries Serial No. COPY0001, which is on record for "
                         "chip " + holder + "! Can not proceed!!";
    QCOMPARE(flagged.value("result").toString(), "refused");
    QCOMPARE(flagged.value("outcome").toString(), line);
    QCOMPARE(copy.requests(Request::WriteEeprom), 0);

    const QJsonArray entries = exported(config);
    QCOMPARE(entries.size(), 2);
    const QJsonObject entry = entries.at(1).toObject();
    QCOMPARE(entry.value("chip_id").toString(), chip);
    QCOMPARE(entry.value("outcome").toString(), line);
    QCOMPARE(entry.value("programmed").toBool(), false);
}

// A station with ResetAfter=true: a chip that keeps what it read at power-up
// is not confirmed on the bus after its reset; plugged in again, it shows its
// new identity, is left alone as programmed, and its entry is confirmed. A
// chip that reads its EEPROM on the reset is confirmed at once, and coming
// back with its new number makes no unit of its own.
void TestUsbStation::unitNotConfirmedIsCheckedAgainAtTheNextPlug()
{
    EmulatedUsb usb;
    const QString config = writeConfig("reset.sqlite", "SR000001", "ResetAfter=true\n");
    StationRun station(config, {"--generate"});
    EmulatedChip &keeps = usb.plugNewAt("1-2", kFt232r, freshImage("FT-KEEPS"));
    keeps.setOnBusReset(EmulatedChip::OnBusReset::KeepsIdentity);
    QJsonObject unit = station.units(1).value(0);
    QCOMPARE(unit.value("outcome").toString(), "FT-KEEPS -> Progam OK");
    QCOMPARE(unit.value("bus_check").toString(), "not confirmed");
    QCOMPARE(keeps.busResets(), 1);

    EmulatedChip &reads = usb.plugNewAt("1-3", kFt232r, freshImage("FT-READS"));
    unit = station.units(2).value(1);
    QCOMPARE(unit.value("outcome").toString(), "FT-READS -> Progam OK");
    QCOMPARE(unit.value("bus_check").toString(), "confirmed");

    usb.unplug(keeps);
    usb.plug(keeps);
    unit = station.units(3).value(2);
    QCOMPARE(unit.value("port").toString(), "1-2");
    QCOMPARE(unit.value("outcome").toString(), "on record as programmed: not programmed");
    QJsonObject summary;
    QCOMPARE(station.terminate(summary), 0);
    QCOMPARE(station.units(4).size(), 3);
    const QJsonArray entries = exported(config);
    QCOMPARE(entries.size(), 2);
    const QJsonObject entry = entries.at(0).toObject();
    QCOMPARE(entry.value("bus_check").toString(), "confirmed");
    QCOMPARE(entry.value("bus_check_reason").toString(), "plugged in again at 1-2");
    QCOMPARE(serialIn(keeps), entry.value("serial_programmed").toString());
    QCOMPARE(entries.at(1).toObject().value("bus_check").toString(), "confirmed");
    QCOMPARE(entries.at(1).toObject().value("bus_check_reason").toString(), "");
    QCOMPARE(serialIn(reads), entries.at(1).toObject().value("serial_programmed").toString());
}

QTEST_GUILESS_MAIN(TestUsbStation)
#include "test_usb_station.moc"
