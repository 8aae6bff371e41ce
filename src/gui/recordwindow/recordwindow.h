// The "Production Record" window: the record the main window uses, entry by
// entry, with each programming's images before and after side by side.
#pragma once

#include "engine/recordchoice.h"

#include <QDateTime>
#include <QPersistentModelIndex>
#include <QWidget>

#include <memory>
#include <optional>

class QThread;
class QTimer;
class RecordTableModel;

namespace kestrova::record {
struct RecordEntry;
}

namespace Ui {
class RecordWindow;
}

class RecordWindow : public QWidget
{
    Q_OBJECT

public:
    // Shows the record `choice` names; "This shift" is the entries made since
    // the latest shift start on record for this station, or where the record
    // has none, since `programStart`.
    RecordWindow(const kestrova::engine::RecordChoice &choice, const QDateTime &programStart,
                 QWidget *parent = nullptr);
    ~RecordWindow() override;

    // The record the window was opened on, whichever record it shows.
    const kestrova::engine::RecordChoice &recordChoice() const { return choice; }
    // Reads the record again for the period and filter shown (a restore has
    // added an entry, say).
    void reload() { applyFilter(); }

signals:
    // "Restore original EEPROM" for the chip of the selected entry.
    void restoreRequested(const QString &chipId);

private:
    // What the period box offers, in its order.
    enum Period { Shift, Day, All };

    void setUpControls();
    void showShiftStart(const QDateTime &start);
    void setUpOpenRecord();
    void showRecord(const kestrova::engine::RecordChoice &record);
    void openRecordFile();
    void openRecordLocation();
    void keepTopRowWhileEntriesArrive();
    void fitColumns();
    void applyFilter();
    void showCounts();
    void showFailure(const QString &error);
    void showSelectedEntry();
    void showImages(const QByteArray &before, const QByteArray &after);
    std::optional<int> selectedRow() const;
    void exportShown();
    void exported(const QString &path, qint64 entries, const QString &error);
    QString labelConfigFor(const kestrova::record::RecordEntry &entry);
    void printLabel();
    void labelPrinted(const QString &serial, const QString &failure);

    std::unique_ptr<Ui::RecordWindow> ui;
    const kestrova::engine::RecordChoice choice;
    kestrova::engine::RecordChoice shown; // choice, or a record opened in the window
    const QDateTime programStart;
    QDateTime shiftStart; // of the record shown; programStart while it has none
    RecordTableModel *model = nullptr; // none for a record that cannot be used
    QTimer *filterDelay;
    QPersistentModelIndex topRow; // the row at the list's top while rows are inserted
    QThread *labelThread = nullptr; // prints a label again, off the window's thread
};
