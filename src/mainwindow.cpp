#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "aboutwidget.h"
#include "elidinglabel.h"
#include "ftdidevthread.h"
#include "d2xx/ft232r_image.h"
#include "record/recordlocation.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

using kestrova::record::ProductionRecord;
using kestrova::record::ProgrammingAttempt;
using kestrova::record::RecordEntry;
using kestrova::record::RecordLocation;

namespace {

// The CBUS pin functions; an entry's position is its function code.
const QStringList cbusFunctions = {
    "TXDEN",   "PWREN#", "RXLED#",  "TXLED#", "TX_RX_LED#", "SLEEP#", "CLK48",
    "CLK24",   "CLK12",  "CLK6",    "IO_MODE", "BIT_WR",    "BIT_RD", "RXF/TXE/RD/WR",
};

// The result a flash prompt ends with when it lapses: no button's.
const int lapsedPromptResult = -1;

const char *const configFilter = "FTDI-Config (*.FTDIconf)";
// Where a configuration file names the production record of its benches.
const char *const recordKey = "Production/Record";
const char *const configSuffix = "FTDIconf";

// A generated serial number that is already taken is drawn again, this often at most.
const int maxSerialDraws = 100;
// Generated serial numbers need room for at least this many random digits.
const int minGeneratedDigits = 4;

// The zero-terminated Latin-1 text in a buffer of `size` bytes.
QString latin1Text(const char *buffer, std::size_t size)
{
    return QString::fromLatin1(buffer, qstrnlen(buffer, size));
}

template <std::size_t N>
QString latin1Text(const char (&buffer)[N])
{
    return latin1Text(buffer, N);
}

// A record field's value, whatever its width.
unsigned fieldValue(const FT_PROGRAM_DATA &data,
                    const std::variant<WORD FT_PROGRAM_DATA::*, UCHAR FT_PROGRAM_DATA::*> &field)
{
    return std::visit([&data](auto member) -> unsigned { return data.*member; }, field);
}

void setFieldValue(FT_PROGRAM_DATA &data,
                   const std::variant<WORD FT_PROGRAM_DATA::*, UCHAR FT_PROGRAM_DATA::*> &field,
                   unsigned value)
{
    std::visit(
        [&data, value](auto member) {
            data.*member = static_cast<std::remove_reference_t<decltype(data.*member)>>(value);
        },
        field);
}

// Shows a record value in a check box (set when not zero), the spin box or a
// CBUS box (a code without an entry leaves it with no current entry).
void showFieldValue(QWidget *widget, unsigned value)
{
    if (auto *check = qobject_cast<QCheckBox *>(widget))
        check->setChecked(value != 0);
    else if (auto *spin = qobject_cast<QSpinBox *>(widget))
        spin->setValue(int(value));
    else
        qobject_cast<QComboBox *>(widget)->setCurrentIndex(int(value));
}

// The record value a widget holds: 1 or 0 for a check box, the spin box's
// value, a CBUS box's function code.
unsigned formFieldValue(const QWidget *widget)
{
    if (auto *check = qobject_cast<const QCheckBox *>(widget))
        return check->isChecked() ? 1 : 0;
    if (auto *spin = qobject_cast<const QSpinBox *>(widget))
        return unsigned(spin->value());
    return unsigned(qobject_cast<const QComboBox *>(widget)->currentIndex());
}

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

// toInt() semantics, except that a whole number beyond int's range is held at
// the nearer end, as the spin box holds its own range, instead of wrapping
// round (toInt() reads 4294967297 as 1 and 2147483648 as -2147483648).
int wholeNumber(const QVariant &value)
{
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (ok)
        return int(std::clamp<qlonglong>(number, std::numeric_limits<int>::min(),
                                         std::numeric_limits<int>::max()));
    static const QRegularExpression digitsOnly("^\\s*[-+]?[0-9]+\\s*$");
    const QString text = value.toString();
    if (!digitsOnly.match(text).hasMatch())
        return 0;
    return text.trimmed().startsWith('-') ? std::numeric_limits<int>::min()
                                          : std::numeric_limits<int>::max();
}

// Puts a stored value into its widget; a missing value (invalid QVariant)
// gives an empty text, 0, unchecked, or no current CBUS entry.
void setWidgetValue(QWidget *widget, const QVariant &value)
{
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        edit->setText(value.toString());
    else if (auto *spin = qobject_cast<QSpinBox *>(widget))
        spin->setValue(wholeNumber(value));
    else if (auto *check = qobject_cast<QCheckBox *>(widget))
        check->setChecked(value.toBool());
    else if (auto *combo = qobject_cast<QComboBox *>(widget))
        combo->setCurrentIndex(
            combo->findText(value.toString(), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// The status bar's note of the serial number programmed last, so that the
// operator can label the unit; blank until the first programming.
QLabel *addLastProgrammedLabel(QStatusBar *statusBar)
{
    auto *label = new QLabel;
    label->setObjectName("lastProgrammedLabel");
    statusBar->addPermanentWidget(label);
    return label;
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

void QString2CharArray(QString str, char *chr, int len)
{
    if (!chr || len <= 0)
        return;
    std::memset(chr, 0, len);
    QByteArray latin1 = str.toLatin1(); // outside Latin-1: '?'
    latin1.replace('\0', '?');         // a zero byte would end the string early
    std::memcpy(chr, latin1.constData(), std::min<qsizetype>(latin1.size(), len - 1));
}

MainWindow::MainWindow(QWidget *parent, int pollIntervalMs)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      ftHandle(nullptr),
      ftStatus(FT_OK),
      ftData(new FT_PROGRAM_DATA{}),
      devThread(nullptr),
      ManufacturerBuf{},
      ManufacturerIdBuf{},
      DescriptionBuf{},
      SerialNumberBuf{},
      settings(nullptr),
      about(nullptr)
{
    ui->setupUi(this);
    announceSimulatedDevices(ui->statusBar);
    lastProgrammedLabel = addLastProgrammedLabel(ui->statusBar);
    about = new AboutWidget();

    ui->actionSave->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton, nullptr, this));
    ui->actionOpen->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton, nullptr, this));
    ui->actionAbout->setIcon(
        style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this));
    connect(ui->actionAbout, &QAction::triggered, about, &QWidget::show);

    devThread = new FTDIDevThread(pollIntervalMs);
    connect(devThread, &FTDIDevThread::devChange, this, &MainWindow::ftdiDevChange);
    devThread->start(QThread::InheritPriority);

    fillCbusLists();
    sizeWindowToTheForm();

    // The window's own update() (the EEPROM read), not the widget repaint.
    connect(ui->updateBUT, &QPushButton::clicked, this, &MainWindow::update);
    connect(ui->programBUT, &QPushButton::clicked, this, &MainWindow::writeFTDIEE);
    connect(ui->actionSave, &QAction::triggered, this, &MainWindow::saveConfFile);
    connect(ui->actionOpen, &QAction::triggered, this, &MainWindow::openConfFile);
    connect(ui->genserialchb, &QCheckBox::toggled, this, &MainWindow::autoID);
}

MainWindow::~MainWindow()
{
    delete devThread; // stops and joins the watcher before anything else goes
    delete flashPrompt;
    delete ui;
    delete ftData;
    delete settings;
    delete about;
}

void MainWindow::fillCbusLists()
{
    for (QComboBox *box : cbusBoxes())
        box->addItems(cbusFunctions);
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

QList<QComboBox *> MainWindow::cbusBoxes() const
{
    return {ui->cbus0cb, ui->cbus1cb, ui->cbus2cb, ui->cbus3cb, ui->cbus4cb};
}

void MainWindow::logMsg(QString MSG)
{
    ui->logPTE->appendPlainText(MSG);
}

// Device access

void MainWindow::withSingleDevice(const std::function<void()> &useDevice,
                                  const std::optional<QString> &onlySerial)
{
    devThread->TakeMutex();
    DWORD numDevs = 0;
    ftStatus = FT_ListDevices(&numDevs, nullptr, FT_LIST_NUMBER_ONLY);
    if (ftStatus == FT_OK) {
        if (numDevs == 1) {
            if (!onlySerial || singleDeviceLists(*onlySerial))
                useDevice();
        } else if (numDevs > 1)
            logMsg("More than one Device found!!! Can not proceed!!");
        else
            logMsg("No Device found!!! Can not proceed!!");
    }
    devThread->FreeMutex();
}

// The serial number the single attached device lists now; none when it
// cannot be queried.
std::optional<QString> MainWindow::listedSerial()
{
    char listed[FT_SERIAL_BUFFER_SIZE] = {};
    PVOID firstPosition = nullptr;
    if (FT_ListDevices(firstPosition, listed, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER)
        != FT_OK)
        return std::nullopt;
    return latin1Text(listed);
}

// A device can replace the one a prompt named before the watcher's next poll;
// it is told apart by its serial number, read under the device lock.
bool MainWindow::singleDeviceLists(const QString &serial)
{
    const std::optional<QString> listed = listedSerial();
    if (!listed) {
        logMsg(QString("Device %1 can not be identified!!! Can not proceed!!").arg(serial));
        return false;
    }
    if (*listed == serial)
        return true;
    logMsg(QString("Device %1 not found!!! Can not proceed!!").arg(serial));
    return false;
}

int MainWindow::readFTDIEE()
{
    ftData->Signature1 = 0x00000000;
    ftData->Signature2 = 0xFFFFFFFF;
    ftData->Version = 2;
    ftData->Manufacturer = ManufacturerBuf;
    ftData->ManufacturerId = ManufacturerIdBuf;
    ftData->Description = DescriptionBuf;
    ftData->SerialNumber = SerialNumberBuf;

    int read = 0;
    withSingleDevice([&] {
        logMsg("Open Device");
        ftStatus = FT_Open(0, &ftHandle);
        if (ftStatus != FT_OK) {
            logMsg("Open FAILED!");
            return;
        }
        ftStatus = FT_EE_Read(ftHandle, ftData);
        if (ftStatus == FT_OK) {
            logMsg("Read Deviceinfo");
            read = 1;
        } else {
            logMsg("FT_GetDeviceType FAILED!");
        }
        FT_Close(ftHandle);
    });
    return read;
}

void MainWindow::update()
{
    if (readFTDIEE())
        showReadRecord();
}

QList<MainWindow::FieldBinding> MainWindow::fieldBindings() const
{
    return {
        {ui->maxpowersb, &FT_PROGRAM_DATA::MaxPower},
        {ui->pnpchb, &FT_PROGRAM_DATA::PnP},
        {ui->selfpoweredchb, &FT_PROGRAM_DATA::SelfPowered},
        {ui->remotewkaeupchb, &FT_PROGRAM_DATA::RemoteWakeup},
        {ui->extoscchb, &FT_PROGRAM_DATA::UseExtOsc},
        {ui->highcurrentiochb, &FT_PROGRAM_DATA::HighDriveIOs},
        {ui->pulldownenablechb, &FT_PROGRAM_DATA::PullDownEnableR},
        {ui->driverchb, &FT_PROGRAM_DATA::RIsD2XX},
        {ui->TXDchb, &FT_PROGRAM_DATA::InvertTXD},
        {ui->RXDchb, &FT_PROGRAM_DATA::InvertRXD},
        {ui->RTSchb, &FT_PROGRAM_DATA::InvertRTS},
        {ui->CTSchb, &FT_PROGRAM_DATA::InvertCTS},
        {ui->DTRchb, &FT_PROGRAM_DATA::InvertDTR},
        {ui->DSRchb, &FT_PROGRAM_DATA::InvertDSR},
        {ui->DCDchb, &FT_PROGRAM_DATA::InvertDCD},
        {ui->RIchb, &FT_PROGRAM_DATA::InvertRI},
        {ui->cbus0cb, &FT_PROGRAM_DATA::Cbus0},
        {ui->cbus1cb, &FT_PROGRAM_DATA::Cbus1},
        {ui->cbus2cb, &FT_PROGRAM_DATA::Cbus2},
        {ui->cbus3cb, &FT_PROGRAM_DATA::Cbus3},
        {ui->cbus4cb, &FT_PROGRAM_DATA::Cbus4},
    };
}

// In the order programming converts them.
QList<MainWindow::TextBinding> MainWindow::textBindings() const
{
    return {
        {ui->manufacturerle, &FT_PROGRAM_DATA::Manufacturer, FT_MANUFACTURER_BUFFER_SIZE},
        {ui->manidle, &FT_PROGRAM_DATA::ManufacturerId, FT_MANUFACTURER_ID_BUFFER_SIZE},
        {ui->des, &FT_PROGRAM_DATA::Description, FT_DESCRIPTION_BUFFER_SIZE},
        {ui->serialle, &FT_PROGRAM_DATA::SerialNumber, FT_SERIAL_NUMBER_BUFFER_SIZE},
    };
}

// The IDs are shown but never programmed from the form (see programRecordFromForm).
void MainWindow::showReadRecord()
{
    const FT_PROGRAM_DATA &data = *ftData;
    ui->vendoridle->setText(QString("0x%1").arg(data.VendorId, 4, 16, QChar('0')));
    ui->produktidle->setText(QString("0x%1").arg(data.ProductId, 4, 16, QChar('0')));
    for (const TextBinding &text : textBindings())
        text.edit->setText(latin1Text(data.*text.field, std::size_t(text.size)));
    for (const FieldBinding &binding : fieldBindings())
        showFieldValue(binding.widget, fieldValue(data, binding.field));
}

void MainWindow::writeFTDIEE()
{
    programDevice(std::nullopt);
}

void MainWindow::programDevice(const std::optional<QString> &onlySerial)
{
    char Manufacturer[FT_MANUFACTURER_BUFFER_SIZE];
    char ManufacturerId[FT_MANUFACTURER_ID_BUFFER_SIZE];
    char Description[FT_DESCRIPTION_BUFFER_SIZE];
    char SerialNumber[FT_SERIAL_NUMBER_BUFFER_SIZE];
    FT_PROGRAM_DATA ftDataNEW = programRecordFromForm();
    ftDataNEW.Manufacturer = Manufacturer;
    ftDataNEW.ManufacturerId = ManufacturerId;
    ftDataNEW.Description = Description;
    ftDataNEW.SerialNumber = SerialNumber;
    for (const TextBinding &text : textBindings())
        QString2CharArray(text.edit->text(), ftDataNEW.*text.field, text.size);
    if (refuseUnprogrammableForm(ftDataNEW))
        return;

    withSingleDevice([&] {
        logMsg("Open Device: " + activeID);
        RecordEntry entry = RecordEntry::stamped(RecordEntry::Kind::Programming);
        entry.setConfigFile(filename);
        entry.serialBefore = listedSerial().value_or(activeID);
        entry.serialProgrammed = latin1Text(SerialNumber);
        ftStatus = FT_Open(0, &ftHandle);
        if (ftStatus != FT_OK) {
            ProgrammingAttempt attempt(productionRecord(), placeOfWork(), entry);
            report(attempt, QString("Open FAILED!ERROR %1").arg(ftStatus), false);
            return;
        }
        programOpenDevice(ftDataNEW, entry);
        FT_Close(ftHandle);
    }, onlySerial);
}

// Programs the open device, after the production record has admitted it:
// what it held before and after, and which chip it is, go on record.
void MainWindow::programOpenDevice(FT_PROGRAM_DATA &data, RecordEntry entry)
{
    entry.chipId = openChipId();
    entry.imageBefore = openDeviceImage();
    if (placeOfWork() == ProgrammingAttempt::Place::Bench && entry.chipId.isEmpty()) {
        logMsg("Chip ID can not be read! Can not proceed!!");
        return;
    }
    ProgrammingAttempt attempt(productionRecord(), placeOfWork(), entry);
    if (const QString refusal = attempt.admit(); !refusal.isEmpty()) {
        logMsg(refusal);
        prepareNextSerial(); // a generated number another bench took: the next one is ready
        return;
    }
    ftStatus = FT_EE_Program(ftHandle, &data);
    const bool programmed = ftStatus == FT_OK;
    report(attempt, programmed ? activeID + " -> Progam OK" : "Prgram FAILED!", programmed);
}

// Commits an attempt's outcome to the record, then logs it (and, if the
// record could not be written, says so).
void MainWindow::report(ProgrammingAttempt &attempt, const QString &outcome, bool programmed)
{
    const QString notRecorded =
        attempt.finish(outcome, programmed, programmed ? openDeviceImage() : QByteArray());
    if (programmed)
        recordProgrammedSerial();
    logMsg(outcome);
    if (!notRecorded.isEmpty())
        logMsg(notRecorded);
    if (programmed)
        prepareNextSerial();
}

// The open device's factory chip ID as text (0x and eight hexadecimal
// digits); empty when it cannot be read.
QString MainWindow::openChipId()
{
    DWORD chipId = 0;
    if (FT_ReadChipId(ftHandle, &chipId) != FT_OK)
        return QString();
    return "0x" + QString("%1").arg(chipId, 8, 16, QChar('0')).toUpper();
}

// The open device's raw EEPROM image; empty when it cannot be read.
QByteArray MainWindow::openDeviceImage()
{
    QByteArray image(FT_EEPROM_IMAGE_SIZE, '\0');
    if (FT_EE_ReadImage(ftHandle, reinterpret_cast<UCHAR *>(image.data()), DWORD(image.size()))
        != FT_OK)
        return QByteArray();
    return image;
}

// A form the chip cannot hold is refused, with the reason, before the device
// is touched: a CBUS box without a function or with a function CBUS4 lacks
// (it would program a corrupt configuration), or strings too long together.
bool MainWindow::refuseUnprogrammableForm(const FT_PROGRAM_DATA &record)
{
    const QList<QComboBox *> boxes = cbusBoxes();
    for (int pin = 0; pin < boxes.size(); ++pin) {
        if (boxes[pin]->currentIndex() < 0) {
            logMsg(QString("CBus%1 has no function selected! Can not proceed!!").arg(pin));
            return true;
        }
    }
    if (record.Cbus4 > kestrova::d2xx::kLastCbus4Code) {
        logMsg(QString("CBus4 does not support %1! Can not proceed!!")
                   .arg(ui->cbus4cb->currentText()));
        return true;
    }
    const std::size_t characters = kestrova::d2xx::stringCharacters(record);
    if (characters > kestrova::d2xx::kMaxStringCharacters) {
        logMsg(QString("Manufacturer, Description and Serial No. have %1 characters, "
                       "the chip holds %2! Can not proceed!!")
                   .arg(characters)
                   .arg(kestrova::d2xx::kMaxStringCharacters));
        return true;
    }
    return false;
}

// The record to program, without its strings. The IDs are fixed: the ID
// fields of the form only display what a device carries.
FT_PROGRAM_DATA MainWindow::programRecordFromForm() const
{
    FT_PROGRAM_DATA data;
    std::memset(&data, 0, sizeof data);
    data.Signature1 = 0x00000000;
    data.Signature2 = 0xFFFFFFFF;
    data.Version = 2;
    data.VendorId = 0x0403;
    data.ProductId = 0x6001;
    data.USBVersionEnable = 1;
    data.USBVersion = 0x0200;
    data.USBVersionEnable5 = 1;
    data.USBVersion5 = 0x0200;
    data.EndpointSize = 64;
    data.SerNumEnableR = 1;
    for (const FieldBinding &binding : fieldBindings())
        setFieldValue(data, binding.field, formFieldValue(binding.widget));
    return data;
}

void MainWindow::recordProgrammedSerial()
{
    const QString programmed = ui->serialle->text();
    if (!FlashedIDs.contains(programmed))
        FlashedIDs.append(programmed);
    ++programmedThisRun;
    lastProgrammedLabel->setText(QString("Last programmed: %1 \u00B7 %2 this run")
                                     .arg(programmed)
                                     .arg(programmedThisRun));
}

// With "Gen.." on, the next device's number goes into the form.
void MainWindow::prepareNextSerial()
{
    if (ui->genserialchb->isChecked() && !refuseTooLongId())
        ui->serialle->setText(generateID());
}

// Serial numbers

QString MainWindow::generateID()
{
    static const QRegularExpression notAlphanumeric("[^0-9a-zA-Z]+");
    QString id;
    for (int draw = 0; draw < maxSerialDraws; ++draw) {
        const QString digits = newUuid().toString().toUpper().remove(notAlphanumeric).left(6);
        id = ui->manidle->text() + digits;
        // Compare as the serial number field will hold it. A number on record
        // is taken by some run or bench; if the record cannot answer, the
        // claim before programming still keeps a taken number off a chip.
        const QString held = id.left(ui->serialle->maxLength());
        if (!FlashedIDs.contains(held)
            && !productionRecord().isSerialOnRecord(held).value_or(false))
            break;
    }
    return id;
}

void MainWindow::autoID(bool b)
{
    ui->serialle->setEnabled(!b);
    if (b && !refuseTooLongId())
        ui->serialle->setText(generateID());
}

// An ID that leaves room for fewer than a few generated digits in the serial
// number field would give every device the same number, or nearly so: "Gen.."
// is switched off instead.
bool MainWindow::refuseTooLongId()
{
    const int room = ui->serialle->maxLength() - int(ui->manidle->text().size());
    if (room >= minGeneratedDigits)
        return false;
    logMsg(QString("ID %1 leaves room for %2 generated digits in the Serial No., "
                   "%3 are needed! Can not proceed!!")
               .arg(ui->manidle->text())
               .arg(std::max(room, 0))
               .arg(minGeneratedDigits));
    ui->genserialchb->setChecked(false);
    return true;
}

// Production bench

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
    ui->listWidget->clear();
    ui->listWidget->addItems(DevIDs);
    if (DevIDs.size() != 1)
        return;
    activeID = DevIDs.first();
    // A window the operator has closed asks nothing (the About window may
    // keep the program running). A device the record holds as programmed,
    // by any run or bench, is not offered.
    if (FlashedIDs.contains(activeID) || filename.isEmpty() || !isVisible()
        || productionRecord().isSerialProgrammed(activeID).value_or(false))
        return;
    offerToFlash(activeID);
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

// Every answer goes on record; Ok then programs the device the prompt named.
// A record that cannot be written shows at the programming that follows.
void MainWindow::flashPromptEnded(const QString &serial, PromptOutcome outcome)
{
    static const QMap<PromptOutcome, QString> names = {{PromptOutcome::Ok, "Ok"},
                                                       {PromptOutcome::Abort, "Abort"},
                                                       {PromptOutcome::Closed, "closed"},
                                                       {PromptOutcome::Lapsed, "lapsed"}};
    RecordEntry entry = RecordEntry::stamped(RecordEntry::Kind::Prompt);
    entry.setConfigFile(filename);
    entry.serialBefore = serial;
    entry.serialProgrammed = ui->serialle->text();
    entry.outcome = names.value(outcome);
    productionRecord().addEntry(entry);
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

// Production record

ProductionRecord &MainWindow::productionRecord()
{
    const QString named =
        filename.isEmpty() || !settings ? QString() : settings->value(recordKey).toString();
    const RecordLocation location =
        RecordLocation::parse(named, QFileInfo(filename).absolutePath());
    if (!record || record->location() != location.display())
        record = std::make_unique<ProductionRecord>(location);
    return *record;
}

// A record that cannot be used is told as soon as the file that names it is
// in use, not only at the first device.
void MainWindow::reportUnusableRecord()
{
    if (!productionRecord().open())
        logMsg(productionRecord().error());
}

// A configuration file in use makes a production bench; without one the
// window is used at a desk.
ProgrammingAttempt::Place MainWindow::placeOfWork() const
{
    return filename.isEmpty() ? ProgrammingAttempt::Place::Desk : ProgrammingAttempt::Place::Bench;
}

// Configuration files

QList<MainWindow::ConfigKey> MainWindow::configKeys() const
{
    return {
        {"VendorID", ui->vendoridle},
        {"ProduktID", ui->produktidle},
        {"Manufacturer", ui->manufacturerle},
        {"Description", ui->des},
        {"SerialNumber", ui->serialle},
        {"ManufacturerId", ui->manidle},
        {"MaxPower", ui->maxpowersb},
        {"PnP", ui->pnpchb},
        {"PullDownEnable", ui->pulldownenablechb},
        {"SelfPowered", ui->selfpoweredchb},
        {"RemoteWakeUp", ui->remotewkaeupchb},
        {"HighCurrent", ui->highcurrentiochb},
        {"ExtOsc", ui->extoscchb},
        {"D2XXDriver", ui->driverchb},
        {"IO-Inversion/RXD", ui->RXDchb},
        {"IO-Inversion/TXD", ui->TXDchb},
        {"IO-Inversion/RTS", ui->RTSchb},
        {"IO-Inversion/CTS", ui->CTSchb},
        {"IO-Inversion/DTR", ui->DTRchb},
        {"IO-Inversion/DSR", ui->DSRchb},
        {"IO-Inversion/DCD", ui->DCDchb},
        {"IO-Inversion/RI", ui->RIchb},
        {"CBUS/CBus0", ui->cbus0cb},
        {"CBUS/CBus1", ui->cbus1cb},
        {"CBUS/CBus2", ui->cbus2cb},
        {"CBUS/CBus3", ui->cbus3cb},
        {"CBUS/CBus4", ui->cbus4cb},
    };
}

// The folder of the configuration file last saved or opened; before that,
// the program's folder, unless the user cannot write there (an installed
// program), then the home folder.
QString MainWindow::configFolder() const
{
    if (!lastConfigFolder.isEmpty())
        return lastConfigFolder;
    const QString programFolder = QCoreApplication::applicationDirPath();
    return QFileInfo(programFolder).isWritable() ? programFolder : QDir::homePath();
}

bool MainWindow::holdsConfiguration(const QSettings &file) const
{
    const QList<ConfigKey> keys = configKeys();
    return std::any_of(keys.cbegin(), keys.cend(),
                       [&file](const ConfigKey &entry) { return file.contains(entry.key); });
}

// A cancelled dialog ends the use of the configuration file (no more flash
// prompts) but keeps the form, the programmed serial numbers and the log.
void MainWindow::saveConfFile()
{
    // A dialog object rather than the static call, so that the extension is
    // appended before the dialog checks whether the file exists.
    QFileDialog dialog(this, "Save File as ...", configFolder(), configFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(configSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        filename.clear();
        return;
    }
    const QString chosen = dialog.selectedFiles().constFirst();

    auto *saved = new QSettings(chosen, QSettings::IniFormat);
    for (const ConfigKey &entry : configKeys())
        saved->setValue(entry.key, widgetValue(entry.widget));
    saved->sync();
    if (saved->status() == QSettings::AccessError) {
        delete saved;
        logMsg(QString("Save FAILED! Can not write %1").arg(chosen));
        return;
    }
    delete settings;
    settings = saved;
    filename = chosen;
    lastConfigFolder = QFileInfo(chosen).absolutePath();
    reportUnusableRecord();
}

// A file that cannot be read, or holds none of the keys, changes nothing: it
// would otherwise empty the form and arm the bench to program blank devices.
void MainWindow::openConfFile()
{
    const QString chosen =
        QFileDialog::getOpenFileName(this, tr("Open File"), configFolder(), tr(configFilter));
    if (chosen.isEmpty()) {
        filename.clear();
        return;
    }
    if (!QFileInfo(chosen).isReadable()) {
        logMsg(QString("Open FAILED! Can not read %1").arg(chosen));
        return;
    }
    auto opened = std::make_unique<QSettings>(chosen, QSettings::IniFormat);
    if (!holdsConfiguration(*opened)) {
        logMsg(QString("Open FAILED! %1 is not a configuration file").arg(chosen));
        return;
    }
    filename = chosen;
    lastConfigFolder = QFileInfo(chosen).absolutePath();
    delete settings;
    settings = opened.release();
    for (const ConfigKey &entry : configKeys())
        setWidgetValue(entry.widget, settings->value(entry.key, QVariant()));
    FlashedIDs.clear();
    FlashedIDs.append(ui->serialle->text());
    ui->logPTE->clear();
    reportUnusableRecord();
}
