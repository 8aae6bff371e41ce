// A long randomized run of the production bench: the real window, its real
// watcher thread polling every few milliseconds and the real event loop, on a
// simulated bench where an operator keeps plugging, unplugging and replugging
// devices, answers the flash prompts at random (or not at all), switches
// "Gen.." on and off, opens configuration files and presses the two buttons,
// while every kind of device call fails now and then. After every step it
// checks what must always hold.
//
// KESTROVA_SOAK_STEPS sets the number of steps (default: a short run for the
// test suite), KESTROVA_SOAK_SEED the random seed.
#include "bench.h"
#include "configfixture.h"
#include "d2xx/ft232r_image.h"
#include "guitest.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "record/productionrecord.h"
#include "writefile.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextStream>
#include <QTest>

#include <algorithm>
#include <deque>
#include <map>
#include <random>

using guitest::child;
using kestrova::d2xx::Call;
using kestrova::d2xx::freshImage;
using kestrova::d2xx::Image;
using Access = MainWindowTestAccess;

namespace {

const int pollMs = 3;
const int defaultSteps = 4000;
// A lock held longer than this by anyone while the GUI thread is idle has leaked.
const int lockWaitMs = 10000;

int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

// A configuration file of the run, and the serial number the form shows once
// it is opened; one that is no configuration at all is refused.
struct ConfigFile {
    QString name;
    QByteArray text;
    QString serial;
    bool loads = true;
};

QByteArray configText(const QByteArray &serial, const QByteArray &prefix,
                      const QByteArray &manufacturer, const QByteArray &description,
                      const QByteArray &cbus4)
{
    return ConfigFixture()
        .vendorId("0x0403")
        .productId("0x6001")
        .manufacturer(manufacturer)
        .description(description)
        .serialNumber(serial)
        .manufacturerId(prefix)
        .maxPower(120)
        .pnp(true)
        .pullDownEnable(false)
        .selfPowered(false)
        .remoteWakeUp(true)
        .highCurrent(false)
        .extOsc(false)
        .d2xxDriver(false)
        .inversions({"TXD", "RI"})
        .cbus({"TXLED#", "RXLED#", "TXDEN", "PWREN#", cbus4})
        .text();
}

QByteArray garbage(std::mt19937 &random, int size)
{
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(random() & 0xFF);
    return bytes;
}

// Two ordinary bench files, two that every programming refuses (a CBUS4
// function the pin lacks, strings longer than the chip holds), and binary
// garbage, which the window refuses to open.
QList<ConfigFile> configFiles(std::mt19937 &random)
{
    return {
        {"bench-a.FTDIconf", configText("KA000001", "KA", "Kestrova", "Bench A", "SLEEP#"),
         "KA000001"},
        {"bench-b.FTDIconf", configText("KB0000002", "KB-", "Kestrova", "Bench B", "TXLED#"),
         "KB0000002"},
        {"cbus4-io.FTDIconf", configText("KC000003", "KC", "Kestrova", "Bench C", "IO_MODE"),
         "KC000003"},
        {"too-long.FTDIconf",
         configText("KD0000000000004", "KD", "Kestrova Co", "A description of 27 letters",
                    "SLEEP#"),
         "KD0000000000004"},
        {"garbage.FTDIconf", garbage(random, 4096), "", false},
    };
}

// What a flash prompt names: the serial number in its text.
QString promptedSerial(const QMessageBox *box)
{
    static const QRegularExpression text("^New device \\(Serial No\\. (.*)\\) found\\.$");
    const QRegularExpressionMatch match = text.match(box->text());
    return match.hasMatch() ? match.captured(1) : QString();
}

// A device operation as the log shows it, line by line.
enum class Line {
    OpenDevice,      // "Open Device" (read)
    OpenFailed,      // "Open FAILED!" (read)
    ReadInfo,        // "Read Deviceinfo"
    ReadFailed,      // "FT_GetDeviceType FAILED!"
    NoDevice,        // "No Device found!!! Can not proceed!!"
    MoreDevices,     // "More than one Device found!!! Can not proceed!!"
    OpenDeviceId,    // "Open Device: " + activeID (program)
    OpenFailedError, // "Open FAILED!ERROR %1"
    ProgramOk,       // activeID + " -> Progam OK"
    ProgramFailed,   // "Prgram FAILED!"
    Refused,         // a form the chip cannot hold, or a unit the record cannot trace
    Gone,            // the prompted device is no longer the one attached
    Unidentified,    // the attached device's serial number could not be read
    // Told beside any operation: why a device is not offered, that a chip
    // gets its own number again, or that the form departs from its file.
    Notice,
    Unknown,
};

// A log line with the active serial number at the moment it was written.
struct LogLine {
    QString text;
    QString activeID;
};

Line classify(const LogLine &line, const QString &prompted)
{
    static const QList<QPair<QRegularExpression, Line>> patterns = {
        {QRegularExpression("^Open Device$"), Line::OpenDevice},
        {QRegularExpression("^Open FAILED!$"), Line::OpenFailed},
        {QRegularExpression("^Read Deviceinfo$"), Line::ReadInfo},
        {QRegularExpression("^FT_GetDeviceType FAILED!$"), Line::ReadFailed},
        {QRegularExpression("^No Device found!!! Can not proceed!!$"), Line::NoDevice},
        {QRegularExpression("^More than one Device found!!! Can not proceed!!$"),
         Line::MoreDevices},
        {QRegularExpression("^Open FAILED!ERROR [1-9][0-9]*$"), Line::OpenFailedError},
        {QRegularExpression("^Prgram FAILED!$"), Line::ProgramFailed},
        {QRegularExpression("^CBus[0-4] has no function selected! Can not proceed!!$"),
         Line::Refused},
        {QRegularExpression("^CBus4 does not support (IO_MODE|BIT_WR|BIT_RD|RXF/TXE/RD/WR)! "
                            "Can not proceed!!$"),
         Line::Refused},
        {QRegularExpression("^Manufacturer, Description and Serial No\\. have (4[7-9]|5[0-9]) "
                            "characters, the chip holds 46! Can not proceed!!$"),
         Line::Refused},
        {QRegularExpression("^Serial No\\. .* is on record for chip (0x[0-9A-F]{8}|unknown)! "
                            "Can not proceed!!$"),
         Line::Refused},
        {QRegularExpression("^Chip ID can not be read! Can not proceed!!$"), Line::Refused},
        {QRegularExpression("^Device .* was attached before the configuration file was opened or "
                            "saved: not offered\\. Replug it to be asked\\.$"),
         Line::Notice},
        {QRegularExpression("^Device .* is on record as programmed: not offered\\.$"),
         Line::Notice},
        {QRegularExpression("^More than one device attached: none is offered\\.$"), Line::Notice},
        {QRegularExpression("^Chip 0x[0-9A-F]{8} is on record with Serial No\\. .* but lists .*: "
                            "its EEPROM did not keep the programming!$"),
         Line::Notice},
        {QRegularExpression("^Chip 0x[0-9A-F]{8} gets its own Serial No\\. .* again\\.$"),
         Line::Notice},
        {QRegularExpression("^Chip 0x[0-9A-F]{8} carries Serial No\\. .*, which is on record "
                            "for chip 0x[0-9A-F]{8}! Can not proceed!!$"),
         Line::Notice},
        {QRegularExpression("^Bench disarmed: the (Open|Save) dialog was cancelled\\. No device "
                            "is offered until a configuration file is opened or saved; Write "
                            "EEProm goes on record .*\\.$"),
         Line::Notice},
        {QRegularExpression("^Form CHANGED from .*: .* \u2192 .*$"), Line::Notice},
        {QRegularExpression("^Form matches .* again\\.$"), Line::Notice},
    };
    if (line.text == "Open Device: " + line.activeID)
        return Line::OpenDeviceId;
    if (line.text == line.activeID + " -> Progam OK")
        return Line::ProgramOk;
    if (!prompted.isNull() && line.text == QString("Device %1 not found!!! Can not proceed!!")
                                               .arg(prompted))
        return Line::Gone;
    if (!prompted.isNull()
        && line.text == QString("Device %1 can not be identified!!! Can not proceed!!").arg(prompted))
        return Line::Unidentified;
    for (const auto &[pattern, kind] : patterns) {
        if (pattern.match(line.text).hasMatch())
            return kind;
    }
    return Line::Unknown;
}

// What an operator's step may start on the device, and so what it may log.
enum class Operation { None, Read, Write, PromptOk };

bool wellFormed(Operation operation, const QList<Line> &lines)
{
    using L = QList<Line>;
    static const QList<L> reads = {{},
                                   {Line::NoDevice},
                                   {Line::MoreDevices},
                                   {Line::OpenDevice, Line::OpenFailed},
                                   {Line::OpenDevice, Line::ReadFailed},
                                   {Line::OpenDevice, Line::ReadInfo}};
    static const QList<L> writes = {{},
                                    {Line::Refused},
                                    {Line::OpenDeviceId, Line::Refused},
                                    {Line::NoDevice},
                                    {Line::MoreDevices},
                                    {Line::OpenDeviceId, Line::OpenFailedError},
                                    {Line::OpenDeviceId, Line::ProgramFailed},
                                    {Line::OpenDeviceId, Line::ProgramOk}};
    switch (operation) {
    case Operation::None:
        return lines.isEmpty();
    case Operation::Read:
        return reads.contains(lines);
    case Operation::Write:
        return writes.contains(lines);
    case Operation::PromptOk:
        return writes.contains(lines) || lines == L{Line::Gone} || lines == L{Line::Unidentified};
    }
    return false;
}

// How the operator means to answer a prompt.
enum class Plan { OkByEnter, OkByClick, Abort, Escape, LeaveOpen, SwapThenOk };

// The run's figures.
struct Figures {
    int steps = 0;
    int checks = 0;
    int plugs = 0, unplugs = 0, replugs = 0, swaps = 0;
    int prompts = 0, oks = 0, aborts = 0, escapes = 0, leftOpen = 0, lapsed = 0;
    int swapsUnderPrompt = 0;
    int faultsArmed = 0, faultsInjected = 0;
    int writes = 0, reads = 0, genToggles = 0;
    int opens = 0, cancelledOpens = 0, refusedOpens = 0;
    int programmed = 0, refusedOrFailed = 0;
    int settles = 0;
};

class Soak : public QObject
{
public:
    Soak(int stepCount, quint32 startSeed, const QString &folder)
        : steps(stepCount), seed(startSeed), random(startSeed), files(configFiles(random))
    {
        for (const ConfigFile &file : files)
            paths << writeFile(folder + "/" + file.name, file.text);
        auto *log = child<QPlainTextEdit>(&w, "logPTE");
        connect(log->document(), &QTextDocument::contentsChange, this,
                [this, log] { onLogChange(log->document()); });
        connect(&ticker, &QTimer::timeout, this, [this] { tick(); });
        ticker.setTimerType(Qt::PreciseTimer);
        w.show();
    }

    // Runs all steps; returns the first broken invariant, or an empty text.
    QString run()
    {
        ticker.start(1);
        loop.exec();
        for (auto &[call, fault] : armed)
            settleFault(fault);
        return failure;
    }

    const Figures &figures() const { return f; }

private:
    // ---- The step loop ----

    void tick()
    {
        if (!child<QPushButton>(&w, "programBUT")->isEnabled())
            return; // a programming under way on the bench's thread: not a step
        checkStep();
        if (!failure.isEmpty() || f.steps >= steps)
            return windDown();
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && !guitest::isReadyForInput(modal))
            return; // a dialog on its way: not a step
        ++f.steps;
        if (auto *box = flashPrompt(modal))
            return onPrompt(box);
        if (auto *dialog = qobject_cast<QFileDialog *>(modal))
            return answerFileDialog(dialog);
        if (settling)
            return settle();
        act();
    }

    // Closes what is open, then ends the run.
    void windDown()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = flashPrompt(modal))
            guitest::press(box, QMessageBox::Abort);
        else if (modal)
            guitest::escape(modal);
        else {
            ticker.stop();
            loop.quit();
        }
    }

    // One step of the operator's, drawn by weight.
    void act()
    {
        using Step = void (Soak::*)();
        static const QList<QPair<Step, int>> weightedSteps = {
            {&Soak::plug, 15},        {&Soak::unplug, 13},     {&Soak::replug, 8},
            {&Soak::swap, 4},         {&Soak::injectFault, 4}, {&Soak::corruptWrites, 1},
            {&Soak::pressWrite, 6},   {&Soak::pressRead, 3},   {&Soak::toggleGen, 2},
            {&Soak::startSettle, 3},  {&Soak::openConfigFile, 1}, {&Soak::idle, 40}};
        (this->*weighted(weightedSteps))();
    }

    // What may happen while a prompt waits for its answer: the bench goes on.
    void actOnBench()
    {
        using Step = void (Soak::*)();
        static const QList<QPair<Step, int>> weightedSteps = {
            {&Soak::plug, 10}, {&Soak::unplug, 10},     {&Soak::replug, 8},
            {&Soak::swap, 4},  {&Soak::injectFault, 4}, {&Soak::idle, 64}};
        (this->*weighted(weightedSteps))();
    }

    void idle() { note("idle"); }

    // ---- The bench ----

    QString newSerial()
    {
        if (chance(3))
            return files.first().serial; // the file's own number: never offered
        return QString("SN%1").arg(pick(40), 4, 10, QChar('0'));
    }

    // A factory-fresh device mostly; now and then one with an erased EEPROM
    // (it lists an empty serial number) or a chip that is not an FT232R.
    void attachNew(const std::string &name)
    {
        const int roll = pick(100);
        if (roll < 4) {
            bench->attach(name, Image(kestrova::d2xx::kImageSize, 0xFF));
            listed[name] = QString();
        } else {
            const QString serial = newSerial();
            bench->attach(name, freshImage(serial.toStdString()), roll >= 7);
            listed[name] = serial;
        }
    }

    // Three places on the bench: most of the time one device or none is attached.
    std::string freeName()
    {
        for (int n = 0; n < 3; ++n) {
            const std::string name = "dev" + std::to_string(n);
            if (!listed.count(name))
                return name;
        }
        return {};
    }

    std::string attachedName()
    {
        auto it = listed.begin();
        std::advance(it, pick(int(listed.size())));
        return it->first;
    }

    // Runs `change` so that the watcher sees all of it or none of it (and
    // takes the bench's call records first).
    void atomically(const std::function<void()> &change)
    {
        if (!Access::tryTakeDeviceLock(w, lockWaitMs))
            return fail("the device lock is held while the GUI thread is idle");
        drainCalls();
        change();
        Access::freeDeviceLock(w);
    }

    void plug()
    {
        const std::string name = freeName();
        if (name.empty())
            return note("plug: bench full");
        attachNew(name);
        ++f.plugs;
        note(QString("plug %1 listing '%2'").arg(name.c_str(), listed[name]));
    }

    void unplug()
    {
        if (listed.empty())
            return note("unplug: bench empty");
        const std::string name = attachedName();
        bench->detach(name);
        listed.erase(name);
        ++f.unplugs;
        note(QString("unplug %1").arg(name.c_str()));
    }

    // Out and in again: it lists the serial number its EEPROM holds now.
    void replug()
    {
        if (listed.empty())
            return note("replug: bench empty");
        const std::string name = attachedName();
        const Image image = bench->image(name);
        const auto again = [&] {
            bench->detach(name);
            bench->attach(name, image);
        };
        if (chance(50))
            atomically(again);
        else
            again();
        listed[name] = QString::fromStdString(kestrova::d2xx::serialOf(image));
        ++f.replugs;
        note(QString("replug %1 listing '%2'").arg(name.c_str(), listed[name]));
    }

    // Every device out and another one in its place, mostly at once.
    void swap() { replaceAll(chance(80)); }
    void swapAtOnce() { replaceAll(true); }

    void replaceAll(bool atOnce)
    {
        const auto replace = [&] {
            for (const auto &[name, serial] : listed)
                bench->detach(name);
            listed.clear();
            attachNew("dev" + std::to_string(pick(3)));
        };
        if (atOnce)
            atomically(replace);
        else
            replace();
        ++f.swaps;
        note(QString("swap%1 for '%2'").arg(atOnce ? " at once" : "").arg(listed.begin()->second));
    }

    void injectFault()
    {
        static const Call kinds[] = {Call::Count, Call::SerialByIndex, Call::Open,  Call::Read,
                                     Call::Program, Call::Close,       Call::ChipId};
        static const FT_STATUS statuses[] = {FT_DEVICE_NOT_FOUND, FT_DEVICE_NOT_OPENED,
                                             FT_IO_ERROR,         FT_EEPROM_READ_FAILED,
                                             FT_EEPROM_WRITE_FAILED, FT_OTHER_ERROR};
        const Call kind = kinds[pick(7)];
        const int count = 1 + pick(2);
        arm(kind, count, statuses[pick(6)]);
        ++f.faultsArmed;
        note(QString("fail the next %1 calls of kind %2").arg(count).arg(int(kind)));
    }

    // A bad cable: the device's writes read back wrong until it is replugged.
    void corruptWrites()
    {
        if (listed.empty())
            return note("corrupt: bench empty");
        const std::string name = attachedName();
        bench->corruptWrites(name, true);
        note(QString("corrupt the writes of %1").arg(name.c_str()));
    }

    // ---- Injected faults ----

    struct Fault {
        int pending = 0;      // failures armed and maybe not yet used
        int callsAtArm = 0;   // calls of the kind before arming
        Call kind = Call::Count;
    };

    // Arms `count` failures of `kind`, under the device lock so that the
    // calls counted afterwards are exactly those that meet the failures.
    void arm(Call kind, int count, FT_STATUS status)
    {
        atomically([&] {
            Fault &fault = armed[kind];
            settleFault(fault);
            bench->failNext(kind, count, status);
            fault = {count, callTally[kind], kind};
        });
    }

    // Counts the failures of `fault` that calls have met, and forgets the rest.
    void settleFault(Fault &fault)
    {
        f.faultsInjected += std::min(fault.pending, callTally[fault.kind] - fault.callsAtArm);
        fault.pending = 0;
    }

    // Moves the bench's call records into the tallies. Callers hold the device
    // lock, so that no enumeration adds records meanwhile.
    void drainCalls()
    {
        for (const auto &record : bench->calls()) {
            ++callTally[record.call];
            if (record.call == Call::Program)
                programmedNow << record.device;
        }
        bench->clearCalls();
    }

    // ---- The operator's steps on the window ----

    void pressWrite()
    {
        operation = Operation::Write;
        ++f.writes;
        note("Write EEProm");
        activeAtStart = Access::activeID(w);
        QTest::mouseClick(child<QPushButton>(&w, "programBUT"), Qt::LeftButton);
    }

    void pressRead()
    {
        operation = Operation::Read;
        ++f.reads;
        note("Read EEProm");
        activeAtStart = Access::activeID(w);
        QTest::mouseClick(child<QPushButton>(&w, "updateBUT"), Qt::LeftButton);
    }

    void toggleGen()
    {
        ++f.genToggles;
        note("Gen..");
        QTest::mouseClick(child<QCheckBox>(&w, "genserialchb"), Qt::LeftButton);
    }

    // "Open Config" from an event of its own, since its dialog runs a nested
    // event loop in which the steps go on; the dialog is answered by a later step.
    void openConfigFile()
    {
        note("Open Config");
        QTimer::singleShot(0, this, [this] {
            if (QApplication::activeModalWidget())
                return; // a prompt came first; the window takes no action now
            chosenFile = -1;
            guitest::trigger(&w, "actionOpen");
            onOpenReturned();
        });
    }

    void answerFileDialog(QFileDialog *dialog)
    {
        if (chance(15)) {
            note("cancel the file dialog");
            chosenFile = -1;
            return guitest::escape(dialog);
        }
        chosenFile = weighted<int>({{0, 35}, {1, 35}, {2, 10}, {3, 10}, {4, 10}});
        note("open " + files[chosenFile].name);
        guitest::typeFileNameAndAccept(dialog, paths[chosenFile]);
    }

    // The open has loaded the file: FlashedIDs now holds the file's serial
    // number only. A cancelled open ends the file's use; a refused one
    // changes nothing but its one log line.
    void onOpenReturned()
    {
        if (chosenFile < 0) {
            ++f.cancelledOpens;
            fileInUse = false;
            return;
        }
        const bool refused = refusedOpens > 0;
        refusedOpens = 0;
        if (refused != !files[chosenFile].loads)
            return fail(files[chosenFile].name + (refused ? " was refused" : " was opened"));
        if (refused) {
            ++f.refusedOpens;
            return;
        }
        ++f.opens;
        expectedFlashed = QStringList{files[chosenFile].serial};
        fileInUse = true;
    }

    // ---- Prompts ----

    static QMessageBox *flashPrompt(QWidget *modal)
    {
        auto *box = qobject_cast<QMessageBox *>(modal);
        return box && box->text().startsWith("New device") ? box : nullptr;
    }

    void onPrompt(QMessageBox *box)
    {
        noteLapse();
        if (box != prompt)
            return firstSight(box);
        if (plan == Plan::LeaveOpen || delay-- > 0)
            return settling ? settle() : actOnBench();
        answer(box);
    }

    // A prompt is shown only for the single listed device, not yet
    // programmed in this run, while a file is in use; and never two at once.
    void firstSight(QMessageBox *box)
    {
        prompt = box;
        answered = false;
        promptSerial = promptedSerial(box);
        ++f.prompts;
        const QStringList shown = listPane();
        if (shown != QStringList{promptSerial} || Access::activeID(w) != promptSerial)
            return fail(QString("prompt for '%1' while the list shows %2")
                            .arg(promptSerial, shown.join(',')));
        if (Access::flashedIDs(w).contains(promptSerial))
            return fail("prompt for the programmed serial number " + promptSerial);
        if (!fileInUse || Access::filename(w).isEmpty())
            return fail("prompt without a configuration file");
        if (openPrompts() != 1)
            return fail(QString("%1 prompts open at once").arg(openPrompts()));
        static const QList<QPair<Plan, int>> plans = {
            {Plan::OkByEnter, 25}, {Plan::OkByClick, 12}, {Plan::Abort, 18},
            {Plan::Escape, 15},    {Plan::LeaveOpen, 15}, {Plan::SwapThenOk, 15}};
        plan = weighted(plans);
        if (settling && (plan == Plan::OkByEnter || plan == Plan::OkByClick
                         || plan == Plan::SwapThenOk))
            plan = Plan::Abort; // a settling bench programs nothing
        delay = chance(60) ? 0 : pick(4);
        if (plan == Plan::LeaveOpen)
            ++f.leftOpen;
        note(QString("prompt for '%1', plan %2, delay %3")
                 .arg(promptSerial)
                 .arg(int(plan))
                 .arg(delay));
    }

    void answer(QMessageBox *box)
    {
        answered = true;
        switch (plan) {
        case Plan::SwapThenOk:
            // The device is replaced before the watcher can tell, and Ok follows at once.
            swapAtOnce();
            ++f.swapsUnderPrompt;
            [[fallthrough]];
        case Plan::OkByEnter:
            confirm();
            QTest::keyClick(box, Qt::Key_Return);
            break;
        case Plan::OkByClick:
            confirm();
            guitest::press(box, QMessageBox::Ok);
            break;
        case Plan::Abort:
            ++f.aborts;
            note("Abort");
            guitest::press(box, QMessageBox::Abort);
            break;
        case Plan::Escape:
            ++f.escapes;
            note("Escape");
            guitest::escape(box);
            break;
        case Plan::LeaveOpen:
            break;
        }
    }

    void confirm()
    {
        operation = Operation::PromptOk;
        activeAtStart = Access::activeID(w);
        ++f.oks;
        note("Ok for '" + promptSerial + "'");
    }

    int openPrompts() const
    {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::count_if(windows.cbegin(), windows.cend(), [](QWidget *window) {
            return window->isVisible() && flashPrompt(window);
        });
    }

    // ---- Settling: the bench stays as it is until the watcher has seen it ----

    void startSettle()
    {
        note("settle");
        // Listing failures would make the list flap; the others cannot reach it.
        for (Call kind : {Call::Count, Call::SerialByIndex})
            arm(kind, 0, FT_OK);
        settling = true;
    }

    // The watcher has listed the bench's changes and the window has handled
    // the lists (and the bench's answers to them).
    void settle()
    {
        atomically([] {});
        Access::settleDevices(w);
        settling = false;
        ++f.settles;
        QStringList attached;
        for (const auto &[name, serial] : listed)
            attached << serial;
        attached.sort(Qt::CaseSensitive);
        if (listPane() != attached)
            fail(QString("the list shows %1 while the bench lists %2")
                     .arg(listPane().join(','), attached.join(',')));
    }

    QStringList listPane() const { return guitest::listedDevices(&w); }

    // ---- The invariants, after every step ----

    void onLogChange(QTextDocument *document)
    {
        if (document->isEmpty())
            return; // cleared by an open
        // A programming names the device the window's activeID named when it
        // was asked for; it runs on the bench's thread, and may log after a
        // new device list has come.
        const LogLine line{document->lastBlock().text(), operation == Operation::None
                                                             ? Access::activeID(w)
                                                             : activeAtStart};
        if (chosenFile >= 0
            && line.text == "Open FAILED! " + paths[chosenFile] + " is not a configuration file") {
            ++refusedOpens;
            return;
        }
        logged << line;
        if (line.text == line.activeID + " -> Progam OK")
            recordProgrammed();
    }

    // A success adds to FlashedIDs the serial number the device now holds.
    void recordProgrammed()
    {
        std::string device;
        for (const auto &record : bench->calls()) {
            if (record.call == Call::Program)
                device = record.device;
        }
        if (device.empty())
            return fail("'Progam OK' without programming");
        const QString serial =
            QString::fromStdString(kestrova::d2xx::serialOf(bench->image(device)));
        if (!expectedFlashed.contains(serial))
            expectedFlashed << serial;
        ++f.programmed;
    }

    void checkStep()
    {
        if (!failure.isEmpty())
            return;
        atomically([] {}); // the device lock is free: the GUI thread is idle
        if (!failure.isEmpty())
            return;
        if (bench->openDevices() != 0)
            return fail("a device was left open");
        checkProgramming();
        checkLog();
        if (Access::flashedIDs(w) != expectedFlashed)
            return fail(QString("FlashedIDs is %1, programmed %2")
                            .arg(Access::flashedIDs(w).join(','), expectedFlashed.join(',')));
        noteLapse();
        programmedNow.clear();
        logged.clear();
        operation = Operation::None;
        ++f.checks;
    }

    // A prompt that went away unanswered has lapsed.
    void noteLapse()
    {
        if (prompt.isNull() && !answered) {
            ++f.lapsed;
            answered = true;
        }
    }

    // Only an Ok or a "Write EEProm" programs, one device at most, and an Ok
    // only the device that its prompt named.
    void checkProgramming()
    {
        if (programmedNow.isEmpty())
            return;
        const std::string device = programmedNow.constFirst();
        if (operation != Operation::Write && operation != Operation::PromptOk)
            return fail("programmed " + QString::fromStdString(device)
                        + " without an Ok or a Write EEProm press");
        if (programmedNow.size() > 1)
            return fail(QString("one confirmation programmed %1 times").arg(programmedNow.size()));
        const auto attached = listed.find(device);
        if (operation == Operation::PromptOk
            && (attached == listed.end() || attached->second != promptSerial))
            return fail(QString("Ok for '%1' programmed %2, which lists '%3'")
                            .arg(promptSerial, QString::fromStdString(device),
                                 attached == listed.end() ? "nothing" : attached->second));
    }

    // The log holds only the lines an operation may write, in its order, and
    // they agree with the bench.
    void checkLog()
    {
        QList<Line> lines;
        for (const LogLine &line : std::as_const(logged)) {
            const Line kind = classify(line, operation == Operation::PromptOk ? promptSerial
                                                                              : QString());
            if (kind == Line::Unknown)
                return fail("unexpected log line: " + line.text);
            if (kind != Line::Notice)
                lines << kind;
        }
        if (!wellFormed(operation, lines))
            return fail("log lines out of order: " + loggedText());
        const int attached = int(listed.size());
        const bool single = lines.contains(Line::OpenDevice) || lines.contains(Line::OpenDeviceId)
                            || lines.contains(Line::Gone) || lines.contains(Line::Unidentified);
        if ((lines.contains(Line::NoDevice) && attached != 0)
            || (lines.contains(Line::MoreDevices) && attached < 2) || (single && attached != 1))
            return fail(QString("%1 with %2 devices attached").arg(loggedText()).arg(attached));
        if (lines.contains(Line::Gone) && listed.begin()->second == promptSerial)
            return fail("the prompted device was there: " + loggedText());
        const bool programs = lines.contains(Line::ProgramOk);
        if (programs != (programmedNow.size() == 1) && !lines.contains(Line::ProgramFailed))
            return fail(QString("%1 after %2 programming calls")
                            .arg(loggedText())
                            .arg(programmedNow.size()));
        if (lines.contains(Line::ProgramFailed) || lines.contains(Line::OpenFailedError)
            || lines.contains(Line::Refused) || lines.contains(Line::Unidentified))
            ++f.refusedOrFailed;
    }

    QString loggedText() const
    {
        QStringList texts;
        for (const LogLine &line : logged)
            texts << "'" + line.text + "'";
        return texts.join(", ");
    }

    // ---- Failure reports ----

    void note(const QString &what)
    {
        recent.push_back(QString("step %1: %2").arg(f.steps).arg(what));
        if (recent.size() > 40)
            recent.pop_front();
    }

    void fail(const QString &what)
    {
        if (!failure.isEmpty())
            return;
        QStringList lines{QString("seed %1, step %2: %3").arg(seed).arg(f.steps).arg(what),
                          "the last steps:"};
        lines += QStringList(recent.begin(), recent.end());
        failure = lines.join("\n");
    }

    // ---- Randomness ----

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
    bool chance(int percent) { return pick(100) < percent; }
    template <class T>
    T weighted(const QList<QPair<T, int>> &choices)
    {
        int total = 0;
        for (const auto &choice : choices)
            total += choice.second;
        int roll = pick(total);
        for (const auto &choice : choices) {
            if ((roll -= choice.second) < 0)
                return choice.first;
        }
        return choices.constLast().first;
    }

    const int steps;
    const quint32 seed;
    std::mt19937 random;
    const QList<ConfigFile> files;
    QStringList paths;

    InstalledBench bench;
    MainWindow w{nullptr, pollMs};
    QTimer ticker;
    QEventLoop loop;

    // The bench as plugged: device name, serial number it lists.
    std::map<std::string, QString> listed;
    std::map<Call, int> callTally;
    std::map<Call, Fault> armed;
    QList<std::string> programmedNow;
    QList<LogLine> logged;

    Operation operation = Operation::None;
    QStringList expectedFlashed;
    bool fileInUse = false;
    int chosenFile = -1;
    int refusedOpens = 0; // refusal lines of the open in progress
    bool settling = false;

    QPointer<QMessageBox> prompt;
    bool answered = true;
    QString promptSerial;
    QString activeAtStart; // the window's activeID when the operation began
    Plan plan = Plan::Abort;
    int delay = 0;

    Figures f;
    std::deque<QString> recent;
    QString failure;
};

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    // The successful programmings on the run's production record (the
    // default one, in the run's own user data folder).
    static int programmedOnRecord()
    {
        using namespace kestrova::record;
        ProductionRecord record(RecordLocation::parse(QString()));
        int programmed = 0;
        const bool read = record.open(ProductionRecord::Access::ReadOnly)
                          && record.forEachEntry({}, [&programmed](const RecordEntry &entry) {
                                 programmed += entry.programmed;
                             });
        if (!read)
            qWarning("%s", qPrintable(record.error()));
        return read ? programmed : -1;
    }

    void productionBench()
    {
        const int steps = environmentNumber("KESTROVA_SOAK_STEPS", defaultSteps);
        const auto seed = quint32(environmentNumber("KESTROVA_SOAK_SEED", 20261211));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());

        QElapsedTimer clock;
        clock.start();
        Soak soak(steps, seed, folder.path());
        const QString failure = soak.run();
        report(soak.figures(), seed, clock.elapsed());
        if (!failure.isEmpty())
            QTextStream(stdout) << failure << Qt::endl;
        QVERIFY2(failure.isEmpty(), qPrintable(failure.section('\n', 0, 0)));
        QCOMPARE(soak.figures().steps, steps);
        // Every unit the log called programmed is on the record as programmed.
        QCOMPARE(programmedOnRecord(), soak.figures().programmed);
        if (steps >= defaultSteps) {
            // A run this long that never programmed, prompted or failed has
            // not tested what it claims to.
            QVERIFY(soak.figures().programmed > 0);
            QVERIFY(soak.figures().lapsed > 0);
            QVERIFY(soak.figures().faultsInjected > 0);
            QVERIFY(soak.figures().opens > 0);
        }
    }

private:
    static void report(const Figures &f, quint32 seed, qint64 ms)
    {
        const QStringList lines = {
            QString("soak: %1 steps in %2 s, seed %3").arg(f.steps).arg(ms / 1000.0).arg(seed),
            QString("  bench: %1 plugs, %2 unplugs, %3 replugs, %4 swaps (%5 under a prompt)")
                .arg(f.plugs).arg(f.unplugs).arg(f.replugs).arg(f.swaps).arg(f.swapsUnderPrompt),
            QString("  prompts: %1 shown; %2 Ok, %3 Abort, %4 Escape, %5 left open, %6 lapsed")
                .arg(f.prompts).arg(f.oks).arg(f.aborts).arg(f.escapes).arg(f.leftOpen)
                .arg(f.lapsed),
            QString("  faults: %1 injected into device calls (%2 armed)")
                .arg(f.faultsInjected).arg(f.faultsArmed),
            QString("  operator: %1 Write EEProm, %2 Read EEProm, %3 Gen.. toggles, "
                    "%4 files opened, %5 refused, %6 open dialogs cancelled")
                .arg(f.writes).arg(f.reads).arg(f.genToggles).arg(f.opens).arg(f.refusedOpens)
                .arg(f.cancelledOpens),
            QString("  outcomes: %1 devices programmed, %2 refused or failed operations")
                .arg(f.programmed).arg(f.refusedOrFailed),
            QString("  invariants checked %1 times, after every step: device lock free, no device "
                    "left open, programming only on Ok or Write EEProm, an Ok programs only the "
                    "prompted device, FlashedIDs = file's serial + serials programmed, log lines "
                    "allowed and in order, a prompt only for a single unprogrammed device with "
                    "a file in use; the list pane matched the bench at %2 settles")
                .arg(f.checks).arg(f.settles),
        };
        // On standard output: the offscreen platform's warnings about every
        // prompt would soon exhaust QtTest's message budget.
        QTextStream(stdout) << lines.join('\n') << Qt::endl;
    }
};

QTEST_MAIN(TestSoak)
#include "test_soak.moc"
