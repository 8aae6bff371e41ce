/*
 * Maps a job's outcome onto the result class its record entry carries, and records an outcome that
 * has not yet been written to the production record. recordResult() gives a class other than None
 * only to programming jobs. afterFailedWrite() tells a failed write that changed the chip from one
 * that left it as before. recordIn() writes the finish first, then the label and the bus check,
 * each only when there is one.
 */
#include "joboutcome.h"

#include "record/productionrecord.h"

namespace kestrova::engine {

using record::RecordEntry;

RecordEntry::Result JobOutcome::recordResult() const
{
    if (job != Job::Program)
        return RecordEntry::Result::None;
    // A chip that did not keep its last programming is suspect even when
    // this write went well; a failed write is a failure whatever came before.
    if (device == Device::ReadBackDiffers
        || (device == Device::Written && number == Number::OwnAgainNotKept))
        return RecordEntry::Result::Suspect;
    switch (device) {
    case Device::Written:
        return RecordEntry::Result::Programmed;
    case Device::Untouched:
        return RecordEntry::Result::Refused;
    case Device::Read:
    case Device::ReadBackDiffers:
    case Device::Failed:
        break;
    }
    return RecordEntry::Result::Failed;
}

JobOutcome::Device JobOutcome::afterFailedWrite(const QByteArray &before, const QByteArray &after)
{
    // Without both images, or with them equal, the chip shows no change, so the write counts as a
    // plain failure.
    if (before.isEmpty() || after.isEmpty() || before == after)
        return Device::Failed;
    return Device::ReadBackDiffers;
}

bool UnrecordedOutcome::recordIn(record::ProductionRecord &record) const
{
    // && stops at the first step that fails, so no later step is tried and false is returned.
    return record.finishProgramming(entryId, outcome, programmed, result, imageAfter, note)
           && (followed.label == RecordEntry::Label::None
               || record.setLabelOutcome(entryId, followed.label, followed.labelFailure))
           && (followed.busCheck == RecordEntry::BusCheck::NotChecked
               || record.setBusCheck(entryId, followed.busCheck, followed.busCheckReason));
}

} // namespace kestrova::engine
