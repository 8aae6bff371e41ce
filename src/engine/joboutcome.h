// What a job on a device (a read, a programming, a restore) did: to the
// device, to the serial number and to the production record, each as data
// that callers act on, and the line that tells it.
#pragma once

#include "devicechoice.h"
#include "record/recordentry.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kestrova::record {
class ProductionRecord;
}

namespace kestrova::engine {

// The outcome of a unit that was written but could not be added to its
// entry on record: what is to be recorded once the record takes it again.
struct UnrecordedOutcome {
    qint64 entryId = 0;
    QString outcome;
    bool programmed = false;
    record::RecordEntry::Result result = record::RecordEntry::Result::None; // its class
    QByteArray imageAfter;
    QString note;
    QString error; // why the record did not take it, as its error() said
    // What followed the write, to go on the entry with it.
    struct Followed {
        record::RecordEntry::Label label = record::RecordEntry::Label::None;
        QString labelFailure;
        record::RecordEntry::BusCheck busCheck = record::RecordEntry::BusCheck::NotChecked;
        QString busCheckReason;
    } followed;

    // Adds the outcome, and what followed, to its entry; false (with
    // record.error()) when the record does not take it this time either.
    // Each part is written as a whole, so taking it again after a partial
    // success leaves the same entry.
    bool recordIn(record::ProductionRecord &record) const;
};

struct JobOutcome {
    enum class Job { Read, Program, Restore, Erase };
    enum class Device {
        Untouched,       // nothing was done to it: not found, or refused
        Read,            // its EEPROM was read
        Written,         // written and read back as written
        ReadBackDiffers, // written, but it reads back otherwise than before and than meant
        Failed,          // a device call failed; the EEPROM is as before, or unknown
    };
    enum class Number {
        None,              // no number was taken
        Used,              // the number is this chip's now: claimed on record, or written
        OwnAgain,          // the chip got the number it holds on record again
        // The same, for a chip that listed another number without having been
        // restored: its EEPROM did not keep the programming.
        OwnAgainNotKept,
        HeldByAnotherChip, // the record holds the number for another chip
    };
    enum class Record {
        None,       // the job does not go on record, or ended before it would
        Recorded,   // on record, outcome included
        Unrecorded, // written (or tried), but its outcome is not on record: see unrecorded
        Failed,     // a call to the record failed: it is to be taken as down
        Down,       // no record to use (see the outcome line): nothing is on record
    };

    Job job = Job::Read;
    Device device = Device::Untouched;
    Number number = Number::None;
    Record record = Record::None;
    // Why it ended so, for a caller that needs the kind of refusal (the
    // command line's exit status); Done when the job did its work.
    Ending ending = Ending::Done;
    FT_STATUS status = FT_OK; // of the last device call tested
    // The line that tells how it ended (lines::programmed(),
    // lines::programFailed, lines::restored(), a refusal or failure); empty
    // after a read.
    QString outcome;
    QString port;
    QString chipId;       // empty: unknown
    QString serialBefore; // as the device listed it
    // The number written: the requested one, the chip's own number on record
    // (Number::OwnAgain...), or the one a restore wrote back.
    QString serialProgrammed;
    // With Record::Unrecorded: what is still to be recorded. Every front-end
    // stops programming until it is (the window until its configuration is
    // opened or saved again).
    std::optional<UnrecordedOutcome> unrecorded;
    // The programming's entry on record; 0 when none was begun.
    qint64 entryId = 0;
    // The unit's label (a configuration with a [Label] group), and why it
    // failed; None for a unit that got none.
    record::RecordEntry::Label label = record::RecordEntry::Label::None;
    QString labelFailure;
    // After a programming with a reset on the bus: whether the unit showed
    // its new identity there, and why not.
    record::RecordEntry::BusCheck busCheck = record::RecordEntry::BusCheck::NotChecked;
    QString busCheckReason;

    // The device was read, or written and verified.
    bool succeeded() const { return device == Device::Read || device == Device::Written; }
    // The chip got the number it holds on record again.
    bool ownNumberAgain() const
    {
        return number == Number::OwnAgain || number == Number::OwnAgainNotKept;
    }
    // A number that a chip holds now, or another chip held, is not to be
    // offered to another unit.
    bool numberSpent() const
    {
        return number == Number::Used || number == Number::HeldByAnotherChip;
    }
    // The record failed during the job and is to be taken as down.
    bool recordFailed() const { return record == Record::Failed || record == Record::Unrecorded; }
    // The class of a programming as the record keeps it: Suspect for a chip
    // that reads back otherwise than written, or that did not keep its last
    // programming; Programmed, Refused (nothing reached the device) or Failed
    // otherwise. None for reads and restores, which the record does not class.
    record::RecordEntry::Result recordResult() const;

    // What a write that failed left of the device, by its image before and
    // after (empty: unknown): unchanged or unknown is Failed, anything else
    // ReadBackDiffers.
    static Device afterFailedWrite(const QByteArray &before, const QByteArray &after);
};

} // namespace kestrova::engine
