// The station window driven on the simulated bench: devices plugged in at
// named positions, programmed by the engine's station, and shown tile by
// tile; the header's counts and record; the locked settings; closing while
// units are under way; and `kestrova --station FILE` as a program.
#include "bench.h"
#include "d2xx/ft232r_image.h"
#include "guitest.h"
#include "stationtile.h"
#include "stationtilegrid.h"
#include "mainwindow.h"
#include "stationwindow.h"
#include "writefile.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <algorithm>

using guitest::child;
using kestrova::d2xx::Call;
using kestrova::d2xx::freshImage;
using kestrova::engine::Station;
using kestrova::engine::StationStep;
using kestrova::engine::StationUnit;

namespace {

// The device settings every configuration here starts from. Later checks lean on two of its
// values: a generated number must start with the ManufacturerId "BM" and be eight characters long,
// and a chip found suspect must end up carrying exactly "BM3F09A1", the SerialNumber here.
const QByteArray settings = R"([General]
VendorID=0x0403
ProduktID=0x6001
Manufacturer=Bench Maker
Description=Sensor Bridge
SerialNumber=BM3F09A1
ManufacturerId=BM
MaxPower=150
PnP=true
PullDownEnable=false
SelfPowered=false
RemoteWakeUp=true
HighCurrent=false
ExtOsc=false
D2XXDriver=false

[CBUS]
CBus0=TXLED#
CBus1=RXLED#
CBus2=TXDEN
CBus3=PWREN#
CBus4=SLEEP#
)";

// A configuration in `folder` with its own record beside it; `generate`:
// each unit gets a number of its own; `positions`: the [Station] list, none
// for every port.
QString writeConfig(const QTemporaryDir &folder, bool generate, const QString &positions)
{
    // The record is named as a bare file name. Each test's record is expected beside the
    // configuration in that test's own temporary folder, so counts carry over only where a test
    // reopens the same file on purpose.
    QByteArray text = settings + "\n[Production]\nRecord=record.sqlite\n";
    // Without Generate the file's SerialNumber is the only number to give out, which is what gets
    // a second unit refused.
    if (generate)
        text += "Generate=true\n";
    // An empty positions string leaves the [Station] section out entirely instead of writing an
    // empty list; the window then shows a note and makes tiles as ports appear.
    if (!positions.isEmpty())
        text += "\n[Station]\nPositions=" + positions.toUtf8() + "\n";
    // The returned path is what the callers hand to StationWindow as its configuration file.
    return writeFile(folder.filePath("station.FTDIconf"), text);
}

// Each plugged device is a chip of its own.
void plug(InstalledBench &bench, const QString &port, const QString &serial, DWORD chipId)
{
    // Every device starts from a fresh EEPROM image carrying `serial`. The chip id travels with
    // it, so plugging a known id under another port presents the same chip again, as the suspect
    // case does with 0x1001 on port3.
    bench->attach(port.toStdString(), freshImage(serial.toStdString()), true, chipId);
}

// Reads the serial now held in the simulated EEPROM at `port`, so a test sees what the station
// actually wrote, not what a tile claims.
QString serialIn(InstalledBench &bench, const QString &port)
{
    return QString::fromStdString(kestrova::d2xx::serialOf(bench->image(port.toStdString())));
}

// qFatal stops the whole run instead of returning null, so callers dereference the result
// unchecked; polling code must test tileAt itself while a tile may not exist yet.
StationTile *tile(const StationWindow &window, const QString &port)
{
    StationTile *found = child<StationTileGrid>(&window, "tileGrid")->tileAt(port);
    if (!found)
        qFatal("no tile for %s", qPrintable(port));
    return found;
}

QString textOf(const StationTile *tile, const QString &label)
{
    return child<QLabel>(tile, label)->text();
}

// Compares the tile's content state rather than its headline text, so waits for an outcome do not
// depend on wording.
bool tileIs(const StationWindow &window, const QString &port, TileState state)
{
    return tile(window, port)->content().state == state;
}

// A label's text as an operator reads it (the counts set their figures in bold).
QString plainText(const StationWindow &window, const QString &label)
{
    // Going through a QTextDocument drops the markup, so a count whose figure is set in bold
    // compares as plain "Programmed: 1".
    QTextDocument document;
    document.setHtml(child<QLabel>(&window, label)->text());
    return document.toPlainText();
}

// The four header counts in a fixed order (programmed, failed, refused, suspect), the same order
// countsOf builds, so whole lists compare at once.
QStringList counts(const StationWindow &window)
{
    return {plainText(window, "programmedLabel"), plainText(window, "failedLabel"),
            plainText(window, "refusedLabel"), plainText(window, "suspectLabel")};
}

// For example, countsOf(2, 1, 0, 0) gives "Programmed: 2", "Failed: 1", "Refused: 0", "Suspect:
// 0".
QStringList countsOf(int programmed, int failed, int refused, int suspect)
{
    return {QString("Programmed: %1").arg(programmed), QString("Failed: %1").arg(failed),
            QString("Refused: %1").arg(refused), QString("Suspect: %1").arg(suspect)};
}

qreal points(const QLabel *label)
{
    // Pixel size to points through the label's vertical logical DPI: at 96 DPI a 32-pixel font is
    // 32 * 72 / 96 = 24 pt.
    return label->font().pixelSize() * 72.0 / label->logicalDpiY();
}

// The longest any wait for a unit's outcome may take; the QTRY macros poll and return as soon as
// their condition holds.
const int unitTimeoutMs = 20000;

} // namespace

// QtTest runs each private slot as a test case of its own; a slot ending in _data supplies rows to
// the slot of the same name without it.
class TestStationWindow : public QObject
{
    Q_OBJECT

private slots:
    void unitGoesFromWaitingThroughItsStepsToPass();
    void failureShowsItsReasonWhileOthersPass();
    void failedLabelShowsOnAPassingTile();
    void refusedAndSuspectAreNeverShownAsPasses();
    void recordStateShowsDownWithTheNextTry();
    void countsSurviveReopeningUntilANewShift();
    void stationBesideTheMainWindowHearsTheSamePlugs();
    void withoutPositionsEachPortGetsATileAsUnitsArrive();
    void settingsAreShownButCannotBeEdited();
    void eightTilesFillTheWindowAtEachSize_data();
    void eightTilesFillTheWindowAtEachSize();
    void closingWaitsForTheUnitsUnderWay();
    void unusableFileIsShownAndNothingRuns();
    void stationToolButtonOpensTheWindowOnTheFileChosen();
    void stationOptionStartsTheStation();
};

void TestStationWindow::unitGoesFromWaitingThroughItsStepsToPass()
{
    InstalledBench bench;
    QTemporaryDir folder;
    // Two positions give two tiles before anything is plugged: the name comes from before the
    // colon, the port from after it.
    StationWindow window(writeConfig(folder, true, "A:port1,B:port2"));
    window.show();
    QCOMPARE(textOf(tile(window, "port1"), "nameLabel"), QString("A"));
    QCOMPARE(textOf(tile(window, "port1"), "portLabel"), QString("port1"));
    QCOMPARE(textOf(tile(window, "port1"), "headlineLabel"), QString("Waiting for a unit"));

    // What the tile shows while the unit is under way, step by step as the
    // engine tells it.
    QStringList seen;
    QList<int> progress;
    Station *station = window.station();
    // Runs inside the engine's signals, so it samples the tile at the moment each step is
    // announced; while work is under way the bar must be visible and below its maximum.
    const auto look = [&](const QString &port) {
        seen << textOf(tile(window, port), "headlineLabel");
        const auto *bar = child<QProgressBar>(tile(window, port), "progressBar");
        QVERIFY(bar->isVisible() && bar->value() < bar->maximum());
        progress << bar->value();
    };
    // Connected before the plug so that the first announcement is not missed.
    connect(station, &Station::unitStarted, this, look);
    connect(station, &Station::unitStep, this, look);
    plug(bench, "port1", "FT000001", 0x1001);
    QTRY_VERIFY_WITH_TIMEOUT(tileIs(window, "port1", TileState::Pass), unitTimeoutMs);

    // unitStarted shows "Programming" and each unitStep adds its step name, so five samples are
    // expected in this order.
    QCOMPARE(seen, (QStringList{"Programming", "Programming: reading", "Programming: writing",
                                "Programming: verifying", "Programming: recording"}));
    // Progress need only never fall and end above where it began; on failure the message gives how
    // many samples were taken.
    QVERIFY2(std::is_sorted(progress.begin(), progress.end()) && progress.last() > progress.first(),
             qPrintable(QString::number(progress.size())));
    const StationTile *passed = tile(window, "port1");
    QCOMPARE(textOf(passed, "headlineLabel"), QString("PASS"));
    const QString programmed = serialIn(bench, "port1");
    QVERIFY2(programmed.startsWith("BM") && programmed.size() == 8, qPrintable(programmed));
    QCOMPARE(textOf(passed, "numberLabel"), programmed);
    // The detail shows the chip id as hex padded to eight digits (0x1001 as 0x00001001), compared
    // without regard to case.
    QVERIFY(textOf(passed, "detailLabel").contains("0x00001001", Qt::CaseInsensitive));
    QVERIFY(!child<QProgressBar>(passed, "progressBar")->isVisible());
    QCOMPARE(textOf(tile(window, "port2"), "headlineLabel"), QString("Waiting for a unit"));
    QCOMPARE(counts(window), countsOf(1, 0, 0, 0));

    // The result stays after the unit is pulled, until the next one starts.
    bench->detach("port1");
    // A fixed wait, not a poll, because the check is that nothing changes: the number stays shown
    // after the unit is pulled.
    QTest::qWait(200);
    QCOMPARE(textOf(tile(window, "port1"), "numberLabel"), programmed);
    // A new chip id on the same port makes this a new unit, which replaces the tile's result once
    // it runs.
    plug(bench, "port1", "FT000002", 0x1002);
    QTRY_COMPARE_WITH_TIMEOUT(textOf(tile(window, "port1"), "numberLabel"),
                              serialIn(bench, "port1"), unitTimeoutMs);
    QVERIFY(serialIn(bench, "port1") != programmed);
    QCOMPARE(counts(window), countsOf(2, 0, 0, 0));

    // A new shift starts from nothing, from the keyboard.
    QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(counts(window), countsOf(0, 0, 0, 0));
    QCOMPARE(textOf(tile(window, "port1"), "headlineLabel"), QString("PASS"));
}

// A unit whose label fails at its printer still passes: its tile says why
// the label failed, and the label's file is made all the same.
void TestStationWindow::failedLabelShowsOnAPassingTile()
{
    InstalledBench bench;
    QTemporaryDir folder;
    // The [Label] section is appended to the written file so that everything else matches the
    // other tests.
    const QString config = writeConfig(folder, true, "A:port1");
    QFile file(config);
    QVERIFY(file.open(QIODevice::Append));
    // Output is a folder name resolved beside the configuration; the printer named here is one the
    // test expects the label to fail at.
    file.write("\n[Label]\nOutput=labels\nPrinter=Nowhere\n");
    file.close();
    StationWindow window(config);
    window.show();
    plug(bench, "port1", "FT000001", 0x1001);
    QTRY_VERIFY_WITH_TIMEOUT(tileIs(window, "port1", TileState::Pass), unitTimeoutMs);
    const QString detail = textOf(tile(window, "port1"), "detailLabel");
    QVERIFY2(detail.contains("Label FAILED! printer Nowhere: "), qPrintable(detail));
    QCOMPARE(counts(window), countsOf(1, 0, 0, 0));
    // The label's PDF is named after the serial the unit received, so it is looked up through the
    // device's EEPROM.
    QVERIFY(QFile::exists(folder.filePath("labels/" + serialIn(bench, "port1") + ".pdf")));
}

void TestStationWindow::failureShowsItsReasonWhileOthersPass()
{
    InstalledBench bench;
    QTemporaryDir folder;
    StationWindow window(writeConfig(folder, true, "A:port1,B:port2,C:port3"));
    window.show();
    QString failure;
    // Keeps the outcome text of a failed unit, so the tile's detail can be checked against what
    // the engine reported.
    connect(window.station(), &Station::unitDone, this, [&failure](const StationUnit &unit) {
        if (unit.kind == StationUnit::Kind::Failed)
            failure = unit.outcome;
    });

    // The fault is armed before port1 is plugged, and port2 and port3 are plugged only once port1
    // has failed, so the failure falls on port1 alone.
    bench->failNext(Call::Program, 1, FT_IO_ERROR);
    plug(bench, "port1", "FT000001", 0x1001);
    QTRY_VERIFY_WITH_TIMEOUT(tileIs(window, "port1", TileState::Fail), unitTimeoutMs);
    plug(bench, "port2", "FT000002", 0x1002);
    plug(bench, "port3", "FT000003", 0x1003);
    QTRY_VERIFY_WITH_TIMEOUT(tileIs(window, "port2", TileState::Pass)
                                 && tileIs(window, "port3", TileState::Pass),
                             unitTimeoutMs);

    const StationTile *failed = tile(window, "port1");
    QCOMPARE(textOf(failed, "headlineLabel"), QString("FAIL"));
    QVERIFY(!failure.isEmpty());
    // The tile's detail begins with the engine's outcome text; word wrap keeps a long reason
    // inside the tile.
    QVERIFY2(textOf(failed, "detailLabel").startsWith(failure),
             qPrintable(textOf(failed, "detailLabel")));
    QVERIFY(child<QLabel>(failed, "detailLabel")->wordWrap());
    // The failed unit's EEPROM still carries the serial it was plugged with.
    QCOMPARE(serialIn(bench, "port1"), QString("FT000001"));
    QCOMPARE(counts(window), countsOf(2, 1, 0, 0));
}

// Without generated numbers the file's one number fits one unit: the second
// is refused, with the record's reason in full. A chip that did not keep
// its programming is suspect: counted apart, never shown as a pass.
void TestStationWindow::refusedAndSuspectAreNeverShownAsPasses()
{
    InstalledBench bench;
    QTemporaryDir folder;
    // No generated numbers: the file's single SerialNumber is all there is to give.
    StationWindow window(writeConfig(folder, false, "A:port1,B:port2,C:port3"));
    window.show();
    plug(bench, "port1", "FT000001", 0x1001);
    QTRY_VERIFY_WITH_TIMEOUT(tileIs(window, "port1", TileState::Pass), unitTimeoutMs);
    plug(bench, "port2", "FT000002", 0x1002);
    // The one number already went to port1, so the second unit is refused.
    QTRY_VERIFY_WITH_TIMEOUT(tileIs(window, "port2", TileState::Refused), unitTimeoutMs);
    const StationTile *refused = tile(window, "port2");
    QCOMPARE(textOf(refused, "headlineLabel"), QString("REFUSED"));
    QVERIFY2(textOf(refused, "detailLabel").contains("Can not proceed!!"),
             qPrintable(textOf(refused, "detailLabel")));
    // A refused unit is left with the serial it came with.
    QCOMPARE(serialIn(bench, "port2"), QString("FT000002"));

    // The first chip again, its EEPROM back to what it carried before: it
    // gets its own number again, but is not to be trusted.
    const StationTile *passed = tile(window, "port1");
    bench->detach("port1");
    // Chip id 0x1001 is port1's chip again, now under port3 with a fresh image, as if it had lost
    // what it was given.
    plug(bench, "port3", "FT000003", 0x1001);
    QTRY_VERIFY_WITH_TIMEOUT(tileIs(window, "port3", TileState::Suspect), unitTimeoutMs);
    // The chip receives its earlier number again, BM3F09A1, yet the tile shows SUSPECT with the
    // number hidden.
    QCOMPARE(serialIn(bench, "port3"), QString("BM3F09A1"));
    const StationTile *shown = tile(window, "port3");
    QCOMPARE(textOf(shown, "headlineLabel"), QString("SUSPECT"));
    QVERIFY(!child<QLabel>(shown, "numberLabel")->isVisible());
    QVERIFY2(textOf(shown, "detailLabel").contains("had not kept its last programming"),
             qPrintable(textOf(shown, "detailLabel")));
    // Suspect must not look like a pass, so the tile's window colour must differ.
    QVERIFY(shown->palette().color(QPalette::Window)
            != passed->palette().color(QPalette::Window));
    // One pass from port1, one refusal, one suspect; the suspect chip is not counted as
    // programmed.
    QCOMPARE(counts(window), countsOf(1, 0, 1, 1));
}

void TestStationWindow::recordStateShowsDownWithTheNextTry()
{
    InstalledBench bench;
    QTemporaryDir folder;
    StationWindow window(writeConfig(folder, true, "A:port1"));
    const QString record = "record.sqlite";
    // Before any state arrives, the record label names the configured file.
    QVERIFY(plainText(window, "recordLabel").contains(record));

    // The signal is emitted straight from the test, bypassing the engine; the retry time is five
    // seconds ahead in UTC.
    const QDateTime retry = QDateTime::currentDateTimeUtc().addSecs(5);
    emit window.station()->recordState(false, retry);
    const QString down = plainText(window, "recordLabel");
    // The retry time is expected in local time, in the default locale's short format.
    QVERIFY2(down.contains("DOWN") && down.contains(QLocale().toString(
                                          retry.toLocalTime().time(), QLocale::ShortFormat)),
             qPrintable(down));
    // An invalid QDateTime goes with the up state, where no retry time applies.
    emit window.station()->recordState(true, QDateTime());
    QVERIFY2(plainText(window, "recordLabel").endsWith("OK"),
             qPrintable(plainText(window, "recordLabel")));
}

// The shift and its counts are on record: a window opened again on the same
// file goes on counting where the last one stopped, until a new shift.
void TestStationWindow::countsSurviveReopeningUntilANewShift()
{
    InstalledBench bench;
    QTemporaryDir folder;
    const QString config = writeConfig(folder, true, "A:port1,B:port2");
    {
        StationWindow window(config);
        window.show();
        plug(bench, "port1", "FT000001", 0x1001);
        plug(bench, "port2", "FT000002", 0x1002);
        QTRY_VERIFY_WITH_TIMEOUT(tileIs(window, "port1", TileState::Pass)
                                     && tileIs(window, "port2", TileState::Pass),
                                 unitTimeoutMs);
        QCOMPARE(counts(window), countsOf(2, 0, 0, 0));
    }
    {
        StationWindow reopened(config);
        reopened.show();
        // Waiting for activation lets the Ctrl+N below reach the window.
        QVERIFY(QTest::qWaitForWindowActive(&reopened));
        QCOMPARE(counts(reopened), countsOf(2, 0, 0, 0));
        QTest::keyClick(&reopened, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(counts(reopened), countsOf(0, 0, 0, 0));
    }
    // A third window, never shown, confirms that the reset was stored and not only displayed.
    StationWindow again(config);
    QCOMPARE(counts(again), countsOf(0, 0, 0, 0));
}

// A station opened beside the main window: both hear of the same plugs,
// though the device layer tells only one listener.
void TestStationWindow::stationBesideTheMainWindowHearsTheSamePlugs()
{
    InstalledBench bench;
    QTemporaryDir folder;
    const int hourMs = 60 * 60 * 1000; // no poll: what is listed came by notification
    // The second argument is given the hour-long interval, so a device listed here can only have
    // arrived by notification.
    MainWindow main(nullptr, hourMs);
    // Held in a unique_ptr so the station can be destroyed partway through while the main window
    // lives on.
    auto station = std::make_unique<StationWindow>(writeConfig(folder, true, "A:port1,B:port2"));
    plug(bench, "port1", "FT000001", 0x1001);
    QTRY_VERIFY_WITH_TIMEOUT(tileIs(*station, "port1", TileState::Pass), unitTimeoutMs);
    // Listed as it was plugged in: a device is listed anew only once it
    // comes back on the bus.
    QTRY_COMPARE(guitest::listedDevices(&main), QStringList{"FT000001"});

    // With the station gone, the main window must still hear the next plug by itself.
    station.reset();
    plug(bench, "port2", "FT000002", 0x1002);
    QTRY_COMPARE(guitest::listedDevices(&main).size(), 2);
}

void TestStationWindow::withoutPositionsEachPortGetsATileAsUnitsArrive()
{
    InstalledBench bench;
    QTemporaryDir folder;
    StationWindow window(writeConfig(folder, true, QString()));
    window.show();
    auto *grid = child<StationTileGrid>(&window, "tileGrid");
    // With no positions the grid starts empty and the note explains why.
    QVERIFY(grid->tiles().isEmpty());
    QVERIFY(child<QLabel>(&window, "positionsNote")->isVisible());
    plug(bench, "port7", "FT000007", 0x1007);
    // tileAt is checked first because tile() would abort the run while port7 has no tile yet.
    QTRY_VERIFY_WITH_TIMEOUT(grid->tileAt("port7")
                                 && tileIs(window, "port7", TileState::Pass),
                             unitTimeoutMs);
    QCOMPARE(grid->tiles().size(), 1);
    // With no position name given, the tile is named after its port.
    QCOMPARE(textOf(tile(window, "port7"), "nameLabel"), QString("port7"));
}

void TestStationWindow::settingsAreShownButCannotBeEdited()
{
    InstalledBench bench;
    QTemporaryDir folder;
    StationWindow window(writeConfig(folder, true, "A:port1"));
    window.show();
    // Waiting for exposure lets the Alt+S below reach the window.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Alt+S, the tab's mnemonic, shows the settings.
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
    auto *table = child<QTableWidget>(&window, "settingsTable");
    QTRY_VERIFY(table->isVisible());

    QMap<QString, QString> shown;
    for (int row = 0; row < table->rowCount(); ++row)
        shown.insert(table->item(row, 0)->text(), table->item(row, 1)->text());
    // Booleans appear as "yes", sizes with their unit in the name, and positions as "A at port1".
    QCOMPARE(shown.value("Manufacturer"), QString("Bench Maker"));
    QCOMPARE(shown.value("Max Power (mA)"), QString("150"));
    QCOMPARE(shown.value("Remote Wakeup"), QString("yes"));
    QCOMPARE(shown.value("CBus3"), QString("PWREN#"));
    QCOMPARE(shown.value("Generated serial numbers"), QString("yes"));
    QCOMPARE(shown.value("Positions"), QString("A at port1"));

    // Every way into an editor leads nowhere: a double click, F2, typing.
    const QRect cell = table->visualItemRect(table->item(1, 1));
    table->setFocus();
    table->setCurrentCell(1, 1);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::keyClick(table, Qt::Key_F2);
    QTest::keyClicks(table, "Changed");
    // After a double click, F2 and typing, the value still matches what the table showed before.
    QCOMPARE(table->item(1, 1)->text(), shown.value(table->item(1, 0)->text()));
    for (int row = 0; row < table->rowCount(); ++row)
        QVERIFY(!(table->item(row, 1)->flags() & Qt::ItemIsEditable));
    // Counts editor widgets visible anywhere in the window, so an editor opened outside the table
    // would be caught too.
    const auto visibleEditors = [&window] {
        int count = 0;
        for (QWidget *widget : window.findChildren<QWidget *>()) {
            count += widget->isVisible()
                && (qobject_cast<QLineEdit *>(widget) || qobject_cast<QAbstractSpinBox *>(widget)
                    || qobject_cast<QCheckBox *>(widget) || qobject_cast<QComboBox *>(widget));
        }
        return count;
    };
    QCOMPARE(visibleEditors(), 0);
}

void TestStationWindow::eightTilesFillTheWindowAtEachSize_data()
{
    // Three window sizes from small to large; each row runs the test below once.
    QTest::addColumn<QSize>("size");
    QTest::newRow("800x600") << QSize(800, 600);
    QTest::newRow("1280x800") << QSize(1280, 800);
    QTest::newRow("1920x1080") << QSize(1920, 1080);
}

// Every tile whole inside the window, in letters that grow with the room;
// at 1280x800 the number programmed is at least 24 pt.
void TestStationWindow::eightTilesFillTheWindowAtEachSize()
{
    QFETCH(QSize, size);
    InstalledBench bench;
    QTemporaryDir folder;
    StationWindow window(writeConfig(
        folder, true, "A:port1,B:port2,C:port3,D:port4,E:port5,F:port6,G:port7,H:port8"));
    // Resized before showing, so the tiles are laid out at the size under test.
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Units 1 to 8 get serials FT000001 to FT000008 and chip ids 0x1001 to 0x1008.
    for (int unit = 1; unit <= 8; ++unit)
        plug(bench, QString("port%1").arg(unit), QString("FT00000%1").arg(unit), 0x1000 + unit);
    QTRY_VERIFY_WITH_TIMEOUT(counts(window) == countsOf(8, 0, 0, 0), unitTimeoutMs);
    // Eight programmed tiles must not have made the window grow beyond the size asked for.
    QCOMPARE(window.size(), size);

    auto *grid = child<StationTileGrid>(&window, "tileGrid");
    // Four columns, so eight tiles sit in two rows.
    QCOMPARE(grid->columns(), 4);
    const QRect inside = window.rect();
    QList<QRect> placed;
    for (StationTile *shown : grid->tiles()) {
        // The tile's rectangle in window coordinates, so it can be tested against the window's own
        // rect.
        const QRect area(shown->mapTo(&window, QPoint(0, 0)), shown->size());
        QVERIFY(inside.contains(area));
        // Each tile is checked against every tile placed before it, which covers every pair
        // without overlap.
        for (const QRect &other : std::as_const(placed))
            QVERIFY(!other.intersects(area));
        placed << area;
        const auto *number = child<QLabel>(shown, "numberLabel");
        // The programmed number must fit its label's width in the font the label actually uses.
        QVERIFY(number->fontMetrics().horizontalAdvance(number->text()) <= number->width());
        QVERIFY(points(child<QLabel>(shown, "headlineLabel")) >= 9);
        if (size == QSize(1280, 800))
            QVERIFY2(points(number) >= 24, qPrintable(QString::number(points(number))));
    }
}

// Closing while a unit is under way lets it finish first: the device is
// programmed and its outcome counted before the window goes.
void TestStationWindow::closingWaitsForTheUnitsUnderWay()
{
    InstalledBench bench;
    QTemporaryDir folder;
    StationWindow window(writeConfig(folder, true, "A:port1"));
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    bool closeAsked = false;
    bool shownAfterQuit = false;
    // Runs when the unit starts, so Ctrl+Q arrives while the unit is still in progress; visibility
    // is read right after the key.
    connect(window.station(), &Station::unitStarted, this, [&] {
        closeAsked = true;
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        shownAfterQuit = window.isVisible();
    });
    plug(bench, "port1", "FT000001", 0x1001);
    QTRY_VERIFY_WITH_TIMEOUT(closeAsked, unitTimeoutMs);
    // The window stayed up when quit was asked with a unit under way.
    QVERIFY(shownAfterQuit);
    // It closes once that unit finishes.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), unitTimeoutMs);
    // The unit was programmed all the way through and counted before the window went.
    QVERIFY(serialIn(bench, "port1").startsWith("BM"));
    QCOMPARE(counts(window), countsOf(1, 0, 0, 0));
}

void TestStationWindow::unusableFileIsShownAndNothingRuns()
{
    InstalledBench bench;
    QTemporaryDir folder;
    // A path that is never written, so the configuration cannot be opened.
    StationWindow window(folder.filePath("missing.FTDIconf"));
    window.show();
    // No station is made for an unusable file, so nothing can run.
    QVERIFY(!window.station());
    const QString note = child<QLabel>(&window, "positionsNote")->text();
    QVERIFY2(note.startsWith("The station cannot start: Open FAILED!"), qPrintable(note));
    QCOMPARE(plainText(window, "recordLabel"), QString("Record: none in use"));
    // The window still closes normally without a station.
    window.close();
    QVERIFY(!window.isVisible());
}

void TestStationWindow::stationToolButtonOpensTheWindowOnTheFileChosen()
{
    InstalledBench bench;
    QTemporaryDir folder;
    const QString config = writeConfig(folder, true, "A:port1,B:port2");
    MainWindow main;
    main.show();
    // The answer is set up before the trigger, because the file dialog is modal and would
    // otherwise block the test.
    guitest::answerNextModal(
        [&config](QWidget *dialog) { guitest::typeFileNameAndAccept(dialog, config); });
    guitest::trigger(&main, "actionStation");

    StationWindow *opened = nullptr;
    // Scans the top-level widgets until a visible StationWindow appears.
    QTRY_VERIFY([&opened] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *station = qobject_cast<StationWindow *>(window); station && station->isVisible())
                opened = station;
        }
        return opened != nullptr;
    }());
    // A window opened from the main window deletes itself on close.
    QVERIFY(opened->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(child<StationTileGrid>(opened, "tileGrid")->tiles().size(), 2);
    plug(bench, "port2", "FT000002", 0x1002);
    QTRY_VERIFY_WITH_TIMEOUT(tileIs(*opened, "port2", TileState::Pass), unitTimeoutMs);
    // A QPointer turns null once the window is deleted, which the wait below watches for.
    const QPointer<StationWindow> closing(opened);
    opened->close();
    QTRY_VERIFY_WITH_TIMEOUT(closing.isNull(), unitTimeoutMs);
    // Closing the station leaves the main window open.
    QVERIFY(main.isVisible());
}

// A simulated bench folder in which devices keep arriving until the
// station, started as a program, programs one.
void TestStationWindow::stationOptionStartsTheStation()
{
    QTemporaryDir folder;
    const QString benchFolder = folder.filePath("bench");
    QVERIFY(QDir().mkdir(benchFolder));
    // No positions, so whichever port the program sees first gets a tile.
    const QString config = writeConfig(folder, true, QString());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // KESTROVA_BENCH is set only in the child's environment and points the program at the folder
    // watched below.
    environment.insert("KESTROVA_BENCH", benchFolder);
    program.setProcessEnvironment(environment);
    program.start(KESTROVA_APP, {"--station", config});
    // The scope guard kills and reaps the program on every exit from the test, a failing QVERIFY
    // included.
    const auto end = qScopeGuard([&program] {
        program.kill();
        program.waitForFinished();
    });
    kestrova::d2xx::SimulatedBus devices(benchFolder.toStdString());
    bool programmed = false;
    // Up to thirty devices, each given up to a second; the loop stops at the first one programmed,
    // since the program may not be ready for the early ones.
    for (int unit = 1; unit <= 30 && !programmed; ++unit) {
        const std::string name = "port" + std::to_string(unit) + ".eeprom";
        // unit % 10 cycles the serial's last digit: unit 10 gets FT000000, unit 11 gets FT000001
        // again.
        devices.attach(name, freshImage("FT00000" + std::to_string(unit % 10)));
        programmed = QTest::qWaitFor([&] {
            // rfind("BM", 0) == 0 is a starts-with test on the EEPROM's serial.
            return kestrova::d2xx::serialOf(devices.image(name)).rfind("BM", 0) == 0;
        }, 1000);
    }
    // If nothing was programmed, the program's standard error is shown as the reason.
    QVERIFY2(programmed, qPrintable(program.readAllStandardError()));
    // The record is created beside the configuration file, as its relative name implies.
    QVERIFY(QFile::exists(folder.filePath("record.sqlite")));
}

QTEST_MAIN(TestStationWindow)
#include "test_station_window.moc"
