// Serial numbers a line plans: check characters, formats, the schemes of a
// configuration file, and units programmed from a plan on a simulated bench
// with a real SQLite record.
#include "d2xx/ft232r_image.h"
#include "engine/checkdigit.h"
#include "engine/configfile.h"
#include "engine/recordaccess.h"
#include "engine/serialformat.h"
#include "engine/serialscheme.h"
#include "hookedbench.h"
#include "record/productionrecord.h"
#include "writefile.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kestrova::d2xx;
using namespace kestrova::engine;
using kestrova::record::PlanCounts;

namespace {

// A configuration file with the settings every unit gets, the record in
// `dir`, and the [Production] lines given.
QString writeConfig(const QTemporaryDir &dir, const QString &production,
                    const QString &manufacturerId = "KV")
{
    // Both the configuration and the record it names sit in the temporary folder, which is removed
    // when `dir` goes out of scope.
    const QString path = dir.filePath("line.FTDIconf");
    // The two-argument arg() fills %1 and %2 in one pass, so a `production` text that holds "%1"
    // is not filled in again. An empty `production` leaves only an empty line after Record=.
    writeFile(path, QString("[General]\nManufacturer=Kestrova\nDescription=Planned Bridge\n"
                            "ManufacturerId=%1\nSerialNumber=KV000001\nMaxPower=100\n"
                            "[CBUS]\nCBus0=TXLED#\nCBus1=RXLED#\nCBus2=TXDEN\nCBus3=PWREN#\n"
                            "CBus4=SLEEP#\n[Production]\nRecord=line.sqlite\n%2\n")
                        .arg(manufacturerId, production)
                        .toUtf8());
    return path;
}

} // namespace

// Table-driven checks of check characters, formats and schemes from a file, then runs of whole
// units through a Line against the record.
class TestEngineSerials : public QObject
{
    Q_OBJECT

    // A bench with one device at a time and the record its file names.
    struct Line {
        // Shared because installBus() keeps a pointer to the same bench that the tests inspect
        // with image().
        std::shared_ptr<HookedBench> bench = std::make_shared<HookedBench>();
        QTemporaryDir dir;
        QString configPath;
        OpenedConfig config;
        std::unique_ptr<RecordAccess> access;
        QStringList log;
        // The devices attached now, so the next program() can detach them before it plugs in its
        // own.
        std::vector<std::string> plugged;

        // Each Line installs its own bench as the bus, so only one Line may exist at a time; the
        // destructor puts nullptr back. Members are destroyed in reverse order, so `access` closes
        // the record before `dir` deletes the folder that holds it.
        explicit Line(const QString &production)
        {
            installBus(bench);
            configPath = writeConfig(dir, production);
            // Opened once here. A test that writes a file the configuration names afterwards, such
            // as a list, must open it again.
            config = configfile::open(configPath);
            access =
                std::make_unique<RecordAccess>(RecordChoice::forConfig(configPath, config.record));
            // Without an open record no plan can be counted or claimed, so the whole run stops
            // here rather than failing later in each test.
            if (!access->open())
                qFatal("%s", qPrintable(access->error()));
        }
        ~Line() { installBus(nullptr); }

        // Plugs `device` in alone, listing `listed`, and programs it as a bench does.
        JobOutcome program(const std::string &device, const std::string &listed = "",
                           std::optional<DWORD> chipId = std::nullopt)
        {
            // std::exchange hands back the old list and stores just `device`, so every earlier
            // device is detached and only one is ever on the bench.
            for (const std::string &attached : std::exchange(plugged, {device}))
                bench->detach(attached);
            // With no `listed` number the fresh chip holds "FT-" plus its name, so "a" holds
            // "FT-a"; tests compare against this to show that a refused unit was never written.
            bench->attach(device, freshImage(listed.empty() ? "FT-" + device : listed), true,
                          chipId);
            ProgrammingRequest request;
            request.settings = config.settings;
            request.place = Place::Bench;
            request.configPath = configPath;
            // Cleared first so `log` holds only the lines of this one job.
            log.clear();
            return access->program(request, config.serials, false,
                                   [this](const QString &line) { log << line; });
        }
        // Reads left, used and released against the plan of the currently opened `config.serials`.
        PlanCounts counts() const { return access->planCounts(config.serials).value(); }
    };

private slots:
    // Known values, computed apart from this code: the Luhn digit of
    // 7992739871 is 3; the mod 36 ones by the published algorithm over 0-9A-Z.
    void checkCharacters_data()
    {
        // Each row gives a text, its base and the check character expected; an empty `check` means
        // the text has a character outside the base and luhn() must give none.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("base");
        QTest::addColumn<QString>("check");
        QTest::newRow("Luhn 7992739871") << "7992739871" << 10 << "3";
        QTest::newRow("Luhn 123456789") << "123456789" << 10 << "7";
        QTest::newRow("Luhn 26500001") << "26500001" << 10 << "8";
        QTest::newRow("Luhn card 411111111111111") << "411111111111111" << 10 << "1";
        QTest::newRow("Luhn 1") << "1" << 10 << "8";
        QTest::newRow("Luhn zeros") << "000000000000" << 10 << "0";
        QTest::newRow("mod 36 KV26500001") << "KV26500001" << 36 << "4";
        QTest::newRow("mod 36 HELLO123") << "HELLO123" << 36 << "1";
        QTest::newRow("mod 36 small letters as capitals") << "hello123" << 36 << "1";
        QTest::newRow("mod 36 A") << "A" << 36 << "G";
        QTest::newRow("mod 36 Z") << "Z" << 36 << "1";
        QTest::newRow("mod 36 KV0000") << "KV0000" << 36 << "P";
        QTest::newRow("letter in a decimal text") << "12A4" << 10 << "";
        QTest::newRow("dash in a base 36 text") << "KV-1" << 36 << "";
    }
    void checkCharacters()
    {
        QFETCH(QString, text);
        QFETCH(int, base);
        QFETCH(QString, check);
        // An empty optional becomes an empty QString, which matches the rows that expect no check
        // character.
        const std::optional<QChar> computed = checkdigit::luhn(text, base);
        QCOMPARE(computed ? QString(*computed) : QString(), check);
        if (!check.isEmpty()) {
            // The round trip: the text with its computed character appended must pass.
            QVERIFY(checkdigit::passesLuhn(text + check, base));
            // Any other check character fails.
            const QChar other =
                checkdigit::base36Character((*checkdigit::base36Value(check.at(0)) + 1) % base);
            // Adding one modulo the base always gives a different character of the same base: "3"
            // in base 10 becomes "4", "9" wraps to "0", and "G" in base 36 becomes "H".
            QVERIFY(!checkdigit::passesLuhn(text + other, base));
        }
    }

    void formats_data()
    {
        // Each row gives a format, a prefix, a counter and a day, and the exact number that they
        // make.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<qint64>("counter");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QString>("number");
        const QDate day(2026, 12, 13); // ISO week 50
        // Traced: "KV", then 26 for the year, 50 for the week, then counter 1 padded to five
        // digits as 00001.
        QTest::newRow("prefix, year, week, decimal") << "{prefix}{yy}{ww}{n:05}"
                                                     << "KV" << qint64(1) << day << "KV265000001";
        QTest::newRow("hexadecimal in capitals") << "{prefix}{n:04x}"
                                                 << "AB" << qint64(255) << day << "AB00FF";
        // 36*36+35 = 1331, which is "10Z" in base 36, padded with zeros to six places.
        QTest::newRow("base 36") << "{n:06z}"
                                 << "" << qint64(36 * 36 + 35) << day << "00010Z";
        // February 1 is day 32 of the year, written as 032. The width {n:3} pads 7 to 007 even
        // without a leading 0.
        QTest::newRow("four-digit year, day of year, literal")
            << "{yyyy}{ddd}-{n:3}"
            << "" << qint64(7) << QDate(2026, 2, 1) << "2026032-007";
        // Per the row's name, the letters KV do not enter the Luhn digit, which is appended as the
        // last character.
        QTest::newRow("Luhn over the digits only") << "{prefix}{yy}{ww}{n:05}{luhn10}"
                                                   << "KV" << qint64(1) << day << "KV2650000017";
        QTest::newRow("Luhn mod 36 over all before it") << "{prefix}{n:04}{luhn36}"
                                                        << "KV" << qint64(0) << day << "KV0000P";
        // The first of January 2027 is in the ISO week 53 of 2026.
        QTest::newRow("week's year with a week")
            << "{yy}{ww}{n:02}"
            << "" << qint64(1) << QDate(2027, 1, 1) << "265301";
        // Without {ww} the year is the calendar year of the day, 27, and not the week's year, 26.
        QTest::newRow("calendar year without") << "{yy}{n:02}"
                                               << "" << qint64(1) << QDate(2027, 1, 1) << "2701";
        QTest::newRow("fields in any letter case") << "{PREFIX}{N:3X}"
                                                   << "KV" << qint64(10) << day << "KV00A";
    }
    void formats()
    {
        QFETCH(QString, format);
        QFETCH(QString, prefix);
        QFETCH(qint64, counter);
        QFETCH(QDate, day);
        QFETCH(QString, number);
        const SerialFormat parsed = SerialFormat::parse(format, prefix);
        // A parse problem is checked first so that a failure shows its message rather than a wrong
        // number.
        QCOMPARE(parsed.problem(), QString());
        QCOMPARE(parsed.number(counter, day), number);
    }

    void badFormats_data()
    {
        // `why` is a piece of the problem text; the test only needs it to be contained.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("why");
        QTest::newRow("no counter") << "{prefix}{yy}"
                                    << "it has no counter";
        // An empty format gets the same message as one with fields but no counter.
        QTest::newRow("empty") << ""
                               << "it has no counter";
        QTest::newRow("two counters") << "{n:3}{n:3}"
                                      << "more than one counter";
        QTest::newRow("unknown field") << "{prefix}{serial}"
                                       << "{serial} is not one of its fields";
        QTest::newRow("open brace") << "KV{n:05"
                                    << "a brace is not closed";
        QTest::newRow("stray brace") << "KV}{n:05}"
                                     << "a brace is not closed";
        // A width of zero is not taken as a counter, so it is reported as an unknown field.
        QTest::newRow("zero width") << "{n:0}"
                                    << "{n:0} is not one of its fields";
        QTest::newRow("too wide") << "{n:13}"
                                  << "wider than 12";
        QTest::newRow("mod 36 after a dash") << "{prefix}-{n:3}{luhn36}"
                                             << "follows '-'";
    }
    void badFormats()
    {
        QFETCH(QString, format);
        QFETCH(QString, why);
        const QString problem = SerialFormat::parse(format, "KV").problem();
        // On failure the whole problem text is printed, so a changed message is easy to see.
        QVERIFY2(problem.contains(why), qPrintable(problem));
    }

    // Every number a scheme gives is checked when the file is opened.
    void schemes_data()
    {
        QTest::addColumn<QString>("production");
        // The list file is written only when this is not empty. Rows that name a different file
        // therefore find nothing to read.
        QTest::addColumn<QString>("listed"); // the file numbers.txt
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("problem"); // a part of it; empty: none
        using Kind = SerialScheme::Kind;
        // An empty [Production] scheme falls back to random with no problem.
        QTest::newRow("none: random") << ""
                                      << "" << int(Kind::Random) << "";
        QTest::newRow("random") << "Serials=random"
                                << "" << int(Kind::Random) << "";
        QTest::newRow("keep") << "Serials=Keep"
                              << "" << int(Kind::Keep) << "";
        // An unknown value still gives the kind Random, together with a problem that names the
        // allowed values.
        QTest::newRow("unknown") << "Serials=serial"
                                 << "" << int(Kind::Random)
                                 << "Serials=serial is none of random, sequence, list and keep";
        QTest::newRow("sequence") << "Serials=sequence\nSerialFormat={prefix}{yy}{ww}{n:05}"
                                  << "" << int(Kind::Sequence) << "";
        QTest::newRow("sequence, hexadecimal range")
            << "Serials=sequence\nSerialFormat={prefix}{n:04x}\nSerialFirst=0100\nSerialLast=01ff"
            << "" << int(Kind::Sequence) << "";
        QTest::newRow("range not of the base")
            << "Serials=sequence\nSerialFormat={prefix}{n:04}\nSerialLast=01ff"
            << "" << int(Kind::Sequence) << "SerialLast=01ff are no range";
        QTest::newRow("range backwards")
            << "Serials=sequence\nSerialFormat={prefix}{n:04}\nSerialFirst=9\nSerialLast=8"
            << "" << int(Kind::Sequence) << "SerialFirst=9 and SerialLast=8 are no range";
        QTest::newRow("range wider than the counter")
            << "Serials=sequence\nSerialFormat={prefix}{n:2}\nSerialLast=100"
            << "" << int(Kind::Sequence) << "are no range";
        QTest::newRow("sequence without format") << "Serials=sequence"
                                                 << "" << int(Kind::Sequence) << "no counter";
        // 2 + 4 + 2 + 8 = 16 characters, one more than the limit of 15 the message gives.
        QTest::newRow("numbers longer than the chip holds")
            << "Serials=sequence\nSerialFormat={prefix}{yyyy}{ww}{n:08}"
            << "" << int(Kind::Sequence) << "has 16 characters, the chip holds 15";
        QTest::newRow("a character the chip cannot hold")
            << "Serials=sequence\nSerialFormat=\u03a9{n:4}"
            << "" << int(Kind::Sequence) << "characters the chip can not hold";
        // Blank lines are dropped and spaces around a number are trimmed; the test below expects
        // exactly A1, A2, A3.
        QTest::newRow("list") << "Serials=list\nSerialList=numbers.txt"
                              << "A1\n\n  A2  \nA3\n"
                              << int(Kind::List) << "";
        QTest::newRow("list missing")
            << "Serials=list\nSerialList=none.txt"
            << "" << int(Kind::List) << "SerialList=none.txt cannot be read";
        QTest::newRow("list empty") << "Serials=list\nSerialList=numbers.txt"
                                    << "\n\n"
                                    << int(Kind::List) << "holds no number";
        QTest::newRow("list repeats") << "Serials=list\nSerialList=numbers.txt"
                                      << "A1\nA2\nA1\n"
                                      << int(Kind::List) << "line 3 repeats A1";
        // "A123456789012345" is 16 characters long, so it is reported with its line number.
        QTest::newRow("list number too long")
            << "Serials=list\nSerialList=numbers.txt"
            << "A1\nA123456789012345\n"
            << int(Kind::List) << "line 2: Serial No. A123456789012345 has 16 characters";
        QTest::newRow("list character outside Latin-1")
            << "Serials=list\nSerialList=numbers.txt"
            << "A1\nKV\u03a901\n"
            << int(Kind::List)
            << "line 2: Serial No. KV\u03a901 has characters the chip can not hold";
    }
    void schemes()
    {
        QFETCH(QString, production);
        QFETCH(QString, listed);
        QFETCH(int, kind);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        if (!listed.isEmpty())
            writeFile(dir.filePath("numbers.txt"), listed.toUtf8());
        // The file must open even when its scheme has a problem; the problem sits on `serials`,
        // not on the file.
        const OpenedConfig opened = configfile::open(writeConfig(dir, production));
        QVERIFY(opened.file);
        QCOMPARE(int(opened.serials.kind()), kind);
        if (problem.isEmpty())
            QCOMPARE(opened.serials.problem(), QString());
        else
            QVERIFY2(opened.serials.problem().contains(problem),
                     qPrintable(opened.serials.problem()));
        // The listed plan is compared only for a list with no problem.
        if (kind == int(SerialScheme::Kind::List) && problem.isEmpty())
            QCOMPARE(opened.serials.plan().listed, QStringList({"A1", "A2", "A3"}));
    }

    // A unit refused before its device is written gives its number to the
    // next unit; one written (programmed or failed) uses it up. At the end of
    // the range every unit is refused with a line that says so.
    void sequenceToItsEnd()
    {
        // The range 1 to 3 holds three numbers; each is "KV", three digits and a Luhn digit.
        Line line("Serials=sequence\nSerialFormat={prefix}{n:03}{luhn10}\nSerialFirst=1\n"
                  "SerialLast=3");
        QCOMPARE(line.counts().left, 3);

        const JobOutcome programmed = line.program("a");
        QVERIFY(programmed.succeeded());
        // The expected digit is computed over "001" alone, which the format's {luhn10} must match
        // when it skips the letters of KV.
        const QString first = "KV001" + QString(*checkdigit::luhn("001", 10));
        QCOMPARE(programmed.serialProgrammed, first);
        QCOMPARE(serialOf(line.bench->image("a")), first.toStdString());

        // A chip whose ID cannot be read is refused before the write.
        const JobOutcome refused = line.program("b", "", 0xA5F0F7D1);
        QCOMPARE(refused.ending, Ending::RefusedByRecord);
        QCOMPARE(line.counts().released, 1);
        QCOMPARE(line.counts().left, 2);

        // Device c receives the number that b gave back, 002.
        const JobOutcome second = line.program("c");
        QVERIFY(second.succeeded());
        QVERIFY(second.serialProgrammed.startsWith("KV002")); // the number given back
        // The write to d happens, but the read afterwards fails. Number 003 is still counted as
        // used, which empties the range.
        line.bench->failReadsAfterWrite = true;
        QVERIFY(!line.program("d").succeeded()); // written, then failed: used up
        // Reset so that later units behave normally; unit e is refused before any read anyway.
        line.bench->failReadsAfterWrite = false;
        const PlanCounts counts = line.counts();
        QCOMPARE(counts.used, 3);
        QCOMPARE(counts.left, 0);

        const JobOutcome usedUp = line.program("e");
        QCOMPARE(usedUp.ending, Ending::RefusedByRecord);
        // The message names the format and the range as written, 001-003, and it is the only line
        // the job logs.
        QCOMPARE(usedUp.outcome, "No serial number is left in sequence KV{n:03}{luhn10} 001-003! "
                                 "Can not proceed!!");
        QCOMPARE(line.log, QStringList{usedUp.outcome});
        // Still the fresh number FT-e, which shows the refused device was not written.
        QCOMPARE(serialOf(line.bench->image("e")), "FT-e");
    }

    // A list's numbers in the file's order, each once; a number that a chip
    // holds on record already (programmed outside the plan) is skipped.
    void listInOrderToItsEnd()
    {
        // numbers.txt does not exist yet when the Line opens, so the configuration is opened a
        // second time below, once the list is written.
        Line line("Serials=list\nSerialList=numbers.txt");
        writeFile(line.dir.filePath("numbers.txt"), "L-100\nL-101\nL-102\n");
        line.config = configfile::open(line.configPath);
        QCOMPARE(line.config.serials.problem(), QString());
        QCOMPARE(line.counts().left, 3);
        // Claims L-101 in the record for another chip. The plan must then skip it, so b receives
        // L-102 and not L-101.
        QCOMPARE(line.access->record()->claimSerial("L-101", "0xFF").status,
                 kestrova::record::Claim::Status::Granted);

        QCOMPARE(line.program("a").serialProgrammed, "L-100");
        QCOMPARE(line.program("b").serialProgrammed, "L-102");
        const PlanCounts counts = line.counts();
        // Used counts all three: the two programmed units and the number claimed outside the plan.
        QCOMPARE(counts.used, 3);
        QCOMPARE(counts.left, 0);
        const JobOutcome usedUp = line.program("c");
        QCOMPARE(usedUp.ending, Ending::RefusedByRecord);
        // The message gives the full path of the list file, not the name written in the
        // configuration.
        QCOMPARE(usedUp.outcome, QString("No serial number is left in list %1! Can not proceed!!")
                                     .arg(line.dir.filePath("numbers.txt")));
    }

    // Every unit keeps its number; a second chip with a number on record is
    // refused it.
    void keep()
    {
        Line line("Serials=keep");
        // Under keep the chip's own number is written back unchanged; only the other settings
        // differ.
        const JobOutcome kept = line.program("a", "OWN-7");
        QVERIFY(kept.succeeded());
        QCOMPARE(kept.serialProgrammed, "OWN-7");
        QCOMPARE(serialOf(line.bench->image("a")), "OWN-7");
        // The image differs from a fresh chip with the same number because the settings from
        // [General] and [CBUS] were written.
        QVERIFY(line.bench->image("a") != freshImage("OWN-7")); // the settings changed

        // A second chip listing OWN-7 finds the number already held on record by chip a.
        const JobOutcome copy = line.program("b", "OWN-7");
        QCOMPARE(copy.ending, Ending::RefusedByRecord);
        QCOMPARE(copy.number, JobOutcome::Number::HeldByAnotherChip);
        // An equal image means device b was left untouched.
        QVERIFY(line.bench->image("b") == freshImage("OWN-7"));
    }

    // A scheme that cannot give numbers refuses every unit, untouched.
    void schemeProblemRefusesEveryUnit()
    {
        // A format with no counter gives the scheme a problem when the file is opened.
        Line line("Serials=sequence\nSerialFormat={prefix}");
        const JobOutcome refused = line.program("a");
        // This ends as BadSettings rather than RefusedByRecord, and the scheme's own problem text
        // is the outcome.
        QCOMPARE(refused.ending, Ending::BadSettings);
        QCOMPARE(refused.outcome, line.config.serials.problem());
        QCOMPARE(serialOf(line.bench->image("a")), "FT-a");
    }
};

// Runs the tests without a GUI application. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestEngineSerials)
#include "test_engine_serials.moc"
