/*
 * Writes back to a chip the EEPROM image recorded before its first programming. run opens the
 * device through a DeviceSession; restoreOpenDevice checks the chip's ID, originalImage asks the
 * record for the image, and a RecordedWrite writes it under a Restore entry. Every step fills the
 * one JobOutcome, result, and each refusal goes through end, which logs the line and sets the
 * ending and the outcome.
 */
#include "restorejob.h"

#include "devicereader.h"
#include "devicesession.h"
#include "operatorlines.h"
#include "recordedwrite.h"
#include "d2xx/ft232r_image.h"
#include "record/productionrecord.h"

namespace kestrova::engine {

using record::RecordEntry;

namespace {

QString serialNumberIn(const QByteArray &image)
{
    // The serial number listed inside an image, read with d2xx::serialOf.
    return QString::fromStdString(d2xx::serialOf(d2xx::Image(image.cbegin(), image.cend())));
}

} // namespace

RestoreJob::RestoreJob(RestoreRequest asked, RecordUse record, Log logTo)
    : request(std::move(asked)), recordUse(std::move(record)), log(std::move(logTo))
{
    result.job = JobOutcome::Job::Restore;
}

JobOutcome RestoreJob::run()
{
    const DeviceSession session(
        request.device,
        [](const ListedDevice &device) { return lines::openDeviceNamed(device.serial); }, log);
    // Taken before the refusal check, so a refused outcome still names the device.
    result.serialBefore = session.device().serial;
    // A session refusal is already entered into result, so the job ends here.
    if (session.refusedInto(result))
        return result;
    if (session.isOpen()) {
        restoreOpenDevice(session.handle());
    } else {
        result.device = JobOutcome::Device::Failed;
        end(Ending::DeviceFailed, lines::openFailed(result.status));
    }
    return result;
}

// Only the chip asked for, and only with its image from before on record.
void RestoreJob::restoreOpenDevice(FT_HANDLE handle)
{
    result.chipId = chipIdOf(handle);
    // An empty chip ID cannot be matched on the record, so the chip is refused.
    if (result.chipId.isEmpty()) {
        end(Ending::RefusedByRecord, lines::chipIdUnreadable());
        return;
    }
    // Compared only when the request names a chip; without one, the chip found is the one
    // restored.
    if (request.chipId && *request.chipId != result.chipId) {
        end(Ending::RefusedByRecord, lines::notTheChipToRestore(result.chipId, *request.chipId));
        return;
    }
    const std::optional<QByteArray> original = originalImage();
    // originalImage has already logged the refusal and set the ending.
    if (!original)
        return;
    RecordEntry entry = RecordEntry::stamped(RecordEntry::Kind::Restore);
    entry.setConfigFile(QString());
    entry.chipId = result.chipId;
    entry.port = result.port;
    entry.serialBefore = result.serialBefore;
    // The number the restored image lists, not the one the chip carries now.
    entry.serialProgrammed = serialNumberIn(*original);
    // The image the restore overwrites, read before the write.
    entry.imageBefore = imageOf(handle);
    entry.outcome = record::programmingStartedOutcome;
    result.serialProgrammed = entry.serialProgrammed;
    const RecordedWrite restore{lines::restored(result.serialBefore), lines::restoreFailed,
                                lines::restoreNotOnRecord, recordUse, log};
    restore.run(handle, entry, *original, result);
}

// The image from before the chip's first programming on record; none, with
// the refusal logged, when the record cannot tell it.
std::optional<QByteArray> RestoreJob::originalImage()
{
    if (!recordUse.record) {
        result.record = JobOutcome::Record::Down;
        end(Ending::RefusedByRecord, recordUse.refusal());
        return std::nullopt;
    }
    const std::optional<RecordEntry> first = recordUse.record->firstProgrammingOf(result.chipId);
    // No answer from the record counts as a failed record, with the record's refusal line.
    if (!first) {
        result.record = JobOutcome::Record::Failed;
        end(Ending::RefusedByRecord, recordUse.refusal());
        return std::nullopt;
    }
    // A first entry with id 0 is refused as knowing no image from before, naming the chip.
    if (first->id == 0) {
        end(Ending::RefusedByRecord, lines::noImageBefore(result.chipId));
        return std::nullopt;
    }
    return first->imageBefore;
}

void RestoreJob::end(Ending ending, const QString &line)
{
    log(line);
    result.ending = ending;
    result.outcome = line;
}

} // namespace kestrova::engine
