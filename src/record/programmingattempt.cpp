#include "programmingattempt.h"

namespace kestrova::record {

ProgrammingAttempt::ProgrammingAttempt(ProductionRecord &record, Place place, RecordEntry entry)
    : record(record), place(place), entry(std::move(entry))
{
    this->entry.kind = RecordEntry::Kind::Programming;
}

QString ProgrammingAttempt::admit()
{
    const Claim claim = record.claimSerial(entry.serialProgrammed, entry.chipId);
    switch (claim.status) {
    case Claim::Status::Granted:
        claimed = true;
        return QString();
    case Claim::Status::HeldByOtherChip: {
        const QString held = QString("Serial No. %1 is on record for chip %2")
                                 .arg(entry.serialProgrammed,
                                      claim.holderChipId.isEmpty() ? "unknown"
                                                                   : claim.holderChipId);
        if (place == Place::Desk) {
            entry.note = held + "; programmed anyway at the desk";
            return QString();
        }
        const QString refusal = held + "! Can not proceed!!";
        entry.outcome = refusal;
        record.addEntry(entry);
        return refusal;
    }
    case Claim::Status::Failed:
        break;
    }
    if (place == Place::Bench)
        return recordFailure("Can not proceed!!");
    recordDown = true;
    return QString();
}

QString ProgrammingAttempt::finish(const QString &outcome, bool programmed,
                                   const QByteArray &imageAfter)
{
    entry.outcome = outcome;
    entry.programmed = programmed;
    entry.imageAfter = imageAfter;
    if (claimed && !programmed)
        record.releaseClaim(entry.serialProgrammed, entry.chipId);
    if (recordDown || !record.addEntry(entry))
        return recordFailure("The programming is not on record.");
    return QString();
}

// The record's error as a log line, ending with what follows from it.
QString ProgrammingAttempt::recordFailure(const QString &consequence)
{
    QString error = record.error();
    while (error.endsWith('.'))
        error.chop(1);
    return QString("%1! %2").arg(error, consequence);
}

} // namespace kestrova::record
