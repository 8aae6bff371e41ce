// Serial numbers a line plans, through kestrova-cli on a simulated bench:
// program draws them from the record, several processes at once share one
// sequence, a list ends with a clear refusal, and serials tells what is left.
#include "configfixture.h"
#include "d2xx/benchdir.h"
#include "d2xx/ft232r_image.h"
#include "d2xx/simulatedbus.h"
#include "writefile.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace kestrova::d2xx;

namespace {

// Result of one finished child. exitCode stays -1 when the child timed out or did not exit
// normally. After a timeout, out and err stay empty, so every exit-code check in the tests fails.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

class TestCliSerials : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Folder inside the temporary directory whose .eeprom files are the plugged devices. Every
    // child gets it as KESTROVA_BENCH.
    QString benchFolder;
    // Numbers each written configuration and its record file, so that serials1, serials2 and so on
    // never share a record. It is never reset, so no two tests in the run share a record.
    int configs = 0;

    // kestrova-cli with `arguments`, `input` on its standard input, in the test's folder.
    std::unique_ptr<QProcess> start(const QStringList &arguments,
                                    const QByteArray &input = QByteArray())
    {
        // The caller owns the returned process and must pass it to finish. Standard input is
        // written and then closed, so a child that reads it sees the end of input: at once when
        // `input` is empty, or after the configuration text.
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KESTROVA_BENCH", benchFolder);
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(dir.path());
        process->start(KESTROVA_CLI, arguments);
        process->write(input);
        process->closeWriteChannel();
        return process;
    }
    // Waits up to 60 seconds. On timeout it kills the child and returns a Run with exitCode -1 and
    // no output, so a hung CLI fails the test instead of blocking it. Both outputs are read whole
    // after the exit.
    static Run finish(QProcess &process)
    {
        Run run;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        // A crash maps to -1, so callers expecting 0, 2 or 4 fail on it.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }
    // For commands that end by themselves and read nothing from standard input.
    Run cli(const QStringList &arguments) { return finish(*start(arguments)); }

    // Device file of a unit: for example "a" gives <bench>/a.eeprom.
    QString deviceFile(const QString &name) const
    {
        return QDir(benchFolder).filePath(name + ".eeprom");
    }
    // Writes a fresh image whose serial is "FT-" plus the name. Tests that expect no write check
    // that serialOn still returns "FT-a". A failure aborts the whole run through qFatal.
    void plug(const QString &name)
    {
        if (!benchdir::replaceFile(deviceFile(name).toStdString(),
                                   freshImage(("FT-" + name).toStdString())))
            qFatal("cannot plug %s", qPrintable(name));
    }
    // Removes only *.eeprom files from the bench, so list files and records in the test folder
    // stay.
    void unplugAll()
    {
        for (const QString &file : QDir(benchFolder).entryList({"*.eeprom"}, QDir::Files))
            QFile::remove(QDir(benchFolder).filePath(file));
    }
    // Reads the device's image file and returns the serial stored in it.
    QString serialOn(const QString &name)
    {
        Image image;
        benchdir::readFile(deviceFile(name).toStdString(), image);
        return QString::fromStdString(serialOf(image));
    }
    // A configuration file with a record of its own and these [Production] keys.
    QString writeConfig(const QList<QPair<QByteArray, QByteArray>> &production)
    {
        // Incremented before naming, so the first configuration is serials1.FTDIconf with record
        // serials1.sqlite.
        ++configs;
        ConfigFixture config;
        config.manufacturer("Kestrova")
            .description("Planned Bridge")
            .serialNumber("CL000001")
            .manufacturerId("CL")
            .maxPower(100)
            .cbus()
            .record(QString("serials%1.sqlite").arg(configs).toUtf8());
        // The [Production] keys are set after the fixture's fields. An empty value, as some
        // bad-usage rows give for SerialFormat, is still set.
        for (const auto &[key, value] : production)
            config.set("Production", key, value);
        return config.writeTo(dir.filePath(QString("serials%1.FTDIconf").arg(configs)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Created once for all tests. cleanup empties it after each test function.
        benchFolder = dir.filePath("bench");
        QVERIFY(QDir().mkpath(benchFolder));
    }
    void cleanup() { unplugAll(); }

    // Four processes program a unit each at once, round after round: each
    // gets the next number of the sequence, none twice, none skipped.
    void processesShareOneSequence()
    {
        // Prefix CL with three hex digits starting at 0FE. The plan string later reported gives
        // the range 0FE-FFF.
        const QString config = writeConfig(
            {{"Serials", "sequence"}, {"SerialFormat", "{prefix}-{n:3x}"}, {"SerialFirst", "0FE"}});
        QSet<QString> programmed;
        // 3 rounds of 4 units give 12 serials, counters 0xFE through 0x109.
        const int rounds = 3, ports = 4;
        for (int round = 0; round < rounds; ++round) {
            // All four children of a round are started before any is awaited, so they draw from
            // the same record at the same time.
            std::vector<std::unique_ptr<QProcess>> processes;
            for (int port = 1; port <= ports; ++port) {
                const QString name = QString("r%1p%2").arg(round).arg(port);
                plug(name);
                processes.push_back(start({"program", "--config", config, "--port", name}));
            }
            for (int port = 1; port <= ports; ++port) {
                // Children are awaited in port order. Each must succeed, and its serial must not
                // repeat any serial seen so far.
                const Run run = finish(*processes[port - 1]);
                QVERIFY2(run.exitCode == 0, run.err.constData());
                const QString serial = serialOn(QString("r%1p%2").arg(round).arg(port));
                QVERIFY2(!programmed.contains(serial), qPrintable(serial + " twice"));
                programmed.insert(serial);
            }
            // Clears the round's devices so the next round's ports are the only ones plugged.
            unplugAll();
        }
        QSet<QString> expected;
        // Builds CL-0FE … CL-109. arg pads to three lowercase hex digits ("0fe"), and toUpper
        // turns that into "CL-0FE". Set equality proves that no number was skipped.
        for (int counter = 0xFE; counter < 0xFE + rounds * ports; ++counter)
            expected.insert(QString("CL-%1").arg(counter, 3, 16, QChar('0')).toUpper());
        QCOMPARE(programmed, expected);

        // --json reports the record's state after all 12 draws.
        const Run serials = cli({"serials", "--config", config, "--json"});
        QCOMPARE(serials.exitCode, 0);
        const QJsonObject state = QJsonDocument::fromJson(serials.out).object();
        QCOMPARE(state.value("scheme").toString(), "sequence");
        QCOMPARE(state.value("plan").toString(), "sequence CL-{n:3x} 0FE-FFF");
        QCOMPARE(state.value("next").toString(), "CL-10A");
        QCOMPARE(state.value("used").toInt(), rounds * ports);
        // The range 0xFE..0xFFF holds 0xFFF − 0xFE + 1 = 3842 numbers; 3842 − 12 = 3830 left.
        QCOMPARE(state.value("left").toInt(), 0xFFF - 0xFE + 1 - rounds * ports);
    }

    // A list in its order; once it is used up, every unit is refused with a
    // line that says so and is left as it is.
    void listEndsWithARefusal()
    {
        writeFile(dir.filePath("numbers.txt"), "LN-1\nLN-2\n");
        const QString config = writeConfig({{"Serials", "list"}, {"SerialList", "numbers.txt"}});
        // No --port is given. Only one unit is plugged each time, and units a and b take the
        // list's lines in order.
        for (const auto &[port, number] :
             {std::pair<QString, QString>{"a", "LN-1"}, {"b", "LN-2"}}) {
            plug(port);
            QCOMPARE(cli({"program", "--config", config}).exitCode, 0);
            QCOMPARE(serialOn(port), number);
            unplugAll();
        }
        // A third unit, after both list entries are used.
        plug("c");
        const Run refused = cli({"program", "--config", config});
        // The refusal exits with 4 and prints its line on standard output. The line names the list
        // by its full path in the test folder.
        QCOMPARE(refused.exitCode, 4);
        const QString line = QString("No serial number is left in list %1! Can not proceed!!")
                                 .arg(dir.filePath("numbers.txt"));
        QCOMPARE(QString::fromUtf8(refused.out), line + '\n');
        // The serial is still the plug image's serial, so nothing was written to the refused unit.
        QCOMPARE(serialOn("c"), "FT-c");
        // Without --json the state comes as fixed text lines. Two were used and none is left.
        const Run serials = cli({"serials", "--config", config});
        QCOMPARE(serials.exitCode, 0);
        QCOMPARE(QString::fromUtf8(serials.out),
                 QString("Serials: list %1\nNext: none, the plan is used up\nUsed: 2\n"
                         "Drawn, not written: 0\nGiven back: 0\nLeft: 0\n")
                     .arg(dir.filePath("numbers.txt")));
    }

    // A station says at its start how many numbers its plan has left.
    void stationSaysTheNumbersLeft()
    {
        // Three numbers, none drawn yet, so the station must report 3 left.
        writeFile(dir.filePath("station-numbers.txt"), "SN-1\nSN-2\nSN-3\n");
        const QString config =
            writeConfig({{"Serials", "list"}, {"SerialList", "station-numbers.txt"}});
        // The station runs until terminated. Its first line arrives on standard error.
        const std::unique_ptr<QProcess> station = start({"station", "--config", config});
        station->setReadChannel(QProcess::StandardError);
        // Waits until a whole line is buffered, or 30 seconds pass with no new data. In the second
        // case readLine gives an empty line and the startsWith check fails.
        while (!station->canReadLine() && station->waitForReadyRead(30000)) {
        }
        const QString started = QString::fromUtf8(station->readLine()).trimmed();
        QVERIFY2(started.startsWith("kestrova-cli: station watching every port, record "),
                 qPrintable(started));
        QVERIFY2(started.endsWith(", 3 serial numbers left"), qPrintable(started));
        // After terminate, the test requires the station to end within 30 seconds with exit code
        // 0.
        station->terminate();
        QVERIFY(station->waitForFinished(30000));
        QCOMPARE(station->exitCode(), 0);
    }

    // A list named by a configuration on standard input is taken from the
    // current folder, as its record is.
    void listNamedOnStandardInput()
    {
        // One entry, so the reported next number is that entry.
        writeFile(dir.filePath("stdin-numbers.txt"), "SI-1\n");
        const QString config =
            writeConfig({{"Serials", "list"}, {"SerialList", "stdin-numbers.txt"}});
        QFile file(config);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // "--config -" makes the CLI read the configuration text from standard input. The relative
        // list name is then resolved from the working directory, which start sets to the test
        // folder.
        const Run run = finish(*start({"serials", "--config", "-", "--json"}, file.readAll()));
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(QJsonDocument::fromJson(run.out).object().value("next").toString(), "SI-1");
    }

    // A scheme that cannot be used, or an option that gives the numbers
    // another way, is bad usage before any unit.
    void badSchemesAreBadUsage_data()
    {
        // Extra options appended after the command, --config and the configuration path.
        QTest::addColumn<QStringList>("arguments"); // after the command and --config
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("serials");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QString>("error");
        QTest::newRow("program, format without counter")
            << QStringList() << "program" << QByteArray("sequence") << QByteArray("{prefix}")
            << "Serial numbers cannot be planned: SerialFormat {prefix} cannot make serial "
               "numbers: it has no counter {n:WIDTH}! Can not proceed!!";
        QTest::newRow("serials, unknown scheme")
            << QStringList() << "serials" << QByteArray("lots") << QByteArray()
            << "Serial numbers cannot be planned: [Production] Serials=lots is none of random, "
               "sequence, list and keep! Can not proceed!!";
        // Only the start of this message is compared, because badSchemesAreBadUsage checks with
        // startsWith.
        QTest::newRow("station, numbers too long")
            << QStringList() << "station" << QByteArray("sequence")
            << QByteArray("{prefix}{yyyy}{n:10}")
            << "Serial numbers cannot be planned: SerialFormat: Serial No. CL";
        QTest::newRow("program --generate with keep")
            << QStringList{"--generate"} << "program" << QByteArray("keep") << QByteArray()
            << "the file's [Production] Serials=keep gives the serial numbers: --serial-number "
               "and --generate are for Serials=random";
        QTest::newRow("program --serial-number with a sequence")
            << QStringList{"--serial-number", "X1"} << "program" << QByteArray("sequence")
            << QByteArray("{n:4}") << "the file's [Production] Serials=sequence gives";
    }
    // Every row must be refused as bad usage, with exit code 2. Standard error must begin with
    // "kestrova-cli: " and the row's text. Unit a must keep "FT-a", so the refusal comes before
    // any unit is touched.
    void badSchemesAreBadUsage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, command);
        QFETCH(QByteArray, serials);
        QFETCH(QByteArray, format);
        QFETCH(QString, error);
        plug("a");
        // An empty format row still writes a SerialFormat key, with an empty value.
        const QString config = writeConfig({{"Serials", serials}, {"SerialFormat", format}});
        const Run run = cli(QStringList{command, "--config", config} + arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(QString::fromUtf8(run.err).startsWith("kestrova-cli: " + error),
                 run.err.constData());
        QCOMPARE(serialOn("a"), "FT-a");
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCliSerials)
#include "test_cli_serials.moc"
