/*
 * Writes a raw EEPROM image to an open device as an entry of its own on the production record. The
 * entry is begun with no claim before the write, the image is read back after it, and the entry is
 * completed before the outcome is logged and entered into the result.
 */
#include "recordedwrite.h"

#include "devicereader.h"
#include "record/productionrecord.h"

namespace kestrova::engine {

using record::ClaimRule;
using record::ProgrammingStart;
using record::RecordEntry;

void RecordedWrite::run(FT_HANDLE handle, const RecordEntry &entry, const QByteArray &image,
                        JobOutcome &result) const
{
    // Without a record nothing is begun and the device is never written.
    if (!record.record) {
        result.record = JobOutcome::Record::Down;
        end(result, Ending::RefusedByRecord, record.refusal());
        return;
    }
    // ClaimRule::None: the entry claims no serial number.
    const ProgrammingStart start = record.record->beginProgramming(entry, ClaimRule::None);
    if (start.status != ProgrammingStart::Status::Started) {
        result.record = JobOutcome::Record::Failed;
        end(result, Ending::RefusedByRecord, record.refusal());
        return;
    }
    result.status = FT_EE_WriteImage(handle, reinterpret_cast<const UCHAR *>(image.constData()),
                                     DWORD(image.size()));
    const bool written = result.status == FT_OK;
    // Read back even after a failed write, so afterFailedWrite can compare it with imageBefore.
    const QByteArray imageAfter = imageOf(handle);
    result.device = written ? JobOutcome::Device::Written
                            : JobOutcome::afterFailedWrite(entry.imageBefore, imageAfter);
    const QString outcome = written ? done : failed;
    const UnrecordedOutcome finish{start.entryId, outcome, written, RecordEntry::Result::None,
                                   imageAfter, {}, {}, {}};
    const bool recorded = finish.recordIn(*record.record);
    // The ending follows the device alone; a record that did not take the outcome is logged as a
    // further line.
    end(result, written ? Ending::Done : Ending::DeviceFailed, outcome);
    result.record = recorded ? JobOutcome::Record::Recorded : JobOutcome::Record::Failed;
    if (!recorded)
        log(record.trouble(notOnRecord));
}

void RecordedWrite::end(JobOutcome &result, Ending ending, const QString &line) const
{
    log(line);
    result.ending = ending;
    result.outcome = line;
}

} // namespace kestrova::engine
