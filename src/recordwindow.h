// The "Production Record" window: the record the main window uses, entry by
// entry, with each programming's images before and after side by side.
#pragma once

#include "engine/recordchoice.h"

#include <QDateTime>
#include <QWidget>

#include <optional>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTableWidget;
class QTimer;
class RecordTableModel;

class RecordWindow : public QWidget
{
    Q_OBJECT

public:
    // Shows the record `choice` names; "This shift" is the entries made since
    // `shiftStart`.
    RecordWindow(const kestrova::engine::RecordChoice &choice, const QDateTime &shiftStart,
                 QWidget *parent = nullptr);
    ~RecordWindow() override;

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

    void buildControls();
    void applyFilter();
    void showCounts();
    void showFailure(const QString &error);
    void showSelectedEntry();
    void showImages(const QByteArray &before, const QByteArray &after);
    std::optional<int> selectedRow() const;
    void exportShown();
    void exported(const QString &path, qint64 entries, const QString &error);

    const kestrova::engine::RecordChoice choice;
    const QDateTime shiftStart;
    RecordTableModel *model = nullptr; // none for a record that cannot be used
    QComboBox *periodBox;
    QDateEdit *dayEdit;
    QLineEdit *filterEdit;
    QTimer *filterDelay;
    QTableView *entriesView;
    QTableWidget *imageTable;
    QLabel *countsLabel;
    QLabel *statusLabel;
    QPushButton *exportButton;
    QPushButton *restoreButton;
};
