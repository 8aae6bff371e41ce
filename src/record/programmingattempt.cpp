/*
 * Runs one programming of a device through the production record: admit() begins an entry with a
 * required claim on the serial number, and finish() commits the outcome. At the bench a number
 * held by another chip, or a record that cannot begin the entry, is refused. At the desk the claim
 * is dropped and the clash noted. The entryId admit() obtains decides whether finish() completes
 * that entry or adds the whole entry afresh.
 */
#include "programmingattempt.h"

namespace kestrova::record {

ProgrammingAttempt::ProgrammingAttempt(ProductionRecord &record, Place place, RecordEntry entry)
    : record(record), place(place), entry(std::move(entry))
{
    // The kind is forced here, whatever the caller's entry said.
    this->entry.kind = RecordEntry::Kind::Programming;
}

QString ProgrammingAttempt::admit()
{
    entry.outcome = programmingStartedOutcome;
    entry.programmed = false;
    ProgrammingStart start = record.beginProgramming(entry, ClaimRule::Required);
    if (start.status == ProgrammingStart::Status::HeldByOtherChip) {
        const QString held = QString("Serial No. %1 is on record for chip %2")
                                 .arg(entry.serialProgrammed, start.holderChipId.isEmpty()
                                                                  ? "unknown"
                                                                  : start.holderChipId);
        if (place == Place::Bench)
            return refuse(held + "! Can not proceed!!");
        // This note also reaches finishProgramming() in finish().
        entry.note = held + "; programmed anyway at the desk";
        start = record.beginProgramming(entry, ClaimRule::None);
    }
    if (start.status == ProgrammingStart::Status::Started) {
        entryId = start.entryId;
        return QString();
    }
    if (place == Place::Bench)
        return recordFailure("Can not proceed!!");
    // The desk programs anyway; finish() then reports the record's failure instead of recording.
    recordDown = true;
    return QString();
}

// Records a refusal before the device was written, and returns it.
QString ProgrammingAttempt::refuse(const QString &refusal)
{
    entry.outcome = refusal;
    record.addEntry(entry);
    return refusal;
}

QString ProgrammingAttempt::finish(const QString &outcome, bool programmed,
                                   const QByteArray &imageAfter)
{
    if (recordDown)
        return recordFailure("The programming is not on record.");
    bool recorded = false;
    // Zero when admit() was never called or did not start an entry.
    if (entryId > 0) {
        recorded = record.finishProgramming(entryId, outcome, programmed, imageAfter, entry.note);
    } else {
        entry.outcome = outcome;
        entry.programmed = programmed;
        entry.imageAfter = imageAfter;
        recorded = record.addEntry(entry);
    }
    return recorded ? QString() : recordFailure("The programming is not on record.");
}

// The record's error as a log line, ending with what follows from it.
QString ProgrammingAttempt::recordFailure(const QString &consequence)
{
    QString error = record.error();
    // Trailing dots are stripped, so "Locked." plus "Can not proceed!!" gives "Locked! Can not
    // proceed!!".
    while (error.endsWith('.'))
        error.chop(1);
    return QString("%1! %2").arg(error, consequence);
}

} // namespace kestrova::record
