#include "recordwindow.h"
#include "ui_recordwindow.h"

#include "recordtablemodel.h"
#include "settingtexts.h"
#include "engine/devicesettings.h"
#include "engine/configfile.h"
#include "engine/operatorlines.h"
#include "engine/storedimage.h"
#include "engine/unitlabel.h"
#include "label/labelsettings.h"
#include "record/productionrecord.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <utility>

using kestrova::engine::DeviceSettings;
using kestrova::engine::RecordChoice;
using kestrova::record::EntryCounts;
using kestrova::record::EntryFilter;
using kestrova::record::RecordEntry;
namespace lines = kestrova::engine::lines;

namespace {

// The pause after the last key in the filter before the record is asked.
const int filterDelayMs = 100;
// The widest a column is made to fit its texts, in average characters: an
// outcome of a line; longer texts are elided, whole in their tooltips.
const int widestColumnChars = 80;

// An image on record as the form would show it, or why it cannot be shown.
struct ShownImage {
    std::optional<DeviceSettings> settings;
    QString problem;
};

ShownImage shownImage(const QByteArray &bytes)
{
    using State = kestrova::engine::StoredImage::State;
    const kestrova::engine::StoredImage stored = kestrova::engine::decodeStoredImage(bytes);
    switch (stored.state) {
    case State::Decoded:
        break;
    case State::None:
        return {std::nullopt, "none on record"};
    case State::Erased:
        return {std::nullopt, "erased"};
    case State::DoesNotDecode:
        return {std::nullopt, "does not decode"};
    }
    return {stored.settings, QString()};
}

// The settings an image holds, as the form names them: ManufacturerId is
// not in the chip (a read derives it from the serial number).
QStringList imageKeys()
{
    QStringList keys = DeviceSettings::keys();
    keys.removeAll("ManufacturerId");
    return keys;
}

QString settingText(const ShownImage &image, const QString &key)
{
    return image.settings ? ::settingText(image.settings->value(key)) : QString();
}

} // namespace

RecordWindow::RecordWindow(const RecordChoice &recordChoice, const QDateTime &programStarted,
                           QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::RecordWindow>()), choice(recordChoice),
      programStart(programStarted), shiftStart(programStarted)
{
    setUpControls();
    setUpOpenRecord();
    showRecord(choice);
}

RecordWindow::~RecordWindow()
{
    // A label on its way is finished first: its thread holds a connection
    // to the record.
    if (labelThread)
        labelThread->wait();
}

// Reads `record` on a model of its own in place of the record shown; the
// period, the filter and the choices stay.
void RecordWindow::showRecord(const RecordChoice &record)
{
    shown = record;
    showShiftStart(programStart);
    ui->recordLabel->setText("Record: " + record.display());
    ui->recordLabel->setToolTip(ui->recordLabel->text());
    ui->statusLabel->clear();
    ui->statusLabel->setStyleSheet(QString());
    RecordTableModel *previous = std::exchange(model, nullptr);
    QItemSelectionModel *previousSelection = ui->entriesView->selectionModel();
    if (record.problem().isEmpty())
        model = new RecordTableModel(record.location(), this);
    ui->entriesView->setModel(model);
    delete previousSelection;
    delete previous;
    if (!model) {
        showFailure(record.problem());
        showSelectedEntry();
        return;
    }
    connect(model, &RecordTableModel::countsChanged, this, &RecordWindow::showCounts);
    connect(model, &RecordTableModel::shiftStartRead, this, [this](const QDateTime &start) {
        showShiftStart(start);
        if (ui->periodBox->currentIndex() == Shift)
            applyFilter();
    });
    connect(model, &RecordTableModel::failed, this, &RecordWindow::showFailure);
    connect(model, &RecordTableModel::exported, this, &RecordWindow::exported);
    connect(model, &QAbstractItemModel::modelReset, this, &RecordWindow::showSelectedEntry);
    // An outcome added since: the selected entry's image after with it.
    connect(model, &QAbstractItemModel::dataChanged, this, &RecordWindow::showSelectedEntry);
    // Each filter's first page sets the columns' widths; later pages keep them.
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) {
                if (first == 0 && last + 1 == model->rowCount())
                    fitColumns();
            });
    keepTopRowWhileEntriesArrive();
    connect(ui->entriesView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &RecordWindow::showSelectedEntry);
    applyFilter();
    showSelectedEntry();
}

// "Open Record..." offers an SQLite file or a location as a configuration
// file names it (a postgresql:// URI, say). Either is read-only here: the
// bench goes on with its own record.
void RecordWindow::setUpOpenRecord()
{
    auto *menu = new QMenu(ui->openRecordButton);
    QAction *file = menu->addAction("SQLite File\u2026", this, &RecordWindow::openRecordFile);
    file->setObjectName("actionOpenRecordFile");
    QAction *location =
        menu->addAction("Location\u2026", this, &RecordWindow::openRecordLocation);
    location->setObjectName("actionOpenRecordLocation");
    menu->addSeparator();
    QAction *bench = menu->addAction("The Bench's Record", this, [this] { showRecord(choice); });
    bench->setObjectName("actionShowBenchRecord");
    ui->openRecordButton->setMenu(menu);
}

void RecordWindow::openRecordFile()
{
    QFileDialog dialog(this, "Open Production Record",
                       QFileInfo(shown.location().sqlitePath()).absolutePath(),
                       "SQLite records (*.sqlite *.sqlite3 *.db);;All files (*)");
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        showRecord(RecordChoice::forLocation(dialog.selectedFiles().constFirst()));
}

void RecordWindow::openRecordLocation()
{
    QInputDialog dialog(this);
    dialog.setWindowTitle("Open Production Record");
    dialog.setLabelText("An SQLite file's path or a postgresql:// URI:");
    dialog.setTextValue(shown.location().sqlitePath());
    if (dialog.exec() == QDialog::Accepted && !dialog.textValue().trimmed().isEmpty())
        showRecord(RecordChoice::forLocation(dialog.textValue().trimmed()));
}

// What the form leaves to code: the shift's start, today's date, the typing
// pause, the tables' sizing, and the connections.
void RecordWindow::setUpControls()
{
    ui->setupUi(this);
    ui->dayEdit->setDate(QDate::currentDate());
    filterDelay = new QTimer(this);
    filterDelay->setSingleShot(true);
    filterDelay->setInterval(filterDelayMs);
    connect(filterDelay, &QTimer::timeout, this, &RecordWindow::applyFilter);
    connect(ui->filterEdit, &QLineEdit::textChanged, filterDelay, qOverload<>(&QTimer::start));
    connect(ui->periodBox, &QComboBox::currentIndexChanged, this, [this](int period) {
        ui->dayEdit->setEnabled(period == Day);
        applyFilter();
    });
    connect(ui->dayEdit, &QDateEdit::dateChanged, this, &RecordWindow::applyFilter);
    connect(ui->promptsBox, &QCheckBox::toggled, this, &RecordWindow::applyFilter);

    ui->entriesView->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    ui->imageTable->setRowCount(int(imageKeys().size()));
    ui->imageTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    ui->imageTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    ui->imageTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    ui->splitter->setStretchFactor(0, 2);
    ui->splitter->setStretchFactor(1, 1);

    connect(ui->exportButton, &QPushButton::clicked, this, &RecordWindow::exportShown);
    connect(ui->printLabelButton, &QPushButton::clicked, this, &RecordWindow::printLabel);
    connect(ui->restoreButton, &QPushButton::clicked, this, [this] {
        if (const std::optional<int> row = selectedRow())
            emit restoreRequested(model->entry(*row).chipId);
    });
    showImages(QByteArray(), QByteArray());
}

// New entries come in above the rows shown: a list scrolled to its top shows
// them, one scrolled down keeps showing the rows it showed.
void RecordWindow::keepTopRowWhileEntriesArrive()
{
    QTableView *view = ui->entriesView;
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this, view] {
        topRow = view->verticalScrollBar()->value() > 0
                     ? QPersistentModelIndex(view->indexAt(QPoint(0, 0)))
                     : QPersistentModelIndex();
    });
    connect(model, &QAbstractItemModel::rowsInserted, this, [this, view] {
        if (topRow.isValid() && topRow != view->indexAt(QPoint(0, 0)))
            view->scrollTo(topRow, QAbstractItemView::PositionAtTop);
    });
}

// Each column as wide as its texts, up to widestColumnChars.
void RecordWindow::fitColumns()
{
    QTableView *view = ui->entriesView;
    view->resizeColumnsToContents();
    const int widest = view->fontMetrics().averageCharWidth() * widestColumnChars;
    for (int column = 0; column < model->columnCount(); ++column)
        view->setColumnWidth(column, std::min(view->columnWidth(column), widest));
}

void RecordWindow::showShiftStart(const QDateTime &start)
{
    shiftStart = start;
    const QString since = QLocale().toString(start.toLocalTime(), QLocale::ShortFormat);
    ui->periodBox->setItemText(Shift, QString("This shift (since %1)").arg(since));
}

// The period and the filter's text as the record's filter: a shift from its
// start on, a day from its local midnight to the next.
void RecordWindow::applyFilter()
{
    if (!model)
        return;
    EntryFilter filter;
    filter.text = ui->filterEdit->text().trimmed();
    filter.withoutPrompts = !ui->promptsBox->isChecked();
    ui->entriesView->setColumnHidden(RecordTableModel::SerialOffered, filter.withoutPrompts);
    if (ui->periodBox->currentIndex() == Shift) {
        filter.since = shiftStart;
    } else if (ui->periodBox->currentIndex() == Day) {
        filter.since = ui->dayEdit->date().startOfDay();
        filter.until = ui->dayEdit->date().addDays(1).startOfDay();
    }
    ui->statusLabel->clear();
    model->setFilter(filter);
}

void RecordWindow::showCounts()
{
    const std::optional<EntryCounts> &counts = model->counts();
    if (!counts) {
        ui->countsLabel->setText("Counting\u2026");
        return;
    }
    const QLocale locale;
    QString text = QString("%1 entries: %2 programmed, %3 refused, %4 failed")
                       .arg(locale.toString(counts->entries), locale.toString(counts->programmed),
                            locale.toString(counts->refused), locale.toString(counts->failed));
    // Suspect units are rare: named only when there are some.
    if (counts->suspect > 0)
        text += QString(", %1 suspect").arg(locale.toString(counts->suspect));
    ui->countsLabel->setText(text);
}

void RecordWindow::showFailure(const QString &error)
{
    ui->statusLabel->setText(error);
    ui->statusLabel->setStyleSheet("color: darkred");
}

std::optional<int> RecordWindow::selectedRow() const
{
    const QModelIndexList rows = ui->entriesView->selectionModel()
                                     ? ui->entriesView->selectionModel()->selectedRows()
                                     : QModelIndexList();
    if (rows.size() != 1)
        return std::nullopt;
    return rows.constFirst().row();
}

// One entry selected: its images side by side; Restore for its chip.
void RecordWindow::showSelectedEntry()
{
    const std::optional<int> row = selectedRow();
    if (!row) {
        showImages(QByteArray(), QByteArray());
        ui->restoreButton->setEnabled(false);
        ui->printLabelButton->setEnabled(false);
        return;
    }
    const RecordEntry &entry = model->entry(*row);
    showImages(entry.imageBefore, entry.imageAfter);
    ui->printLabelButton->setEnabled(entry.result == RecordEntry::Result::Programmed
                                     && !labelThread);
    // A restore works on the bench's record: an entry of another says nothing of it.
    ui->restoreButton->setEnabled(!entry.chipId.isEmpty() && shown == choice);
}

// The settings of both images, a row each; a row the programming changed in
// bold on a tinted background. An image that cannot be shown says why in
// its column's header.
void RecordWindow::showImages(const QByteArray &before, const QByteArray &after)
{
    const ShownImage images[] = {shownImage(before), shownImage(after)};
    ui->imageTable->setHorizontalHeaderItem(
        1, new QTableWidgetItem(images[0].settings ? "Before" : "Before: " + images[0].problem));
    ui->imageTable->setHorizontalHeaderItem(
        2, new QTableWidgetItem(images[1].settings ? "After" : "After: " + images[1].problem));
    const QStringList keys = imageKeys();
    for (int row = 0; row < keys.size(); ++row) {
        const QString &key = keys.at(row);
        const QStringList texts = {settingName(key), settingText(images[0], key),
                                   settingText(images[1], key)};
        const bool changed = images[0].settings && images[1].settings && texts[1] != texts[2];
        for (int column = 0; column < texts.size(); ++column) {
            auto *item = new QTableWidgetItem(texts.at(column));
            QFont font = item->font();
            font.setBold(changed);
            item->setFont(font);
            if (changed)
                item->setBackground(QColor(255, 236, 179));
            ui->imageTable->setItem(row, column, item);
        }
    }
}

void RecordWindow::exportShown()
{
    if (!model)
        return;
    QFileDialog dialog(this, "Export Production Record", QString(), "CSV files (*.csv)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("csv");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    ui->exportButton->setEnabled(false);
    ui->statusLabel->setStyleSheet(QString());
    ui->statusLabel->setText("Exporting\u2026");
    model->exportCsv(dialog.selectedFiles().constFirst());
}

void RecordWindow::exported(const QString &path, qint64 entries, const QString &error)
{
    ui->exportButton->setEnabled(true);
    if (!error.isEmpty()) {
        showFailure(QString("Export to %1 FAILED: %2").arg(path, error));
        return;
    }
    ui->statusLabel->setStyleSheet(QString());
    ui->statusLabel->setText(QString("Exported %1 entries to %2").arg(entries).arg(path));
}

// The configuration whose [Label] group makes the unit's label: the one it
// was programmed with, while that file is there and has one; otherwise the
// one the user picks.
QString RecordWindow::labelConfigFor(const RecordEntry &entry)
{
    if (kestrova::label::LabelSettings::ofFile(entry.configPath))
        return entry.configPath;
    QFileDialog dialog(this, "Configuration with a [Label] group",
                       QFileInfo(entry.configPath).absolutePath(),
                       kestrova::engine::configfile::filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

// "Print label": the selected unit's label again, from its entry, on a
// thread of its own (a printer server that hangs never holds up the
// window); the outcome goes on the entry.
void RecordWindow::printLabel()
{
    const std::optional<int> row = selectedRow();
    if (!row || labelThread)
        return;
    const RecordEntry entry = model->entry(*row);
    const QString config = labelConfigFor(entry);
    if (config.isEmpty())
        return;
    ui->printLabelButton->setEnabled(false);
    ui->statusLabel->setStyleSheet(QString());
    ui->statusLabel->setText(QString("Printing the label of %1\u2026").arg(entry.serialProgrammed));
    const auto failure = std::make_shared<QString>();
    labelThread = QThread::create([location = shown.location(), config, entry, failure] {
        kestrova::record::ProductionRecord record(location);
        if (!record.open()) {
            *failure = record.error();
            return;
        }
        const std::optional<kestrova::engine::LabelReprint> reprint =
            kestrova::engine::printLabelAgain(config, entry, record);
        if (!reprint)
            *failure = QString("%1 has no [Label] group").arg(config);
        else if (!reprint->label.printed)
            *failure = reprint->label.failure;
        else if (!reprint->onRecord)
            *failure = lines::recordTrouble(reprint->recordError, lines::labelNotOnRecord);
    });
    labelThread->setParent(this);
    connect(labelThread, &QThread::finished, this,
            [this, serial = entry.serialProgrammed, failure] {
                labelThread->deleteLater();
                labelThread = nullptr;
                labelPrinted(serial, *failure);
            });
    labelThread->start();
}

// The entries read again, so that the unit's row shows its label's outcome.
void RecordWindow::labelPrinted(const QString &serial, const QString &failure)
{
    applyFilter();
    if (!failure.isEmpty()) {
        showFailure(lines::labelFailed(serial, failure));
        return;
    }
    ui->statusLabel->setStyleSheet(QString());
    ui->statusLabel->setText(QString("Label %1 printed.").arg(serial));
}
