#include "programmingjob.h"

#include "configfile.h"
#include "devicereader.h"
#include "devicesession.h"
#include "imagefile.h"
#include "operatorlines.h"
#include "settingsdifference.h"
#include "storedimage.h"
#include "record/productionrecord.h"

namespace kestrova::engine {

using record::ClaimRule;
using record::ProductionRecord;
using record::ProgrammingStart;
using record::RecordEntry;

using Device = JobOutcome::Device;
using Number = JobOutcome::Number;
using Record = JobOutcome::Record;

// One device on its way through the job.
struct ProgrammingJob::Unit {
    FT_HANDLE handle = nullptr;
    DeviceSettings settings;
    QString name; // names the device in the log lines
    RecordEntry entry = RecordEntry::stamped(RecordEntry::Kind::Programming);
    qint64 entryId = 0;      // the entry begun on record
    bool recordDown = false; // at a desk: programmed without the record
    QList<ListedDevice> others; // the other devices attached
    ProductIds ids;             // the configuration file's, or the chip's own
    BusIdentity programmed;     // what the unit is to show on the bus once written
    bool resetAfter = false;    // asked for, or the configuration file's ResetAfter
};

ProgrammingJob::ProgrammingJob(ProgrammingRequest asked, RecordUse record, Log logTo,
                               Progress told)
    : request(std::move(asked)), recordUse(std::move(record)), log(std::move(logTo)),
      progress(std::move(told))
{
    result.job = JobOutcome::Job::Program;
}

JobOutcome ProgrammingJob::run()
{
    if (const QString refusal = request.image ? QString() : request.settings.refusal();
        !refusal.isEmpty()) {
        end(Ending::BadSettings, refusal);
        return result;
    }
    const auto opening = [this](const ListedDevice &device) {
        return lines::openDeviceNamed(request.deviceName.value_or(device.serial));
    };
    const DeviceSession session(request.device, opening, log, request.onlySerial);
    if (session.refusedInto(result))
        return result;
    Unit unit;
    unit.handle = session.handle();
    unit.others = session.others();
    prepare(unit, session.device());
    result.serialBefore = unit.entry.serialBefore;
    result.serialProgrammed = unit.entry.serialProgrammed;
    if (session.isOpen()) {
        programOpenDevice(unit);
        if (unit.resetAfter && result.device == Device::Written)
            checkOnBus(unit);
    } else
        recordWithoutWriting(unit, lines::openFailed(result.status));
    return result;
}

// The entry as far as it is known before the device is read.
void ProgrammingJob::prepare(Unit &unit, const ListedDevice &device) const
{
    unit.name = request.deviceName.value_or(device.serial);
    unit.settings = request.settings;
    if (request.keepListedNumber)
        unit.settings.serialNumber = device.serial;
    unit.entry.setConfigFile(request.configPath);
    readConfigFile(unit);
    unit.entry.port = device.port;
    unit.entry.position = request.position;
    unit.entry.serialBefore = device.serial.isEmpty() ? unit.name : device.serial;
    unit.entry.serialProgrammed =
        request.image ? serialNumberIn(*request.image) : ProgramData(unit.settings).serialNumber();
}

// The settings go on record by their fingerprint, and with whether they are
// the configuration file's as it reads now, the file whose hash the entry
// holds: a form edited after the file was opened, or a file changed under
// the bench, shows. The serial number, which may still change (takeOwnNumber),
// is part of neither. The USB IDs come from the file alone: the form only
// shows them, and a unit gets a product's own IDs only where the file in use
// asks for them.
void ProgrammingJob::readConfigFile(Unit &unit) const
{
    if (request.image) {
        // An image file is no configuration to compare with.
        const StoredImage decoded = decodeStoredImage(*request.image);
        if (decoded.settings)
            unit.entry.settingsSha256 = settingsSha256(*decoded.settings);
        return;
    }
    unit.entry.settingsSha256 = settingsSha256(unit.settings);
    unit.resetAfter = request.resetAfter;
    if (request.configPath.isEmpty())
        return;
    const OpenedConfig file = configfile::open(request.configPath);
    if (!file.file)
        return;
    unit.entry.settingsDiffer = !settingChanges(file.settings, unit.settings).isEmpty();
    unit.ids = file.productIds;
    unit.resetAfter = unit.resetAfter || file.resetAfter;
}

// What the device held before and which chip it is go on record with it. On
// a bench an untraceable chip is not programmed.
void ProgrammingJob::programOpenDevice(Unit &unit)
{
    unit.entry.chipId = chipIdOf(unit.handle);
    result.chipId = unit.entry.chipId;
    unit.entry.imageBefore = imageOf(unit.handle);
    if (atBench() && unit.entry.chipId.isEmpty()) {
        end(Ending::RefusedByRecord, lines::chipIdUnreadable());
        return;
    }
    if (atBench() && (!takeOwnNumber(unit) || numberListedElsewhere(unit)))
        return;
    if (begin(unit))
        writeAndFinish(unit);
}

// One chip, one number: a chip that holds a number on record gets that number
// again, whatever the form holds (a chip whose EEPROM did not keep its
// programming, one whose outcome did not reach the record, or one restored).
bool ProgrammingJob::takeOwnNumber(Unit &unit)
{
    if (!recordUse.record)
        return true; // begin() refuses with the reason
    const std::optional<QString> held = recordUse.record->serialHeldBy(unit.entry.chipId);
    if (!held) {
        result.record = Record::Failed;
        end(Ending::RefusedByRecord, recordUse.refusal());
        return false;
    }
    if (held->isEmpty())
        return true;
    const QString &chip = unit.entry.chipId;
    const bool sameNumber = *held == unit.entry.serialProgrammed;
    if (!sameNumber && (request.numberGiven || request.image)) {
        end(Ending::RefusedByRecord,
            lines::chipOnRecordWithOtherNumber(chip, *held, unit.entry.serialProgrammed));
        return false;
    }
    if (!sameNumber)
        result.number = Number::OwnAgain;
    // Said whichever number is written: a chip that lost its programming is
    // one to look at, even when it gets the same number again.
    if (unit.entry.serialBefore != *held)
        noteOtherNumberListed(unit, *held);
    if (sameNumber)
        return true;
    log(lines::ownNumberAgain(chip, *held));
    unit.settings.serialNumber = *held;
    unit.entry.serialProgrammed = *held;
    result.serialProgrammed = *held;
    if (const QString refusal = unit.settings.refusal(); !refusal.isEmpty()) {
        end(Ending::BadSettings, refusal);
        return false;
    }
    return true;
}

// A number that another attached device lists would make two units with
// one number, whatever the record knows of that device (a copy of a unit's
// settings, made on a record that never saw it).
bool ProgrammingJob::numberListedElsewhere(const Unit &unit)
{
    const QString &number = unit.entry.serialProgrammed;
    for (const ListedDevice &other : unit.others) {
        if (!number.isEmpty() && other.serial == number) {
            end(Ending::RefusedByRecord, lines::numberListedElsewhere(number, other.port));
            return true;
        }
    }
    return false;
}

// Why a chip lists another number than its own on record: a restore put its
// EEPROM from before back, or failed while writing it, or the EEPROM did not
// keep the programming. All but a restore that went well are worth a line;
// a chip that did not keep its programming makes the unit suspect.
void ProgrammingJob::noteOtherNumberListed(Unit &unit, const QString &held)
{
    const QString &chip = unit.entry.chipId;
    const std::optional<RecordEntry> lastWrite = recordUse.record->lastWriteOf(chip);
    const bool restore = lastWrite && lastWrite->kind == RecordEntry::Kind::Restore;
    if (restore && lastWrite->programmed) {
        // An erase goes on record as a restore to a blank image.
        unit.entry.note = lastWrite->imageAfter == blankImage()
                              ? lines::chipWasErased(chip, held)
                              : lines::chipWasRestored(chip, held);
        return;
    }
    if (restore) {
        unit.entry.note = lines::chipRestoreFailed(chip, held, unit.entry.serialBefore);
    } else {
        unit.entry.note = lines::chipDidNotKeep(chip, held, unit.entry.serialBefore);
        result.number = Number::OwnAgainNotKept;
    }
    log(lines::noteAsLine(unit.entry.note));
}

// The entry and the claim on the number are committed together before the
// device is written, so that no unit leaves a bench untraced.
bool ProgrammingJob::begin(Unit &unit)
{
    ProductionRecord *record = recordUse.record;
    if (!record) {
        result.record = Record::Down;
        if (atBench()) {
            end(Ending::RefusedByRecord, recordUse.refusal());
            return false;
        }
        unit.recordDown = true;
        return true;
    }
    unit.entry.outcome = record::programmingStartedOutcome;
    ProgrammingStart start = record->beginProgramming(unit.entry, ClaimRule::Required);
    if (start.status == ProgrammingStart::Status::HeldByOtherChip) {
        const QString held = lines::numberOnRecordFor(unit.entry.serialProgrammed,
                                                      start.holderChipId);
        result.number = Number::HeldByAnotherChip;
        if (atBench()) {
            unit.entry.outcome = lines::refusal(held);
            unit.entry.result = result.recordResult();
            result.record = record->addEntry(unit.entry) ? Record::Recorded : Record::Failed;
            end(Ending::RefusedByRecord, unit.entry.outcome);
            return false;
        }
        unit.entry.note = lines::programmedAnywayAtDesk(held);
        start = record->beginProgramming(unit.entry, ClaimRule::None);
    } else if (start.status == ProgrammingStart::Status::Started && result.number == Number::None) {
        result.number = Number::Used;
    }
    if (start.status == ProgrammingStart::Status::Started) {
        unit.entryId = start.entryId;
        result.entryId = start.entryId;
        return true;
    }
    result.record = Record::Failed;
    if (atBench()) {
        end(Ending::RefusedByRecord, recordUse.refusal());
        return false;
    }
    unit.recordDown = true;
    return true;
}

// Writes and verifies, then adds the outcome and the image after (as far as
// it can be read) to the entry, before the outcome is logged.
void ProgrammingJob::writeAndFinish(Unit &unit)
{
    step(StationStep::Writing);
    result.status = writeUnit(unit);
    step(StationStep::Verifying);
    const bool written = result.status == FT_OK;
    const QByteArray imageAfter = imageOf(unit.handle);
    result.device = written ? Device::Written
                            : JobOutcome::afterFailedWrite(unit.entry.imageBefore, imageAfter);
    if (written && result.number == Number::None)
        result.number = Number::Used; // at a desk without the record
    result.ending = written ? Ending::Done : Ending::DeviceFailed;
    result.outcome = written ? lines::programmed(unit.name) : QString(lines::programFailed);
    step(StationStep::Recording);
    if (unit.recordDown) {
        log(result.outcome);
        log(recordUse.trouble(lines::programmingNotOnRecord));
        return;
    }
    UnrecordedOutcome finish{unit.entryId, result.outcome, written, result.recordResult(),
                             imageAfter, unit.entry.note, QString(), {}};
    const bool recorded = finish.recordIn(*recordUse.record);
    log(result.outcome);
    if (recorded) {
        result.record = Record::Recorded;
        return;
    }
    if (atBench()) {
        // Each front-end says what follows, as it is the one that stops.
        finish.error = recordUse.record->error();
        result.unrecorded = finish;
        result.record = Record::Unrecorded;
    } else {
        result.record = Record::Failed;
        log(recordUse.trouble(lines::programmingNotOnRecord));
    }
}

// Writes the image as it is, or the settings over what the device holds;
// either is read back and compared.
FT_STATUS ProgrammingJob::writeUnit(Unit &unit)
{
    if (request.image) {
        result.serialProgrammed = unit.entry.serialProgrammed;
        unit.programmed = BusIdentity::ofImage(*request.image).value_or(BusIdentity{});
        return FT_EE_WriteImage(unit.handle,
                                reinterpret_cast<const UCHAR *>(request.image->constData()),
                                DWORD(request.image->size()));
    }
    ProgramData data(unit.settings, unit.ids);
    const FT_STATUS status = FT_EE_Program(unit.handle, &data.data());
    result.serialProgrammed = data.serialNumber();
    unit.programmed = {data.serialNumber(),
                       latin1Text(data.data().Description, FT_DESCRIPTION_BUFFER_SIZE),
                       unit.ids.vendorId, unit.ids.productId};
    return status;
}

// The unit's new identity on the bus, after its outcome is on record: the
// check is added to its entry (when the entry is there to take it) before the
// operator is told, so a reader after the line finds it there.
void ProgrammingJob::checkOnBus(Unit &unit)
{
    const BusCheckResult check =
        checkAfterReset(unit.handle, unit.entry.port, unit.programmed, request.comeBackTime);
    result.busCheck = check.check;
    result.busCheckReason = check.reason;
    if (result.unrecorded) {
        result.unrecorded->followed.busCheck = check.check;
        result.unrecorded->followed.busCheckReason = check.reason;
    }
    const bool notRecorded =
        result.record == Record::Recorded
        && !recordUse.record->setBusCheck(unit.entryId, check.check, check.reason);
    const QString &serial = result.serialProgrammed;
    log(check.check == record::RecordEntry::BusCheck::Confirmed
            ? lines::confirmedOnBus(serial)
            : lines::notConfirmedOnBus(serial, check.reason));
    if (notRecorded)
        log(recordUse.trouble(lines::busCheckNotOnRecord));
}

// An attempt that ended before anything was written still goes on record.
void ProgrammingJob::recordWithoutWriting(Unit &unit, const QString &outcome)
{
    unit.entry.outcome = outcome;
    result.device = Device::Failed;
    unit.entry.result = result.recordResult();
    const bool recorded = recordUse.record && recordUse.record->addEntry(unit.entry);
    end(Ending::DeviceFailed, outcome);
    if (recorded) {
        result.record = Record::Recorded;
        return;
    }
    result.record = recordUse.record ? Record::Failed : Record::Down;
    log(recordUse.trouble(lines::programmingNotOnRecord));
}

void ProgrammingJob::end(Ending ending, const QString &line)
{
    log(line);
    result.ending = ending;
    result.outcome = line;
}

void ProgrammingJob::step(StationStep now) const
{
    if (progress)
        progress(now);
}

QString RecordUse::trouble(const QString &consequence) const
{
    return lines::recordTrouble(record ? record->error() : problem, consequence);
}

QString RecordUse::refusal() const
{
    return lines::recordRefusal(record ? record->error() : problem);
}

} // namespace kestrova::engine
