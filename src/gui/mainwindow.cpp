#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "aboutwidget.h"
#include "elidinglabel.h"
#include "ftdidevthread.h"
#include "recordwindow.h"
#include "stationwindow.h"
#include "engine/configfile.h"
#include "engine/devicereader.h"
#include "engine/devicewatcher.h"
#include "engine/operatorlines.h"
#include "record/recordentry.h"

#include <QDialogButtonBox>
#include <QDockWidget>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>
#include <memory>
#include <utility>

using kestrova::engine::Bench;
using kestrova::engine::DeviceLock;
using kestrova::engine::DeviceWatcher;
using kestrova::engine::DeviceSettings;
using kestrova::engine::JobOutcome;
using kestrova::engine::Offer;
using kestrova::engine::Place;
using kestrova::engine::ProgrammingRequest;
using kestrova::engine::RecordChoice;
using kestrova::engine::RecordState;
using kestrova::engine::SettingChange;
using kestrova::record::RecordEntry;
namespace configfile = kestrova::engine::configfile;
namespace lines = kestrova::engine::lines;

namespace {

// The result a flash prompt ends with when it lapses: no button's.
const int lapsedPromptResult = -1;

// Where the user's own settings keep the folder of the last configuration file.
const char *const configFolderKey = "Dialogs/ConfigFolder";

// The user's own settings of the window, kept across runs.
QSettings userSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "kestrova", "kestrova");
}

// The form's changes from its file that the status bar names; its tooltip names all.
const qsizetype changesInStatusBar = 2;

// The unit panel's letters, as a multiple of the window's: the number
// programmed, and the reason a unit was not.
const qreal unitNumberScale = 2.5;
const qreal unitReasonScale = 1.5;

QVariant widgetValue(const QWidget *widget)
{
    if (auto *edit = qobject_cast<const QLineEdit *>(widget))
        return edit->text();
    if (auto *spin = qobject_cast<const QSpinBox *>(widget))
        return spin->value();
    if (auto *check = qobject_cast<const QCheckBox *>(widget))
        return check->isChecked();
    return qobject_cast<const QComboBox *>(widget)->currentText();
}

// Shows a setting as DeviceSettings::value gives it: a CBUS name without an
// entry leaves its box with no current entry.
void setWidgetValue(QWidget *widget, const QVariant &value)
{
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        edit->setText(value.toString());
    else if (auto *spin = qobject_cast<QSpinBox *>(widget))
        spin->setValue(value.toInt());
    else if (auto *check = qobject_cast<QCheckBox *>(widget))
        check->setChecked(value.toBool());
    else if (auto *combo = qobject_cast<QComboBox *>(widget))
        combo->setCurrentIndex(
            combo->findText(value.toString(), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// With KESTROVA_BENCH set, the devices are files in a folder, not USB
// devices: the status bar says so and names the folder. In normal use it
// stays blank. A permanent widget, so that status tips never hide it; a long
// folder is elided rather than widening the window.
void announceSimulatedDevices(QStatusBar *statusBar)
{
    const QString benchDir = qEnvironmentVariable("KESTROVA_BENCH");
    if (benchDir.isEmpty())
        return;
    auto *label = new ElidingLabel(
        QString("Simulated devices: %1")
            .arg(QDir::toNativeSeparators(QFileInfo(benchDir).absoluteFilePath())));
    label->setObjectName("benchModeLabel");
    statusBar->addPermanentWidget(label, 1);
}

} // namespace

MainWindow::MainWindow(QWidget *parent, int pollIntervalMs)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      devThread(nullptr),
      about(nullptr),
      recordChoice(RecordChoice::forDesk())
{
    ui->setupUi(this);
    announceSimulatedDevices(ui->statusBar);
    addStatusLabels();
    about = new AboutWidget();

    ui->actionSave->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton, nullptr, this));
    ui->actionOpen->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton, nullptr, this));
    ui->actionAbout->setIcon(
        style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this));
    connect(ui->actionAbout, &QAction::triggered, about, &QWidget::show);
    ui->actionRecord->setIcon(
        style()->standardIcon(QStyle::SP_FileDialogDetailedView, nullptr, this));
    connect(ui->actionRecord, &QAction::triggered, this, &MainWindow::showRecordWindow);
    ui->actionStation->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon, nullptr, this));
    connect(ui->actionStation, &QAction::triggered, this, &MainWindow::openStation);
    // The chip stores Max Power in 2 mA steps: a value typed between them
    // shows as the one that will be programmed, and the log says so.
    connect(ui->maxpowersb, &QSpinBox::editingFinished, this, [this] {
        const int typed = ui->maxpowersb->value();
        const QString note = DeviceSettings::powerNote(typed);
        if (note.isEmpty())
            return;
        ui->maxpowersb->setValue(DeviceSettings::storablePower(typed));
        logMsg(note);
    });

    watchDevices(pollIntervalMs);
    connectBench();

    fillCbusLists();
    watchFormEdits();
    reserveUnitPanel();
    sizeWindowToTheForm();

    // The window's own update() (the EEPROM read), not the widget repaint.
    connect(ui->updateBUT, &QPushButton::clicked, this, &MainWindow::update);
    connect(ui->programBUT, &QPushButton::clicked, this, &MainWindow::writeFTDIEE);
    connect(ui->actionSave, &QAction::triggered, this, &MainWindow::saveConfFile);
    connect(ui->actionOpen, &QAction::triggered, this, &MainWindow::openConfFile);
    connect(ui->genserialchb, &QCheckBox::toggled, this, &MainWindow::autoID);
    showBenchState();
}

MainWindow::~MainWindow()
{
    bench.reset();    // finishes the programming under way, which holds the device lock
    delete devThread; // stops and joins the watchers before anything else goes
    watcher.reset();
    delete flashPrompt;
    delete ui;
    delete about;
}

// Devices are heard of from the device layer's plug notifications; where it
// has none, the watcher thread polls for them.
void MainWindow::watchDevices(int pollIntervalMs)
{
    watcher = std::make_unique<DeviceWatcher>();
    connect(watcher.get(), &DeviceWatcher::devicesListed, this, &MainWindow::ftdiDevChange);
    connect(watcher.get(), &DeviceWatcher::notificationsUnavailable, this, [this, pollIntervalMs] {
        devThread = new FTDIDevThread(pollIntervalMs);
        connect(devThread, &FTDIDevThread::devChange, this, &MainWindow::ftdiDevChange);
        devThread->start(QThread::InheritPriority);
    });
    watcher->start();
}

// The bench's thread programs under the device lock, in sequence with the
// listing of the devices and the window's reads.
void MainWindow::connectBench()
{
    bench = std::make_unique<Bench>(DeviceLock::shared());
    const auto *worker = bench->worker();
    using Worker = kestrova::engine::ProductionWorker;
    connect(worker, &Worker::logLine, this, &MainWindow::logMsg);
    connect(worker, &Worker::programmingDone, this, &MainWindow::programmingDone);
    connect(worker, &Worker::restoreDone, this, &MainWindow::restoreDone);
    connect(worker, &Worker::recordOpened, this, &MainWindow::recordOpened);
    connect(worker, &Worker::recordStateChanged, this, &MainWindow::recordStateChanged);
    connect(worker, &Worker::serialChecked, this, &MainWindow::serialChecked);
    connect(worker, &Worker::offerDecided, this, &MainWindow::offerDecided);
    connect(worker, &Worker::plannedNumbers, this, &MainWindow::plannedNumbers);
}

void MainWindow::fillCbusLists()
{
    for (QComboBox *box : cbusBoxes())
        box->addItems(kestrova::engine::cbusFunctions());
}

// The form asks for at most 613 x 456, but with the fonts of a Linux desktop
// its layout needs more. The window may grow to what the layout needs, and
// no further. The device list is wide enough for a serial number of the
// field's 15 characters, each as wide as the widest hexadecimal digit, as
// the list's own item would show it.
void MainWindow::sizeWindowToTheForm()
{
    const QFontMetrics metrics = ui->listWidget->fontMetrics();
    QChar widestDigit;
    for (const QChar digit : QString("0123456789ABCDEF")) {
        if (metrics.horizontalAdvance(digit) > metrics.horizontalAdvance(widestDigit))
            widestDigit = digit;
    }
    ui->listWidget->addItem(QString(ui->serialle->maxLength(), widestDigit));
    ui->listWidget->setMinimumWidth(ui->listWidget->sizeHintForColumn(0)
                                    + 2 * ui->listWidget->frameWidth());
    ui->listWidget->clear();
    setMaximumSize(maximumSize().expandedTo(minimumSizeHint()));
}

// The state of the bench, in the status bar; the unit at hand in a panel of
// its own below the form, which the form's layout leaves as it is (see
// showUnit).
void MainWindow::addStatusLabels()
{
    benchStateLabel = new ElidingLabel(QString());
    benchStateLabel->setObjectName("benchStateLabel");
    ui->statusBar->addPermanentWidget(benchStateLabel, 1);

    unitOutcomeLabel = new QLabel;
    unitOutcomeLabel->setObjectName("unitOutcomeLabel");
    unitOutcomeLabel->setTextFormat(Qt::PlainText);
    unitOutcomeLabel->setWordWrap(true);
    unitOutcomeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    unitOutcomeLabel->setContentsMargins(11, 0, 11, 0);
    auto *panel = new QDockWidget(this);
    panel->setObjectName("unitPanel");
    panel->setFeatures(QDockWidget::NoDockWidgetFeatures);
    panel->setTitleBarWidget(new QWidget(panel));
    panel->setWidget(unitOutcomeLabel);
    addDockWidget(Qt::BottomDockWidgetArea, panel);
}

QList<QComboBox *> MainWindow::cbusBoxes() const
{
    return {ui->cbus0cb, ui->cbus1cb, ui->cbus2cb, ui->cbus3cb, ui->cbus4cb};
}

void MainWindow::logMsg(QString MSG)
{
    ui->logPTE->appendPlainText(MSG);
}

// The form

QList<MainWindow::ConfigKey> MainWindow::configKeys() const
{
    const QList<QWidget *> widgets = {
        ui->vendoridle,      ui->produktidle,       ui->manufacturerle, ui->des,
        ui->serialle,        ui->manidle,           ui->maxpowersb,     ui->pnpchb,
        ui->pulldownenablechb, ui->selfpoweredchb,  ui->remotewkaeupchb, ui->highcurrentiochb,
        ui->extoscchb,       ui->driverchb,         ui->RXDchb,         ui->TXDchb,
        ui->RTSchb,          ui->CTSchb,            ui->DTRchb,         ui->DSRchb,
        ui->DCDchb,          ui->RIchb,             ui->cbus0cb,        ui->cbus1cb,
        ui->cbus2cb,         ui->cbus3cb,           ui->cbus4cb,
    };
    QList<ConfigKey> keys;
    const QStringList &names = DeviceSettings::keys();
    for (int position = 0; position < names.size(); ++position)
        keys.append({names.at(position), widgets.at(position)});
    return keys;
}

DeviceSettings MainWindow::formSettings() const
{
    DeviceSettings form;
    for (const ConfigKey &entry : configKeys())
        form.setValue(entry.key, widgetValue(entry.widget));
    return form;
}

void MainWindow::showSettings(const DeviceSettings &shown)
{
    {
        const QScopedValueRollback filling(fillingForm, true);
        for (const ConfigKey &entry : configKeys())
            setWidgetValue(entry.widget, shown.value(entry.key));
    }
    compareFormWithFile();
}

// Every edit of the form, by keyboard, mouse or wheel, is compared with the file.
void MainWindow::watchFormEdits()
{
    for (const ConfigKey &entry : configKeys()) {
        if (auto *edit = qobject_cast<QLineEdit *>(entry.widget))
            connect(edit, &QLineEdit::textChanged, this, &MainWindow::compareFormWithFile);
        else if (auto *spin = qobject_cast<QSpinBox *>(entry.widget))
            connect(spin, &QSpinBox::valueChanged, this, &MainWindow::compareFormWithFile);
        else if (auto *check = qobject_cast<QCheckBox *>(entry.widget))
            connect(check, &QCheckBox::toggled, this, &MainWindow::compareFormWithFile);
        else if (auto *combo = qobject_cast<QComboBox *>(entry.widget))
            connect(combo, &QComboBox::currentIndexChanged, this,
                    &MainWindow::compareFormWithFile);
    }
}

// The settings of a file opened or saved are what the form is compared with
// from now on; none while no file is in use.
void MainWindow::useFileSettings(const std::optional<DeviceSettings> &file)
{
    fileSettings = file;
    formChanges.clear();
}

// The form may be edited on an armed bench, but not unseen: the log says when
// it first departs from the file and when it matches it again, and the
// bench's state names the changes for as long as they last.
void MainWindow::compareFormWithFile()
{
    if (fillingForm)
        return;
    const bool wasChanged = !formChanges.isEmpty();
    formChanges = fileSettings ? kestrova::engine::settingChanges(*fileSettings, formSettings())
                               : QList<SettingChange>();
    const QString file = QFileInfo(filename).fileName();
    if (!wasChanged && !formChanges.isEmpty())
        logMsg(lines::formChanged(file, formChangesText(formChanges.size())));
    else if (wasChanged && formChanges.isEmpty())
        logMsg(lines::formMatchesAgain(file));
    showBenchState();
}

// The first `shown` changes of the form, and how many more there are.
QString MainWindow::formChangesText(qsizetype shown) const
{
    QStringList texts;
    for (const SettingChange &change : formChanges.first(std::min(shown, formChanges.size())))
        texts << change.text();
    if (formChanges.size() > shown)
        texts << QString("+%1 more").arg(formChanges.size() - shown);
    return texts.join(", ");
}

// Reading

// The read runs on the watcher's device thread, under the device lock; the
// window waits for it, as the read is to be in the form when the click ends,
// and then logs its lines.
int MainWindow::readFTDIEE()
{
    QStringList logged;
    watcher->deviceThread().run([this, &logged] {
        lastRead = kestrova::engine::readSettings(kestrova::engine::DeviceChoice::single(),
                                                  settingsRead,
                                                  [&logged](const QString &line) { logged << line; });
    });
    for (const QString &line : std::as_const(logged))
        logMsg(line);
    return lastRead.device == JobOutcome::Device::Read ? 1 : 0;
}

// The IDs are shown but never programmed from the form.
void MainWindow::update()
{
    if (readFTDIEE())
        showSettings(settingsRead);
}

// Programming

void MainWindow::writeFTDIEE()
{
    programDevice(std::nullopt);
}

void MainWindow::programDevice(const std::optional<QString> &onlySerial)
{
    ProgrammingRequest request;
    request.settings = formSettings();
    request.place = placeOfWork();
    request.configPath = filename;
    request.deviceName = activeID;
    request.onlySerial = onlySerial;
    serialBeingProgrammed = request.settings.serialNumber;
    setBusy(true);
    bench->program(request);
}

// Reading and programming wait while a programming is under way: the
// bench's thread holds the device lock meanwhile, which the window must never
// wait for.
void MainWindow::setBusy(bool busy)
{
    ui->programBUT->setEnabled(!busy);
    ui->updateBUT->setEnabled(!busy);
}

void MainWindow::programmingDone(const JobOutcome &outcome)
{
    setBusy(false);
    // A number the bench's thread drew, or the unit's own, is the outcome's.
    const bool numberFromForm =
        serials.kind() == kestrova::engine::SerialScheme::Kind::Random && !outcome.ownNumberAgain();
    if (outcome.device == JobOutcome::Device::Written)
        recordProgrammedSerial(numberFromForm ? serialBeingProgrammed : outcome.serialProgrammed);
    showUnitOutcome(outcome);
    if (outcome.record == JobOutcome::Record::Unrecorded) {
        logMsg(lines::recordTrouble(outcome.unrecorded->error, lines::windowWaitsForRecord));
        benchHalted = true;
        showBenchState();
    }
    if (outcome.numberSpent())
        prepareNextSerial();
}

void MainWindow::recordProgrammedSerial(const QString &programmed)
{
    if (!FlashedIDs.contains(programmed))
        FlashedIDs.append(programmed);
    ++programmedThisRun;
}

// With "Gen.." on, the next device's number goes into the form.
void MainWindow::prepareNextSerial()
{
    if (ui->genserialchb->isChecked() && !refuseTooLongId())
        showGeneratedSerial();
}

// Serial numbers

// Drawn here against the numbers programmed in this run and those the
// record is known to hold; the record is then asked on the bench's thread,
// and a number it holds is replaced. The claim before programming keeps a
// taken number off a chip in any case.
QString MainWindow::generateID()
{
    return generator.draw(ui->manidle->text(), [this](const QString &number) {
        return FlashedIDs.contains(number) || serialsOnRecord.contains(number);
    });
}

void MainWindow::showGeneratedSerial()
{
    ui->serialle->setText(generateID());
    bench->checkSerial(ui->serialle->text());
}

void MainWindow::serialChecked(const QString &serial, bool onRecord)
{
    if (!onRecord)
        return;
    serialsOnRecord.insert(serial);
    if (ui->genserialchb->isChecked() && ui->serialle->text() == serial)
        showGeneratedSerial();
}

void MainWindow::autoID(bool b)
{
    ui->serialle->setEnabled(!b);
    if (b && !refuseTooLongId())
        showGeneratedSerial();
}

// An ID that leaves room for fewer than a few generated digits in the serial
// number field would give every device the same number, or nearly so: "Gen.."
// is switched off instead.
bool MainWindow::refuseTooLongId()
{
    const QString refusal =
        kestrova::engine::SerialGenerator::refusalOfPrefix(ui->manidle->text());
    if (refusal.isEmpty())
        return false;
    logMsg(refusal);
    ui->genserialchb->setChecked(false);
    return true;
}

// With a scheme other than random, "Gen.." is off and the serial number
// field locked: the record gives each unit its number (a sequence, a list),
// or the unit keeps its own.
void MainWindow::useSerials(const kestrova::engine::SerialScheme &scheme)
{
    serials = scheme;
    numbersLeft.reset();
    const bool random = scheme.kind() == kestrova::engine::SerialScheme::Kind::Random;
    if (!random)
        ui->genserialchb->setChecked(false);
    ui->genserialchb->setEnabled(random);
    ui->serialle->setEnabled(random && !ui->genserialchb->isChecked());
    if (!scheme.problem().isEmpty())
        logMsg(scheme.problem());
    bench->useSerials(scheme);
    showBenchState();
}

// The number shown is the one the next unit is likely to get; the bench's
// thread draws it when the unit is programmed, so another bench may take it
// first.
void MainWindow::plannedNumbers(const QString &next, qint64 left)
{
    if (!serials.isPlanned())
        return;
    ui->serialle->setText(next);
    numbersLeft = left;
    showBenchState();
}

// Production bench

// A configuration file in use makes a production bench; without one the
// window is used at a desk.
Place MainWindow::placeOfWork() const
{
    return use == Use::Desk ? Place::Desk : Place::Bench;
}

// The bench takes the record the configuration file names (or the default
// one); a record that cannot be used is told at once, not only at the
// first device.
void MainWindow::armBench(const RecordChoice &choice)
{
    recordChoice = choice;
    benchHalted = false;
    use = Use::ArmedBench;
    bench->useRecord(choice, true);
    noteDeviceAttachedBefore();
    showBenchState();
}

// Without a configuration file no device is offered, but the window stays
// on the line's record and its rules: a Write then is checked against the
// record the last configuration named, never programmed at the desk.
void MainWindow::disarmBench(Use cancelled)
{
    filename.clear();
    useFileSettings(std::nullopt);
    if (use == Use::Desk) // a desk stays a desk
        return;
    use = cancelled;
    logMsg(lines::benchDisarmed(cancelled == Use::OpenCancelled ? "Open" : "Save",
                                recordChoice.display()));
    showBenchState();
}

// A device is offered only when it is plugged in while a configuration file
// is in use; one attached already is not, and the log says so.
void MainWindow::noteDeviceAttachedBefore()
{
    if (ui->listWidget->count() != 1 || FlashedIDs.contains(activeID))
        return;
    logMsg(lines::attachedBeforeConfig(activeID));
}

void MainWindow::recordOpened(const RecordState &state)
{
    recordStateChanged(state);
    if (!state.reachable && !filename.isEmpty())
        logMsg(state.error);
}

void MainWindow::recordStateChanged(const RecordState &state)
{
    recordState = state;
    showBenchState();
    // A record that is still down keeps the device waiting for it.
    if (!state.reachable)
        return;
    const QString waiting = std::exchange(offerDeferred, QString());
    if (!waiting.isEmpty() && waiting == activeID && ui->listWidget->count() == 1)
        considerOffer(activeID);
}

// The flash prompt runs without a nested event loop: it is shown
// application-modal, and its answer arrives through finished(). A new device
// list while it is open makes it lapse (it closes unanswered) before that
// list is handled, so every answer belongs to the list it was asked for.
// Even then a device can be swapped before the next poll, so Ok programs
// only the device the prompt named, as its serial number tells under the
// device lock.
void MainWindow::ftdiDevChange(QStringList DevIDs)
{
    lapseFlashPrompt();
    ++listTicket;
    ui->listWidget->clear();
    ui->listWidget->addItems(DevIDs);
    clearUnitOutcomeUnlessListed(DevIDs);
    const bool asking = !filename.isEmpty() && isVisible();
    if (DevIDs.size() > 1 && asking)
        logMsg(lines::severalAttached);
    if (DevIDs.size() != 1)
        return;
    activeID = DevIDs.first();
    // A window the operator has closed asks nothing (the About window may
    // keep the program running).
    if (asking)
        considerOffer(activeID);
}

// A device the record holds as programmed, by any run or bench, is not
// offered; the record is asked on the bench's thread.
void MainWindow::considerOffer(const QString &serial)
{
    if (benchHalted) {
        logMsg(lines::notOfferedUntilRecorded(serial));
    } else {
        bench->decideOffer(serial, listTicket, filename);
    }
}

void MainWindow::offerDecided(quint64 ticket, const QString &serial, Offer offer,
                              const QString &why)
{
    if (ticket != listTicket || filename.isEmpty() || !isVisible())
        return;
    // A number programmed in this run (or the file's own) is never offered;
    // the record was asked only whether another chip carries a copy of it.
    if (FlashedIDs.contains(serial) && offer != Offer::NumberOfAnotherChip)
        offer = Offer::ProgrammedAlready;
    switch (offer) {
    case Offer::Yes:
        offerToFlash(serial);
        break;
    case Offer::ProgrammedAlready:
        logMsg(lines::notOfferedProgrammed(serial));
        break;
    case Offer::NumberOfAnotherChip: // the bench has logged it
        unitOutcomeDevice = serial;
        showUnitNotProgrammed(why);
        break;
    case Offer::RecordDown:
        offerDeferred = serial;
        logMsg(lines::recordTrouble(recordState.error, lines::offeredOnceRecordIsBack(serial)));
        break;
    }
}

void MainWindow::offerToFlash(const QString &serial)
{
    auto *msgBox = new QMessageBox;
    msgBox->setAttribute(Qt::WA_DeleteOnClose);
    msgBox->setWindowModality(Qt::ApplicationModal);
    msgBox->setTextFormat(Qt::PlainText); // a serial number is shown as it is, never as markup
    msgBox->setText(QString("New device (Serial No. %1) found.").arg(serial));
    msgBox->setInformativeText("Do you want to <b>flash</b> this device?");
    msgBox->setStandardButtons(QMessageBox::Ok | QMessageBox::Abort);
    msgBox->setDefaultButton(QMessageBox::Ok);
    addUnitToPrompt(msgBox, serial);
    // Escape clicks Abort; only the window's close button ends it without a button.
    auto answeredByButton = std::make_shared<bool>(false);
    connect(msgBox, &QMessageBox::buttonClicked, msgBox,
            [answeredByButton] { *answeredByButton = true; });
    connect(msgBox, &QMessageBox::finished, this, [this, serial, answeredByButton](int answer) {
        PromptOutcome outcome = PromptOutcome::Closed;
        if (answer == lapsedPromptResult)
            outcome = PromptOutcome::Lapsed;
        else if (answer == QMessageBox::Ok)
            outcome = PromptOutcome::Ok;
        else if (*answeredByButton)
            outcome = PromptOutcome::Abort;
        flashPromptEnded(serial, outcome);
    });
    flashPrompt = msgBox;
    msgBox->show();
}

// Below the question, what Ok is to program: the number and the file it
// comes from. The message box has no place of its own for a third text, so
// it goes into its layout above the buttons, once the box has laid out the
// rest (it makes its layout anew whenever one of its texts is set).
QString MainWindow::numberToProgram(const QString &listed) const
{
    return serials.kind() == kestrova::engine::SerialScheme::Kind::Keep ? listed
                                                                         : ui->serialle->text();
}

void MainWindow::addUnitToPrompt(QMessageBox *prompt, const QString &listed) const
{
    auto *grid = qobject_cast<QGridLayout *>(prompt->layout());
    auto *buttons = prompt->findChild<QDialogButtonBox *>();
    if (!grid || !buttons)
        return;
    auto *unit = new QLabel(QString("Serial No. to program: %1\nConfiguration: %2")
                                .arg(numberToProgram(listed), QDir::toNativeSeparators(filename)),
                            prompt);
    unit->setObjectName("promptUnitLabel");
    unit->setTextFormat(Qt::PlainText);
    QFont bold = unit->font();
    bold.setBold(true);
    unit->setFont(bold);
    const int row = grid->rowCount();
    grid->removeWidget(buttons);
    grid->addWidget(unit, row - 1, 1);
    grid->addWidget(buttons, row, 0, 1, grid->columnCount());
}

// Every answer goes on record; Ok then programs the device the prompt named.
void MainWindow::flashPromptEnded(const QString &serial, PromptOutcome outcome)
{
    static const QMap<PromptOutcome, QString> names = {{PromptOutcome::Ok, "Ok"},
                                                       {PromptOutcome::Abort, "Abort"},
                                                       {PromptOutcome::Closed, "closed"},
                                                       {PromptOutcome::Lapsed, "lapsed"}};
    RecordEntry entry = RecordEntry::stamped(RecordEntry::Kind::Prompt);
    entry.setConfigFile(filename);
    entry.serialBefore = serial;
    entry.serialProgrammed = numberToProgram(serial);
    entry.outcome = names.value(outcome);
    bench->addEntry(entry);
    if (outcome == PromptOutcome::Ok)
        programDevice(serial);
}

// Closes an open flash prompt unanswered.
void MainWindow::lapseFlashPrompt()
{
    if (flashPrompt)
        flashPrompt->done(lapsedPromptResult);
}

// The prompt has no parent window: left open, it would outlive the closed
// window, keep the program running and could still program a device. It
// lapses instead, so that closing the window ends the program.
void MainWindow::closeEvent(QCloseEvent *event)
{
    lapseFlashPrompt();
    QMainWindow::closeEvent(event);
}

// The status bar

void MainWindow::showUnitOutcome(const JobOutcome &outcome)
{
    unitOutcomeDevice = activeID;
    if (outcome.device == JobOutcome::Device::Written)
        showUnit(QString("Programmed: %1").arg(outcome.serialProgrammed), UnitShown::Programmed);
    else
        showUnitNotProgrammed(outcome.outcome);
}

void MainWindow::showUnitNotProgrammed(const QString &why)
{
    showUnit(QString("NOT programmed: %1").arg(why), UnitShown::NotProgrammed);
}

// The unit at hand, in full, so that it can be read from a step back: the
// number to label it with in large letters, or that it was not programmed and
// the whole reason, wrapped.
void MainWindow::showUnit(const QString &text, UnitShown shown)
{
    QLabel *unit = unitOutcomeLabel;
    unit->setStyleSheet(shown == UnitShown::Programmed ? "color: darkgreen" : "color: darkred");
    unit->setText(text);
    // A reason longer than the panel holds is shown in smaller letters, down
    // to the form's own size, rather than cut off.
    qreal scale = shown == UnitShown::Programmed ? unitNumberScale : unitReasonScale;
    do {
        unit->setFont(unitFont(scale));
        scale -= 0.25;
    } while (scale >= 1.0 && unit->heightForWidth(unit->width()) > unit->height());
    showBenchState();
}

// The font of the unit panel, `scale` times the window's, bold.
QFont MainWindow::unitFont(qreal scale) const
{
    QFont large = QWidget::font();
    large.setBold(true);
    large.setPointSizeF(large.pointSizeF() * scale);
    return large;
}

// The unit panel keeps its height whatever it shows: room for the number in
// large letters, or three lines of a reason.
void MainWindow::reserveUnitPanel()
{
    const int numberHeight = QFontMetrics(unitFont(unitNumberScale)).lineSpacing();
    const int reasonHeight = 3 * QFontMetrics(unitFont(unitReasonScale)).lineSpacing();
    unitOutcomeLabel->setMinimumHeight(std::max(numberHeight, reasonHeight));
}

// The outcome belongs to the device at hand: it goes when that device does.
void MainWindow::clearUnitOutcomeUnlessListed(const QStringList &listed)
{
    if (listed.contains(unitOutcomeDevice))
        return;
    unitOutcomeLabel->clear();
}

void MainWindow::showBenchState()
{
    QString state;
    if (use == Use::OpenCancelled || use == Use::SaveCancelled)
        state = QString("Bench DISARMED: %1 cancelled, no device is offered")
                    .arg(use == Use::OpenCancelled ? "Open" : "Save");
    else if (filename.isEmpty())
        state = "Bench not armed (no configuration file)";
    else if (benchHalted)
        state = QString("Bench STOPPED: open or save %1 again").arg(QFileInfo(filename).fileName());
    else
        state = QString("Bench armed: %1").arg(QFileInfo(filename).fileName());
    const QString formChanged = QString("form CHANGED from %1").arg(QFileInfo(filename).fileName());
    if (!formChanges.isEmpty())
        state += QString(" \u00B7 %1: %2").arg(formChanged, formChangesText(changesInStatusBar));
    if (use != Use::Desk || programmedThisRun > 0) {
        const bool known = !recordState.location.isEmpty();
        state += QString(" \u00B7 record %1%2")
                     .arg(recordChoice.display(),
                          !known ? QString() : recordState.reachable ? " (reachable)" : " (DOWN)");
    }
    state += QString(" \u00B7 %1 programmed this run").arg(programmedThisRun);
    if (serials.isPlanned() && numbersLeft)
        state += " \u00B7 " + lines::numbersLeft(*numbersLeft);
    benchStateLabel->setText(state);
    // The tooltip adds what the line leaves out: why the record is down, every change.
    QString details = recordState.reachable ? state : state + '\n' + recordState.error;
    if (!formChanges.isEmpty())
        details += "\n\nThe " + formChanged + ':';
    for (const SettingChange &change : formChanges)
        details += "\n  " + change.text();
    benchStateLabel->setToolTip(details);
}

// Configuration files

// The folder of the configuration file last saved or opened; before that,
// the program's folder, unless the user cannot write there (an installed
// program), then the home folder.
QString MainWindow::configFolder() const
{
    if (!lastConfigFile.isEmpty())
        return QFileInfo(lastConfigFile).absolutePath();
    const QString remembered = userSettings().value(configFolderKey).toString();
    return QFileInfo(remembered).isDir() ? remembered : QDir::homePath();
}

// The folder of a configuration file saved or opened, kept for the next run.
void MainWindow::rememberConfigFolder(const QString &file)
{
    lastConfigFile = file;
    userSettings().setValue(configFolderKey, QFileInfo(file).absolutePath());
}

// A cancelled dialog ends the use of the configuration file (no more flash
// prompts) but keeps the form, the programmed serial numbers and the log.
// Saving keeps the record in use: the saved file names it too.
void MainWindow::saveConfFile()
{
    // A dialog object rather than the static call, so that the extension is
    // appended before the dialog checks whether the file exists.
    QFileDialog dialog(this, "Save File as ...", configFolder(), configfile::filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(configfile::suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        disarmBench(Use::SaveCancelled);
        return;
    }
    const QString chosen = dialog.selectedFiles().constFirst();
    const QString recordText = recordChoice.isNamed() ? recordChoice.textFor(chosen) : QString();
    if (!configfile::protectPassword(chosen, recordText)) {
        logMsg(lines::saveFailed(chosen));
        return;
    }

    QSettings saved(chosen, QSettings::IniFormat);
    configfile::write(saved, formSettings());
    if (recordChoice.isNamed())
        configfile::writeRecordSetting(saved, recordText);
    configfile::writeGenerateSetting(saved, ui->genserialchb->isChecked());
    serials.writeTo(saved);
    saved.sync();
    if (saved.status() == QSettings::AccessError) {
        logMsg(lines::saveFailed(chosen));
        return;
    }
    const RecordChoice savedChoice =
        RecordChoice::forConfig(chosen, configfile::recordSetting(saved));
    filename = chosen;
    const kestrova::engine::DeviceSettings savedSettings = configfile::read(saved);
    kestrova::engine::listProductIds(kestrova::engine::productIdsOf(savedSettings));
    useFileSettings(savedSettings);
    compareFormWithFile();
    rememberConfigFolder(chosen);
    armBench(savedChoice);
    useSerials(kestrova::engine::SerialScheme::read(saved, formSettings()));
}

// A file that cannot be read, or holds none of the keys, changes nothing: it
// would otherwise empty the form and arm the bench to program blank devices.
void MainWindow::openConfFile()
{
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Open File"), configFolder(),
                                                        tr(configfile::filter));
    if (chosen.isEmpty()) {
        disarmBench(Use::OpenCancelled);
        return;
    }
    openConfiguration(chosen);
}

void MainWindow::openConfiguration(const QString &path)
{
    kestrova::engine::OpenedConfig opened = configfile::open(path);
    if (!opened.file) {
        logMsg(opened.failure);
        return;
    }
    filename = path;
    // Units that carry the file's own USB IDs are listed from now on.
    kestrova::engine::listProductIds(opened.productIds);
    rememberConfigFolder(path);
    ui->logPTE->clear();
    useFileSettings(opened.settings);
    showSettings(opened.settings);
    FlashedIDs.clear();
    FlashedIDs.append(ui->serialle->text());
    if (!opened.note.isEmpty())
        logMsg(opened.note);
    armBench(RecordChoice::forConfig(path, opened.record));
    // The file's own number is taken as used; with "Gen.." on (as the file
    // keeps it, or as it was), each unit gets a generated one, from the first
    // unit on. Switching it on draws the first one.
    const bool generating = ui->genserialchb->isChecked();
    ui->genserialchb->setChecked(opened.generate.value_or(generating));
    if (generating && ui->genserialchb->isChecked())
        prepareNextSerial();
    useSerials(opened.serials);
}

// The production record window

void MainWindow::showRecordWindow()
{
    if (!recordWindow || recordWindow->recordChoice() != recordChoice) {
        recordWindow = std::make_unique<RecordWindow>(recordChoice, started);
        connect(recordWindow.get(), &RecordWindow::restoreRequested, this,
                &MainWindow::restoreUnit);
    }
    recordWindow->show();
    recordWindow->raise();
    recordWindow->activateWindow();
}

// A window of its own, which stops its station and goes when it is closed;
// the bench here goes on as it was.
void MainWindow::openStation()
{
    const QString chosen = QFileDialog::getOpenFileName(
        this, "Open Station Configuration", configFolder(), tr(configfile::filter));
    if (chosen.isEmpty())
        return;
    rememberConfigFolder(chosen);
    auto *station = new StationWindow(chosen);
    station->setAttribute(Qt::WA_DeleteOnClose);
    station->show();
}

// The single attached device gets back its image from before, if it is the
// chip chosen on the record; the bench's thread writes it, as a programming.
void MainWindow::restoreUnit(const QString &chipId)
{
    setBusy(true);
    bench->restore({kestrova::engine::DeviceChoice::single(), chipId});
}

void MainWindow::restoreDone()
{
    setBusy(false);
    if (recordWindow)
        recordWindow->reload();
}
