// Labels as they leave the program: files and print jobs read back with a
// real QR decoder, ZPL as a label printer gets it, and a unit's label on its
// record entry, printed or failed, without the programming ever depending
// on it.
#include "configfixture.h"
#include "cupsserver.h"
#include "d2xx/bus.h"
#include "d2xx/simulatedbus.h"
#include "engine/recordaccess.h"
#include "engine/unitlabel.h"
#include "label/labeldrawing.h"
#include "label/labelprinter.h"
#include "label/labelzpl.h"
#include "record/entryexport.h"
#include "record/productionrecord.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrova;
using label::FileFormat;
using label::LabelContent;
using label::LabelPrinter;
using label::LabelSettings;
using record::RecordEntry;

namespace {

// The standard output of `program`, or a failed check's message.
QString run(const QString &program, const QStringList &arguments, bool &ok)
{
    QProcess process;
    process.start(program, arguments);
    // ok is true only when the tool finishes within 30 seconds, exits normally and returns 0; a
    // timeout, a crash or a non-zero exit all count as failure.
    ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
         && process.exitCode() == 0;
    // On failure the text returned is the tool's name followed by its standard error, so a
    // comparison that fails shows why instead of an empty string.
    return ok ? QString::fromUtf8(process.readAllStandardOutput())
              : program + ": " + QString::fromLocal8Bit(process.readAllStandardError());
}

// What zbarimg reads from the QR code in the image at `path`; for a PDF,
// from its first page rendered at 300 dpi.
QString qrTextOf(const QString &path)
{
    bool ok = true;
    QString image = path;
    // A PDF is first rendered to one PNG. With -singlefile, pdftoppm writes to the given root plus
    // .png, so a.pdf is read from a.pdf-page.png.
    if (path.endsWith(".pdf")) {
        image = path + "-page";
        run("pdftoppm", {"-r", "300", "-png", "-singlefile", path, image}, ok);
        image += ".png";
    }
    // If rendering failed, zbarimg is not run, text stays empty and ok stays false.
    const QString text = ok ? run("zbarimg", {"--raw", "-q", image}, ok) : QString();
    // zbarimg --raw ends the decoded text with a newline, which is dropped once here. An unread
    // result is wrapped in "(unread: ...)" so it can never equal the serial it is compared with.
    return ok ? text.chopped(text.endsWith('\n') ? 1 : 0) : "(unread: " + text + ")";
}

QString pdfTextOf(const QString &path)
{
    bool ok = true;
    // -layout keeps each printed line on one line of text, and "-" sends the text to standard
    // output, which run returns. On failure the error text comes back instead, and the contains
    // checks then fail on it.
    return run("pdftotext", {"-layout", path, "-"}, ok);
}

LabelContent unit(const QString &serial)
{
    // The chip 0x1A2B3C4D, the date 2026-12-13 and the config name bench.FTDIconf are what the PDF
    // and ZPL checks below look for.
    return {serial, "0x1A2B3C4D", QDate(2026, 12, 13), "bench.FTDIconf"};
}

LabelSettings inFolder(const QString &folder, FileFormat format)
{
    LabelSettings settings;
    settings.outputFolder = folder;
    settings.format = format;
    // The placeholders are expected to be filled in. filesReadBack looks for "Lot 7
    // bench.FTDIconf" and "serial@2026-12-13" in the PDF's text.
    settings.lines = {"Lot 7 {config}", "{serial}@{date}"};
    return settings;
}

QString writeBytes(const QString &path, const QByteArray &bytes)
{
    return writeFile(path, bytes);
}

} // namespace

class TestLabel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void filesReadBack_data();
    void filesReadBack();
    void fileNamesAreSafe_data();
    void fileNamesAreSafe();
    void settingsOfTheLabelGroup_data();
    void settingsOfTheLabelGroup();
    void zplCarriesTheLabel();
    void printsThroughCups();
    void unitKeepsItsProgrammingWhenItsLabelFails();

private:
    // One temporary folder serves the whole test case. Each row or test uses its own subfolder or
    // file name, so one test's files do not show up in another's folder listing.
    QTemporaryDir dir;
};

void TestLabel::initTestCase()
{
    // All three are external programs that the read-back checks run. A missing one fails the case
    // here, instead of every read-back failing with a process error.
    for (const char *tool : {"zbarimg", "pdftoppm", "pdftotext"})
        QVERIFY2(
            !QStandardPaths::findExecutable(tool).isEmpty(),
            qPrintable(QString("%1 is not installed (scripts/install-deps --test)").arg(tool)));
}

void TestLabel::filesReadBack_data()
{
    QTest::addColumn<FileFormat>("format");
    QTest::addColumn<QString>("serial");
    QTest::newRow("png") << FileFormat::Png << "KV00A1B2";
    QTest::newRow("pdf") << FileFormat::Pdf << "KV00A1B2";
    // Characters a file name, ZPL or a QR mode would trip over.
    QTest::newRow("png, odd characters") << FileFormat::Png << "KV/01^~_x y";
    // The serial here has 15 characters.
    QTest::newRow("pdf, longest serial") << FileFormat::Pdf << "ABCDEFGHIJ12345";
}

// The file is whole and alone in its folder (no temporary left), its QR
// code reads back as the serial number, and a PDF's text carries every line.
void TestLabel::filesReadBack()
{
    QFETCH(FileFormat, format);
    QFETCH(QString, serial);
    // currentDataTag gives each row its own folder, so the single-file check below sees only that
    // row's label.
    const QString folder = dir.filePath(QTest::currentDataTag());
    const LabelPrinter printer(inFolder(folder, format));
    const label::LabelOutcome outcome = printer.print(unit(serial));
    QVERIFY2(outcome.printed, qPrintable(outcome.failure));
    const QString path = printer.filePath(unit(serial));
    // Exactly one name is expected: a temporary file left behind after writing would make this
    // list two entries long.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The first five bytes must be the format's signature, %PDF- or the start of the PNG
    // signature. A file written in the wrong format under the right name fails here.
    QCOMPARE(file.read(5),
             format == FileFormat::Pdf ? QByteArray("%PDF-") : QByteArray("\x89PNG\r"));
    QCOMPARE(qrTextOf(path), serial);
    // A PNG has no text layer, so only a PDF goes on to the text checks.
    if (format != FileFormat::Pdf)
        return;
    const QString text = pdfTextOf(path);
    // "Chip 0x1A2B3C4D" and the date come from unit(). The last two strings are the configured
    // lines with {config}, {serial} and {date} replaced.
    for (const QString &expected : {serial, QString("Chip 0x1A2B3C4D"), QString("2026-12-13"),
                                    QString("Lot 7 bench.FTDIconf"), serial + "@2026-12-13"})
        QVERIFY2(text.contains(expected), qPrintable(expected + " not in:\n" + text));
}

void TestLabel::fileNamesAreSafe_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("name");
    QTest::newRow("as it is") << "KV00A1B2" << "0x1" << "KV00A1B2.png";
    QTest::newRow("a folder and other characters")
        << "../KV 01\u00FC" << "0x1" << "___KV_01_.png";
    // Without a serial, the chip id names the file; without either, the fixed name "unnamed" is
    // used.
    QTest::newRow("no serial number") << "" << "0x1A2B3C4D" << "chip-0x1A2B3C4D.png";
    QTest::newRow("neither") << "" << "" << "unnamed.png";
}

// A unit's file stays in the output folder, whatever its serial number.
void TestLabel::fileNamesAreSafe()
{
    QFETCH(QString, serial);
    QFETCH(QString, chip);
    QFETCH(QString, name);
    // All rows share one folder, so each row checks only that its own name exists, not that it is
    // alone there.
    const QString folder = dir.filePath("names");
    const LabelPrinter printer(inFolder(folder, FileFormat::Png));
    const LabelContent content{serial, chip, QDate(2026, 12, 13), "bench.FTDIconf"};
    QVERIFY2(printer.print(content).printed, qPrintable(printer.print(content).failure));
    // filePath must give the same name that print used, here the row's name joined to the folder.
    QCOMPARE(printer.filePath(content), QDir(folder).filePath(name));
    QVERIFY(QFile::exists(QDir(folder).filePath(name)));
}

void TestLabel::settingsOfTheLabelGroup_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<bool>("hasGroup");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QStringList>("lines");

    // The "none" row appends no group, so ofFile returns nothing at all. Every other row has a
    // Label group and yields settings, possibly with a problem.
    QTest::newRow("none") << QByteArray() << false << QString() << QStringList();
    // Group and key names match in any letter case: "[label]" and "LINE2" are still read.
    QTest::newRow("any letter case") << QByteArray("[label]\noutput=out\nline1=A\nLINE2=B\n")
                                     << true << QString() << QStringList{"A", "B"};
    // A line is expected as one string with its commas, and a quoted value without its quotes.
    QTest::newRow("a line with commas")
        << QByteArray("[Label]\nOutput=out\nLine1=Lot 7, north, {date}\nLine2=\"a;b\"\n") << true
        << QString() << QStringList{"Lot 7, north, {date}", "a;b"};
    // Line4 is ignored because Line3 is missing: reading stops at the first gap, which gives A and
    // B.
    QTest::newRow("lines up to the first missing")
        << QByteArray("[Label]\nPrinter=p\nLine1=A\nLine2=B\nLine4=D\n") << true << QString()
        << QStringList{"A", "B"};
    // For each bad value, the problem must quote the key and value as written, while the settings
    // are still returned.
    QTest::newRow("unknown format")
        << QByteArray("[Label]\nOutput=out\nFormat=gif\n") << true << "Format=gif" << QStringList();
    QTest::newRow("too small") << QByteArray("[Label]\nOutput=out\nWidthMm=5\n") << true
                               << "WidthMm=5" << QStringList();
    QTest::newRow("not a size") << QByteArray("[Label]\nOutput=out\nHeightMm=wide\n") << true
                                << "HeightMm=wide" << QStringList();
    // A group without any output still has its lines read, even though the settings carry a
    // problem.
    QTest::newRow("no output") << QByteArray("[Label]\nLine1=A\n") << true
                               << "names no Output, Printer or ZplQueue" << QStringList{"A"};
}

void TestLabel::settingsOfTheLabelGroup()
{
    QFETCH(QByteArray, group);
    QFETCH(bool, hasGroup);
    QFETCH(QString, problem);
    QFETCH(QStringList, lines);
    // The group follows a General section, so the "none" row leaves a file with that section only.
    const QString path =
        writeBytes(dir.filePath("settings.FTDIconf"), "[General]\nSerialNumber=KV1\n" + group);
    const std::optional<LabelSettings> settings = LabelSettings::ofFile(path);
    QCOMPARE(settings.has_value(), hasGroup);
    if (!settings)
        return;
    // The problem is matched only as a substring, since the full message may add words around the
    // key=value it quotes.
    QVERIFY2(problem.isEmpty() ? settings->problem.isEmpty() : settings->problem.contains(problem),
             qPrintable(settings->problem));
    QCOMPARE(settings->lines, lines);
    // Output=out is relative, so it must resolve against the folder of the settings file.
    if (!settings->outputFolder.isEmpty())
        QCOMPARE(settings->outputFolder, dir.filePath("out")); // beside the file
    // A label that cannot be made says why, and makes nothing.
    if (!problem.isEmpty())
        QCOMPARE(LabelPrinter(*settings).print(unit("KV1")).failure, settings->problem);
}

// One label, opened and closed once; the operator's text cannot end it
// early or slip a command in.
void TestLabel::zplCarriesTheLabel()
{
    LabelSettings settings;
    // The first line tries to close the label early and start a command. ^ and ~ are expected to
    // be escaped as _5E and _7E, their hex codes after an underscore.
    settings.lines = {"stop^XZ here~JA", "{chip}"};
    const QByteArray zpl = label::labelZpl(settings, unit("KV00A1B2"));
    QVERIFY(zpl.startsWith("^XA\n"));
    QVERIFY(zpl.endsWith("^XZ\n"));
    // Only the closing ^XZ may remain; the one in the operator's text must not survive.
    QCOMPARE(zpl.count("^XZ"), 1);
    QVERIFY(!zpl.contains("~JA"));
    // ^BQN is the QR barcode command. Its field data starts with MA, the error correction level
    // and input mode, followed by the serial.
    QVERIFY(zpl.contains("^BQN,2,"));
    QVERIFY(zpl.contains("^FDMA,KV00A1B2^FS"));
    QVERIFY(zpl.contains("^FDKV00A1B2^FS"));
    QVERIFY(zpl.contains("^FDstop_5EXZ here_7EJA^FS"));
    QVERIFY(zpl.contains("^FD0x1A2B3C4D^FS"));
    QVERIFY(zpl.contains("^FD2026-12-13^FS"));
}

// The printer gets the label's PDF and the raw queue its ZPL, as sent; a
// printer that does not exist is a failure that names it.
void TestLabel::printsThroughCups()
{
    // Without cupsd the test is skipped rather than failed.
    if (!CupsServer::installed())
        QSKIP("cupsd is not installed (scripts/install-deps --test)");
    CupsServer cups;
    QVERIFY2(cups.start(), qPrintable(cups.error()));
    QVERIFY2(cups.addQueue("Bench1"), qPrintable(cups.error()));
    QVERIFY2(cups.addQueue("Zebra"), qPrintable(cups.error()));

    LabelSettings settings;
    settings.printer = "Bench1";
    settings.zplQueue = "Zebra";
    const label::LabelOutcome outcome = LabelPrinter(settings).print(unit("KV00C0DE"));
    QVERIFY2(outcome.printed, qPrintable(outcome.failure));
    // takeJob gives the bytes the queue received. The PDF is decoded again to show that the job
    // itself carries the serial.
    const QByteArray pdf = cups.takeJob("Bench1");
    QVERIFY2(pdf.startsWith("%PDF-"), pdf.left(40).constData());
    QCOMPARE(qrTextOf(writeBytes(dir.filePath("printed.pdf"), pdf)), QString("KV00C0DE"));
    const QByteArray zpl = cups.takeJob("Zebra");
    QVERIFY2(zpl.startsWith("^XA") && zpl.endsWith("^XZ\n") && zpl.contains("^FDKV00C0DE^FS"),
             zpl.constData());

    // "Nowhere" is not a queue of this server, and zplQueue is cleared, so the missing printer is
    // the only output and print must report its failure.
    settings.printer = "Nowhere";
    settings.zplQueue.clear();
    const label::LabelOutcome failed = LabelPrinter(settings).print(unit("KV00C0DF"));
    QVERIFY(!failed.printed);
    QVERIFY2(failed.failure.startsWith("printer Nowhere: "), qPrintable(failed.failure));
}

// On a bench: a unit whose label fails is programmed and on record all the
// same, its entry saying why the label failed and the operator told; the
// label printed again from its entry replaces that outcome.
void TestLabel::unitKeepsItsProgrammingWhenItsLabelFails()
{
    const auto bench = std::make_shared<d2xx::SimulatedBus>();
    d2xx::installBus(bench);
    bench->attach("dev1", d2xx::freshImage("FT-dev1"), true);
    const QString folder = dir.filePath("bench-labels");
    // The config sends labels both to a folder and to a printer that does not exist, so one output
    // works and one fails.
    const QString config = ConfigFixture()
                               .manufacturer("Kestrova")
                               .description("Labelled Bridge")
                               .serialNumber("KV000001")
                               .maxPower(100)
                               .cbus()
                               .set("Label", "Output", folder.toUtf8())
                               .set("Label", "Printer", "Nowhere")
                               .writeTo(dir.filePath("bench.FTDIconf"));
    const QString recordPath = dir.filePath("bench.sqlite");
    engine::RecordAccess access(engine::RecordChoice::forLocation(recordPath));
    QVERIFY2(access.open(), qPrintable(access.error()));

    engine::ProgrammingRequest request;
    request.settings = engine::configfile::open(config).settings;
    request.place = engine::Place::Bench;
    request.configPath = config;
    QStringList log;
    // log collects every line the engine reports during the job.
    const engine::JobOutcome outcome =
        access.program(request, engine::SerialScheme(), false,
                       [&log](const QString &line) { log << line; });
    // The bus is uninstalled right after programming, before any check below can return early and
    // leave it installed.
    d2xx::installBus(nullptr);
    QCOMPARE(outcome.device, engine::JobOutcome::Device::Written);
    QCOMPARE(outcome.record, engine::JobOutcome::Record::Recorded);
    // Of the three lines, the second is the device's result and the third is the label's failure.
    QCOMPARE(log.size(), 3);
    QCOMPARE(log[1], QString("FT-dev1 -> Progam OK"));
    QVERIFY2(log[2].startsWith("Label KV000001 FAILED! printer Nowhere: "), qPrintable(log[2]));

    QList<RecordEntry> entries;
    QVERIFY(access.record()->forEachEntry({}, [&](const RecordEntry &e) { entries << e; }));
    QCOMPARE(entries.size(), 1);
    // A copy of the entry is kept, because printLabelAgain needs it below.
    RecordEntry entry = entries[0];
    QCOMPARE(entry.result, RecordEntry::Result::Programmed);
    QCOMPARE(entry.label, RecordEntry::Label::Failed);
    QVERIFY(entry.labelFailure.startsWith("printer Nowhere: "));
    // The outputs that worked did their part.
    QCOMPARE(qrTextOf(QDir(folder).filePath("KV000001.pdf")), QString("KV000001"));
    const QVariantList exported = record::entryexport::values(entry);
    // Export columns 20 and 21 are label and label_failure, and the failed outcome exports as the
    // text "failed".
    QCOMPARE(record::entryexport::columns().mid(20, 2), QStringList({"label", "label_failure"}));
    QCOMPARE(exported[20].toString(), QString("failed"));

    // Printed again once the printer is right (here: a file only).
    ConfigFixture().set("Label", "Output", folder.toUtf8()).writeTo(dir.filePath("fixed.FTDIconf"));
    // The PDF from the first run is removed, so the read-back below can only pass on the file the
    // reprint writes.
    QFile::remove(QDir(folder).filePath("KV000001.pdf"));
    const std::optional<engine::LabelReprint> again =
        engine::printLabelAgain(dir.filePath("fixed.FTDIconf"), entry, *access.record());
    QVERIFY(again);
    QVERIFY2(again->label.printed && again->onRecord, qPrintable(again->recordError));
    // The record is read again. With a single entry, entry ends up holding its updated state.
    QVERIFY(access.record()->forEachEntry({}, [&](const RecordEntry &e) { entry = e; }));
    QCOMPARE(entry.label, RecordEntry::Label::Printed);
    QCOMPARE(entry.labelFailure, QString());
    QCOMPARE(qrTextOf(QDir(folder).filePath("KV000001.pdf")), QString("KV000001"));
}

QTEST_MAIN(TestLabel)
#include "test_label.moc"
