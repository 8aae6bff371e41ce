#include "programmingjob.h"

#include "configfile.h"
#include "devicereader.h"
#include "settingsdifference.h"
#include "record/productionrecord.h"

namespace kestrova::engine {

using record::ClaimRule;
using record::ProductionRecord;
using record::ProgrammingStart;
using record::RecordEntry;

// One device on its way through the job.
struct ProgrammingJob::Unit {
    FT_HANDLE handle = nullptr;
    DeviceSettings settings;
    QString name; // names the device in the log lines
    RecordEntry entry = RecordEntry::stamped(RecordEntry::Kind::Programming);
    qint64 entryId = 0;      // the entry begun on record
    bool recordDown = false; // at a desk: programmed without the record
    QList<ListedDevice> others; // the other devices attached
};

ProgrammingJob::ProgrammingJob(ProgrammingRequest asked, RecordUse record, Log logTo)
    : request(std::move(asked)), recordUse(std::move(record)), log(std::move(logTo))
{
}

ProgrammingResult ProgrammingJob::run()
{
    if (const QString refusal = request.settings.refusal(); !refusal.isEmpty()) {
        end(Ending::BadSettings, refusal);
        return result;
    }
    DeviceFinder finder(request.device, log);
    const bool found = finder.find(request.onlySerial);
    result.status = finder.status();
    result.port = finder.device().port;
    if (!found) {
        result.ending = finder.ending();
        result.outcome = finder.refusal();
        return result;
    }
    Unit unit;
    const QString &listed = finder.device().serial;
    unit.name = request.deviceName.value_or(listed);
    unit.others = finder.others();
    log("Open Device: " + unit.name);
    unit.settings = request.settings;
    unit.entry.setConfigFile(request.configPath);
    traceSettings(unit);
    unit.entry.port = finder.device().port;
    unit.entry.serialBefore = listed.isEmpty() ? unit.name : listed;
    unit.entry.serialProgrammed = ProgramData(unit.settings).serialNumber();
    result.serialProgrammed = unit.entry.serialProgrammed;
    result.serialBefore = unit.entry.serialBefore;
    result.status = finder.open(unit.handle);
    if (result.status == FT_OK) {
        programOpenDevice(unit);
        FT_Close(unit.handle);
    } else if (finder.ending() == Ending::SeveralDevices) {
        result.ending = finder.ending();
        result.outcome = finder.refusal();
    } else {
        recordWithoutWriting(unit, QString("Open FAILED!ERROR %1").arg(result.status));
    }
    return result;
}

// The settings go on record by their fingerprint, and with whether they are
// the configuration file's as it reads now, the file whose hash the entry
// holds: a form edited after the file was opened, or a file changed under
// the bench, shows. The serial number, which may still change (takeOwnNumber),
// is part of neither.
void ProgrammingJob::traceSettings(Unit &unit) const
{
    unit.entry.settingsSha256 = settingsSha256(unit.settings);
    if (request.configPath.isEmpty())
        return;
    const OpenedConfig file = configfile::open(request.configPath);
    if (file.file)
        unit.entry.settingsDiffer = !settingChanges(file.settings, unit.settings).isEmpty();
}

// What the device held before and which chip it is go on record with it. On
// a bench an untraceable chip is not programmed.
void ProgrammingJob::programOpenDevice(Unit &unit)
{
    unit.entry.chipId = chipIdOf(unit.handle);
    result.chipId = unit.entry.chipId;
    unit.entry.imageBefore = imageOf(unit.handle);
    if (atBench() && unit.entry.chipId.isEmpty()) {
        end(Ending::RefusedByRecord, "Chip ID can not be read! Can not proceed!!");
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
        result.recordFailed = true;
        end(Ending::RefusedByRecord, recordUse.trouble("Can not proceed!!"));
        return false;
    }
    if (held->isEmpty() || *held == unit.entry.serialProgrammed)
        return true;
    const QString &chip = unit.entry.chipId;
    if (request.numberGiven) {
        end(Ending::RefusedByRecord, QString("Chip %1 is on record with Serial No. %2, not %3! "
                                             "Can not proceed!!")
                                         .arg(chip, *held, unit.entry.serialProgrammed));
        return false;
    }
    if (unit.entry.serialBefore != *held)
        noteOtherNumberListed(unit, *held);
    log(QString("Chip %1 gets its own Serial No. %2 again.").arg(chip, *held));
    unit.settings.serialNumber = *held;
    unit.entry.serialProgrammed = *held;
    result.serialProgrammed = *held;
    result.ownNumberAgain = true;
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
            end(Ending::RefusedByRecord,
                QString("Serial No. %1 is listed by the device at %2! Can not proceed!!")
                    .arg(number, other.port));
            return true;
        }
    }
    return false;
}

// Why a chip lists another number than its own on record: a restore put its
// EEPROM from before back, or failed while writing it, or the EEPROM did not
// keep the programming. All but a restore that went well are worth a line.
void ProgrammingJob::noteOtherNumberListed(Unit &unit, const QString &held)
{
    const QString &chip = unit.entry.chipId;
    const std::optional<RecordEntry> lastWrite = recordUse.record->lastWriteOf(chip);
    const bool restore = lastWrite && lastWrite->kind == RecordEntry::Kind::Restore;
    if (restore && lastWrite->programmed) {
        unit.entry.note = QString("Chip %1 was restored to its EEPROM from before; it is on "
                                  "record with Serial No. %2")
                              .arg(chip, held);
        return;
    }
    if (restore) {
        unit.entry.note = QString("Chip %1 is on record with Serial No. %2; its restore to the "
                                  "EEPROM from before failed, and it lists %3")
                              .arg(chip, held, unit.entry.serialBefore);
    } else {
        unit.entry.note = QString("Chip %1 is on record with Serial No. %2 but lists %3: its "
                                  "EEPROM did not keep the programming")
                              .arg(chip, held, unit.entry.serialBefore);
    }
    log(unit.entry.note + "!");
}

// The entry and the claim on the number are committed together before the
// device is written, so that no unit leaves a bench untraced.
bool ProgrammingJob::begin(Unit &unit)
{
    ProductionRecord *record = recordUse.record;
    if (!record) {
        if (atBench()) {
            end(Ending::RefusedByRecord, recordUse.trouble("Can not proceed!!"));
            return false;
        }
        unit.recordDown = true;
        return true;
    }
    unit.entry.outcome = record::programmingStartedOutcome;
    ProgrammingStart start = record->beginProgramming(unit.entry, ClaimRule::Required);
    if (start.status == ProgrammingStart::Status::HeldByOtherChip) {
        const QString held =
            QString("Serial No. %1 is on record for chip %2")
                .arg(unit.entry.serialProgrammed,
                     start.holderChipId.isEmpty() ? "unknown" : start.holderChipId);
        if (atBench()) {
            result.numberHeldElsewhere = true;
            unit.entry.outcome = held + "! Can not proceed!!";
            record->addEntry(unit.entry);
            end(Ending::RefusedByRecord, unit.entry.outcome);
            return false;
        }
        unit.entry.note = held + "; programmed anyway at the desk";
        start = record->beginProgramming(unit.entry, ClaimRule::None);
    } else if (start.status == ProgrammingStart::Status::Started) {
        result.numberUsed = true;
    }
    if (start.status == ProgrammingStart::Status::Started) {
        unit.entryId = start.entryId;
        return true;
    }
    result.recordFailed = true;
    if (atBench()) {
        end(Ending::RefusedByRecord, recordUse.trouble("Can not proceed!!"));
        return false;
    }
    unit.recordDown = true;
    return true;
}

// Writes and verifies, then adds the outcome and the image after (as far as
// it can be read) to the entry, before the outcome is logged.
void ProgrammingJob::writeAndFinish(Unit &unit)
{
    ProgramData data(unit.settings);
    result.status = FT_EE_Program(unit.handle, &data.data());
    result.programmed = result.status == FT_OK;
    result.serialProgrammed = data.serialNumber();
    result.ending = result.programmed ? Ending::Done : Ending::DeviceFailed;
    result.outcome = result.programmed ? unit.name + " -> Progam OK" : "Prgram FAILED!";
    const QByteArray imageAfter = imageOf(unit.handle);
    if (unit.recordDown) {
        log(result.outcome);
        log(recordUse.trouble("The programming is not on record."));
        return;
    }
    UnrecordedOutcome finish{unit.entryId, result.outcome, result.programmed, imageAfter,
                             unit.entry.note, QString()};
    const bool recorded = finish.recordIn(*recordUse.record);
    log(result.outcome);
    if (recorded)
        return;
    result.recordFailed = true;
    if (atBench()) {
        // Each front-end says what follows, as it is the one that stops.
        finish.error = recordUse.record->error();
        result.unrecorded = finish;
    } else {
        log(recordUse.trouble("The programming is not on record."));
    }
}

// An attempt that ended before anything was written still goes on record.
void ProgrammingJob::recordWithoutWriting(Unit &unit, const QString &outcome)
{
    unit.entry.outcome = outcome;
    const bool recorded = recordUse.record && recordUse.record->addEntry(unit.entry);
    end(Ending::DeviceFailed, outcome);
    if (!recorded) {
        result.recordFailed = recordUse.record != nullptr;
        log(recordUse.trouble("The programming is not on record."));
    }
}

void ProgrammingJob::end(Ending ending, const QString &line)
{
    log(line);
    result.ending = ending;
    result.outcome = line;
}

bool UnrecordedOutcome::recordIn(ProductionRecord &record) const
{
    return record.finishProgramming(entryId, outcome, programmed, imageAfter, note);
}

QString RecordUse::trouble(const QString &consequence) const
{
    return recordTrouble(record ? record->error() : problem, consequence);
}

QString recordTrouble(QString error, const QString &consequence)
{
    while (error.endsWith('.'))
        error.chop(1);
    return QString("%1! %2").arg(error, consequence);
}

} // namespace kestrova::engine
