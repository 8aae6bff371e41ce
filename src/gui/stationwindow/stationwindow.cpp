/*
 * Builds the operator's window from a configuration and drives it from the Station's signals. The
 * constructor takes the shift and shows the configuration, settings and counts. It starts the
 * station only when the configuration reports no failure; otherwise it shows the reason and
 * nothing runs. Each unit's start, step and result go to the tile for its port, and results also
 * feed the shift's counts. A close while running asks the station to stop and is refused. The
 * close goes through only after the queued finished signal reaches stopped.
 */
#include "stationwindow.h"
#include "ui_stationwindow.h"

#include "settingtexts.h"
#include "stationtile.h"
#include "stationtilegrid.h"
#include "engine/devicesettings.h"
#include "engine/operatorlines.h"
#include "engine/stationshift.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLocale>
#include <QScreen>
#include <QStyle>
#include <QTimer>

using kestrova::engine::DeviceSettings;
using kestrova::engine::Station;
using kestrova::engine::StationPosition;
using kestrova::engine::StationStep;
using kestrova::engine::StationUnit;

namespace {

// Thirty seconds, so the units per hour shown lag at most that far behind the clock while no unit
// comes.
const int paceRefreshMs = 30000;
// The header's letters, as a multiple of the window's.
const qreal headerScale = 1.25;

QString timeText(const QDateTime &time)
{
    return QLocale().toString(time.toLocalTime().time(), QLocale::ShortFormat);
}

// No named positions means a tile for each port that brings a unit, so the settings say so rather
// than show nothing.
QString positionsText(const QList<StationPosition> &positions)
{
    if (positions.isEmpty())
        return "every port";
    QStringList named;
    for (const StationPosition &position : positions)
        named << QString("%1 at %2").arg(position.name, position.port);
    return named.join(", ");
}

void addSettingRow(QTableWidget *table, const QString &name, const QString &value)
{
    const int row = table->rowCount();
    table->insertRow(row);
    // Both cells lack Qt::ItemIsEditable, so the table cannot be edited.
    for (const auto &[column, text] : {std::pair{0, name}, std::pair{1, value}}) {
        auto *item = new QTableWidgetItem(text);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table->setItem(row, column, item);
    }
}

} // namespace

StationWindow::StationWindow(const QString &configPath, QWidget *parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::StationWindow>()), config(configPath),
      paceTimer(new QTimer(this))
{
    ui->setupUi(this);
    // 1280 x 800 where the screen has room, else the screen's room.
    if (const QScreen *shown = screen())
        resize(size().boundedTo(shown->availableSize()));
    QFont headerFont = ui->headerFrame->font();
    headerFont.setPointSizeF(headerFont.pointSizeF() * headerScale);
    ui->headerFrame->setFont(headerFont);
    setUpActions();
    // With a failed configuration the record is not asked, and the shift runs from the window's
    // opening.
    if (config.failure().isEmpty())
        takeShift(false);
    else
        shiftStart = QDateTime::currentDateTimeUtc();
    showConfiguration();
    showSettings();
    showCounts();
    connect(paceTimer, &QTimer::timeout, this, &StationWindow::showCounts);
    paceTimer->start(paceRefreshMs);
    if (config.failure().isEmpty())
        startStation();
    else
        refuseToStart(config.failure());
    // Last: with a failed configuration it reads "none in use"; otherwise it stays "not checked
    // yet" until the station reports the record's state.
    showRecord();
}

StationWindow::~StationWindow() = default;

void StationWindow::setUpActions()
{
    ui->actionNewShift->setIcon(style()->standardIcon(QStyle::SP_BrowserReload, nullptr, this));
    ui->actionQuit->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton, nullptr, this));
    connect(ui->actionNewShift, &QAction::triggered, this, &StationWindow::newShift);
    connect(ui->actionQuit, &QAction::triggered, this, &QWidget::close);
}

void StationWindow::showConfiguration()
{
    const QString hash = config.shortHash().isEmpty() ? QString() : " (" + config.shortHash() + ")";
    ui->configLabel->setText("Configuration: <b>" + config.name().toHtmlEscaped() + "</b>"
                             + hash);
    ui->configLabel->setToolTip(config.settings().configPath);
    setWindowTitle("Kestrova Station \u2013 " + config.name());
}

// The file's settings as the record window shows an image's, and what else
// the file decides; nothing here can be edited.
void StationWindow::showSettings()
{
    // The table then stays empty, and the note carries the failure.
    if (config.settings().configPath.isEmpty()) { // the file could not be opened
        ui->settingsNote->setText("No settings: " + config.failure());
        return;
    }
    ui->settingsNote->setText(
        QString("These settings come from %1 and cannot be changed here: change the file and "
                "open the station again.")
            .arg(config.settings().configPath));
    QTableWidget *table = ui->settingsTable;
    const DeviceSettings &settings = config.settings().settings;
    // One row per device setting, in the order DeviceSettings::keys gives, then the rows for the
    // station's own choices.
    for (const QString &key : DeviceSettings::keys())
        addSettingRow(table, settingName(key), settingText(settings.value(key)));
    addSettingRow(table, "Generated serial numbers", settingText(config.settings().generate));
    addSettingRow(table, "Serial numbers", config.settings().serials.description());
    addSettingRow(table, "Record", config.settings().record.display());
    addSettingRow(table, "Positions", positionsText(config.settings().positions));
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}

void StationWindow::addPositions()
{
    for (const StationPosition &position : config.settings().positions)
        ui->tileGrid->addTile(position);
    // The note shows only when no positions are named; tiles then come from tileFor as ports
    // report units.
    ui->positionsNote->setVisible(config.settings().positions.isEmpty());
    ui->positionsNote->setText("No positions are named in the configuration: a tile appears for "
                               "each port as its first unit arrives.");
}

// Called both for a failed configuration and for a failed start; New shift is disabled in both
// cases.
void StationWindow::refuseToStart(const QString &why)
{
    ui->positionsNote->setText("The station cannot start: " + why);
    ui->positionsNote->setStyleSheet("color: darkred; font-weight: bold");
    ui->positionsNote->setVisible(true);
    ui->actionNewShift->setEnabled(false);
}

void StationWindow::startStation()
{
    // Named tiles must exist before the station runs; otherwise tileFor would drop their ports'
    // units.
    addPositions();
    station_ = std::make_unique<Station>(config.settings());
    Station *engine = station_.get();
    connect(engine, &Station::unitStarted, this, &StationWindow::unitStarted);
    connect(engine, &Station::unitStep, this, &StationWindow::unitStep);
    connect(engine, &Station::unitDone, this, &StationWindow::unitDone);
    connect(engine, &Station::recordState, this, &StationWindow::recordStateChanged);
    connect(engine, &Station::numbersLeft, this, &StationWindow::showNumbersLeft);
    // Queued: the station may finish from within stop(), which a close calls.
    connect(engine, &Station::finished, this, &StationWindow::stopped, Qt::QueuedConnection);
    // After a failed start, run stays NotStarted, so a close goes straight through without calling
    // stop.
    if (!station_->start()) {
        refuseToStart(station_->error());
        return;
    }
    run = Run::Running;
}

// A new unit at a position: the last result there gives way.
void StationWindow::unitStarted(const QString &port)
{
    // No step stands for a unit under way before its first step.
    if (StationTile *tile = tileFor(port))
        tile->setContent(TileContent::programming(std::nullopt));
}

void StationWindow::unitStep(const QString &port, StationStep step)
{
    if (StationTile *tile = tileFor(port))
        tile->setContent(TileContent::programming(step));
}

// The result stays on its tile until the next unit at that position starts.
// A device at a port that is none of the positions gets no tile.
void StationWindow::unitDone(const StationUnit &unit)
{
    // Counted before the tile is looked up, so a unit at a port with no tile still reaches the
    // shift's counts.
    counts.add(unit.kind);
    showCounts();
    if (StationTile *tile = tileFor(unit.port))
        tile->setContent(TileContent::of(unit));
}

// With positions named, only theirs; without, every port gets one.
StationTile *StationWindow::tileFor(const QString &port)
{
    if (StationTile *tile = ui->tileGrid->tileAt(port))
        return tile;
    // With named positions an unknown port gets nothing. Otherwise the port becomes a new tile
    // that takes the port as its name too.
    if (!config.settings().positions.isEmpty())
        return nullptr;
    return ui->tileGrid->addTile({port, port});
}

// The plan the units' numbers come from, and what is left of it.
void StationWindow::showNumbersLeft(qint64 left)
{
    ui->serialsLabel->setText(QString("Serials: %1 \u2013 <b>%2</b>")
                                  .arg(config.settings().serials.description().toHtmlEscaped(),
                                       kestrova::engine::lines::numbersLeft(left)));
    // A plan with nothing left turns the line dark red; any other count clears the style.
    ui->serialsLabel->setStyleSheet(left == 0 ? "color: darkred" : QString());
    ui->serialsLabel->setVisible(true);
}

void StationWindow::recordStateChanged(bool up, const QDateTime &retry)
{
    // Once a report arrives, the state never goes back to Unchecked.
    recordShown = up ? RecordShown::Up : RecordShown::Down;
    nextRetry = retry;
    showRecord();
}

void StationWindow::showRecord()
{
    const kestrova::engine::RecordChoice &record = config.settings().record;
    if (!config.failure().isEmpty()) {
        ui->recordLabel->setText("Record: none in use");
        return;
    }
    QString state;
    QString style;
    // A problem with the record choice shows DOWN even before the station reports. The retry time
    // shows only when the station reported the record down with a valid time.
    if (!record.problem().isEmpty() || recordShown == RecordShown::Down) {
        state = "DOWN";
        if (recordShown == RecordShown::Down && nextRetry.isValid())
            state += ", next try at " + timeText(nextRetry);
        style = "color: white; background: #b71c1c; font-weight: bold; padding: 2px";
    } else if (recordShown == RecordShown::Up) {
        state = "OK";
        style = "color: #1b5e20; font-weight: bold";
    } else {
        // Reached only while no report has come and the choice has no problem.
        state = "not checked yet";
    }
    ui->recordLabel->setText(QString("Record: %1 \u2013 %2").arg(record.display(), state));
    ui->recordLabel->setStyleSheet(style);
}

void StationWindow::newShift()
{
    // takeShift shows nothing itself, so the counts and the shift's start are shown here.
    takeShift(true);
    showCounts();
}

void StationWindow::takeShift(bool fresh)
{
    const kestrova::engine::RecordChoice &record = config.settings().record;
    QString error;
    const std::optional<kestrova::engine::StationShift> shift =
        fresh ? kestrova::engine::startShift(record, error)
              : kestrova::engine::currentShift(record, error);
    // Reset before the check, so a failed read of the record starts from zero rather than from the
    // last shift's counts.
    counts = ShiftCounts();
    if (!shift) {
        shiftStart = QDateTime::currentDateTimeUtc();
        ui->statusBar->showMessage("The shift is counted from now, not on record: " + error);
        return;
    }
    shiftStart = shift->start;
    counts.programmed = int(shift->counts.programmed);
    counts.failed = int(shift->counts.failed);
    counts.refused = int(shift->counts.refused);
    counts.suspect = int(shift->counts.suspect);
}

void StationWindow::showCounts()
{
    ui->programmedLabel->setText(QString("Programmed: <b>%1</b>").arg(counts.programmed));
    ui->failedLabel->setText(QString("Failed: <b>%1</b>").arg(counts.failed));
    ui->refusedLabel->setText(QString("Refused: <b>%1</b>").arg(counts.refused));
    ui->suspectLabel->setText(QString("Suspect: <b>%1</b>").arg(counts.suspect));
    const std::optional<int> pace =
        counts.unitsPerHour(shiftStart, QDateTime::currentDateTimeUtc());
    ui->rateLabel->setText("Units per hour: <b>"
                           + (pace ? QString::number(*pace) : QString("\u2013")) + "</b>");
    ui->shiftLabel->setText("Shift since " + timeText(shiftStart));
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    if (run == Run::Running) {
        run = Run::Stopping;
        ui->actionNewShift->setEnabled(false);
        ui->statusBar->showMessage("Stopping: the units under way are finished first\u2026");
        station_->stop();
    }
    // Also catches every later close asked for while units finish, so only stopped can let the
    // window close.
    if (run == Run::Stopping) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void StationWindow::stopped()
{
    // Set before close() so that closeEvent passes the event on instead of ignoring it.
    run = Run::Stopped;
    close();
}
