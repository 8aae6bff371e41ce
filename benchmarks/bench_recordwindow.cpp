// The "Production Record" window on an SQLite record of 1,000,000 entries
// (a month of a line's units, the last hour of them this shift): the time
// from creating the window to its first rows shown, for this shift, a day a
// week ago and all entries, and from typing a filter to the rows it selects, for a text
// many entries hold, a serial number in this shift and one among all
// entries; and the time the counts take to arrive. Then, with hostile rows
// added straight into the database (texts of 10 MB: an outcome on one line,
// a note of many lines with control characters, a station, a configuration
// path), the longest stall of the window's event loop while it opens on all
// entries, filters a text those rows hold, and shows their tooltips.
//
//   bench_recordwindow [--smoke] [DIR]   (DIR: a folder on the disk to measure;
//                                         --smoke: 20,000 entries, one round)
#include "recordtablemodel.h"
#include "recordwindow.h"
#include "stallmeter.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using kestrova::engine::RecordChoice;
using kestrova::record::ProductionRecord;
using kestrova::record::RecordLocation;

const qint64 hourMs = 3600 * 1000;
// The entries of this shift, the newest ones.
const int shiftEntries = 120;

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Fills the record in one transaction: `entries` units a few seconds apart
// up to now, the last shiftEntries of them after `shiftStartMs`; every 40th
// refused, every 97th failed, eight stations.
bool fill(const QString &path, int entries, qint64 shiftStartMs)
{
    {
        ProductionRecord record(RecordLocation::parse(path));
        if (!record.open()) {
            std::fprintf(stderr, "%s\n", qPrintable(record.error()));
            return false;
        }
    }
    bool filled = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
        db.setDatabaseName(path);
        QSqlQuery query(db);
        const qint64 step = 2000; // ms between units before the shift
        const qint64 firstMs = shiftStartMs - qint64(entries - shiftEntries) * step;
        filled = db.open() && query.exec("BEGIN")
                 && query.exec(
                     QString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                             " WHERE i < %1)"
                             " INSERT INTO record_entries (time_ms, station, user_name,"
                             " config_path, config_sha256, chip_id, kind, serial_before,"
                             " serial_programmed, outcome, programmed, note, image_before,"
                             " image_after, port)"
                             " SELECT CASE WHEN i <= %2 THEN %3 + i * %4 ELSE %5 + (i - %2) * 1000"
                             " END, 'bench-' || (i % 8), 'anna', '/line4/sample.FTDIconf',"
                             " hex(zeroblob(32)), printf('0x%08X', 268435456 + i), 'programming',"
                             " printf('FT%06X', i), printf('KV%06X', i),"
                             " CASE WHEN i % 40 = 0 THEN printf('Serial No. KV%06X is on record"
                             " for chip 0x1! Can not proceed!!', i) WHEN i % 97 = 0 THEN"
                             " 'Prgram FAILED!' ELSE printf('KV%06X -> Progam OK', i) END,"
                             " CASE WHEN i % 40 = 0 OR i % 97 = 0 THEN 0 ELSE 1 END, '',"
                             " randomblob(128), CASE WHEN i % 40 = 0 THEN x'' ELSE"
                             " randomblob(128) END, '1-4.' || (i % 4) FROM n")
                         .arg(entries)
                         .arg(entries - shiftEntries)
                         .arg(firstMs - step)
                         .arg(step)
                         .arg(shiftStartMs))
                 && query.exec("COMMIT");
        if (!filled)
            std::fprintf(stderr, "filling failed: %s\n", qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase("fill");
    return filled;
}

// Adds hostile entries, the newest, made this shift: texts of 10 MB where
// the record keeps a line (hex(zeroblob(n)) is 2n characters).
bool addHostileRows(const QString &path, qint64 shiftStartMs)
{
    bool added = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "hostile");
        db.setDatabaseName(path);
        QSqlQuery query(db);
        const QString huge = "'hostile ' || hex(zeroblob(5000000))";
        const QString lines =
            "'hostile ' || replace(hex(zeroblob(5000000)), '0000000000', 'line' || char(10, 27,"
            " 13, 9) || char(8238))";
        const QStringList rows = {
            QString("%1, 'bench-1', '/line4/sample.FTDIconf', ''").arg(huge),
            QString("'KV -> Progam OK', 'bench-1', '/line4/sample.FTDIconf', %1").arg(lines),
            QString("'KV -> Progam OK', %1, '/line4/sample.FTDIconf', ''").arg(huge),
            QString("'KV -> Progam OK', 'bench-1', %1, ''").arg(huge),
        };
        added = db.open();
        for (int row = 0; added && row < rows.size(); ++row)
            added = query.exec(
                QString("INSERT INTO record_entries (time_ms, outcome, station, config_path, note,"
                        " user_name, config_sha256, chip_id, kind, serial_before,"
                        " serial_programmed, programmed, image_before, image_after, port)"
                        " SELECT %1, %2, 'anna', '', '0xH0571LE', 'programming', 'FT',"
                        " 'KVH%3', 1, randomblob(128), randomblob(128), '1-4.1'")
                    .arg(shiftStartMs + 1000 + row)
                    .arg(rows[row])
                    .arg(row));
        if (!added)
            std::fprintf(stderr, "hostile rows failed: %s\n", qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase("hostile");
    return added;
}

RecordTableModel *modelOf(QWidget *window)
{
    return qobject_cast<RecordTableModel *>(
        window->findChild<QTableView *>("entriesView")->model());
}

// Runs the event loop until `done`, then once more so that the rows are painted.
void waitFor(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
}

bool rowsShown(QWidget *window)
{
    const RecordTableModel *model = modelOf(window);
    return !model->isLoading() && model->rowCount() > 0;
}

void print(const char *what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-58s median %8.1f ms   max %8.1f ms\n", what, ms[ms.size() / 2], ms.back());
}

struct Figures {
    std::vector<double> openShift, openDay, openAll, counts, filterText, filterShiftSerial,
        filterSerial;
    std::vector<double> hostileOpen, hostileFilter, hostileTip;
};

// Opens the window on the record with `period` (and `day`, when valid)
// chosen before it is shown; the time to its first rows.
double openWindow(const QString &path, const QDateTime &shiftStart, int period,
                  std::unique_ptr<RecordWindow> &window, const QDate &day = QDate())
{
    QElapsedTimer timer;
    timer.start();
    window = std::make_unique<RecordWindow>(RecordChoice::forLocation(path), shiftStart);
    if (day.isValid())
        window->findChild<QDateEdit *>("dayEdit")->setDate(day);
    window->findChild<QComboBox *>("periodBox")->setCurrentIndex(period);
    window->show();
    waitFor([&] { return rowsShown(window.get()); });
    return elapsedMs(timer);
}

// Types `text` into the filter at once; the time until its rows show.
double applyFilter(QWidget *window, const QString &text)
{
    QElapsedTimer timer;
    timer.start();
    window->findChild<QLineEdit *>("filterEdit")->setText(text);
    waitFor([&] { return modelOf(window)->filter().text == text && rowsShown(window); });
    return elapsedMs(timer);
}

void measure(const QString &path, const QDateTime &shiftStart, int entries, Figures &figures)
{
    std::unique_ptr<RecordWindow> window;
    figures.openShift.push_back(openWindow(path, shiftStart, 0, window));
    const QString inShift = QString("KV%1").arg(entries - 3, 6, 16, QChar('0')).toUpper();
    figures.filterShiftSerial.push_back(applyFilter(window.get(), inShift));
    // A week back, or halfway into a smaller record (the smoke run's), so that
    // the day holds entries.
    const qint64 back = std::min<qint64>(7LL * 24 * hourMs, qint64(entries - shiftEntries) * 1000);
    const QDate earlier = shiftStart.addMSecs(-back).toLocalTime().date();
    figures.openDay.push_back(openWindow(path, shiftStart, 1, window, earlier));

    QElapsedTimer timer;
    timer.start();
    figures.openAll.push_back(openWindow(path, shiftStart, 2, window));
    waitFor([&] { return modelOf(window.get())->counts().has_value(); });
    figures.counts.push_back(elapsedMs(timer));
    figures.filterText.push_back(applyFilter(window.get(), "bench-3"));
    const QString early = QString("KV%1").arg(entries / 10, 6, 16, QChar('0')).toUpper();
    figures.filterSerial.push_back(applyFilter(window.get(), early));
}

// The longest stall while `step` runs and its rows show, with the window's
// event loop running.
double stallDuring(const std::function<void()> &step)
{
    StallMeter meter;
    meter.start();
    step();
    return meter.stop();
}

// Hovers the outcome and the station of each row shown, each until its
// tooltip shows.
void showTooltips(QWidget *window)
{
    auto *view = window->findChild<QTableView *>("entriesView");
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        for (const int column : {RecordTableModel::Outcome, RecordTableModel::Station}) {
            const QPoint at = view->visualRect(view->model()->index(row, column)).center();
            QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(view->viewport(), &help);
            QCoreApplication::processEvents();
        }
    }
}

void measureHostile(const QString &path, const QDateTime &shiftStart, Figures &figures)
{
    std::unique_ptr<RecordWindow> window;
    figures.hostileOpen.push_back(stallDuring([&] { openWindow(path, shiftStart, 2, window); }));
    figures.hostileFilter.push_back(
        stallDuring([&] { applyFilter(window.get(), "hostile"); }));
    figures.hostileTip.push_back(stallDuring([&] { showTooltips(window.get()); }));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool smoke = arguments.removeAll("--smoke") > 0;
    if (arguments.size() > 1) {
        std::fprintf(stderr, "usage: bench_recordwindow [--smoke] [DIR]\n");
        return 2;
    }
    const QString dir = arguments.value(0, QDir::tempPath());
    QTemporaryDir scratch(dir + "/bench-recordwindow-XXXXXX");
    if (!scratch.isValid())
        return 1;
    const int entries = smoke ? 20000 : 1000000;
    const int rounds = smoke ? 1 : 7;
    const QString path = scratch.filePath("record.sqlite");
    const QDateTime shiftStart = QDateTime::currentDateTimeUtc().addMSecs(-hourMs);
    QElapsedTimer timer;
    timer.start();
    if (!fill(path, entries, shiftStart.toMSecsSinceEpoch()))
        return 1;
    std::printf("record of %d entries (%d this shift) filled in %.1f s, %.0f MiB\n", entries,
                shiftEntries, elapsedMs(timer) / 1000, double(QFileInfo(path).size()) / 1048576);
    Figures figures;
    for (int round = 0; round < rounds; ++round)
        measure(path, shiftStart, entries, figures);
    std::printf("over %d rounds:\n", rounds);
    print("open, this shift: first rows shown", figures.openShift);
    print("open, a day a week ago (smoke: earlier today): first rows", figures.openDay);
    print("open, all entries: first rows shown", figures.openAll);
    print("open, all entries: counts shown", figures.counts);
    print("filter a text on 1 in 8 entries, all: first rows", figures.filterText);
    print("filter a serial number in this shift: its row", figures.filterShiftSerial);
    print("filter a serial number among all entries: its row", figures.filterSerial);
    std::printf("(a filter's figures include the window's 100 ms pause after the last key)\n");

    if (!addHostileRows(path, shiftStart.toMSecsSinceEpoch()))
        return 1;
    for (int round = 0; round < (smoke ? 1 : 3); ++round)
        measureHostile(path, shiftStart, figures);
    std::printf("with 4 hostile entries of 10 MB texts, over %d rounds, the longest stall of"
                " the window (goal < 50 ms):\n",
                int(figures.hostileOpen.size()));
    print("open, all entries", figures.hostileOpen);
    print("filter a text the hostile entries hold", figures.hostileFilter);
    print("the tooltips of their outcomes and stations", figures.hostileTip);
    return 0;
}
