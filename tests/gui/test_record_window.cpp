// The "Production Record" window on records the tests fill: opened from the
// main window's tool bar on the record in use, entries newest first for the
// shift, a day or all, the filter, the counts, both images of an entry
// decoded with the changes marked, the export beside kestrova-cli's, the
// restore request, and a record too large to read at once.
#include "bench.h"
#include "d2xx/ft232r_image.h"
#include "engine/devicereader.h"
#include "engine/devicesettings.h"
#include "guitest.h"
#include "mainwindow.h"
#include "recordtablemodel.h"
#include "recordtest.h"
#include "recordwindow.h"
#include "writefile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>

using guitest::child;
using kestrova::engine::DeviceSettings;
using kestrova::engine::ProgramData;
using kestrova::engine::RecordChoice;
using kestrova::record::ProductionRecord;
using kestrova::record::RecordEntry;

namespace {

// The day the tests' entries are made on, and this shift's start on it.
const QDate day(2024, 5, 2);
// Noon on the test day. Entries at or after it count as this shift wherever no shift row in the
// record says otherwise. In fiveEntries that means KV4 at 13:00 and KV5 at 14:00, but not KV3 at
// 08:00.
const QDateTime shiftStart(day, QTime(12, 0));

// Builds a programming entry for `serial` and `chip` at a given local time. It stores the time as
// UTC and puts it on station bench-1, so every entry made here shares that station unless a test
// changes it. The export test's "bench-1" filter relies on this.
RecordEntry entryAt(const QDateTime &time, const QString &serial, const QString &chip)
{
    // The rest of the entry (outcome, images, result) comes from recordtest::programming; only
    // time and station are overridden here.
    RecordEntry entry = recordtest::programming(serial, chip);
    entry.time = time.toUTC();
    entry.station = "bench-1";
    return entry;
}

// Copies the raw bytes of a d2xx image into a QByteArray, which is the form RecordEntry keeps its
// before and after images in.
QByteArray bytesOf(const kestrova::d2xx::Image &image)
{
    return QByteArray(reinterpret_cast<const char *>(image.data()), qsizetype(image.size()));
}

// The image a fresh chip with serial number FT0001 carries once `change` has
// been made to its settings.
QByteArray imageWith(const std::function<void(DeviceSettings &)> &change)
{
    // Starts from a fresh image with serial FT0001, decodes it into DeviceSettings, lets `change`
    // edit them, and encodes them back into the same buffer. An empty `change` therefore yields
    // the fresh image after a round trip through the encoder.
    kestrova::d2xx::Image image = kestrova::d2xx::freshImage("FT0001");
    const kestrova::d2xx::DecodedImage fresh(image);
    // The decoded data goes through DeviceSettings so that changes are made on named fields such
    // as serialNumber or cbus[0] rather than on bytes.
    DeviceSettings settings = DeviceSettings::fromProgramData(fresh.data);
    change(settings);
    // Any status other than FT_OK aborts the whole run, because every test that uses this image
    // would be meaningless without it.
    if (kestrova::d2xx::encodeImage(ProgramData(settings).data(), image) != FT_OK)
        qFatal("the test's settings do not encode");
    return bytesOf(image);
}

} // namespace

// Each slot builds its own RecordWindow over an SQLite record in the temporary folder, or over the
// default record. It waits until the model has finished reading before comparing. Rows are always
// newest first, so row 0 is the latest entry.
class TestRecordWindow : public QObject
{
    Q_OBJECT

private slots:
    // Every record file, export and label lives in this folder, so nothing can run if it could not
    // be made.
    void initTestCase() { QVERIFY(folder.isValid()); }

    // The tool bar's action opens the window on the record the main window
    // uses: at a desk, the user's default record.
    void toolBarOpensTheRecordInUse()
    {
        // The simulated bench has to be installed before MainWindow is built, so the window finds
        // it instead of real hardware.
        InstalledBench bench;
        MainWindow w(nullptr, 24 * 60 * 60 * 1000);
        w.show();
        {
            // Opened in its own scope so the record handle is closed before the window reads the
            // same default record.
            auto record = recordtest::openRecord(QString()); // the default record
            QVERIFY(record);
            RecordEntry before = recordtest::programming("KV0PAST", "0x1");
            // Sixty seconds before the entry's own time places it before the shift the window
            // computes. Only KV0DESK is then expected in the "this shift" view.
            before.time = before.time.addSecs(-60); // before this shift
            QVERIFY(record->addEntry(before));
            QVERIFY(record->addEntry(recordtest::programming("KV0DESK", "0x2")));
        }
        QCOMPARE(child<QAction>(&w, "actionRecord")->text(), "Production Record");
        guitest::trigger(&w, "actionRecord");
        // The window is a separate top-level widget, so it is found by scanning the top-level
        // widgets and keeping the first RecordWindow met.
        RecordWindow *window = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            window = window ? window : qobject_cast<RecordWindow *>(widget);
        QVERIFY(window && window->isVisible());
        // The label shows the record's location, and its end must be the default SQLite path: the
        // one the main window uses at a desk.
        QVERIFY(child<QLabel>(window, "recordLabel")
                    ->text()
                    .endsWith(kestrova::record::RecordLocation::defaultSqlitePath()));
        // One row, not two: the default period is this shift, and KV0PAST falls before it.
        QVERIFY(waitForRows(window, 1));
        QCOMPARE(shownSerials(window), QStringList{"KV0DESK"});
    }

    // Period indexes follow the period box: 0 is this shift, 1 is a chosen day, 2 is all. The
    // chosen day is valid only in the day rows, which are the only rows where the day edit is
    // expected to be enabled.
    void periodsShowNewestFirst_data()
    {
        QTest::addColumn<int>("period");
        QTest::addColumn<QDate>("chosenDay");
        QTest::addColumn<QStringList>("serials");
        // With fiveEntries, this shift from noon holds KV5 (14:00) and KV4 (13:00), newest first.
        QTest::newRow("this shift") << 0 << QDate() << QStringList{"KV5", "KV4"};
        QTest::newRow("the day") << 1 << day << QStringList{"KV5", "KV4", "KV3"};
        // The day before holds KV2 at 15:00 and KV1 at 10:00, again newest first.
        QTest::newRow("the day before") << 1 << day.addDays(-1) << QStringList{"KV2", "KV1"};
        QTest::newRow("a day without entries") << 1 << day.addDays(-2) << QStringList();
        QTest::newRow("all") << 2 << QDate() << QStringList{"KV5", "KV4", "KV3", "KV2", "KV1"};
    }
    // Runs each period against the shared five-entry record and checks both the rows and whether
    // the day edit is usable.
    void periodsShowNewestFirst()
    {
        QFETCH(int, period);
        QFETCH(QDate, chosenDay);
        QFETCH(QStringList, serials);
        RecordWindow window(RecordChoice::forLocation(fiveEntries()), shiftStart);
        window.show();
        // Waiting here ensures the first load has finished before the period changes, so the later
        // wait sees the new query and not a leftover of the first.
        QVERIFY(waitForRows(&window, 2)); // this shift's by default
        // The date is set before the period changes, so switching to "a day" reads the chosen day
        // at once.
        if (chosenDay.isValid())
            child<QDateEdit>(&window, "dayEdit")->setDate(chosenDay);
        child<QComboBox>(&window, "periodBox")->setCurrentIndex(period);
        // The day edit is usable only with period 1, and chosenDay is valid in exactly those data
        // rows.
        QCOMPARE(child<QDateEdit>(&window, "dayEdit")->isEnabled(), chosenDay.isValid());
        QVERIFY(waitForRows(&window, int(serials.size())));
        QCOMPARE(shownSerials(&window), serials);
    }

    // "This shift" begins at the latest shift start this station has on
    // record (another station's left aside), not when the program started,
    // so that it outlives a restart; one begun while the window is open
    // takes over.
    void shiftOnRecordIsThisShift()
    {
        // Entries at 10:30, 11:30 and 12:30 are written, then shift rows at 11:00 for this host
        // and 10:00 for another bench.
        const QString location = folder.filePath("shifts.sqlite");
        auto record = recordtest::openRecord(location);
        QVERIFY(record);
        // Serials take the hour, so KV10, KV11 and KV12 can be told apart by when they were made.
        for (const int hour : {10, 11, 12})
            QVERIFY(record->addEntry(entryAt(QDateTime(day, QTime(hour, 30)),
                                             QString("KV%1").arg(hour), "0x1")));
        // Writes a shift row straight into the shifts table, with start_ms in epoch milliseconds,
        // for the given hour and station.
        const auto startAt = [&](int hour, const QString &station) {
            return recordtest::execOn(
                *record, QString("INSERT INTO shifts (start_ms, station, user_name)"
                                 " VALUES (%1, '%2', 'anna')")
                             .arg(QDateTime(day, QTime(hour, 0)).toMSecsSinceEpoch())
                             .arg(station));
        };
        // The shift start must carry this machine's host name, since only the station's own shifts
        // count.
        QVERIFY(startAt(11, QSysInfo::machineHostName()));
        QVERIFY(startAt(10, "another-bench"));
        // The window is given noon as its shift start, yet the record's own 11:00 start for this
        // host wins. The 10:00 start of another-bench is ignored, which leaves KV12 and KV11.
        RecordWindow window(RecordChoice::forLocation(location), shiftStart);
        window.show();
        QVERIFY(waitForRows(&window, 2));
        QCOMPARE(shownSerials(&window), QStringList({"KV12", "KV11"}));
        // The first item of the period box names when this shift began, in the locale's short
        // date-time format.
        const QString sinceEleven =
            QLocale().toString(QDateTime(day, QTime(11, 0)), QLocale::ShortFormat);
        QVERIFY2(child<QComboBox>(&window, "periodBox")->itemText(0).contains(sinceEleven),
                 qPrintable(child<QComboBox>(&window, "periodBox")->itemText(0)));

        // A shift begun at 12:00 while the window is open narrows the view to KV12 alone.
        QVERIFY(startAt(12, QSysInfo::machineHostName()));
        // Nothing in the test tells the window about the new shift row, so it has to notice it by
        // itself. The wait is therefore allowed ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(shownSerials(&window), QStringList{"KV12"}, 10000);
    }

    // Filter texts are typed into the filter edit, and each row lists the serials expected across
    // all periods.
    void filterMatchesSerialChipOrText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("serials");
        QTest::newRow("serial number") << "KV4" << QStringList{"KV4"};
        // Lower-case "kv" matches all five serials, so matching ignores case.
        QTest::newRow("part of a serial number") << "kv" << QStringList{"KV5", "KV4", "KV3",
                                                                        "KV2", "KV1"};
        QTest::newRow("serial number before") << "FTKV2" << QStringList{"KV2"};
        QTest::newRow("chip ID") << "0xCC000003" << QStringList{"KV3"};
        // Lower-case text matches KV5's "Can not proceed!!" outcome, which is again
        // case-insensitive.
        QTest::newRow("outcome") << "can not proceed" << QStringList{"KV5"};
        QTest::newRow("station") << "bench-2" << QStringList{"KV4"};
        // Part of KV1's note "replugged twice" is enough to match it.
        QTest::newRow("note") << "replugged" << QStringList{"KV1"};
        QTest::newRow("nothing") << "absent" << QStringList();
    }
    // Shows all five entries first, then types the filter and checks the rows that remain.
    void filterMatchesSerialChipOrText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, serials);
        RecordWindow window(RecordChoice::forLocation(fiveEntries()), shiftStart);
        window.show();
        child<QComboBox>(&window, "periodBox")->setCurrentIndex(2);
        QVERIFY(waitForRows(&window, 5));
        QTest::keyClicks(child<QLineEdit>(&window, "filterEdit"), text);
        // The model's filter is compared before the rows are waited for. Otherwise a wait could
        // end on the unfiltered five rows before the typed text had been applied.
        QVERIFY(QTest::qWaitFor([&] { return model(&window)->filter().text == text; }));
        QVERIFY(waitForRows(&window, int(serials.size())));
        QCOMPARE(shownSerials(&window), serials);
    }

    // Programmed, refused (never reached the device) and failed, of what is shown.
    void countsOfWhatIsShown()
    {
        // The counts describe the rows the period and filter leave, not the whole record.
        RecordWindow window(RecordChoice::forLocation(fiveEntries()), shiftStart);
        window.show();
        auto *counts = child<QLabel>(&window, "countsLabel");
        // This shift holds KV4, programmed, and KV5, refused.
        QTRY_COMPARE(counts->text(), "2 entries: 1 programmed, 1 refused, 0 failed");
        child<QComboBox>(&window, "periodBox")->setCurrentIndex(2);
        // All five entries: KV1, KV2 and KV4 programmed, KV5 refused, KV3 failed.
        QTRY_COMPARE(counts->text(), "5 entries: 3 programmed, 1 refused, 1 failed");
        QTest::keyClicks(child<QLineEdit>(&window, "filterEdit"), "KV3");
        // Filtering on KV3 leaves only the failed entry; the label keeps the word "entries" even
        // for one.
        QTRY_COMPARE(counts->text(), "1 entries: 0 programmed, 0 refused, 1 failed");
    }

    // A prompt's number was offered, never programmed: a lapsed prompt shows
    // it as offered and nothing as programmed; a programming the other way round.
    void promptShowsItsNumberAsOffered()
    {
        // The prompt (KV7) is newer than the programming (KV6), so it is row 0 once prompts are
        // listed.
        RecordWindow window(RecordChoice::forLocation(promptAndProgramming()), shiftStart);
        window.show();
        // Prompts are hidden by default, so the box is checked to bring in the prompt row.
        child<QCheckBox>(&window, "promptsBox")->setChecked(true);
        QVERIFY(waitForRows(&window, 2));
        // Reads a cell's display text straight from the model, independent of column visibility.
        const auto cell = [&](int row, int column) {
            return model(&window)->index(row, column).data().toString();
        };
        const auto title = [&](int column) {
            return model(&window)->headerData(column, Qt::Horizontal).toString();
        };
        QCOMPARE(title(RecordTableModel::SerialProgrammed), "Serial programmed");
        QCOMPARE(title(RecordTableModel::SerialOffered), "Serial offered");
        // The prompt's outcome "lapsed" comes from the entry as written in promptAndProgramming.
        QCOMPARE(cell(0, RecordTableModel::Outcome), "lapsed");
        QCOMPARE(cell(0, RecordTableModel::SerialProgrammed), "");
        QCOMPARE(cell(0, RecordTableModel::SerialOffered), "KV7");
        QCOMPARE(cell(1, RecordTableModel::SerialProgrammed), "KV6");
        QCOMPARE(cell(1, RecordTableModel::SerialOffered), "");
    }

    // Prompt answers are listed only when asked for; the counts are of every
    // entry either way.
    void promptsListedOnRequest()
    {
        // The record has one programming and one lapsed prompt, the prompt newest.
        RecordWindow window(RecordChoice::forLocation(promptAndProgramming()), shiftStart);
        window.show();
        auto *prompts = child<QCheckBox>(&window, "promptsBox");
        auto *counts = child<QLabel>(&window, "countsLabel");
        auto *view = child<QTableView>(&window, "entriesView");
        // The prompt counts as an entry but falls in none of the three classes, so two entries
        // show only one programmed.
        const QString twoEntries = "2 entries: 1 programmed, 0 refused, 0 failed";
        QVERIFY(!prompts->isChecked());
        // With prompts unlisted only the programming is shown, yet the counts below still cover
        // both entries.
        QVERIFY(waitForRows(&window, 1));
        QCOMPARE(shownSerials(&window), QStringList{"KV6"});
        QTRY_COMPARE(counts->text(), twoEntries);
        // The offered-serial column is only of use for prompts, so it stays hidden while they are
        // not listed.
        QVERIFY(view->isColumnHidden(RecordTableModel::SerialOffered));
        // A real click is used so that the checkbox's own toggle signal drives the change, as it
        // would for a user.
        QTest::mouseClick(prompts, Qt::LeftButton);
        QVERIFY(waitForRows(&window, 2));
        // Row 0 is now the prompt, being newer than KV6.
        QCOMPARE(model(&window)->index(0, RecordTableModel::Kind).data().toString(), "prompt");
        QTRY_COMPARE(counts->text(), twoEntries);
        QVERIFY(!view->isColumnHidden(RecordTableModel::SerialOffered));
    }

    // Each programming's class in words, as the counts count it, and a
    // refused or failed row in a colour of its own; a programmed one plain.
    void refusedAndFailedRowsStandOut()
    {
        // All five entries are shown so that every class of result is present.
        RecordWindow window(RecordChoice::forLocation(fiveEntries()), shiftStart);
        window.show();
        child<QComboBox>(&window, "periodBox")->setCurrentIndex(2);
        QVERIFY(waitForRows(&window, 5));
        QStringList results;
        // Maps each result word to the set of background colour names found over all its cells. A
        // set of size one therefore means the whole row has one colour.
        QMap<QString, QSet<QString>> colours; // of each result's cells
        for (int row = 0; row < 5; ++row) {
            const QString result =
                model(&window)->index(row, RecordTableModel::Result).data().toString();
            results << result;
            for (int column = 0; column < RecordTableModel::ColumnCount; ++column) {
                const QVariant background =
                    model(&window)->index(row, column).data(Qt::BackgroundRole);
                // Cells without a background role are recorded as "none", so plain rows are told
                // apart from coloured ones.
                colours[result] << (background.isValid()
                                        ? background.value<QBrush>().color().name()
                                        : QString("none"));
            }
        }
        // Newest first over all periods: KV5 refused, KV4 programmed, KV3 failed, KV2 and KV1
        // programmed.
        QCOMPARE(results, QStringList({"refused", "programmed", "failed", "programmed",
                                       "programmed"}));
        QCOMPARE(colours.value("programmed"), QSet<QString>{"none"});
        QCOMPARE(colours.value("refused").size(), 1);
        QCOMPARE(colours.value("failed").size(), 1);
        QVERIFY(!colours.value("refused").contains("none"));
        QVERIFY(!colours.value("failed").contains("none"));
        QVERIFY(colours.value("refused") != colours.value("failed"));
    }

    // A suspect unit has a word and a colour of its own, apart from a
    // refusal's and a failure's, and is counted apart once there is one; its
    // station position shows beside the station.
    void suspectRowsStandOutApart()
    {
        // Three entries are written, refused, failed and suspect, one second apart after the shift
        // start, with serials KV0, KV1 and KV2.
        const QString location = folder.filePath("suspect.sqlite");
        {
            auto record = recordtest::openRecord(location);
            QVERIFY(record);
            QList<RecordEntry> entries;
            for (const auto result : {RecordEntry::Result::Refused, RecordEntry::Result::Failed,
                                      RecordEntry::Result::Suspect}) {
                // The entry's index gives both the time offset (60, 61 or 62 seconds) and the
                // serial, so each entry is unique and the order is fixed.
                entries << entryAt(shiftStart.addSecs(60 + int(entries.size())),
                                   QString("KV%1").arg(entries.size()), "0x1");
                entries.last().result = result;
            }
            // Only the suspect entry, the last and newest, gets a station position.
            entries.last().position = "B2";
            for (const RecordEntry &entry : entries)
                QVERIFY(record->addEntry(entry));
        }
        RecordWindow window(RecordChoice::forLocation(location), shiftStart);
        window.show();
        QVERIFY(waitForRows(&window, 3));
        const auto cell = [&](int row, int column, int role) {
            return model(&window)->index(row, column).data(role);
        };
        // Row 0 is the newest, KV2, the suspect unit.
        QCOMPARE(cell(0, RecordTableModel::Result, Qt::DisplayRole).toString(), "suspect");
        // Row 1 is KV1, which has no position, so its cell is empty.
        QCOMPARE(cell(0, RecordTableModel::Position, Qt::DisplayRole).toString(), "B2");
        QCOMPARE(cell(1, RecordTableModel::Position, Qt::DisplayRole).toString(), "");
        QSet<QString> colours;
        // Only the Time column is sampled, and each of the three rows must have a background.
        for (int row = 0; row < 3; ++row) {
            const QVariant background = cell(row, RecordTableModel::Time, Qt::BackgroundRole);
            QVERIFY(background.isValid());
            colours << background.value<QBrush>().color().name();
        }
        // Three different colours mean suspect is distinguished from both refused and failed.
        QCOMPARE(colours.size(), 3);
        // The suspect count appears only because there is a suspect entry; records without one
        // keep the three-class text.
        QTRY_COMPARE(child<QLabel>(&window, "countsLabel")->text(),
                     "3 entries: 0 programmed, 1 refused, 1 failed, 1 suspect");
    }

    // Entries written while the window is open appear above those shown, and
    // an outcome added since replaces "started", as do the unit's label and
    // check on the bus made after it; the selection and the rows in view stay
    // as they were.
    void newEntriesAppearAsTheyAreWritten()
    {
        // Sixty finished entries KV1 to KV60, one second apart, then KV61 begun but not finished.
        // Row n of the window is KV(61-n).
        const QString location = folder.filePath("live.sqlite");
        auto record = recordtest::openRecord(location);
        QVERIFY(record);
        for (int unit = 1; unit <= 60; ++unit)
            QVERIFY(record->addEntry(entryAt(shiftStart.addSecs(unit), QString("KV%1").arg(unit),
                                             QString("0x%1").arg(unit))));
        // The started entry carries the started outcome, is not programmed and has no after image,
        // as a programming in progress would.
        RecordEntry started = entryAt(shiftStart.addSecs(61), "KV61", "0x61");
        started.outcome = kestrova::record::programmingStartedOutcome;
        started.programmed = false;
        started.imageAfter.clear();
        // beginProgramming writes the entry and returns its id, which the later finish, label and
        // bus-check calls use to update the same entry.
        const kestrova::record::ProgrammingStart start =
            record->beginProgramming(started, kestrova::record::ClaimRule::None);
        QCOMPARE(start.status, kestrova::record::ProgrammingStart::Status::Started);

        // The fixed window size gives the view a known number of visible rows, so scrolling to row
        // 20 actually moves the top.
        RecordWindow window(RecordChoice::forLocation(location), shiftStart);
        window.resize(900, 500);
        window.show();
        QVERIFY(waitForRows(&window, 61));
        auto *view = child<QTableView>(&window, "entriesView");
        // With rows KV61 down to KV1, row 20 is KV41, which must become the top visible row.
        view->scrollTo(model(&window)->index(20, 0), QAbstractItemView::PositionAtTop);
        const QString topSerial = serialAt(view, QPoint(0, 0));
        QCOMPARE(topSerial, "KV41");
        // Row 22 is KV39.
        selectRow(&window, 22);
        QCOMPARE(selectedSerials(view), QStringList{"KV39"});

        // Two new entries and the finish of KV61 are written while the window is open, from the
        // same record handle.
        QVERIFY(record->addEntry(entryAt(shiftStart.addSecs(62), "KV62", "0x62")));
        QVERIFY(record->addEntry(entryAt(shiftStart.addSecs(63), "KV63", "0x63")));
        QVERIFY(record->finishProgramming(start.entryId, "KV61 -> Progam OK", true,
                                          RecordEntry::Result::Programmed, started.imageBefore,
                                          QString()));
        // 61 rows plus KV62 and KV63 gives 63; the window must read them without being asked.
        QTRY_COMPARE_WITH_TIMEOUT(model(&window)->rowCount(), 63, 10000);
        // The new rows go above, and the finished KV61 stays in place at row 2.
        QCOMPARE(shownSerials(&window).mid(0, 4), QStringList({"KV63", "KV62", "KV61", "KV60"}));
        // The finished outcome replaces the started one on the existing row instead of adding a
        // row.
        QTRY_COMPARE_WITH_TIMEOUT(
            model(&window)->index(2, RecordTableModel::Outcome).data().toString(),
            "KV61 -> Progam OK", 10000);
        // A label outcome is written on the same entry id, and the Label column shows it as
        // "failed: " followed by the reason.
        QVERIFY(record->setLabelOutcome(start.entryId, RecordEntry::Label::Failed,
                                        "printer Nowhere: gone"));
        QTRY_COMPARE_WITH_TIMEOUT(
            model(&window)->index(2, RecordTableModel::Label).data().toString(),
            "failed: printer Nowhere: gone", 10000);
        // No bus check has been made yet, so the cell is empty.
        QCOMPARE(model(&window)->index(2, RecordTableModel::BusCheck).data().toString(), "");
        // A not-confirmed check is followed by a confirmed one on the same entry. The cell must
        // show the latest, with its own wording for each state.
        QVERIFY(record->setBusCheck(start.entryId, RecordEntry::BusCheck::NotConfirmed,
                                    "it did not come back on the bus within 5 s"));
        QTRY_COMPARE_WITH_TIMEOUT(
            model(&window)->index(2, RecordTableModel::BusCheck).data().toString(),
            "not confirmed: it did not come back on the bus within 5 s", 10000);
        QVERIFY(record->setBusCheck(start.entryId, RecordEntry::BusCheck::Confirmed,
                                    "plugged in again at 1-4.2"));
        QTRY_COMPARE_WITH_TIMEOUT(
            model(&window)->index(2, RecordTableModel::BusCheck).data().toString(),
            "confirmed (plugged in again at 1-4.2)", 10000);
        // Although two rows were added above, the selection still holds KV39 and the top still
        // shows KV41. The view keeps its place by entry, not by row number.
        QCOMPARE(selectedSerials(view), QStringList{"KV39"});
        QCOMPARE(serialAt(view, QPoint(0, 0)), topSerial);
        // KV61 was finished as Programmed, so all 63 entries count as programmed.
        QTRY_COMPARE(child<QLabel>(&window, "countsLabel")->text(),
                     "63 entries: 63 programmed, 0 refused, 0 failed");

        // Scrolled to the top, the list shows the newest as they come.
        view->scrollToTop();
        // At the top of the list, a new entry becomes the top row instead of pushing the view
        // down.
        QVERIFY(record->addEntry(entryAt(shiftStart.addSecs(64), "KV64", "0x64")));
        QTRY_COMPARE_WITH_TIMEOUT(model(&window)->rowCount(), 64, 10000);
        QCOMPARE(serialAt(view, QPoint(0, 0)), "KV64");

        // The selected entry's images follow its outcome.
        started.serialProgrammed = "KV65";
        started.time = shiftStart.addSecs(65);
        // The same started entry is reused with a new serial and time, so it again has no after
        // image.
        const kestrova::record::ProgrammingStart next =
            record->beginProgramming(started, kestrova::record::ClaimRule::None);
        QTRY_COMPARE_WITH_TIMEOUT(model(&window)->rowCount(), 65, 10000);
        // Row 0 is KV65, whose after image is not yet on record.
        selectRow(&window, 0);
        auto *images = child<QTableWidget>(&window, "imageTable");
        QCOMPARE(images->horizontalHeaderItem(2)->text(), "After: none on record");
        // Finishing with an image makes the header drop its "none on record" note while the entry
        // stays selected.
        QVERIFY(record->finishProgramming(next.entryId, "KV65 -> Progam OK", true,
                                          RecordEntry::Result::Programmed,
                                          imageWith([](DeviceSettings &) {}), QString()));
        QTRY_COMPARE_WITH_TIMEOUT(images->horizontalHeaderItem(2)->text(), "After", 10000);
    }

    // Another record, chosen as a file or typed as a location, is shown
    // read-only in the window; the bench's record stays the window's own, and
    // is shown again on request. No restore is offered from another record.
    void anotherRecordOpensReadOnly_data()
    {
        // The data tags name the two ways to open another record: a file dialog or a typed
        // location.
        QTest::addColumn<QString>("action");
        QTest::newRow("SQLite file") << "actionOpenRecordFile";
        QTest::newRow("location") << "actionOpenRecordLocation";
    }
    void anotherRecordOpensReadOnly()
    {
        QFETCH(QString, action);
        // The bench record is the five-entry one; the other record is the prompt one.
        const RecordChoice bench = RecordChoice::forLocation(fiveEntries());
        const QString other = promptAndProgramming();
        RecordWindow window(bench, shiftStart);
        window.show();
        QVERIFY(waitForRows(&window, 2));
        // Arranges the answer to the next modal dialog before triggering the action, since the
        // dialog blocks until answered. A file dialog gets the path typed and accepted. Any other
        // dialog has its line edit cleared, filled and confirmed with Return.
        const auto open = [&](const QString &location) {
            guitest::answerNextModal([location](QWidget *dialog) {
                if (qobject_cast<QFileDialog *>(dialog)) {
                    guitest::typeFileNameAndAccept(dialog, location);
                    return;
                }
                auto *edit = dialog->findChild<QLineEdit *>();
                edit->clear();
                QTest::keyClicks(edit, location);
                QTest::keyClick(edit, Qt::Key_Return);
            });
            guitest::trigger(&window, action);
        };
        open(other);
        auto *label = child<QLabel>(&window, "recordLabel");
        // The label follows the record being shown, here the other record.
        QTRY_VERIFY(label->text().endsWith(other));
        QVERIFY(waitForRows(&window, 1));
        // The other record's this-shift view holds KV6, the prompt being unlisted.
        QCOMPARE(shownSerials(&window), QStringList{"KV6"});
        QTRY_COMPARE(child<QLabel>(&window, "countsLabel")->text(),
                     "2 entries: 1 programmed, 0 refused, 0 failed");
        selectRow(&window, 0);
        // With an entry selected, restore stays off because the record shown is not the bench's.
        QVERIFY(!child<QPushButton>(&window, "restoreButton")->isEnabled());
        // Showing another record leaves the window's own choice unchanged, so it can go back to
        // it.
        QVERIFY(window.recordChoice() == bench);

        guitest::trigger(&window, "actionShowBenchRecord");
        // Back on the bench record, the five-entry record's shift shows again and restore is
        // offered once more.
        QVERIFY(label->text().endsWith(fiveEntries()));
        QVERIFY(waitForRows(&window, 2));
        QCOMPARE(shownSerials(&window), QStringList({"KV5", "KV4"}));
        selectRow(&window, 0);
        QVERIFY(child<QPushButton>(&window, "restoreButton")->isEnabled());
    }

    // A record that is not there says so and is not made.
    void absentRecordIsNotCreated()
    {
        // Starts on a working record, so an attempt to open an absent one can be seen to clear the
        // rows.
        RecordWindow window(RecordChoice::forLocation(fiveEntries()), shiftStart);
        window.show();
        QVERIFY(waitForRows(&window, 2));
        const QString absent = folder.filePath("absent.sqlite");
        // The location dialog is answered with a path in the temporary folder that no file has.
        guitest::answerNextModal([absent](QWidget *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>();
            edit->clear();
            QTest::keyClicks(edit, absent);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        guitest::trigger(&window, "actionOpenRecordLocation");
        // The status line names the path, which shows the failure is reported to the user.
        QTRY_VERIFY(child<QLabel>(&window, "statusLabel")->text().contains(absent));
        QCOMPARE(model(&window)->rowCount(), 0);
        // Opening must not create the SQLite file as a side effect.
        QVERIFY(!QFile::exists(absent));
    }

    // Both images as the form shows a device; the rows the programming
    // changed in bold; an image that is missing or does not decode says so.
    void selectedEntryShowsBothImages()
    {
        // KV9 at +60 s carries both images, with five settings changed. KV10 at +120 s is refused
        // and carries only an undecodable before image.
        const QString location = folder.filePath("images.sqlite");
        {
            auto record = recordtest::openRecord(location);
            QVERIFY(record);
            RecordEntry programmed = entryAt(shiftStart.addSecs(60), "KV9", "0x9");
            // The before image is the fresh FT0001 image, and the after image changes
            // manufacturer, serial, invert TXD, CBus0 and max power.
            programmed.imageBefore = imageWith([](DeviceSettings &) {});
            programmed.imageAfter = imageWith([](DeviceSettings &settings) {
                settings.serialNumber = "KV9";
                settings.manufacturer = "Kestrova";
                settings.invertTXD = true;
                settings.cbus[0] = 10; // IO_MODE
                settings.maxPower = 250;
            });
            RecordEntry refused = entryAt(shiftStart.addSecs(120), "KV10", "0xA");
            refused.imageBefore = QByteArray(128, '\x5a'); // no checksum
            refused.imageAfter.clear();
            // Both entries are written in one check; the && stops at the first failure.
            QVERIFY(record->addEntry(programmed) && record->addEntry(refused));
        }
        RecordWindow window(RecordChoice::forLocation(location), shiftStart);
        window.show();
        QVERIFY(waitForRows(&window, 2));
        // The image table has a name column, then Before and After columns.
        auto *images = child<QTableWidget>(&window, "imageTable");
        // Row 1 is KV9, being older than KV10.
        selectRow(&window, 1);
        QStringList changed;
        // Every row where Before and After texts differ must be bold in both the name and Before
        // columns. Every row where they agree must be plain. The bold rows are collected as "name:
        // before -> after".
        for (int row = 0; row < images->rowCount(); ++row) {
            const bool bold = images->item(row, 1)->font().bold();
            QCOMPARE(bold, images->item(row, 1)->text() != images->item(row, 2)->text());
            QCOMPARE(images->item(row, 0)->font().bold(), bold);
            if (bold)
                changed << QString("%1: %2 -> %3")
                               .arg(images->item(row, 0)->text(), images->item(row, 1)->text(),
                                    images->item(row, 2)->text());
        }
        // The changed rows appear in the table's own row order, not the order in which the
        // settings were changed.
        QCOMPARE(changed, QStringList({"Manufacturer: Bench -> Kestrova",
                                       "Serial No.: FT0001 -> KV9",
                                       "Max Power (mA): 90 -> 250",
                                       "Invert TXD: no -> yes",
                                       "CBus0: TXLED# -> IO_MODE"}));
        QCOMPARE(images->horizontalHeaderItem(1)->text(), "Before");
        QCOMPARE(images->horizontalHeaderItem(2)->text(), "After");

        // Row 0 is the refused KV10: no decodable before image and no after image.
        selectRow(&window, 0);
        QCOMPARE(images->horizontalHeaderItem(1)->text(), "Before: does not decode");
        QCOMPARE(images->horizontalHeaderItem(2)->text(), "After: none on record");
        // Neither image decodes, so no row has values and none is marked.
        for (int row = 0; row < images->rowCount(); ++row) {
            QVERIFY(!images->item(row, 0)->font().bold());
            QCOMPARE(images->item(row, 1)->text(), "");
        }
    }

    // The export of what is shown is kestrova-cli's export of the same rows.
    void exportEqualsTheCommandLine_data()
    {
        // Period and filter text for each export; the CLI command gets only the period, and rows
        // are then picked by id.
        QTest::addColumn<int>("period");
        QTest::addColumn<QString>("text");
        QTest::newRow("all") << 2 << "";
        QTest::newRow("this shift") << 0 << "";
        // "bench-1" leaves out KV4, the one entry on bench-2.
        QTest::newRow("all, filtered") << 2 << "bench-1";
    }
    void exportEqualsTheCommandLine()
    {
        QFETCH(int, period);
        QFETCH(QString, text);
        const QString location = fiveEntries();
        RecordWindow window(RecordChoice::forLocation(location), shiftStart);
        window.show();
        // setText applies the filter in one step, and the wait on filter().text confirms the model
        // has taken it. The loading wait ensures all shown rows are read before export.
        child<QComboBox>(&window, "periodBox")->setCurrentIndex(period);
        child<QLineEdit>(&window, "filterEdit")->setText(text);
        QVERIFY(QTest::qWaitFor([&] { return model(&window)->filter().text == text; }));
        QVERIFY(QTest::qWaitFor([&] { return !model(&window)->isLoading(); }));
        // The counter gives each data row a fresh file name, so no export reads a file left by
        // another.
        const QString path = folder.filePath(QString("export%1.csv").arg(++exports));
        // The save dialog is answered ahead of the click, which opens it modally.
        guitest::answerNextModal(
            [path](QWidget *dialog) { guitest::typeFileNameAndAccept(dialog, path); });
        QTest::mouseClick(child<QPushButton>(&window, "exportButton"), Qt::LeftButton);
        auto *status = child<QLabel>(&window, "statusLabel");
        // The status line changes only once the export is written, so waiting on it also waits for
        // the file.
        QTRY_VERIFY(status->text().startsWith("Exported"));
        QFile exported(path);
        QVERIFY(exported.open(QIODevice::ReadOnly));

        // The command line exports the whole record. Only for this shift is it given the UTC shift
        // start, in ISO format with milliseconds, as its lower bound.
        QStringList arguments = {"export", "--record", location};
        if (period == 0)
            arguments << "--since" << shiftStart.toUTC().toString(Qt::ISODateWithMs);
        QProcess cli;
        cli.start(KESTROVA_CLI, arguments);
        // Up to a minute is allowed for the CLI, and a non-zero exit code fails the row.
        QVERIFY(cli.waitForFinished(60000) && cli.exitCode() == 0);
        // The command line's rows of the entries shown, in its order.
        QStringList shownIds;
        // Collects the ids of the rows the window shows, as decimal text, to pick matching CLI
        // lines.
        for (int row = 0; row < model(&window)->rowCount(); ++row)
            shownIds << QString::number(model(&window)->entry(row).id);
        // The header line is kept as is; every other line is kept only when its first comma field
        // is a shown id. The empty piece after the final newline has an empty first field, so it
        // never matches and is dropped.
        QList<QByteArray> lines = cli.readAllStandardOutput().split('\n');
        QByteArray expected = lines.takeFirst() + '\n';
        for (const QByteArray &line : lines) {
            if (shownIds.contains(QString::fromUtf8(line.split(',').constFirst())))
                expected += line + '\n';
        }
        // The exported file must equal, byte for byte, the CLI's header plus its lines for the
        // shown entries in the CLI's order.
        QCOMPARE(exported.readAll(), expected);
        // The number in the status is the count of shown rows, for example four for "all,
        // filtered".
        QCOMPARE(status->text(), QString("Exported %1 entries to %2")
                                     .arg(shownIds.size()).arg(path));
    }

    // Enabled only for one entry that names its chip; it asks for that chip.
    void restoreAsksForTheSelectedChip()
    {
        const QString location = folder.filePath("restore.sqlite");
        {
            auto record = recordtest::openRecord(location);
            QVERIFY(record);
            // The prompt has no chip id; the programming KV2 names chip 0x1A2B3C4D and is newer,
            // so it is row 0.
            RecordEntry prompt = entryAt(shiftStart.addSecs(60), "KV1", "");
            prompt.kind = RecordEntry::Kind::Prompt;
            QVERIFY(record->addEntry(prompt));
            QVERIFY(record->addEntry(entryAt(shiftStart.addSecs(120), "KV2", "0x1A2B3C4D")));
        }
        RecordWindow window(RecordChoice::forLocation(location), shiftStart);
        window.show();
        // Prompts are listed so that a chipless row can be selected.
        child<QCheckBox>(&window, "promptsBox")->setChecked(true);
        QVERIFY(waitForRows(&window, 2));
        auto *restore = child<QPushButton>(&window, "restoreButton");
        // Counts the restoreRequested signals, whose first argument is the chip id text.
        QSignalSpy requests(&window, &RecordWindow::restoreRequested);
        // With nothing selected the button is off.
        QVERIFY(!restore->isEnabled());
        selectRow(&window, 0);
        QVERIFY(restore->isEnabled());
        QTest::mouseClick(restore, Qt::LeftButton);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).at(0).toString(), "0x1A2B3C4D");
        selectRow(&window, 1); // a prompt: no chip
        QVERIFY(!restore->isEnabled());
        // Selecting both rows disables restore, because it needs exactly one entry.
        child<QTableView>(&window, "entriesView")->selectAll();
        QVERIFY(!restore->isEnabled());
        // A click on the disabled button must not emit, so the count stays at one.
        QTest::mouseClick(restore, Qt::LeftButton);
        QCOMPARE(requests.size(), 1);
    }

    // Each row gives the programmed unit's configuration, the configuration the user picks when
    // asked, the start of the label cell expected, and the start of the status line expected.
    void printLabelPrintsTheUnitAgain_data()
    {
        // `output`: the [Label] group of the unit's configuration (none when
        // empty); `picked`: that of the file the user then picks.
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("picked");
        QTest::addColumn<QString>("shownLabel");
        QTest::addColumn<QString>("status");
        // Label files go to a folder named labels, as PNG; the test later reads labels/KV2.png
        // from its own folder.
        const QByteArray toFolder = "Output=labels\nFormat=png\n";
        QTest::newRow("to a folder") << toFolder << QByteArray() << "printed"
                                     << "Label KV2 printed.";
        // The expected status and label cell begin with the printer's name and end where the
        // reported reason would start, so only that prefix is compared.
        QTest::newRow("to a printer that does not exist")
            << QByteArray("Printer=Nowhere\n") << QByteArray() << "failed: printer Nowhere: "
            << "Label KV2 FAILED! printer Nowhere: ";
        // With no [Label] group in the unit's configuration, the window has to ask for a
        // configuration file.
        QTest::newRow("with a configuration the user picks")
            << QByteArray() << toFolder << "printed"
            << "Label KV2 printed.";
    }

    // "Print label" on a programmed unit: its label made again with the
    // [Label] group of the configuration it was programmed with, and the
    // outcome on its entry, as the window then shows it.
    void printLabelPrintsTheUnitAgain()
    {
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, picked);
        QFETCH(QString, shownLabel);
        QFETCH(QString, status);
        // The data tag names the record file, so each row starts with a record of its own.
        const QString location =
            folder.filePath(QString("label-%1.sqlite").arg(QTest::currentDataTag()));
        // Writes a configuration that sets the serial number, adding a [Label] group only when one
        // is given.
        const auto configWith = [this](const QString &name, const QByteArray &group) {
            return writeFile(folder.filePath(name),
                             "[General]\nSerialNumber=KV1\n"
                                 + (group.isEmpty() ? QByteArray() : "[Label]\n" + group));
        };
        const QString config = configWith("labelled.FTDIconf", output);
        const QString pickedConfig = configWith("picked.FTDIconf", picked);
        // Removes any label left by an earlier row, so the barcode check reads this row's output.
        QFile::remove(folder.filePath("labels/KV2.png"));
        {
            auto record = recordtest::openRecord(location);
            QVERIFY(record);
            // KV1 is refused and older; KV2 is programmed from `config`, newer, and so row 0.
            RecordEntry refused = entryAt(shiftStart.addSecs(60), "KV1", "0x1");
            refused.result = RecordEntry::Result::Refused;
            QVERIFY(record->addEntry(refused));
            RecordEntry programmed = entryAt(shiftStart.addSecs(120), "KV2", "0x1A2B3C4D");
            programmed.setConfigFile(config);
            QVERIFY(record->addEntry(programmed));
        }
        RecordWindow window(RecordChoice::forLocation(location), shiftStart);
        window.show();
        QVERIFY(waitForRows(&window, 2));
        auto *print = child<QPushButton>(&window, "printLabelButton");
        QCOMPARE(print->text(), "Print label");
        selectRow(&window, 1); // refused: there is no unit to label
        QVERIFY(!print->isEnabled());
        selectRow(&window, 0);
        QVERIFY(print->isEnabled());
        // Set only if a file dialog was the modal that got answered, which proves the window asked
        // for a configuration.
        bool asked = false;
        if (!picked.isEmpty())
            guitest::answerNextModal([&asked, pickedConfig](QWidget *dialog) {
                asked = qobject_cast<QFileDialog *>(dialog) != nullptr;
                guitest::typeFileNameAndAccept(dialog, pickedConfig);
            });
        QTest::mouseClick(print, Qt::LeftButton);
        QCOMPARE(asked, !picked.isEmpty());
        auto *statusLabel = child<QLabel>(&window, "statusLabel");
        // Printing can take a while, so the status is given twenty seconds.
        QTRY_VERIFY2_WITH_TIMEOUT(statusLabel->text().startsWith(status),
                                  qPrintable(statusLabel->text()), 20000);
        auto *view = child<QTableView>(&window, "entriesView");
        // The result is written on the entry, so the window must show it in KV2's Label cell, with
        // still two rows.
        QTRY_VERIFY(view->model()->rowCount() == 2
                    && view->model()
                           ->index(0, RecordTableModel::Label)
                           .data()
                           .toString()
                           .startsWith(shownLabel));
        // Only a printed label has a file; zbarimg reads its barcode, which must be KV2.
        if (shownLabel == "printed") {
            QProcess zbar;
            zbar.start("zbarimg", {"--raw", "-q", folder.filePath("labels/KV2.png")});
            QVERIFY(zbar.waitForFinished());
            QCOMPARE(zbar.readAllStandardOutput().trimmed(), QByteArray("KV2"));
        }
    }

    // Restore through the window, on the simulated bench: the selected chip,
    // attached alone, gets back the image from before its first programming,
    // and the window shows the restore; another chip attached is refused and
    // left as it is.
    void restoreFromTheWindowWritesTheChipBack()
    {
        using namespace kestrova::d2xx;
        // dev1 starts with a fresh image for KV1, and its bench chip id becomes the chip named on
        // the record entry.
        InstalledBench bench;
        bench->attach("dev1", freshImage("KV1"));
        const QString chip = kestrova::engine::chipIdText(benchChipId("dev1"));
        MainWindow w(nullptr, 24 * 60 * 60 * 1000);
        w.show();
        {
            auto record = recordtest::openRecord(QString()); // the default record
            QVERIFY(record);
            RecordEntry first = recordtest::programming("KV1", chip); // in this shift
            // The entry's before image is the FT-ORIG image, the one the restore must write back.
            first.imageBefore = bytesOf(freshImage("FT-ORIG"));
            QVERIFY(record->addEntry(first));
        }
        // The window is opened from the main window so that restore requests reach the main
        // window's programming path.
        guitest::trigger(&w, "actionRecord");
        RecordWindow *window = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            window = window ? window : qobject_cast<RecordWindow *>(widget);
        QVERIFY(window);
        QVERIFY(waitForRows(window, 1));
        selectRow(window, 0);
        QTest::mouseClick(child<QPushButton>(window, "restoreButton"), Qt::LeftButton);
        // Success is seen in the main window's log; the chip must then hold exactly the FT-ORIG
        // image.
        QTRY_VERIFY(guitest::logLines(&w).contains("KV1 -> Restore OK"));
        QCOMPARE(bench->image("dev1"), freshImage("FT-ORIG"));
        // The restore adds an entry of its own, newest, so FT-ORIG is row 0 and the original KV1
        // moves to row 1.
        QVERIFY(waitForRows(window, 2));
        QCOMPARE(shownSerials(window), QStringList({"FT-ORIG", "KV1"}));

        // dev1 leaves and dev2 arrives with another chip id, while the selected entry still names
        // dev1's chip.
        bench->detach("dev1");
        bench->attach("dev2", freshImage("KV2"));
        selectRow(window, 1);
        QTest::mouseClick(child<QPushButton>(window, "restoreButton"), Qt::LeftButton);
        // The refusal names the attached chip and the chip asked for, in the wording the main
        // window logs.
        const QString refusal = "Chip " + kestrova::engine::chipIdText(benchChipId("dev2"))
                                + " is not the chip to restore, " + chip + "! Can not proceed!!";
        QTRY_VERIFY(guitest::logLines(&w).contains(refusal));
        // After the refusal dev2 keeps its KV2 image unchanged.
        QCOMPARE(bench->image("dev2"), freshImage("KV2"));
    }

    // A record too large to read at once: the first page shows, and the next
    // ones as the list is scrolled down.
    void manyEntriesLoadAsTheListScrolls()
    {
        const QString location = folder.filePath("many.sqlite");
        // 20000 rows are made in one recursive SQL statement. Entry i is KV<i>, i milliseconds
        // after the shift start, so they are all in this shift and KV20000 is newest.
        const int entries = 20000;
        {
            auto record = recordtest::openRecord(location);
            QVERIFY(record);
            // Each row has a chip id printed as eight hexadecimal digits, an OK outcome and
            // 128-byte zero images.
            QVERIFY(recordtest::execOn(
                *record,
                QString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                        " WHERE i < %1)"
                        " INSERT INTO record_entries (time_ms, station, user_name, config_path,"
                        " config_sha256, chip_id, kind, serial_before, serial_programmed,"
                        " outcome, programmed, note, image_before, image_after, port)"
                        " SELECT %2 + i, 'bench-1', 'anna', '', '', printf('0x%08X', i),"
                        " 'programming', 'FT', 'KV' || i, 'KV' || i || ' -> Progam OK', 1, '',"
                        " zeroblob(128), zeroblob(128), '' FROM n")
                    .arg(entries)
                    .arg(shiftStart.toMSecsSinceEpoch())));
        }
        RecordWindow window(RecordChoice::forLocation(location), shiftStart);
        window.resize(900, 500);
        window.show();
        // Only the first page loads at first, and it starts with the newest, KV20000.
        QVERIFY(waitForRows(&window, RecordTableModel::pageSize));
        QCOMPARE(shownSerials(&window).constFirst(), QString("KV%1").arg(entries));
        auto *view = child<QTableView>(&window, "entriesView");
        // Each scroll to the bottom must load exactly one more page, until four pages are shown.
        for (int pages = 2; pages <= 4; ++pages) {
            view->scrollToBottom();
            QVERIFY(waitForRows(&window, pages * RecordTableModel::pageSize));
        }
        // Row n is KV(20000-n), so after four pages the last row, index 4*pageSize-1, is
        // KV(20000-4*pageSize+1).
        QCOMPARE(shownSerials(&window).constLast(),
                 QString("KV%1").arg(entries - 4 * RecordTableModel::pageSize + 1));
        // The counts cover the whole record, not the pages read. The number is formatted by the
        // locale, so it is compared as QLocale formats 20000.
        QTRY_COMPARE(child<QLabel>(&window, "countsLabel")->text().section(':', 0, 0),
                     QLocale().toString(entries) + " entries");
    }

    // An entry written straight into the record, past the lengths the record
    // keeps: texts of megabytes, control characters, a bidi override, many
    // lines. Each cell shows the start of its first line with the controls
    // made visible, a tooltip the first lines, each cut; no column grows
    // wider than a screen.
    void hostileTextsShowBounded()
    {
        // KV1 is a normal entry, and a second entry is inserted by raw SQL past what addEntry
        // would accept.
        const QString location = folder.filePath("hostile.sqlite");
        {
            auto record = recordtest::openRecord(location);
            QVERIFY(record);
            QVERIFY(record->addEntry(entryAt(shiftStart.addSecs(60), "KV1", "0x1")));
            // hex() of 2,000,000 zero bytes gives two '0' characters per byte.
            const QString huge = "hex(zeroblob(2000000))"; // 4,000,000 characters
            // The station gets a bidi override before the long text, and config_path the long
            // text. The outcome gets control characters, the long text and a second line. The note
            // turns every eight zeros into "line" and a newline, giving 500,000 lines.
            QVERIFY(recordtest::execOn(
                *record,
                "INSERT INTO record_entries (time_ms, station, user_name, config_path,"
                " config_sha256, chip_id, kind, serial_before, serial_programmed, outcome,"
                " programmed, note, image_before, image_after, port) SELECT "
                    + QString::number(shiftStart.addSecs(120).toMSecsSinceEpoch())
                    + ", 'st' || char(8238) || " + huge + ", 'anna', " + huge
                    + ", '', '0x2', 'programming', 'FT', 'KV2', 'evil' || char(27, 91, 50, 74, 13,"
                      " 9) || " + huge + " || char(10) || 'second line', 1, replace(" + huge
                    + ", '00000000', 'line' || char(10)), x'', x'', ''"));
        }
        RecordWindow window(RecordChoice::forLocation(location), shiftStart);
        window.resize(900, 500);
        window.show();
        QVERIFY(waitForRows(&window, 2));
        const auto shown = [&](int column, int role) {
            return model(&window)->index(0, column).data(role).toString();
        };
        const QString outcome = shown(RecordTableModel::Outcome, Qt::DisplayRole);
        // The outcome cell must begin with "evil", then the controls as visible symbols, then the
        // start of the zeros.
        QVERIFY2(outcome.startsWith(QString::fromUtf8("evil␛[2J␍␉000")),
                 qPrintable(outcome.left(20)));
        const QString station = shown(RecordTableModel::Station, Qt::DisplayRole);
        QVERIFY2(station.startsWith(QString::fromUtf8("st�000")), qPrintable(station.left(20)));
        // Both cells are cut below 1000 characters and end with an ellipsis to show the cut.
        for (const QString &cell : {outcome, station}) {
            QVERIFY(cell.size() < 1000);
            QVERIFY(cell.endsWith(QChar(0x2026)));
        }
        // The outcome tooltip keeps fewer than 50 lines, each under 1000 characters, starting with
        // the "evil" line.
        const QStringList tip = shown(RecordTableModel::Outcome, Qt::ToolTipRole).split('\n');
        QVERIFY(tip.size() < 50);
        QVERIFY(tip.constFirst().startsWith("evil"));
        QVERIFY(tip.contains("line"));
        for (const QString &line : tip)
            QVERIFY(line.size() < 1000);
        QVERIFY(shown(RecordTableModel::Station, Qt::ToolTipRole).size() < 1000);
        // The serial of the hostile entry is still shown plainly.
        QCOMPARE(shown(RecordTableModel::SerialProgrammed, Qt::DisplayRole), "KV2");
        auto *view = child<QTableView>(&window, "entriesView");
        // Column widths stay under 1000 pixels despite the long texts.
        for (int column = 0; column < RecordTableModel::ColumnCount; ++column)
            QVERIFY2(view->columnWidth(column) < 1000, qPrintable(QString::number(column)));
        selectRow(&window, 0);
        // The hostile entry names chip 0x2, so restore is offered for it like any other.
        QVERIFY(child<QPushButton>(&window, "restoreButton")->isEnabled());
    }

private:
    // Returns the view's model as a RecordTableModel, or null if the view has another model or
    // none.
    static RecordTableModel *model(QWidget *window)
    {
        return qobject_cast<RecordTableModel *>(
            child<QTableView>(window, "entriesView")->model());
    }

    // Waits until the window shows `rows` entries, all read.
    static bool waitForRows(QWidget *window, int rows)
    {
        // Polls until the model exists, has finished loading and holds exactly `rows` rows. False
        // means the default qWaitFor timeout of five seconds passed first.
        return QTest::qWaitFor([&] {
            RecordTableModel *shown = model(window);
            return shown && !shown->isLoading() && shown->rowCount() == rows;
        });
    }

    // The serial-programmed column of every model row, top to bottom, which is newest first.
    static QStringList shownSerials(QWidget *window)
    {
        QStringList serials;
        RecordTableModel *shown = model(window);
        for (int row = 0; row < shown->rowCount(); ++row)
            serials << shown->index(row, RecordTableModel::SerialProgrammed).data().toString();
        return serials;
    }

    // The serial of the row under `point` in viewport coordinates; QPoint(0, 0) gives the top
    // visible row.
    static QString serialAt(QTableView *view, const QPoint &point)
    {
        return view->model()
            ->index(view->indexAt(point).row(), RecordTableModel::SerialProgrammed)
            .data()
            .toString();
    }

    // The serial of each selected row, in selection-model order.
    static QStringList selectedSerials(QTableView *view)
    {
        QStringList serials;
        for (const QModelIndex &row : view->selectionModel()->selectedRows(
                 RecordTableModel::SerialProgrammed))
            serials << row.data().toString();
        return serials;
    }

    // Clicks the centre of the row's first cell, so selection happens as a user's click would
    // cause it.
    static void selectRow(QWidget *window, int row)
    {
        auto *view = child<QTableView>(window, "entriesView");
        const QRect cell = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    }

    // In this shift: KV6 programmed, then a prompt that offered KV7 and lapsed.
    QString promptAndProgramming()
    {
        // The file is built once per run and then reused by every test that asks for it. Its
        // content must therefore never be changed by a test.
        const QString location = folder.filePath("prompt.sqlite");
        if (QFile::exists(location))
            return location;
        auto record = recordtest::openRecord(location);
        // An empty location is returned when the record cannot be opened, which makes the callers'
        // opens fail.
        if (!record)
            return QString();
        // The prompt is the newer entry, at +120 s against KV6 at +60 s, and carries no result or
        // images.
        RecordEntry prompt = entryAt(shiftStart.addSecs(120), "KV7", "0x7");
        prompt.kind = RecordEntry::Kind::Prompt;
        prompt.outcome = "lapsed";
        prompt.programmed = false;
        prompt.result = RecordEntry::Result::None;
        prompt.imageBefore.clear();
        prompt.imageAfter.clear();
        record->addEntry(entryAt(shiftStart.addSecs(60), "KV6", "0x6"));
        record->addEntry(prompt);
        return location;
    }

    // Five entries over two days, two of them in this shift: KV1 and KV2 the
    // day before, KV3 (failed) in the morning, KV4 and KV5 (refused) after
    // the shift began.
    QString fiveEntries()
    {
        // Like promptAndProgramming, built once and shared by many tests, so no test writes to it.
        const QString location = folder.filePath("five.sqlite");
        if (QFile::exists(location))
            return location;
        auto record = recordtest::openRecord(location);
        if (!record)
            return QString();
        // Entries are written out of time order; the window sorts them by time, not by insertion.
        RecordEntry first = entryAt(QDateTime(day.addDays(-1), QTime(10, 0)), "KV1", "0xCC000001");
        first.note = "replugged twice";
        RecordEntry failed = entryAt(QDateTime(day, QTime(8, 0)), "KV3", "0xCC000003");
        failed.outcome = "Prgram FAILED!";
        failed.programmed = false;
        failed.result = RecordEntry::Result::Failed;
        RecordEntry other = entryAt(QDateTime(day, QTime(13, 0)), "KV4", "0xCC000004");
        other.station = "bench-2";
        RecordEntry refused = entryAt(QDateTime(day, QTime(14, 0)), "KV5", "0xCC000005");
        // KV5's outcome is what the lower-case "can not proceed" filter matches.
        refused.outcome = "Serial No. KV5 is on record for chip 0x1! Can not proceed!!";
        refused.programmed = false;
        refused.result = RecordEntry::Result::Refused;
        // The refused entry has no after image.
        refused.imageAfter.clear();
        for (const RecordEntry &entry :
             {first, entryAt(QDateTime(day.addDays(-1), QTime(15, 0)), "KV2", "0xCC000002"),
              failed, other, refused})
            record->addEntry(entry);
        return location;
    }

    // Owns every file the tests write, and removes them when the test object is destroyed.
    QTemporaryDir folder;
    // Counts exports so that each export path is unique.
    int exports = 0;
};

QTEST_MAIN(TestRecordWindow)
#include "test_record_window.moc"
