// The programming job without a window, on a simulated bench and a real
// SQLite record: one number per chip and every unit on record, whatever
// fails on the way.
#include "d2xx/ft232r_image.h"
#include "engine/configfile.h"
#include "engine/devicereader.h"
#include "engine/devicesession.h"
#include "engine/programmingjob.h"
#include "engine/restorejob.h"
#include "engine/settingsdifference.h"
#include "engine/station.h"
#include "hookedbench.h"
#include "record/productionrecord.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <utility>
#include <sys/resource.h>

using namespace kestrova::d2xx;
using namespace kestrova::engine;
using kestrova::record::ProductionRecord;
using kestrova::record::RecordEntry;
using kestrova::record::RecordLocation;

namespace {

QString chipOf(const std::string &device)
{
    return chipIdText(benchChipId(device));
}

QString serialIn(const Image &image)
{
    return QString::fromStdString(serialOf(image));
}

// The device was written and read back as written.
bool written(const JobOutcome &outcome)
{
    return outcome.device == JobOutcome::Device::Written;
}

DeviceSettings settingsWith(const QString &serial)
{
    DeviceSettings settings;
    settings.manufacturer = "Kestrova";
    settings.description = "Traced Bridge";
    settings.serialNumber = serial;
    settings.maxPower = 100;
    settings.cbus = {3, 2, 0, 1, 5};
    return settings;
}

} // namespace

class TestEngineJob : public QObject
{
    Q_OBJECT

    // One bench with one device at a time, and its record.
    struct Line {
        std::shared_ptr<HookedBench> bench = std::make_shared<HookedBench>();
        QTemporaryDir dir;
        QString recordPath = dir.filePath("line.sqlite");
        ProductionRecord record{RecordLocation::parse(recordPath)};
        QString configPath; // the configuration file in use; none at first
        QStringList log;
        QList<StationStep> steps; // told by the last job
        std::vector<std::string> plugged;

        Line()
        {
            installBus(bench);
            if (!record.open())
                qFatal("%s", qPrintable(record.error()));
        }
        ~Line() { installBus(nullptr); }

        // Plugs `device` in alone, factory-fresh, and programs it with `serial`.
        JobOutcome program(const std::string &device, const QString &serial,
                                  Place place = Place::Bench)
        {
            plug(device);
            return programAttached(serial, place);
        }
        // Unplugs the device attached before, plugs `device` in.
        void plug(const std::string &device, std::optional<DWORD> chipId = std::nullopt)
        {
            for (const std::string &attached : std::exchange(plugged, {device}))
                bench->detach(attached);
            bench->attach(device, freshImage("FT-" + device), true, chipId);
        }
        JobOutcome programAttached(const QString &serial, Place place = Place::Bench)
        {
            return programAttachedWith(settingsWith(serial), place);
        }
        JobOutcome programAttachedWith(const DeviceSettings &settings,
                                              Place place = Place::Bench)
        {
            ProgrammingRequest request;
            request.settings = settings;
            request.place = place;
            request.configPath = configPath;
            log.clear();
            steps.clear();
            ProgrammingJob job(
                request, {&record, {}}, [this](const QString &line) { log << line; },
                [this](StationStep step) { steps << step; });
            return job.run();
        }
        JobOutcome restore(std::optional<QString> chipId = std::nullopt)
        {
            log.clear();
            RestoreJob job({DeviceChoice::single(), std::move(chipId)}, {&record, {}},
                           [this](const QString &line) { log << line; });
            return job.run();
        }
        QList<RecordEntry> entries()
        {
            QList<RecordEntry> all;
            if (!record.forEachEntry({}, [&all](const RecordEntry &entry) { all << entry; }))
                qFatal("%s", qPrintable(record.error()));
            return all;
        }
    };

public:
    // What a case does on a line, ending with the job it classes.
    using Steps = std::function<JobOutcome(Line &)>;

private slots:
    void outcomeClassesEachProgramming_data();
    void outcomeClassesEachProgramming();
    void sessionClosesTheDeviceOnEveryPath_data();
    void sessionClosesTheDeviceOnEveryPath();
    void failedWriteLeavesTheNumberWithItsChip_data();
    void failedWriteLeavesTheNumberWithItsChip();
    void emptySerialNumberIsNotClaimed();
    void noUnitIsWrittenWithoutItsEntry();
    void outcomeThatCannotBeRecordedIsReported();
    void chipThatLostItsProgrammingGetsItsOwnNumber();
    void blankChipIdIsUnreadableOnABench();
    void deskProgramsANumberAnotherChipHolds();
    void restoreWritesBackTheImageFromBefore();
    void onlyAChipThatWasWrittenIsRestored();
    void failedRestoreIsToldAtTheNextProgramming();
    void settingChangesAreWhatTheChipGetsOtherwise_data();
    void settingChangesAreWhatTheChipGetsOtherwise();
    void recordTellsUnitsOfAnEditedConfiguration();
};

Q_DECLARE_METATYPE(TestEngineJob::Steps)

// The class each programming goes on record with: a chip that reads back
// otherwise than written, or that lists another number than its own on record
// without a restore to explain it, is suspect, whether or not it verifies now.
void TestEngineJob::outcomeClassesEachProgramming_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<JobOutcome::Device>("device");
    QTest::addColumn<JobOutcome::Number>("number");
    QTest::addColumn<RecordEntry::Result>("result");
    using Device = JobOutcome::Device;
    using Number = JobOutcome::Number;
    using Result = RecordEntry::Result;

    QTest::newRow("programmed") << Steps([](Line &line) { return line.program("dev1", "KV1"); })
                                << Device::Written << Number::Used << Result::Programmed;
    QTest::newRow("refused: the number is another chip's") << Steps([](Line &line) {
        line.program("dev1", "KV1");
        return line.program("dev2", "KV1");
    }) << Device::Untouched << Number::HeldByAnotherChip << Result::Refused;
    QTest::newRow("failed: the write fails, the chip is as before") << Steps([](Line &line) {
        line.plug("dev1");
        line.bench->failNext(Call::Program, 1, FT_IO_ERROR);
        return line.programAttached("KV1");
    }) << Device::Failed << Number::Used << Result::Failed;
    QTest::newRow("failed: the device does not open") << Steps([](Line &line) {
        line.plug("dev1");
        line.bench->failNext(Call::Open, 1, FT_DEVICE_NOT_OPENED);
        return line.programAttached("KV1");
    }) << Device::Failed << Number::None << Result::Failed;
    QTest::newRow("suspect: the read-back differs") << Steps([](Line &line) {
        line.plug("dev1");
        line.bench->corruptWrites("dev1", true);
        return line.programAttached("KV1");
    }) << Device::ReadBackDiffers << Number::Used << Result::Suspect;
    QTest::newRow("suspect: the chip did not keep its number") << Steps([](Line &line) {
        line.program("dev1", "KV1");
        return line.program("dev1", "KV2"); // plugged in again, listing its factory number
    }) << Device::Written << Number::OwnAgainNotKept << Result::Suspect;
    QTest::newRow("programmed: a restored chip gets its own number") << Steps([](Line &line) {
        line.program("dev1", "KV1");
        line.restore(chipOf("dev1"));
        return line.programAttached("KV2");
    }) << Device::Written << Number::OwnAgain << Result::Programmed;
}

void TestEngineJob::outcomeClassesEachProgramming()
{
    QFETCH(Steps, steps);
    QFETCH(JobOutcome::Device, device);
    QFETCH(JobOutcome::Number, number);
    QFETCH(RecordEntry::Result, result);
    Line line;
    const JobOutcome outcome = steps(line);
    QCOMPARE(outcome.device, device);
    QCOMPARE(outcome.number, number);
    QCOMPARE(outcome.recordResult(), result);
    QCOMPARE(outcome.record, JobOutcome::Record::Recorded);
}

// Whatever ends a job, no device stays open: each one opened is closed once,
// and one that did not open is not closed.
void TestEngineJob::sessionClosesTheDeviceOnEveryPath_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<int>("opened");

    const auto read = [] {
        ProgramData data{DeviceSettings()}; // its string buffers live as long as the read
        return readDevice(DeviceChoice::single(), data.data(), [](const QString &) {});
    };
    QTest::newRow("no device") << Steps([](Line &line) {
        return line.programAttached("KV1");
    }) << 0;
    QTest::newRow("two devices") << Steps([](Line &line) {
        line.plug("dev1");
        line.bench->attach("dev2", freshImage("FT-dev2"));
        return line.programAttached("KV1");
    }) << 0;
    QTest::newRow("open fails") << Steps([](Line &line) {
        line.plug("dev1");
        line.bench->failNext(Call::Open, 1, FT_DEVICE_NOT_OPENED);
        return line.programAttached("KV1");
    }) << 0;
    QTest::newRow("programmed") << Steps([](Line &line) {
        return line.program("dev1", "KV1");
    }) << 1;
    QTest::newRow("refused once open") << Steps([](Line &line) {
        line.plug("clone", kBlankChipIds[0]);
        return line.programAttached("KV1");
    }) << 1;
    QTest::newRow("write fails") << Steps([](Line &line) {
        line.plug("dev1");
        line.bench->failNext(Call::Program, 1, FT_IO_ERROR);
        return line.programAttached("KV1");
    }) << 1;
    QTest::newRow("read") << Steps([read](Line &line) {
        line.plug("dev1");
        return read();
    }) << 1;
    QTest::newRow("read fails") << Steps([read](Line &line) {
        line.plug("dev1");
        line.bench->failNext(Call::Read, 1, FT_IO_ERROR);
        return read();
    }) << 1;
    QTest::newRow("restore refused") << Steps([](Line &line) {
        line.plug("dev1");
        return line.restore();
    }) << 1;
}

void TestEngineJob::sessionClosesTheDeviceOnEveryPath()
{
    QFETCH(Steps, steps);
    QFETCH(int, opened);
    Line line;
    steps(line);
    const std::vector<CallRecord> calls = line.bench->calls();
    const auto count = [&calls](Call kind) {
        return std::count_if(calls.cbegin(), calls.cend(), [kind](const CallRecord &call) {
            return call.call == kind && !call.device.empty();
        });
    };
    QCOMPARE(count(Call::Open), opened);
    QCOMPARE(count(Call::Close), opened);
    QCOMPARE(line.bench->openDevices(), 0);

    // Open for as long as the session lives, and no longer.
    line.plug("dev1");
    {
        const DeviceSession session(DeviceChoice::byPort("dev1"), {});
        QVERIFY(session.isOpen());
        QCOMPARE(line.bench->openDevices(), 1);
    }
    QCOMPARE(line.bench->openDevices(), 0);
}

// Once a device may have been written, its number stays with its chip, whatever
// the outcome: the next chip is refused the number, the same chip gets it again.
void TestEngineJob::failedWriteLeavesTheNumberWithItsChip_data()
{
    QTest::addColumn<bool>("readBackFails");
    QTest::newRow("read-back differs") << false;
    QTest::newRow("read-back fails") << true;
}

void TestEngineJob::failedWriteLeavesTheNumberWithItsChip()
{
    QFETCH(bool, readBackFails);
    Line line;
    line.bench->failReadsAfterWrite = readBackFails;
    line.plug("dev1");
    line.bench->corruptWrites("dev1", !readBackFails);
    JobOutcome result = line.programAttached("KV000001");
    QVERIFY(!written(result));
    QCOMPARE(result.number, JobOutcome::Number::Used);
    QCOMPARE(line.log, QStringList({"Open Device: FT-dev1", "Prgram FAILED!"}));
    const RecordEntry failed = line.entries().constLast();
    QCOMPARE(failed.outcome, "Prgram FAILED!");
    QCOMPARE(failed.chipId, chipOf("dev1"));
    QCOMPARE(failed.port, "dev1");
    QCOMPARE(failed.imageAfter.isEmpty(), readBackFails); // the image as far as it can be read
    // A chip that still answers with other bytes than written is not to be
    // trusted; one that no longer answers failed.
    QCOMPARE(result.device == JobOutcome::Device::ReadBackDiffers, !readBackFails);
    QCOMPARE(unitKindOf(result),
             readBackFails ? StationUnit::Kind::Failed : StationUnit::Kind::Suspect);

    line.bench->failReadsAfterWrite = false;
    result = line.program("dev2", "KV000001");
    const QString refusal =
        "Serial No. KV000001 is on record for chip " + chipOf("dev1") + "! Can not proceed!!";
    QCOMPARE(line.log, QStringList({"Open Device: FT-dev2", refusal}));
    QVERIFY(result.number == JobOutcome::Number::HeldByAnotherChip && !written(result));
    QCOMPARE(serialIn(line.bench->image("dev2")), "FT-dev2");

    result = line.program("dev1", "KV000001");
    QVERIFY(written(result));
    QCOMPARE(serialIn(line.bench->image("dev1")), "KV000001");
}

// Units without a serial number are traced by their chip IDs; none is refused
// for sharing the empty number.
void TestEngineJob::emptySerialNumberIsNotClaimed()
{
    Line line;
    for (const std::string device : {"dev1", "dev2", "dev3"}) {
        const JobOutcome result = line.program(device, QString());
        QVERIFY2(written(result), qPrintable(line.log.join('\n')));
    }
    QStringList chips;
    for (const RecordEntry &entry : line.entries())
        chips << entry.chipId;
    QCOMPARE(chips, QStringList({chipOf("dev1"), chipOf("dev2"), chipOf("dev3")}));
    QVERIFY(!line.record.isSerialOnRecord(QString()).value_or(true));
}

// With the record's file system full (a file size limit here), a unit is
// refused before it is written; every unit that was written has its entry.
void TestEngineJob::noUnitIsWrittenWithoutItsEntry()
{
    Line line;
    for (int unit = 0; unit < 3; ++unit)
        QVERIFY(written(line.program("warm" + std::to_string(unit), QString("KV1%1").arg(unit))
                    ));
    const qint64 size = QFileInfo(line.recordPath).size();
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = before;
    full.rlim_cur = rlim_t(size);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &full), 0);
    line.bench->clearCalls();
    int refused = 0;
    for (int unit = 0; unit < 40; ++unit) {
        const JobOutcome result = line.program(
            "dev" + std::to_string(unit), QString("KV2%1").arg(unit, 3, 10, QChar('0')));
        if (!written(result) && !result.unrecorded) {
            ++refused;
            QVERIFY2(line.log.constLast().startsWith("Production record ")
                         && line.log.constLast().endsWith("! Can not proceed!!"),
                     qPrintable(line.log.join('\n')));
        }
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, ignored);
    QVERIFY(refused > 0);

    QSet<QString> entered;
    for (const RecordEntry &entry : line.entries())
        entered.insert(entry.chipId);
    int written = 0;
    for (const CallRecord &call : line.bench->calls()) {
        if (call.call == Call::Program) {
            ++written;
            QVERIFY2(entered.contains(chipOf(call.device)), call.device.c_str());
        }
    }
    qInfo("%d units written with their entries, %d refused by the full record", written, refused);
}

// The device has been written, but its outcome cannot be added (another
// program holds the record): the log says so and the result tells the bench
// to stop; the entry begun before the write, and the claim, stay.
void TestEngineJob::outcomeThatCannotBeRecordedIsReported()
{
    Line line;
    QSqlDatabase locker = QSqlDatabase::addDatabase("QSQLITE", "locker");
    locker.setDatabaseName(line.recordPath);
    QVERIFY(locker.open());
    QSqlQuery lock(locker);
    line.bench->duringWrite = [&lock] { lock.exec("BEGIN EXCLUSIVE"); };
    const JobOutcome result = line.program("dev1", "KV000001");
    lock.exec("ROLLBACK");
    line.bench->duringWrite = nullptr;

    QVERIFY(written(result));
    QVERIFY(result.unrecorded);
    QCOMPARE(line.log, QStringList({"Open Device: FT-dev1", "FT-dev1 -> Progam OK"}));
    QVERIFY2(result.unrecorded->error.startsWith("Production record " + line.recordPath),
             qPrintable(result.unrecorded->error));
    const RecordEntry begun = line.entries().constLast();
    QCOMPARE(begun.outcome, kestrova::record::programmingStartedOutcome);
    QCOMPARE(begun.chipId, chipOf("dev1"));
    QCOMPARE(line.record.serialHeldBy(chipOf("dev1")), std::optional<QString>("KV000001"));

    // Once the record takes it, the entry is as if it had been recorded at once.
    QVERIFY2(result.unrecorded->recordIn(line.record), qPrintable(line.record.error()));
    const RecordEntry finished = line.entries().constLast();
    QCOMPARE(finished.id, begun.id);
    QCOMPARE(finished.outcome, "FT-dev1 -> Progam OK");
    QVERIFY(finished.programmed);
    QCOMPARE(finished.imageAfter.size(), 128);
    QCOMPARE(line.record.isSerialProgrammed("KV000001"), std::optional<bool>(true));
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase("locker");
}

// A chip on record with a number that lists another one when plugged again
// has not kept its programming (known of counterfeit chips): it is never given
// a second number, but its own one again, and the log and the record say why.
void TestEngineJob::chipThatLostItsProgrammingGetsItsOwnNumber()
{
    Line line;
    const JobOutcome first = line.program("dev1", "KV000001");
    QVERIFY(written(first));
    QCOMPARE(unitKindOf(first), StationUnit::Kind::Programmed);
    QCOMPARE(line.steps, QList<StationStep>({StationStep::Writing, StationStep::Verifying,
                                             StationStep::Recording}));
    const JobOutcome result = line.program("dev1", "KV000002"); // lists FT-dev1 again
    const QString chip = chipOf("dev1");
    const QString lost = "Chip " + chip + " is on record with Serial No. KV000001 but lists "
                         "FT-dev1: its EEPROM did not keep the programming";
    QCOMPARE(line.log, QStringList({"Open Device: FT-dev1", lost + "!",
                                    "Chip " + chip + " gets its own Serial No. KV000001 again.",
                                    "FT-dev1 -> Progam OK"}));
    QVERIFY(written(result) && result.number == JobOutcome::Number::OwnAgainNotKept);
    QCOMPARE(unitKindOf(result), StationUnit::Kind::Suspect);
    QCOMPARE(result.serialProgrammed, "KV000001");
    QCOMPARE(serialIn(line.bench->image("dev1")), "KV000001");
    QCOMPARE(line.entries().constLast().note, lost);
    QVERIFY(!line.record.isSerialOnRecord("KV000002").value_or(true));
}

// Clone chips with a blank factory area all show the same chip ID: on a bench
// it tells no chip apart, so it counts as unreadable; a desk programs it.
void TestEngineJob::blankChipIdIsUnreadableOnABench()
{
    for (const DWORD blank : kBlankChipIds) {
        Line line;
        line.plug("clone", blank);
        const JobOutcome refused = line.programAttached("KV000001");
        QCOMPARE(line.log.constLast(), "Chip ID can not be read! Can not proceed!!");
        QVERIFY(!written(refused));
        QVERIFY(line.steps.isEmpty());
        QVERIFY(line.entries().isEmpty());

        QVERIFY(written(line.programAttached("KV000001", Place::Desk)));
        QCOMPARE(line.entries().constLast().chipId, QString());
    }
}

// At a desk the device is always programmed: a number another chip holds is
// programmed anyway, with an entry on record before the write that says so,
// and stays the other chip's. A device that could not be opened is recorded
// without a claim.
void TestEngineJob::deskProgramsANumberAnotherChipHolds()
{
    Line line;
    QVERIFY(written(line.program("dev1", "KV000001")));
    const JobOutcome anyway = line.program("dev2", "KV000001", Place::Desk);
    QVERIFY(written(anyway));
    QVERIFY(anyway.number != JobOutcome::Number::Used);
    const QString note = "Serial No. KV000001 is on record for chip " + chipOf("dev1")
                         + "; programmed anyway at the desk";
    QCOMPARE(line.entries().constLast().note, note);
    QCOMPARE(line.record.serialHeldBy(chipOf("dev2")), std::optional<QString>(""));
    QCOMPARE(line.record.serialHeldBy(chipOf("dev1")), std::optional<QString>("KV000001"));

    line.plug("dev3");
    line.bench->failNext(Call::Open, 1, FT_DEVICE_NOT_OPENED);
    const JobOutcome unopened = line.programAttached("KV000003", Place::Desk);
    QCOMPARE(unopened.outcome, "Open FAILED!ERROR 3");
    QCOMPARE(line.entries().constLast().outcome, "Open FAILED!ERROR 3");
    QCOMPARE(line.record.isSerialOnRecord("KV000003"), std::optional<bool>(false));
}

// A restore writes back what the chip carried before its first programming,
// verified and on record, and only to the chip asked for; the number stays the
// chip's own, so that on a bench it gets that number once more. A chip without
// its image from before on record, or another chip, is refused and left as it is.
void TestEngineJob::restoreWritesBackTheImageFromBefore()
{
    Line line;
    QVERIFY(written(line.program("dev1", "KV000001")));
    QVERIFY(written(line.programAttached("KV000002", Place::Desk)));
    const QString chip = chipOf("dev1");
    const Image programmed = line.bench->image("dev1");
    const auto bytes = [](const Image &image) {
        return QByteArray(reinterpret_cast<const char *>(image.data()), qsizetype(image.size()));
    };

    JobOutcome result = line.restore("0x00000001");
    QCOMPARE(result.ending, Ending::RefusedByRecord);
    QCOMPARE(line.log.constLast(),
             "Chip " + chip + " is not the chip to restore, 0x00000001! Can not proceed!!");
    QCOMPARE(line.bench->image("dev1"), programmed);

    line.bench->corruptWrites("dev1", true);
    result = line.restore(chip);
    QCOMPARE(result.ending, Ending::DeviceFailed);
    QCOMPARE(line.log, QStringList({"Open Device: FT-dev1", "Restore FAILED!"}));
    QCOMPARE(line.entries().constLast().outcome, "Restore FAILED!");
    line.bench->corruptWrites("dev1", false);
    const Image failedWrite = line.bench->image("dev1");

    result = line.restore(chip);
    QVERIFY(written(result));
    QCOMPARE(line.log, QStringList({"Open Device: FT-dev1", "FT-dev1 -> Restore OK"}));
    QCOMPARE(line.bench->image("dev1"), freshImage("FT-dev1"));
    const RecordEntry restore = line.entries().constLast();
    QCOMPARE(restore.kind, RecordEntry::Kind::Restore);
    QCOMPARE(restore.chipId, chip);
    QCOMPARE(restore.serialBefore, "FT-dev1"); // a chip lists its serial number as plugged
    QCOMPARE(restore.imageBefore, bytes(failedWrite));
    QCOMPARE(restore.serialProgrammed, "FT-dev1");
    QVERIFY(restore.programmed);
    QCOMPARE(restore.imageAfter, bytes(freshImage("FT-dev1")));

    const JobOutcome again = line.programAttached("KV000003");
    QVERIFY(written(again) && again.ownNumberAgain());
    QCOMPARE(unitKindOf(again), StationUnit::Kind::Programmed); // a restore explains its number
    QCOMPARE(line.log, QStringList({"Open Device: FT-dev1",
                                    "Chip " + chip + " gets its own Serial No. KV000002 again.",
                                    "FT-dev1 -> Progam OK"}));
    QCOMPARE(line.entries().constLast().note,
             "Chip " + chip + " was restored to its EEPROM from before; it is on record with "
                              "Serial No. KV000002");
    QCOMPARE(serialIn(line.bench->image("dev1")), "KV000002"); // its latest number
    QVERIFY(!line.record.isSerialOnRecord("KV000003").value_or(true));

    line.plug("dev2");
    result = line.restore();
    QCOMPARE(result.ending, Ending::RefusedByRecord);
    QCOMPARE(line.log.constLast(), "Chip " + chipOf("dev2") + " has no EEPROM from before its "
                                   "programming on record! Can not proceed!!");
    QCOMPARE(line.bench->image("dev2"), freshImage("FT-dev2"));
}

// A chip that was refused its number was never written: the record knows
// its EEPROM from before, but there is no programming to undo.
void TestEngineJob::onlyAChipThatWasWrittenIsRestored()
{
    Line line;
    QVERIFY(written(line.program("dev1", "KV000001")));
    QVERIFY(line.program("dev2", "KV000001").number == JobOutcome::Number::HeldByAnotherChip);
    QCOMPARE(line.entries().constLast().imageBefore.size(), 128);

    const JobOutcome result = line.restore();
    QCOMPARE(result.ending, Ending::RefusedByRecord);
    QVERIFY(!written(result));
    QCOMPARE(line.log.constLast(), "Chip " + chipOf("dev2") + " has no EEPROM from before its "
                                   "programming on record! Can not proceed!!");
    const auto writes = line.bench->calls();
    QCOMPARE(std::count(writes.cbegin(), writes.cend(), CallRecord{Call::Program, "dev2"}), 0);
}

// A restore whose write did not verify leaves the chip listing neither its
// number nor its EEPROM from before for sure: the next programming says so,
// not that the EEPROM did not keep the programming.
void TestEngineJob::failedRestoreIsToldAtTheNextProgramming()
{
    Line line;
    QVERIFY(written(line.program("dev1", "KV000001")));
    line.bench->corruptWrites("dev1", true);
    QCOMPARE(line.restore().ending, Ending::DeviceFailed);
    line.bench->corruptWrites("dev1", false);

    QVERIFY(written(line.programAttached("KV000002")));
    const QString chip = chipOf("dev1");
    const QString told = "Chip " + chip + " is on record with Serial No. KV000001; its restore "
                         "to the EEPROM from before failed, and it lists FT-dev1";
    QCOMPARE(line.log, QStringList({"Open Device: FT-dev1", told + "!",
                                    "Chip " + chip + " gets its own Serial No. KV000001 again.",
                                    "FT-dev1 -> Progam OK"}));
    QCOMPARE(line.entries().constLast().note, told);
}

// A change is a setting that programs the chip otherwise, shown as the chip
// gets it; the serial number and its generated prefix are each unit's own.
void TestEngineJob::settingChangesAreWhatTheChipGetsOtherwise_data()
{
    QTest::addColumn<QVariantMap>("edits");
    QTest::addColumn<QStringList>("changes");
    QTest::newRow("serial number and its prefix")
        << QVariantMap{{"SerialNumber", "KV999999"}, {"ManufacturerId", "XY"}} << QStringList();
    QTest::newRow("the IDs, never programmed")
        << QVariantMap{{"VendorID", "0x1234"}, {"ProduktID", "0x5678"}} << QStringList();
    QTest::newRow("max power") << QVariantMap{{"MaxPower", 102}}
                               << QStringList{"MaxPower 100 \u2192 102"};
    QTest::newRow("CBUS functions")
        << QVariantMap{{"CBUS/CBus3", "SLEEP#"}, {"CBUS/CBus4", ""}}
        << QStringList{"CBus3 PWREN# \u2192 SLEEP#", "CBus4 SLEEP# \u2192 none"};
    QTest::newRow("texts and flags, in the file's order")
        << QVariantMap{{"IO-Inversion/RXD", true}, {"Description", "Traced  Bridge"},
                       {"PnP", true}}
        << QStringList{"Description \"Traced Bridge\" \u2192 \"Traced  Bridge\"",
                       "PnP false \u2192 true", "IO-Inversion/RXD false \u2192 true"};
    QTest::newRow("a character the chip cannot hold")
        << QVariantMap{{"Manufacturer", "Kestrova\u20ac"}}
        << QStringList{"Manufacturer \"Kestrova\" \u2192 \"Kestrova?\""};
}

void TestEngineJob::settingChangesAreWhatTheChipGetsOtherwise()
{
    QFETCH(QVariantMap, edits);
    QFETCH(QStringList, changes);
    const DeviceSettings file = settingsWith("KV000001");
    DeviceSettings form = file;
    for (auto edit = edits.cbegin(); edit != edits.cend(); ++edit)
        form.setValue(edit.key(), edit.value());
    QStringList texts;
    for (const SettingChange &change : settingChanges(file, form))
        texts << change.text();
    QCOMPARE(texts, changes);
    QCOMPARE(settingsSha256(form) == settingsSha256(file), changes.isEmpty());
}

// Every programming keeps the fingerprint of its settings, the serial number
// aside, and whether they are those of its configuration file as it reads at
// that moment: units of one configuration share the fingerprint, a unit of an
// edited form (or of a file changed under the bench) is told by another one or
// its flag. Without a file the flag is unknown.
void TestEngineJob::recordTellsUnitsOfAnEditedConfiguration()
{
    Line line;
    QSettings file(line.dir.filePath("line.FTDIconf"), QSettings::IniFormat);
    configfile::write(file, settingsWith("KV000000"));
    file.sync();
    line.configPath = file.fileName();
    DeviceSettings edited = settingsWith("KV000002");
    edited.maxPower = 102;

    QVERIFY(written(line.program("dev1", "KV000001")));
    line.plug("dev2");
    QVERIFY(written(line.programAttachedWith(edited)));
    QVERIFY(written(line.program("dev3", "KV000003")));
    configfile::write(file, edited);
    file.sync();
    QVERIFY(written(line.program("dev4", "KV000004")));
    line.configPath.clear();
    QVERIFY(written(line.program("dev5", "KV000005", Place::Desk)));

    // The canonical text as the README gives it, so that a file's
    // fingerprint can be made without Kestrova.
    const QByteArray canonical = "Manufacturer=Kestrova\nDescription=Traced Bridge\n"
                                 "MaxPower=100\nPnP=false\nPullDownEnable=false\n"
                                 "SelfPowered=false\nRemoteWakeUp=false\nHighCurrent=false\n"
                                 "ExtOsc=false\nD2XXDriver=false\nIO-Inversion/RXD=false\n"
                                 "IO-Inversion/TXD=false\nIO-Inversion/RTS=false\n"
                                 "IO-Inversion/CTS=false\nIO-Inversion/DTR=false\n"
                                 "IO-Inversion/DSR=false\nIO-Inversion/DCD=false\n"
                                 "IO-Inversion/RI=false\nCBUS/CBus0=TXLED#\nCBUS/CBus1=RXLED#\n"
                                 "CBUS/CBus2=TXDEN\nCBUS/CBus3=PWREN#\nCBUS/CBus4=SLEEP#\n";
    const QString fileSettings =
        QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex();
    QStringList fingerprints;
    QList<std::optional<bool>> differ;
    for (const RecordEntry &entry : line.entries()) {
        fingerprints << (entry.settingsSha256 == fileSettings ? "file's" : entry.settingsSha256);
        differ << entry.settingsDiffer;
    }
    QCOMPARE(fingerprints, QStringList({"file's", settingsSha256(edited), "file's", "file's",
                                        "file's"}));
    QCOMPARE(differ, QList<std::optional<bool>>({false, true, false, true, std::nullopt}));
}

QTEST_GUILESS_MAIN(TestEngineJob)
#include "test_engine_job.moc"
