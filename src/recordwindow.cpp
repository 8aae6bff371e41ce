/*
 * Builds the production record's window: a period box and filter text that become the model's
 * filter, a table of entries, and a table comparing the selected entry's EEPROM images setting by
 * setting. The model exists only when the record choice has no problem; without it, filtering and
 * export return at once and the window just shows why. Selecting exactly one entry decodes its
 * before and after images into settings and enables Restore for its chip. An export runs through
 * the model, and its answer re-enables the button and fills the status line.
 */
#include "recordwindow.h"

#include "elidinglabel.h"
#include "recordtablemodel.h"
#include "d2xx/ft232r_image.h"
#include "engine/devicesettings.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

using kestrova::engine::DeviceSettings;
using kestrova::engine::RecordChoice;
using kestrova::record::EntryCounts;
using kestrova::record::EntryFilter;
using kestrova::record::RecordEntry;

namespace {

// The pause after the last key in the filter before the record is asked.
const int filterDelayMs = 100;

// An image on record as the form would show it, or why it cannot be shown.
struct ShownImage {
    // Empty when the image cannot be shown; problem then says why, and it is empty otherwise.
    std::optional<DeviceSettings> settings;
    QString problem;
};

// An empty array means nothing is on record; a decode status of FT_EEPROM_NOT_PRESENT is shown as
// erased, and any other status but FT_OK as not decoding.
ShownImage shownImage(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {std::nullopt, "none on record"};
    const kestrova::d2xx::DecodedImage decoded(
        kestrova::d2xx::Image(bytes.cbegin(), bytes.cend()));
    if (decoded.status == FT_EEPROM_NOT_PRESENT)
        return {std::nullopt, "erased"};
    if (decoded.status != FT_OK)
        return {std::nullopt, "does not decode"};
    return {DeviceSettings::fromProgramData(decoded.data), QString()};
}

// The settings an image holds, as the form names them: ManufacturerId is
// not in the chip (a read derives it from the serial number).
QStringList imageKeys()
{
    QStringList keys = DeviceSettings::keys();
    keys.removeAll("ManufacturerId");
    return keys;
}

QString settingName(const QString &key)
{
    // Keys not listed here fall through to the two rules below.
    static const QMap<QString, QString> names = {
        {"VendorID", "Vendor ID"},          {"ProduktID", "Product ID"},
        {"SerialNumber", "Serial No."},     {"MaxPower", "Max Power (mA)"},
        {"PullDownEnable", "Pull Down Enable"}, {"SelfPowered", "Self Powered"},
        {"RemoteWakeUp", "Remote Wakeup"},  {"HighCurrent", "High Current IO's"},
        {"ExtOsc", "External Oscillator"},  {"D2XXDriver", "D2XX driver"},
    };
    if (names.contains(key))
        return names.value(key);
    // An inversion key shows as "Invert" and its second part, so "IO-Inversion/RI" becomes "Invert
    // RI".
    if (key.startsWith("IO-Inversion/"))
        return "Invert " + key.section('/', 1);
    // Other keys show their last part: "A/B" shows as "B", and a key without '/' shows whole.
    return key.section('/', -1);
}

QString settingText(const QVariant &value)
{
    // Booleans read as yes or no rather than as true or false.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? "yes" : "no";
    return value.toString();
}

QString settingText(const ShownImage &image, const QString &key)
{
    // An image without settings leaves the cell empty, and its column header says why.
    return image.settings ? settingText(image.settings->value(key)) : QString();
}

} // namespace

RecordWindow::RecordWindow(const RecordChoice &choice, const QDateTime &shiftStart,
                           QWidget *parent)
    : QWidget(parent), choice(choice), shiftStart(shiftStart)
{
    setObjectName("RecordWindow");
    setWindowTitle("Production Record");
    buildControls();
    resize(1000, 600);
    // A record that cannot be used leaves model null. applyFilter and exportShown then return at
    // once, and Restore stays disabled because only showSelectedEntry enables it.
    if (!choice.problem().isEmpty()) {
        showFailure(choice.problem());
        return;
    }
    model = new RecordTableModel(choice.location(), this);
    entriesView->setModel(model);
    connect(model, &RecordTableModel::countsChanged, this, &RecordWindow::showCounts);
    connect(model, &RecordTableModel::failed, this, &RecordWindow::showFailure);
    connect(model, &RecordTableModel::exported, this, &RecordWindow::exported);
    // A new filter empties the list, so showSelectedEntry then finds no single row and clears the
    // images and Restore.
    connect(model, &QAbstractItemModel::modelReset, this, &RecordWindow::showSelectedEntry);
    // Each filter's first page sets the columns' widths; later pages keep them.
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first) {
        if (first == 0)
            entriesView->resizeColumnsToContents();
    });
    connect(entriesView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &RecordWindow::showSelectedEntry);
    // Asks for the first page and the counts of the default period.
    applyFilter();
}

RecordWindow::~RecordWindow() = default;

void RecordWindow::buildControls()
{
    auto *recordLabel = new ElidingLabel("Record: " + choice.display());
    recordLabel->setObjectName("recordLabel");

    periodBox = new QComboBox;
    periodBox->setObjectName("periodBox");
    const QString since = QLocale().toString(shiftStart.toLocalTime(), QLocale::ShortFormat);
    // The items' order must match the Period enum, since applyFilter and the lambda below compare
    // the index with it.
    periodBox->addItems({QString("This shift (since %1)").arg(since), "Day", "All entries"});
    dayEdit = new QDateEdit(QDate::currentDate());
    dayEdit->setObjectName("dayEdit");
    dayEdit->setCalendarPopup(true);
    // The date matters only for Day; the period box's lambda enables it when Day is chosen.
    dayEdit->setEnabled(false);
    filterEdit = new QLineEdit;
    filterEdit->setObjectName("filterEdit");
    filterEdit->setPlaceholderText("Filter: Serial No., chip ID, outcome, station or note");
    filterEdit->setClearButtonEnabled(true);
    // Typing restarts the single-shot timer, so the filter is applied once, filterDelayMs after
    // the last key; period and date changes apply at once.
    filterDelay = new QTimer(this);
    filterDelay->setSingleShot(true);
    filterDelay->setInterval(filterDelayMs);
    connect(filterDelay, &QTimer::timeout, this, &RecordWindow::applyFilter);
    connect(filterEdit, &QLineEdit::textChanged, filterDelay, qOverload<>(&QTimer::start));
    connect(periodBox, &QComboBox::currentIndexChanged, this, [this](int period) {
        dayEdit->setEnabled(period == Day);
        applyFilter();
    });
    connect(dayEdit, &QDateEdit::dateChanged, this, &RecordWindow::applyFilter);
    auto *choices = new QHBoxLayout;
    choices->addWidget(new QLabel("Show:"));
    choices->addWidget(periodBox);
    choices->addWidget(dayEdit);
    choices->addWidget(filterEdit, 1);

    entriesView = new QTableView;
    entriesView->setObjectName("entriesView");
    entriesView->setSelectionBehavior(QAbstractItemView::SelectRows);
    entriesView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    entriesView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    entriesView->verticalHeader()->hide();
    // Rows are sized from the font so that a line of text fits without wrapping.
    entriesView->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    entriesView->horizontalHeader()->setStretchLastSection(true);
    entriesView->setWordWrap(false);

    // There is one row per setting an image holds, and the columns are the setting's name, then
    // its value before and after.
    imageTable = new QTableWidget(int(imageKeys().size()), 3);
    imageTable->setObjectName("imageTable");
    imageTable->setHorizontalHeaderLabels({"Setting", "Before", "After"});
    imageTable->verticalHeader()->hide();
    imageTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    imageTable->setSelectionMode(QAbstractItemView::NoSelection);
    imageTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The names' column fits its text, and the two value columns share the rest.
    imageTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    imageTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(entriesView);
    splitter->addWidget(imageTable);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 1);

    countsLabel = new QLabel;
    countsLabel->setObjectName("countsLabel");
    statusLabel = new ElidingLabel(QString());
    statusLabel->setObjectName("statusLabel");
    exportButton = new QPushButton("Export\u2026");
    exportButton->setObjectName("exportButton");
    connect(exportButton, &QPushButton::clicked, this, &RecordWindow::exportShown);
    restoreButton = new QPushButton("Restore original EEPROM");
    restoreButton->setObjectName("restoreButton");
    // Enabled only while exactly one entry with a chip ID is selected.
    restoreButton->setEnabled(false);
    connect(restoreButton, &QPushButton::clicked, this, [this] {
        // Several rows or none give no row, so a click then does nothing.
        if (const std::optional<int> row = selectedRow())
            emit restoreRequested(model->entry(*row).chipId);
    });
    auto *actions = new QHBoxLayout;
    actions->addWidget(countsLabel);
    actions->addWidget(statusLabel, 1);
    actions->addWidget(exportButton);
    actions->addWidget(restoreButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(recordLabel);
    layout->addLayout(choices);
    layout->addWidget(splitter, 1);
    layout->addLayout(actions);
    // Fills the table with the settings' names and headers that say no image is on record.
    showImages(QByteArray(), QByteArray());
}

// The period and the filter's text as the record's filter: a shift from its
// start on, a day from its local midnight to the next.
void RecordWindow::applyFilter()
{
    if (!model)
        return;
    EntryFilter filter;
    // Surrounding spaces are not part of the search.
    filter.text = filterEdit->text().trimmed();
    // "All entries" sets neither bound, so the filter covers the whole record.
    if (periodBox->currentIndex() == Shift) {
        filter.since = shiftStart;
    } else if (periodBox->currentIndex() == Day) {
        filter.since = dayEdit->date().startOfDay();
        filter.until = dayEdit->date().addDays(1).startOfDay();
    }
    // A new filter clears an earlier failure or export message.
    statusLabel->clear();
    model->setFilter(filter);
}

void RecordWindow::showCounts()
{
    const std::optional<EntryCounts> &counts = model->counts();
    // No counts until the totals reader answers for the current filter.
    if (!counts) {
        countsLabel->setText("Counting\u2026");
        return;
    }
    // Numbers are grouped as the locale writes them, such as 12,345 in an English locale.
    const QLocale locale;
    countsLabel->setText(QString("%1 entries: %2 programmed, %3 refused, %4 failed")
                             .arg(locale.toString(counts->entries),
                                  locale.toString(counts->programmed),
                                  locale.toString(counts->refused),
                                  locale.toString(counts->failed)));
}

void RecordWindow::showFailure(const QString &error)
{
    statusLabel->setText(error);
    statusLabel->setStyleSheet("color: darkred");
}

std::optional<int> RecordWindow::selectedRow() const
{
    // selectionModel() can be null, and then no row counts as selected.
    const QModelIndexList rows = entriesView->selectionModel()
                                     ? entriesView->selectionModel()->selectedRows()
                                     : QModelIndexList();
    // Several rows or none leave no single entry to show.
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
        restoreButton->setEnabled(false);
        return;
    }
    const RecordEntry &entry = model->entry(*row);
    showImages(entry.imageBefore, entry.imageAfter);
    // An entry without a chip ID cannot name the chip to restore.
    restoreButton->setEnabled(!entry.chipId.isEmpty());
}

// The settings of both images, a row each; a row the programming changed in
// bold on a tinted background. An image that cannot be shown says why in
// its column's header.
void RecordWindow::showImages(const QByteArray &before, const QByteArray &after)
{
    // Before comes first and after second, matching table columns 1 and 2.
    const ShownImage shown[] = {shownImage(before), shownImage(after)};
    // The header carries the problem, such as "Before: erased"; the table takes the new header
    // item in place of the old one.
    imageTable->setHorizontalHeaderItem(
        1, new QTableWidgetItem(shown[0].settings ? "Before" : "Before: " + shown[0].problem));
    imageTable->setHorizontalHeaderItem(
        2, new QTableWidgetItem(shown[1].settings ? "After" : "After: " + shown[1].problem));
    const QStringList keys = imageKeys();
    for (int row = 0; row < keys.size(); ++row) {
        const QString &key = keys.at(row);
        const QStringList texts = {settingName(key), settingText(shown[0], key),
                                   settingText(shown[1], key)};
        // A row is marked only when both images decode and their texts differ, so Max Power 90
        // before and 120 after marks that row.
        const bool changed = shown[0].settings && shown[1].settings && texts[1] != texts[2];
        for (int column = 0; column < texts.size(); ++column) {
            auto *item = new QTableWidgetItem(texts.at(column));
            QFont font = item->font();
            font.setBold(changed);
            item->setFont(font);
            if (changed)
                item->setBackground(QColor(255, 236, 179));
            // setItem replaces the cell's previous item, so calling this again rebuilds every
            // cell.
            imageTable->setItem(row, column, item);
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
    // A cancelled dialog, or one with no file chosen, exports nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // The button stays disabled until exported answers, so the window starts one export at a time.
    exportButton->setEnabled(false);
    // Clears the red that an earlier failure left on the status line.
    statusLabel->setStyleSheet(QString());
    statusLabel->setText("Exporting\u2026");
    model->exportCsv(dialog.selectedFiles().constFirst());
}

void RecordWindow::exported(const QString &path, qint64 entries, const QString &error)
{
    exportButton->setEnabled(true);
    // An empty error means the export succeeded, and entries is then the number written.
    if (!error.isEmpty()) {
        showFailure(QString("Export to %1 FAILED: %2").arg(path, error));
        return;
    }
    statusLabel->setStyleSheet(QString());
    statusLabel->setText(QString("Exported %1 entries to %2").arg(entries).arg(path));
}
