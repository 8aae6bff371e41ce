// kestrova-cli as a process, on a simulated bench in a folder (KESTROVA_BENCH):
// its commands, its exit statuses, the production record's rules, and one
// record shared with the window.
#include "bench.h"
#include "configfixture.h"
#include "cupsserver.h"
#include "d2xx/benchdir.h"
#include "d2xx/ft232r_image.h"
#include "d2xx/simulatedbus.h"
#include "guitest.h"
#include "mainwindow.h"
#include "pgserver.h"
#include "record/productionrecord.h"
#include "writefile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace kestrova::d2xx;
using kestrova::record::ProductionRecord;
using kestrova::record::RecordEntry;
using kestrova::record::RecordLocation;

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString errLine() const { return QString::fromUtf8(err).trimmed(); }
};

QString chipIdOf(const std::string &device)
{
    return "0x" + QString("%1").arg(benchChipId(device + ".eeprom"), 8, 16, QChar('0')).toUpper();
}

// Replaces `from` with `to` in a fixture's file.
void editFile(const QString &path, const QByteArray &from, const QByteArray &to)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    writeFile(path, file.readAll().replace(from, to));
}

// kestrova-cli station on a bench folder, its units read line by line.
class StationProcess
{
public:
    StationProcess(const QString &benchFolder, const QStringList &options)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KESTROVA_BENCH", benchFolder);
        process.setProcessEnvironment(environment);
        process.start(KESTROVA_CLI, QStringList{"station"} + options);
        process.setReadChannel(QProcess::StandardError);
        if (!QTest::qWaitFor([this] { return process.canReadLine(); }, 60000)
            || !process.readLine().startsWith("kestrova-cli: station watching "))
            qFatal("the station did not start");
        process.setReadChannel(QProcess::StandardOutput);
    }
    ~StationProcess()
    {
        process.kill();
        process.waitForFinished();
    }
    // The next line on standard output; empty when none comes within a minute.
    QByteArray line()
    {
        if (!QTest::qWaitFor([this] { return process.canReadLine(); }, 60000))
            return QByteArray();
        return process.readLine();
    }
    // SIGTERM; the summary of a station with --json.
    QJsonObject stop()
    {
        process.terminate();
        if (!process.waitForFinished(60000))
            return {};
        return QJsonDocument::fromJson(process.readAllStandardOutput())
            .object()
            .value("summary")
            .toObject();
    }
    QByteArray errors() { return err += process.readAllStandardError(); }

private:
    QProcess process;
    QByteArray err;
};

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString benchFolder;
    int configs = 0;

    // Runs kestrova-cli with `arguments` on the bench folder; `input` goes to
    // its standard input, `variables` into its environment.
    Run cli(const QStringList &arguments, const QByteArray &input = QByteArray(),
            const QMap<QString, QString> &variables = {})
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KESTROVA_BENCH", benchFolder);
        for (auto variable = variables.cbegin(); variable != variables.cend(); ++variable)
            environment.insert(variable.key(), variable.value());
        process.setProcessEnvironment(environment);
        process.start(KESTROVA_CLI, arguments);
        process.write(input);
        process.closeWriteChannel();
        Run run;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

    QString deviceFile(const std::string &name) const
    {
        return QDir(benchFolder).filePath(QString::fromStdString(name) + ".eeprom");
    }
    void plug(const std::string &name, const std::string &serial)
    {
        if (!benchdir::replaceFile(deviceFile(name).toStdString(), freshImage(serial)))
            qFatal("cannot plug %s", name.c_str());
    }
    // A device whose EEPROM holds this description and serial number.
    void plug(const std::string &name, std::string description, std::string serial)
    {
        std::string manufacturer = "Bench";
        FT_PROGRAM_DATA data = factoryRecord();
        data.Manufacturer = manufacturer.data();
        data.Description = description.data();
        data.SerialNumber = serial.data();
        Image image(kImageSize, 0);
        if (encodeImage(data, image) != FT_OK
            || !benchdir::replaceFile(deviceFile(name).toStdString(), image))
            qFatal("cannot plug %s", name.c_str());
    }
    void unplugAll()
    {
        for (const QString &file : QDir(benchFolder).entryList({"*.eeprom"}, QDir::Files))
            QFile::remove(QDir(benchFolder).filePath(file));
    }
    QString serialOn(const std::string &name)
    {
        Image image;
        benchdir::readFile(deviceFile(name).toStdString(), image);
        return QString::fromStdString(serialOf(image));
    }

    // A configuration file naming the record `record` (a file in the test's folder).
    QString writeConfig(const QString &record = "line.sqlite",
                        const QByteArray &serial = "CL000001")
    {
        return ConfigFixture()
            .manufacturer("Kestrova")
            .description("Fixture Bridge")
            .serialNumber(serial)
            .manufacturerId("CL")
            .maxPower(120)
            .pnp(true)
            .inverted("RI")
            .cbus({"TXLED#", "RXLED#", "TXDEN", "IO_MODE", "SLEEP#"})
            .record(record.toUtf8())
            .writeTo(dir.filePath(QString("cli%1.FTDIconf").arg(++configs)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        benchFolder = dir.filePath("bench");
        QVERIFY(QDir().mkpath(benchFolder));
    }
    void cleanup() { unplugAll(); }

    void usageAndHelp_data();
    void usageAndHelp();
    void listShowsEachDevice();
    void textOutputEscapesControlCharacters();
    void stationLinesAreEscapedAndHangupEndsIt();
    void stationWhoseReaderIsGoneEnds();
    void stationEndsBeforeAnyUnit_data();
    void stationEndsBeforeAnyUnit();
    void stationPositionsNameTheUnits();
    void stationTellsASuspectUnitApart();
    void stationOffersAUnitAgainOnceTheRecordIsBack();
    void stationCountsOnATerminal();
    void exportOnATerminalIsEscaped();
    void configFromStandardInputIsBounded_data();
    void configFromStandardInputIsBounded();
    void recordPasswordFromTheEnvironment_data();
    void recordPasswordFromTheEnvironment();
    void readThenProgramCopiesTheSettings();
    void programPrintsTheWindowsLines();
    void programPrintsTheLabel();
    void exitStatuses_data();
    void exitStatuses();
    void refusalShowsOnceOnATerminal_data();
    void refusalShowsOnceOnATerminal();
    void serialNumberTheChipCannotHoldIsRefused_data();
    void serialNumberTheChipCannotHoldIsRefused();
    void maxPowerBetweenTheChipsStepsIsSaid();
    void numberHeldByAnotherChipIsRefused();
    void outcomeNotOnRecordEndsWithItsOwnStatus();
    void givenNumberIsProgrammedAsGivenOrRefused();
    void copyOfAnAttachedDeviceGetsANumberOfItsOwn();
    void racingProcessesNeverShareANumber();
    void windowAndCommandLineShareOneRecord();
};

// Unix habits: --help and --version on standard output with 0; a usage error
// as one line on standard error with 2.
void TestCli::usageAndHelp_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");    // standard output contains
    QTest::addColumn<QString>("error"); // the standard error's line starts with
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << "kestrova-cli " KESTROVA_VERSION << QString();
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "program --config FILE" << QString();
    QTest::newRow("help program") << QStringList{"help", "program"} << 0 << "--serial-number"
                                  << QString();
    QTest::newRow("program --help") << QStringList{"program", "--help"} << 0 << "--generate"
                                    << QString();
    QTest::newRow("help restore") << QStringList{"help", "restore"} << 0 << "~/.pgpass"
                                  << QString();
    QTest::newRow("no command") << QStringList() << 2 << QString()
                                << "kestrova-cli: no command given";
    QTest::newRow("unknown command") << QStringList{"flash"} << 2 << QString()
                                     << "kestrova-cli: no command flash";
    QTest::newRow("unknown option") << QStringList{"list", "--all"} << 2 << QString()
                                    << "kestrova-cli: Unknown option 'all'";
    QTest::newRow("stray argument") << QStringList{"read", "port1"} << 2 << QString()
                                    << "kestrova-cli: unexpected argument port1";
    QTest::newRow("two devices chosen")
        << QStringList{"read", "--serial", "A", "--port", "B"} << 2 << QString()
        << "kestrova-cli: --serial and --port";
    QTest::newRow("--format") << QStringList{"read", "--format", "xml"} << 2 << QString()
                              << "kestrova-cli: --format takes ini or json";
    QTest::newRow("help verify") << QStringList{"help", "verify"} << 0 << "5 when they differ"
                                 << QString();
    QTest::newRow("erase unconfirmed") << QStringList{"erase"} << 2 << QString()
                                       << "kestrova-cli: erase blanks the device's EEPROM";
    QTest::newRow("verify without a configuration")
        << QStringList{"verify"} << 2 << QString() << "kestrova-cli: verify needs --config FILE";
    QTest::newRow("--image with --generate")
        << QStringList{"program", "--image", "unit.bin", "--generate"} << 2 << QString()
        << "kestrova-cli: --image writes the image as it is: it takes no --generate";
    QTest::newRow("--fix-checksum without --image")
        << QStringList{"program", "--config", "unit.FTDIconf", "--fix-checksum"} << 2 << QString()
        << "kestrova-cli: --fix-checksum and --record go with --image";
}

void TestCli::usageAndHelp()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, error);
    const Run run = cli(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(QString::fromUtf8(run.out).contains(out), run.out.constData());
    if (error.isEmpty()) {
        QCOMPARE(run.err, QByteArray());
    } else {
        QVERIFY2(run.errLine().startsWith(error), run.err.constData());
        QCOMPARE(run.err.count('\n'), 1);
    }
}

// The devices in the order of their ports, numbers taken as numbers (the
// bench lists its files in the order of their names: port10 before port2).
void TestCli::listShowsEachDevice()
{
    plug("port10", "SER-C");
    plug("port2", "SER-B");
    plug("port1", "SER-A");
    Run run = cli({"list"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out),
             "port1\tSER-A\tFT232R USB UART\nport2\tSER-B\tFT232R USB UART\n"
             "port10\tSER-C\tFT232R USB UART\n");

    run = cli({"list", "--json"});
    QCOMPARE(run.exitCode, 0);
    const QJsonArray devices = QJsonDocument::fromJson(run.out).array();
    QStringList ports;
    for (const QJsonValue &device : devices)
        ports << device.toObject().value("port").toString();
    QCOMPARE(ports, QStringList({"port1", "port2", "port10"}));
    const QJsonObject first = devices.at(0).toObject();
    QCOMPARE(first.value("port").toString(), "port1");
    QCOMPARE(first.value("serial").toString(), "SER-A");
    QCOMPARE(first.value("description").toString(), "FT232R USB UART");
    QCOMPARE(first.value("vendor_id").toString(), "0x0403");
    QCOMPARE(first.value("product_id").toString(), "0x6001");
    QCOMPARE(first.value("chip_id").toString(), chipIdOf("port1"));

    unplugAll();
    run = cli({"list"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());
}

// A device's strings reach the text lines escaped: a description cannot add a
// line for a device that is not there, nor send the terminal a sequence of its
// own. JSON carries them as they are.
void TestCli::textOutputEscapesControlCharacters()
{
    const std::string description = "Bridge\nport9\tFAKE\tUART\x9b" "2J";
    plug("port1", description, "S\x1b[2J\\");
    Run run = cli({"list"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out),
             "port1\tS\\x1b[2J\\\\\tBridge\\nport9\\tFAKE\\tUART\\u009b2J\n");
    run = cli({"list", "--json"});
    const QJsonObject device = QJsonDocument::fromJson(run.out).array().at(0).toObject();
    QCOMPARE(device.value("description").toString(), QString::fromLatin1(description));
    QCOMPARE(device.value("serial").toString(), "S\x1b[2J\\");

    // The ini of read escapes as configuration files do.
    run = cli({"read"});
    QCOMPARE(run.exitCode, 0);
    for (const char c : run.out)
        QVERIFY2(c == '\n' || uchar(c) >= 0x20, run.out.constData());

    run = cli({"program", "--config", writeConfig()});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out),
             "Open Device: S\\x1b[2J\\\\\nS\\x1b[2J\\\\ -> Progam OK\n"
             "Serial No. programmed: CL000001\n");

    run = cli({"read", "--port", "x\x1b]0;owned\x07\ny"});
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(QString::fromUtf8(run.err),
             "kestrova-cli: Device x\\x1b]0;owned\\x07\\ny not found!!! Can not proceed!!\n");
}

// A station's lines on standard output and standard error are escaped as
// every text line is; a closed terminal (SIGHUP) ends it as SIGTERM does.
void TestCli::stationLinesAreEscapedAndHangupEndsIt()
{
    QProcess station;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KESTROVA_BENCH", benchFolder);
    station.setProcessEnvironment(environment);
    station.start(KESTROVA_CLI, {"station", "--config", writeConfig("station.sqlite")});
    const auto nextLine = [&station](QProcess::ProcessChannel channel) {
        station.setReadChannel(channel);
        if (!QTest::qWaitFor([&station] { return station.canReadLine(); }, 60000))
            return QString();
        return QString::fromUtf8(station.readLine());
    };
    QVERIFY(nextLine(QProcess::StandardError).startsWith("kestrova-cli: station watching "));

    plug("port1", "Bridge", "S\x1b[2J\tX");
    const QString serial = "S\\x1b[2J\\tX";
    const QString unit = nextLine(QProcess::StandardOutput);
    QVERIFY2(unit.startsWith(QStringList({"port1", chipIdOf("port1"), serial, "CL000001",
                                          serial + " -> Progam OK"})
                                 .join('\t')
                             + '\t'),
             qPrintable(unit));
    QCOMPARE(::kill(pid_t(station.processId()), SIGHUP), 0);
    QVERIFY(station.waitForFinished(60000));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.exitCode(), 0);
    QVERIFY(station.readAllStandardOutput().startsWith("station: 1 programmed, "));
    const QByteArray log = station.readAllStandardError();
    QVERIFY2(log.contains("port1: Open Device: " + serial.toUtf8() + '\n'), log.constData());
    QVERIFY(!log.contains('\x1b'));
    // The running count is for a terminal: piped, it is not written at all.
    QVERIFY(!log.contains('\r'));
    QVERIFY(!log.contains("units per hour"));
}

// A station whose standard output has no reader any more (the other end of a
// pipe ended) ends as for SIGTERM once its unit is recorded, instead of being
// killed by SIGPIPE.
void TestCli::stationWhoseReaderIsGoneEnds()
{
    QProcess pipeline; // the station's exit status, or 128 + the signal that ended it
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KESTROVA_BENCH", benchFolder);
    pipeline.setProcessEnvironment(environment);
    const QString config = writeConfig("unread.sqlite");
    pipeline.start("bash", {"-c", "\"$0\" station --config \"$1\" | true; exit ${PIPESTATUS[0]}",
                            KESTROVA_CLI, config});
    pipeline.setReadChannel(QProcess::StandardError);
    QVERIFY(QTest::qWaitFor([&pipeline] { return pipeline.canReadLine(); }, 60000));
    QVERIFY(pipeline.readLine().startsWith("kestrova-cli: station watching "));

    plug("port1", "SER-A");
    QVERIFY(pipeline.waitForFinished(60000));
    QCOMPARE(pipeline.exitCode(), 0);
    QCOMPARE(serialOn("port1"), "CL000001");
    const Run exported = cli({"export", "--config", config, "--format", "json"});
    const QJsonArray entries = QJsonDocument::fromJson(exported.out).array();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).toObject().value("outcome").toString(), "SER-A -> Progam OK");
}

// A station that could not program a unit as asked ends before the first
// one: a position list that cannot be used with 2, a record that cannot be
// used with 4, each with one line that says why.
void TestCli::stationEndsBeforeAnyUnit_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("station"); // the file's [Station] group
    QTest::addColumn<QString>("record");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    const QString ports = "kestrova-cli: --ports cannot be used: ";
    QTest::newRow("--ports empty") << QStringList{"--ports", ""} << QByteArray() << "ok.sqlite"
                                   << 2 << ports + "no position is listed.";
    QTest::newRow("--ports with an empty entry")
        << QStringList{"--ports", "port1,,port2"} << QByteArray() << "ok.sqlite" << 2
        << ports + "an entry is empty.";
    QTest::newRow("--ports with a device path")
        << QStringList{"--ports", "port1,/dev/ttyUSB0"} << QByteArray() << "ok.sqlite" << 2
        << ports + "\"/dev/ttyUSB0\" is not a port path (BUS-PORT[.PORT...], e.g. 1-4.2).";
    QTest::newRow("positions repeated")
        << QStringList() << QByteArray("[Station]\nPositions=A:port1,A:port2\n") << "ok.sqlite"
        << 2
        << "kestrova-cli: [Station] Positions cannot be used: the entry \"A:port2\" repeats a "
           "name or a port.";
    QTest::newRow("record not a database") << QStringList() << QByteArray() << "garbage.sqlite"
                                           << 4 << "kestrova-cli: Production record ";
    QTest::newRow("record a folder") << QStringList() << QByteArray() << "folder.sqlite" << 4
                                     << "kestrova-cli: Production record ";
}

void TestCli::stationEndsBeforeAnyUnit()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, station);
    QFETCH(QString, record);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    writeFile(dir.filePath("garbage.sqlite"), QByteArray(4096, 'x'));
    QVERIFY(QDir(dir.path()).mkpath("folder.sqlite"));
    const QString config = writeConfig(record);
    editFile(config, "[Production]", station + "[Production]");
    plug("port1", "SER-A");
    const Run run = cli(QStringList{"station", "--config", config} + options);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.errLine().startsWith(error), qPrintable(run.errLine()));
    QVERIFY(!run.err.contains("station watching"));
    QVERIFY(run.out.isEmpty());
    QCOMPARE(serialOn("port1"), "SER-A");
}

// The file's positions name the units on their lines, in JSON and on record;
// a device at a port not listed is left alone; --ports takes the place of
// the file's positions.
void TestCli::stationPositionsNameTheUnits()
{
    const QString config = writeConfig("positions.sqlite");
    editFile(config, "[Production]", "[Station]\nPositions=Left:port1,port2\n[Production]");
    {
        StationProcess station(benchFolder, {"--config", config, "--json", "--generate"});
        plug("port1", "SER-A");
        plug("port2", "SER-B");
        plug("port3", "SER-C");
        QMap<QString, QJsonObject> units;
        for (int unit = 0; unit < 3; ++unit) {
            const QJsonObject line = QJsonDocument::fromJson(station.line()).object();
            units.insert(line.value("port").toString(), line);
        }
        QCOMPARE(units.value("port1").value("position").toString(), "Left");
        QCOMPARE(units.value("port1").value("result").toString(), "programmed");
        QCOMPARE(units.value("port2").value("position").toString(), "port2");
        QCOMPARE(units.value("port3").value("position"), QJsonValue());
        QCOMPARE(units.value("port3").value("result").toString(), "left alone");
    }
    QCOMPARE(serialOn("port3"), "SER-C");
    unplugAll();

    StationProcess station(benchFolder, {"--config", config, "--ports", "Solo:port3"});
    plug("port1", "SER-D");
    plug("port3", "SER-E");
    QStringList lines = {QString::fromUtf8(station.line()), QString::fromUtf8(station.line())};
    lines.sort();
    QVERIFY2(lines.at(0).endsWith("\tleft alone\t-\n"), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).startsWith("port3\t") && lines.at(1).endsWith("\tprogrammed\tSolo\n"),
             qPrintable(lines.at(1)));
}

// A chip that did not keep its programming gets its own number again, but
// is told as suspect, never as programmed, and counted apart.
void TestCli::stationTellsASuspectUnitApart()
{
    const QString config = writeConfig("suspect.sqlite");
    StationProcess station(benchFolder, {"--config", config, "--json"});
    plug("port1", "SER-A");
    QCOMPARE(QJsonDocument::fromJson(station.line()).object().value("result").toString(),
             "programmed");
    // The same chip plugged in again, its EEPROM as if never written (a bench
    // device keeps the serial number it was listed with until it is gone).
    QVERIFY(QFile::remove(deviceFile("port1")));
    QTest::qWait(1000);
    plug("port1", "LOST01");
    const QJsonObject suspect = QJsonDocument::fromJson(station.line()).object();
    QVERIFY2(suspect.value("result").toString() == "suspect", station.errors().constData());
    QCOMPARE(suspect.value("programmed").toBool(), false);
    QCOMPARE(suspect.value("serial_programmed").toString(), "CL000001");
    QCOMPARE(serialOn("port1"), "CL000001");
    const QJsonObject summary = station.stop();
    QCOMPARE(summary.value("programmed").toInt(), 1);
    QCOMPARE(summary.value("suspect").toInt(), 1);
    QVERIFY(station.errors().contains("its EEPROM did not keep the programming!"));
}

// A unit refused while the record did not answer is programmed where it is
// once the record answers again, without being plugged in anew.
void TestCli::stationOffersAUnitAgainOnceTheRecordIsBack()
{
    const QString recordPath = dir.filePath("comeback.sqlite");
    const QString config = writeConfig("comeback.sqlite");
    StationProcess station(benchFolder, {"--config", config, "--json"});
    QVERIFY(QFile::rename(recordPath, recordPath + ".away"));
    QVERIFY(QDir().mkpath(recordPath)); // a folder where the record was: it cannot be opened
    plug("port1", "SER-A");
    const QJsonObject refused = QJsonDocument::fromJson(station.line()).object();
    QCOMPARE(refused.value("result").toString(), "refused");
    QVERIFY(refused.value("outcome").toString().endsWith("Can not proceed!!"));
    QCOMPARE(serialOn("port1"), "SER-A");

    QVERIFY(QDir(recordPath).removeRecursively());
    QVERIFY(QFile::rename(recordPath + ".away", recordPath));
    const QJsonObject again = QJsonDocument::fromJson(station.line()).object();
    QCOMPARE(again.value("port").toString(), "port1");
    QCOMPARE(again.value("result").toString(), "programmed");
    QCOMPARE(serialOn("port1"), "CL000001");
    QCOMPARE(station.stop().value("refused").toInt(), 1);
}

// On a terminal (script(1) gives the station one), standard error ends with
// the running count, rewritten in place after each unit.
void TestCli::stationCountsOnATerminal()
{
    if (QStandardPaths::findExecutable("script").isEmpty())
        QSKIP("script(1) is not installed");
    QProcess terminal;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KESTROVA_BENCH", benchFolder);
    terminal.setProcessEnvironment(environment);
    // The station ends by itself after five seconds, as for SIGTERM.
    const QString command = QString("timeout 5 '%1' station --config '%2'")
                                .arg(KESTROVA_CLI, writeConfig("terminal.sqlite"));
    terminal.start("script", {"-qefc", command, "/dev/null"});
    QByteArray shown;
    QVERIFY(QTest::qWaitFor([&] {
        shown += terminal.readAllStandardOutput();
        return shown.contains("station watching");
    }, 60000));
    plug("port1", "SER-A");
    QVERIFY(terminal.waitForFinished(60000));
    shown += terminal.readAllStandardOutput();
    QVERIFY2(shown.contains("\rprogrammed 1, failed 0, refused 0, suspect 0; "), shown.constData());
    QVERIFY(shown.contains(" units per hour\x1b[K"));
    QVERIFY(shown.contains("station: 1 programmed, "));
}

// export writes the record's texts exactly into a pipe or a file; on a
// terminal their control characters are escaped and its lines kept.
void TestCli::exportOnATerminalIsEscaped()
{
    plug("port1", "Bridge", "S\x1b[2J");
    const QString config = writeConfig("shown.sqlite");
    QCOMPARE(cli({"program", "--config", config}).exitCode, 0);
    const Run piped = cli({"export", "--config", config});
    QCOMPARE(piped.exitCode, 0);
    QVERIFY(piped.out.contains(",S\x1b[2J -> Progam OK,"));

    QProcess terminal; // script(1) runs export on a pseudo-terminal
    const QString command = QString("'%1' export --config '%2'").arg(KESTROVA_CLI, config);
    terminal.start("script", {"-qec", command, "/dev/null"});
    QVERIFY(terminal.waitForFinished(60000));
    QCOMPARE(terminal.exitCode(), 0);
    const QByteArray shown = terminal.readAllStandardOutput();
    QVERIFY2(shown.contains(",S\\x1b[2J -> Progam OK,"), shown.constData());
    QVERIFY(!shown.contains('\x1b'));
    QCOMPARE(shown.count('\n'), piped.out.count('\n'));
}

// A configuration on standard input is read up to 1 MiB and no further: an
// endless stream ends with a message, not with the memory filled.
void TestCli::configFromStandardInputIsBounded_data()
{
    QTest::addColumn<qsizetype>("size"); // the configuration, padded with a comment
    QTest::addColumn<int>("exitCode");
    QTest::newRow("1 MiB") << qsizetype(1024 * 1024) << 0;
    QTest::newRow("a byte more") << qsizetype(1024 * 1024 + 1) << 2;
}

void TestCli::configFromStandardInputIsBounded()
{
    QFETCH(qsizetype, size);
    QFETCH(int, exitCode);
    plug("port1", "SER-A");
    QFile file(writeConfig());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray config = file.readAll() + ';';
    config += QByteArray(size - config.size() - 1, 'x') + '\n';
    QCOMPARE(config.size(), size);

    const Run run = cli({"program", "--config", "-"}, config);
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 0) {
        QCOMPARE(serialOn("port1"), "CL000001");
        return;
    }
    QCOMPARE(run.errLine(),
             "kestrova-cli: the configuration on standard input is larger than 1 MiB");
    QCOMPARE(serialOn("port1"), "SER-A");

    QProcess endless; // yes | kestrova-cli program --config -
    endless.start("sh", {"-c", "yes | \"$0\" program --config -", KESTROVA_CLI});
    QVERIFY(endless.waitForFinished(60000));
    QCOMPARE(endless.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(endless.readAllStandardError()).trimmed(), run.errLine());
}

// A URI without a password: libpq takes it from PGPASSWORD, a password file
// or a service file, on a server that asks for one.
void TestCli::recordPasswordFromTheEnvironment_data()
{
    QTest::addColumn<QString>("uri"); // SOCKET stands for the server's socket folder
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QByteArray>("file"); // for the variable to name
    QTest::addColumn<int>("exitCode");
    const QString uri = "postgresql://clerk@/guarded?host=SOCKET";
    QTest::newRow("none") << uri << QString() << QByteArray() << 4;
    QTest::newRow("PGPASSWORD") << uri << "PGPASSWORD" << QByteArray() << 0;
    QTest::newRow("password file") << uri << "PGPASSFILE"
                                   << QByteArray("*:*:*:clerk:s3cret w0rd\n") << 0;
    QTest::newRow("service") << "postgresql:///guarded?service=line" << "PGSERVICEFILE"
                             << QByteArray("[line]\nhost=SOCKET\nuser=clerk\n"
                                           "password=s3cret w0rd\n")
                             << 0;
}

void TestCli::recordPasswordFromTheEnvironment()
{
    QFETCH(QString, uri);
    QFETCH(QString, variable);
    QFETCH(QByteArray, file);
    QFETCH(int, exitCode);
    PgServer server;
    QVERIFY2(server.start() && server.createDatabase("guarded"), qPrintable(server.error()));
    QVERIFY(ProductionRecord(RecordLocation::parse(server.uri("guarded"))).open());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "setup");
        RecordLocation::parse(server.uri("guarded")).applyTo(db);
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery sql(db);
        QVERIFY(sql.exec("CREATE ROLE clerk SUPERUSER LOGIN PASSWORD 's3cret w0rd'"));
        QVERIFY(sql.exec("SHOW hba_file") && sql.next());
        QFile hba(sql.value(0).toString());
        QVERIFY(hba.open(QIODevice::ReadWrite));
        const QByteArray rules = "local all clerk scram-sha-256\n" + hba.readAll();
        QVERIFY(hba.seek(0) && hba.write(rules) == rules.size());
        hba.close();
        QVERIFY(sql.exec("SELECT pg_reload_conf()"));
    }
    QSqlDatabase::removeDatabase("setup");

    QMap<QString, QString> environment;
    if (!variable.isEmpty()) {
        QString value = "s3cret w0rd";
        if (!file.isEmpty()) {
            value = writeFile(dir.filePath("pg-" + variable),
                              file.replace("SOCKET", QFile::encodeName(server.socketDir())));
            QVERIFY(QFile::setPermissions(value, QFile::ReadOwner | QFile::WriteOwner));
        }
        environment.insert(variable, value);
    }
    uri.replace("SOCKET", server.socketDir());
    const Run run = cli({"export", "--record", uri}, {}, environment);
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    if (exitCode == 0)
        QVERIFY2(run.out.startsWith("entry,"), run.out.constData());
    else
        QVERIFY2(run.errLine().contains("password"), run.err.constData());
}

// read writes a configuration that program takes unchanged: copied through a
// pipe onto another device, the settings read back the same.
void TestCli::readThenProgramCopiesTheSettings()
{
    plug("port1", "SER-A");
    plug("port2", "SER-B");
    const QString config = writeConfig();
    Run run = cli({"program", "--config", config, "--port", "port1"});
    QVERIFY2(run.exitCode == 0, run.err.constData());

    const Run read = cli({"read", "--port", "port1"});
    QCOMPARE(read.exitCode, 0);
    QVERIFY(read.out.startsWith("[General]\n") || read.out.contains("\n[General]\n"));
    run = cli({"program", "--config", "-", "--port", "port2", "--serial-number", "CL000002"},
              read.out);
    QVERIFY2(run.exitCode == 0, run.err.constData());

    const auto json = [this](const std::string &port) {
        const Run reading =
            cli({"read", "--port", QString::fromStdString(port), "--format", "json"});
        QJsonObject settings = QJsonDocument::fromJson(reading.out).object();
        QJsonObject general = settings.value("General").toObject();
        general.remove("SerialNumber");
        general.remove("ManufacturerId"); // a read shows the serial number less six characters
        settings.insert("General", general);
        return settings;
    };
    const QJsonObject first = json("port1");
    QCOMPARE(first.value("CBUS").toObject().value("CBus3").toString(), "IO_MODE");
    QCOMPARE(first.value("IO-Inversion").toObject().value("RI").toBool(), true);
    QCOMPARE(first.value("General").toObject().value("MaxPower").toInt(), 120);
    QCOMPARE(json("port2"), first);
    QCOMPARE(serialOn("port2"), "CL000002");
}

// The log lines the window would show, and the number programmed; --json
// gives the outcome as one object.
void TestCli::programPrintsTheWindowsLines()
{
    plug("port1", "SER-A");
    // A record of its own: on the shared one, this bench chip holds a number
    // from an earlier test, and would be said to have lost its programming.
    Run run = cli({"program", "--config", writeConfig("lines.sqlite"), "--serial", "SER-A"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out), "Open Device: SER-A\nSER-A -> Progam OK\n"
                                         "Serial No. programmed: CL000001\n");
    QCOMPARE(serialOn("port1"), "CL000001");
    // The chip holds its number on record: it is given that one, not the file's.
    run = cli({"program", "--config", writeConfig("lines.sqlite", "CL000077")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.endsWith("CL000001 -> Progam OK\nSerial No. programmed: CL000001\n"),
             run.out.constData());

    unplugAll();
    plug("port7", "SER-C");
    run = cli({"program", "--config", writeConfig(), "--generate", "--json"});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject outcome = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(outcome.value("port").toString(), "port7");
    QCOMPARE(outcome.value("chip_id").toString(), chipIdOf("port7"));
    QCOMPARE(outcome.value("serial_before").toString(), "SER-C");
    const QString generated = outcome.value("serial_programmed").toString();
    QVERIFY2(QRegularExpression("^CL[0-9A-F]{6}$").match(generated).hasMatch(),
             qPrintable(generated));
    QCOMPARE(outcome.value("outcome").toString(), "SER-C -> Progam OK");
    QCOMPARE(outcome.value("programmed").toBool(), true);
    QCOMPARE(serialOn("port7"), generated);
}

// The unit's label goes to the configuration's queue, through a CUPS server
// of the test's own; a queue that does not exist fails the label, never the
// unit nor the exit status, and the entry keeps why.
void TestCli::programPrintsTheLabel()
{
    if (!CupsServer::installed())
        QSKIP("cupsd is not installed (scripts/install-deps --test)");
    CupsServer cups; // CUPS_SERVER, which kestrova-cli inherits
    QVERIFY2(cups.start(), qPrintable(cups.error()));
    QVERIFY2(cups.addQueue("Zebra"), qPrintable(cups.error()));
    const auto labelled = [this](const QByteArray &serial, const QByteArray &queue) {
        const QString config = writeConfig("label.sqlite", serial);
        QFile file(config);
        file.open(QIODevice::Append);
        file.write("[Label]\nZplQueue=" + queue + "\nLine1=Lot {config}\n");
        return config;
    };

    plug("port1", "SER-L");
    const QString config = labelled("CL00AB01", "Zebra");
    Run run = cli({"program", "--config", config});
    QCOMPARE(run.exitCode, 0);
    const QByteArray zpl = cups.takeJob("Zebra");
    QVERIFY2(zpl.contains("^FDCL00AB01^FS")
                 && zpl.contains("^FDLot " + QFileInfo(config).fileName().toUtf8() + "^FS"),
             zpl.constData());

    unplugAll();
    plug("port2", "SER-M");
    const QString gone = labelled("CL00AB02", "Gone");
    run = cli({"program", "--config", gone});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("SER-M -> Progam OK\nLabel CL00AB02 FAILED! ZPL queue Gone: "),
             run.out.constData());
    run = cli({"export", "--config", gone, "--format", "json"});
    const QJsonArray entries = QJsonDocument::fromJson(run.out).array();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].toObject().value("label").toString(), "printed");
    QCOMPARE(entries[1].toObject().value("label").toString(), "failed");
    QVERIFY(entries[1].toObject().value("label_failure").toString().startsWith("ZPL queue Gone: "));
}

void TestCli::exitStatuses_data()
{
    QTest::addColumn<QStringList>("devices"); // name=serial, or name=! for a malformed image
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    const QString config = "CONFIG"; // stands for a configuration file
    QTest::newRow("no device") << QStringList() << QStringList{"program", "--config", config} << 3
                               << "No Device found!!! Can not proceed!!";
    QTest::newRow("two devices, none chosen")
        << QStringList{"a=SER-A", "b=SER-B"} << QStringList{"read"} << 3
        << "More than one Device found!!! Can not proceed!!";
    QTest::newRow("no such port") << QStringList{"a=SER-A"} << QStringList{"read", "--port", "x"}
                                  << 3 << "Device x not found!!! Can not proceed!!";
    QTest::newRow("two devices with the serial number")
        << QStringList{"a=SAME", "b=SAME"} << QStringList{"read", "--serial", "SAME"} << 3
        << "More than one Device found!!! Can not proceed!!";
    QTest::newRow("a malformed EEPROM") << QStringList{"a=!"} << QStringList{"read"} << 1
                                        << "FT_GetDeviceType FAILED!";
    QTest::newRow("not a configuration file")
        << QStringList{"a=SER-A"} << QStringList{"program", "--config", "/etc/hostname"} << 2
        << "Open FAILED! /etc/hostname is not a configuration file";
    QTest::newRow("a configuration the chip cannot hold")
        << QStringList{"a=SER-A"}
        << QStringList{"program", "--config", config, "--serial-number", "0123456789ABCDEF"} << 2
        << "--serial-number takes at most 15 characters";
    QTest::newRow("record that cannot be used")
        << QStringList{"a=SER-A"} << QStringList{"program", "--config", "UNUSABLE"} << 4
        << "Production record location";
}

void TestCli::exitStatuses()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    for (const QString &device : devices) {
        const std::string name = device.section('=', 0, 0).toStdString();
        if (device.endsWith("=!")) {
            QFile file(deviceFile(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(128, '\0'));
        } else {
            plug(name, device.section('=', 1).toStdString());
        }
    }
    arguments.replaceInStrings("CONFIG", writeConfig());
    arguments.replaceInStrings("UNUSABLE", writeConfig("mysql://db/line"));
    const Run run = cli(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.errLine().startsWith("kestrova-cli: " + error), run.err.constData());
}

// On a terminal that shows both outputs, a refusal that program or restore
// has logged is not said again as an error; standard error still carries it
// where the two go apart.
void TestCli::refusalShowsOnceOnATerminal_data()
{
    QTest::addColumn<QString>("redirection"); // of the command, FILE for a file
    QTest::addColumn<int>("inFile");          // how often the file holds the refusal
    QTest::addColumn<QString>("command");
    for (const QString command : {"program --config CONFIG", "restore --record RECORD"}) {
        const QString name = command.section(' ', 0, 0);
        QTest::addRow("%s", qPrintable(name)) << QString() << 0 << command;
        QTest::addRow("%s, log into a file", qPrintable(name)) << "> FILE" << 1 << command;
        QTest::addRow("%s, errors into a file", qPrintable(name)) << "2> FILE" << 1 << command;
    }
}

void TestCli::refusalShowsOnceOnATerminal()
{
    QFETCH(QString, redirection);
    QFETCH(int, inFile);
    QFETCH(QString, command);
    const QString file = dir.filePath("terminal-output");
    QFile::remove(file);
    command.replace("CONFIG", writeConfig()).replace("RECORD", dir.filePath("restore.sqlite"));
    QProcess terminal; // script(1) runs the command on a pseudo-terminal
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KESTROVA_BENCH", benchFolder);
    terminal.setProcessEnvironment(environment);
    terminal.start("script", {"-qec",
                              QString("'%1' %2 %3")
                                  .arg(KESTROVA_CLI, command,
                                       QString(redirection).replace("FILE", file)),
                              "/dev/null"});
    QVERIFY(terminal.waitForFinished(60000));
    QCOMPARE(terminal.exitCode(), 3);
    const QByteArray refusal = "No Device found!!! Can not proceed!!";
    const QByteArray shown = terminal.readAllStandardOutput();
    QVERIFY2(shown.count(refusal) == 1, shown.constData());
    QFile redirected(file);
    QCOMPARE(redirected.open(QIODevice::ReadOnly) ? redirected.readAll().count(refusal) : 0,
             inFile);
}

// A serial number identifies the unit: one the chip would hold with '?' in
// place of a character is refused, the device left as it was. A description
// is only a name: it is programmed, '?' in place of such characters.
void TestCli::serialNumberTheChipCannotHoldIsRefused_data()
{
    QTest::addColumn<QByteArray>("fileSerial");
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("refusal"); // empty: programmed
    QTest::addColumn<QString>("programmed");
    QTest::addColumn<QString>("programmedDescription");
    QTest::newRow("given") << QByteArray("CL000001") << QByteArray("Bridge")
                           << QStringList{"--serial-number", "CL\u03A90001"}
                           << "Serial No. CL\u03A90001 has characters the chip can not hold "
                              "(\u03A9)! Can not proceed!!"
                           << "SER-A" << "FT232R USB UART";
    QTest::newRow("in the file")
        << QByteArray("CL\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82\xAC" "1") << QByteArray("Bridge")
        << QStringList()
        << "Serial No. CL\u20AC\U0001F600\u20AC1 has characters the chip can not hold "
           "(\u20AC\U0001F600)! Can not proceed!!"
        << "SER-A" << "FT232R USB UART";
    QTest::newRow("in the description") << QByteArray("CL000031")
                                        << QByteArray("Bridge \xCE\xA9") << QStringList()
                                        << QString() << "CL000031" << "Bridge ?";
}

void TestCli::serialNumberTheChipCannotHoldIsRefused()
{
    QFETCH(QByteArray, fileSerial);
    QFETCH(QByteArray, description);
    QFETCH(QStringList, arguments);
    QFETCH(QString, refusal);
    QFETCH(QString, programmed);
    QFETCH(QString, programmedDescription);
    plug("port1", "SER-A");
    const QString config = writeConfig("latin1.sqlite", fileSerial);
    editFile(config, "Fixture Bridge", description);
    const Run run = cli(QStringList{"program", "--config", config} + arguments);
    if (refusal.isEmpty()) {
        QVERIFY2(run.exitCode == 0, run.err.constData());
    } else {
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.errLine(), "kestrova-cli: " + refusal);
    }
    Image image;
    QVERIFY(benchdir::readFile(deviceFile("port1").toStdString(), image));
    const DecodedImage device(image);
    QCOMPARE(device.status, FT_OK);
    QCOMPARE(QString::fromLatin1(device.serialNumber), programmed);
    QCOMPARE(QString::fromLatin1(device.description), programmedDescription);
}

// The chip stores Max Power in 2 mA steps: a file's odd value is programmed
// as the next step up, and standard error says so.
void TestCli::maxPowerBetweenTheChipsStepsIsSaid()
{
    plug("port1", "SER-A");
    const QString config = writeConfig("power.sqlite");
    editFile(config, "MaxPower=120", "MaxPower=91");
    const Run run = cli({"program", "--config", config});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.errLine(), "kestrova-cli: Max Power 91 mA: the chip stores it in steps of 2 mA, "
                            "92 mA will be programmed.");
    const Run read = cli({"read", "--format", "json"});
    QCOMPARE(QJsonDocument::fromJson(read.out).object().value("General").toObject().value(
                 "MaxPower"),
             92);
}

// A number the record holds for one chip is refused for another, with 4,
// and the device is left as it was.
void TestCli::numberHeldByAnotherChipIsRefused()
{
    const QString config = writeConfig("held.sqlite");
    plug("port1", "SER-A");
    QCOMPARE(cli({"program", "--config", config}).exitCode, 0);
    unplugAll();
    plug("port2", "SER-B");
    const Run run = cli({"program", "--config", config});
    const QString refusal =
        "Serial No. CL000001 is on record for chip " + chipIdOf("port1") + "! Can not proceed!!";
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.errLine(), "kestrova-cli: " + refusal);
    QCOMPARE(QString::fromUtf8(run.out), "Open Device: SER-B\n" + refusal + "\n");
    QCOMPARE(serialOn("port2"), "SER-B");
}

// The record takes the entry before the write but not the outcome after it
// (a trigger refuses every update of an entry): the device is written, and
// program says so but ends with 6, not as if all were well.
void TestCli::outcomeNotOnRecordEndsWithItsOwnStatus()
{
    const QString config = writeConfig("unrecorded.sqlite");
    plug("port1", "SER-A");
    QCOMPARE(cli({"program", "--config", config, "--serial-number", "CL000009"}).exitCode, 0);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "trigger");
        db.setDatabaseName(dir.filePath("unrecorded.sqlite"));
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY2(query.exec("CREATE TRIGGER refuse_outcomes BEFORE UPDATE ON record_entries "
                            "BEGIN SELECT RAISE(ABORT, 'outcomes refused'); END"),
                 qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase("trigger");
    unplugAll();
    plug("port2", "SER-B");

    const Run run = cli({"program", "--config", config, "--json"});
    QCOMPARE(run.exitCode, 6);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.errLine().startsWith("kestrova-cli: Production record ")
                 && run.errLine().endsWith("! The device was written, but its outcome is not on "
                                           "record."),
             run.err.constData());
    const QJsonObject outcome = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(outcome.value("programmed").toBool(), true);
    QCOMPARE(outcome.value("on_record").toBool(), false);
    QCOMPARE(serialOn("port2"), "CL000001");
}

// --serial-number names the number for this unit: a chip that holds another
// one on record is refused with both numbers, not given its own one again.
void TestCli::givenNumberIsProgrammedAsGivenOrRefused()
{
    const QString config = writeConfig("given.sqlite");
    plug("port1", "SER-A");
    QCOMPARE(cli({"program", "--config", config}).exitCode, 0);
    const Run run = cli({"program", "--config", config, "--serial-number", "CL000002"});
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.errLine(), "kestrova-cli: Chip " + chipIdOf("port1")
                                + " is on record with Serial No. CL000001, not CL000002! Can "
                                  "not proceed!!");
    QCOMPARE(serialOn("port1"), "CL000001");
    QCOMPARE(cli({"program", "--config", config}).exitCode, 0); // the file's number: its own
}

// A device's settings piped onto another one carry its serial number: the
// copy is refused a number that another attached device lists, whatever the
// record, and --generate gives it one of its own.
void TestCli::copyOfAnAttachedDeviceGetsANumberOfItsOwn()
{
    plug("port5", "SER-A");
    plug("port6", "SER-B");
    QCOMPARE(cli({"program", "--config", writeConfig("copied.sqlite"), "--port", "port5"})
                 .exitCode,
             0);
    const QByteArray settings = cli({"read", "--port", "port5"}).out;

    Run run = cli({"program", "--config", "-", "--port", "port6"}, settings);
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.errLine(), "kestrova-cli: Serial No. CL000001 is listed by the device at "
                            "port5! Can not proceed!!");
    QCOMPARE(serialOn("port6"), "SER-B");

    run = cli({"program", "--config", "-", "--port", "port6", "--generate"}, settings);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(QRegularExpression("^CL[0-9A-F]{6}$").match(serialOn("port6")).hasMatch(),
             qPrintable(serialOn("port6")));
}

// Two processes program one number into two new devices at the same moment,
// again and again: each time exactly one of them gets it.
void TestCli::racingProcessesNeverShareANumber()
{
    const int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        unplugAll();
        const QString left = QString("left%1").arg(round), right = QString("right%1").arg(round);
        plug(left.toStdString(), "SER-L");
        plug(right.toStdString(), "SER-R");
        const QString number = QString("RACE%1").arg(round, 4, 10, QChar('0'));
        const QString config = writeConfig("race.sqlite", number.toUtf8());
        QList<QProcess *> racers;
        for (const QString &port : {left, right}) {
            auto *racer = new QProcess(this);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("KESTROVA_BENCH", benchFolder);
            racer->setProcessEnvironment(environment);
            racer->start(KESTROVA_CLI, {"program", "--config", config, "--port", port});
            racers << racer;
        }
        QList<int> codes;
        for (QProcess *racer : std::as_const(racers)) {
            QVERIFY(racer->waitForFinished(60000));
            codes << racer->exitCode();
            delete racer;
        }
        std::sort(codes.begin(), codes.end());
        QCOMPARE(codes, QList<int>({0, 4}));
        const QStringList carried = {serialOn(left.toStdString()), serialOn(right.toStdString())};
        QCOMPARE(carried.count(number), 1);
    }
}

// The window and the command line on one record: a number one of them gave
// is refused by the other for another chip.
void TestCli::windowAndCommandLineShareOneRecord()
{
    const QString record = dir.filePath("shared.sqlite");
    const QString config = writeConfig(record, "SH000001");
    plug("port1", "SER-A");
    {
        FreshUserData userData;
        qputenv("KESTROVA_BENCH", QFile::encodeName(benchFolder));
        installBus(nullptr); // the bench folder, as the program finds it
        MainWindow window(nullptr, 20);
        window.show();
        guitest::openConfiguration(&window, config);
        QTRY_COMPARE(guitest::listedDevices(&window), QStringList{"SER-A"});
        guitest::writeEEProm(&window);
        QCOMPARE(guitest::logLines(&window).constLast(), "SER-A -> Progam OK");
        qunsetenv("KESTROVA_BENCH");
    }
    installBus(nullptr);
    unplugAll();
    plug("port2", "SER-B");
    Run run = cli({"program", "--config", config});
    QCOMPARE(run.exitCode, 4);
    QVERIFY2(run.errLine().contains("Serial No. SH000001 is on record for chip "
                                    + chipIdOf("port1")),
             run.err.constData());

    QSettings(config, QSettings::IniFormat).setValue("SerialNumber", "SH000002");
    run = cli({"program", "--config", config});
    QCOMPARE(run.exitCode, 0);

    ProductionRecord shared(RecordLocation::parse(record));
    QVERIFY(shared.open(ProductionRecord::Access::ReadOnly));
    QStringList programmed;
    QVERIFY(shared.forEachEntry({}, [&programmed](const RecordEntry &entry) {
        if (entry.programmed)
            programmed << entry.serialProgrammed + " " + entry.chipId;
    }));
    QCOMPARE(programmed, QStringList({"SH000001 " + chipIdOf("port1"),
                                      "SH000002 " + chipIdOf("port2")}));
}

QTEST_MAIN(TestCli)
#include "test_cli.moc"
