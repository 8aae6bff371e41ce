// The operator's window of a multi-position station: a tile per position of
// the fixture, the shift's counts and the record's state above them, and the
// configuration's settings, locked. The engine's Station programs; the
// window only shows what it does and asks nothing per unit.
#pragma once

#include "shiftcounts.h"
#include "stationconfig.h"

#include <QDateTime>
#include <QMainWindow>

#include <memory>

namespace Ui {
class StationWindow;
}
class StationTile;
class QTimer;

class StationWindow : public QMainWindow
{
    Q_OBJECT

public:
    // A station on the configuration file at `configPath`, started at once;
    // a file no station can run on is shown with the reason, and nothing runs.
    explicit StationWindow(const QString &configPath, QWidget *parent = nullptr);
    ~StationWindow() override;

    kestrova::engine::Station *station() const { return station_.get(); }

protected:
    // Stops the station first: the window closes once the units under way
    // are done.
    void closeEvent(QCloseEvent *event) override;

private:
    enum class Run { NotStarted, Running, Stopping, Stopped };
    enum class RecordShown { Unchecked, Up, Down };

    void setUpActions();
    void showConfiguration();
    void showSettings();
    void addPositions();
    void refuseToStart(const QString &why);
    void startStation();
    void unitStarted(const QString &port);
    void unitStep(const QString &port, kestrova::engine::StationStep step);
    void unitDone(const kestrova::engine::StationUnit &unit);
    void recordStateChanged(bool up, const QDateTime &nextRetry);
    void showRecord();
    void showNumbersLeft(qint64 left);
    void newShift();
    void showCounts();
    StationTile *tileFor(const QString &port);
    void stopped();

    // Where the shift's start is kept. For now it is this window's: a shift
    // starts when the window opens and at "New shift".
    // The shift on record (begun anew when `fresh`), or one the window keeps
    // itself from now where the record cannot be used.
    void takeShift(bool fresh);

    std::unique_ptr<Ui::StationWindow> ui;
    const StationConfig config;
    std::unique_ptr<kestrova::engine::Station> station_;
    Run run = Run::NotStarted;
    RecordShown recordShown = RecordShown::Unchecked;
    QDateTime nextRetry;
    ShiftCounts counts;
    QDateTime shiftStart;
    // Refreshes the units per hour while no unit comes.
    QTimer *paceTimer;
};
