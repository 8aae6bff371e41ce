#include "restorejob.h"

#include "devicereader.h"
#include "d2xx/ft232r_image.h"
#include "record/productionrecord.h"

namespace kestrova::engine {

using record::ClaimRule;
using record::ProgrammingStart;
using record::RecordEntry;

namespace {

QString serialNumberIn(const QByteArray &image)
{
    return QString::fromStdString(d2xx::serialOf(d2xx::Image(image.cbegin(), image.cend())));
}

} // namespace

RestoreJob::RestoreJob(RestoreRequest asked, RecordUse record, Log logTo)
    : request(std::move(asked)), recordUse(std::move(record)), log(std::move(logTo))
{
}

RestoreResult RestoreJob::run()
{
    DeviceFinder finder(request.device, log);
    const bool found = finder.find();
    result.status = finder.status();
    result.port = finder.device().port;
    result.serialBefore = finder.device().serial;
    if (!found) {
        result.ending = finder.ending();
        result.outcome = finder.refusal();
        return result;
    }
    log("Open Device: " + result.serialBefore);
    FT_HANDLE handle = nullptr;
    result.status = finder.open(handle);
    if (result.status == FT_OK) {
        restoreOpenDevice(handle);
        FT_Close(handle);
    } else if (finder.ending() == Ending::SeveralDevices) {
        result.ending = finder.ending();
        result.outcome = finder.refusal();
    } else {
        end(Ending::DeviceFailed, QString("Open FAILED!ERROR %1").arg(result.status));
    }
    return result;
}

// Only the chip asked for, and only with its image from before on record.
void RestoreJob::restoreOpenDevice(FT_HANDLE handle)
{
    result.chipId = chipIdOf(handle);
    if (result.chipId.isEmpty()) {
        end(Ending::RefusedByRecord, "Chip ID can not be read! Can not proceed!!");
        return;
    }
    if (request.chipId && *request.chipId != result.chipId) {
        end(Ending::RefusedByRecord, QString("Chip %1 is not the chip to restore, %2! Can not "
                                             "proceed!!")
                                         .arg(result.chipId, *request.chipId));
        return;
    }
    const std::optional<QByteArray> original = originalImage();
    if (!original)
        return;
    RecordEntry entry = RecordEntry::stamped(RecordEntry::Kind::Restore);
    entry.setConfigFile(QString());
    entry.chipId = result.chipId;
    entry.port = result.port;
    entry.serialBefore = result.serialBefore;
    entry.serialProgrammed = serialNumberIn(*original);
    entry.imageBefore = imageOf(handle);
    entry.outcome = record::programmingStartedOutcome;
    result.serialRestored = entry.serialProgrammed;
    writeAndFinish(handle, entry, *original);
}

// The image from before the chip's first programming on record; none, with
// the refusal logged, when the record cannot tell it.
std::optional<QByteArray> RestoreJob::originalImage()
{
    if (!recordUse.record) {
        end(Ending::RefusedByRecord, recordUse.trouble("Can not proceed!!"));
        return std::nullopt;
    }
    const std::optional<RecordEntry> first = recordUse.record->firstProgrammingOf(result.chipId);
    if (!first) {
        end(Ending::RefusedByRecord, recordUse.trouble("Can not proceed!!"));
        return std::nullopt;
    }
    if (first->id == 0) {
        end(Ending::RefusedByRecord, QString("Chip %1 has no EEPROM from before its programming "
                                             "on record! Can not proceed!!")
                                         .arg(result.chipId));
        return std::nullopt;
    }
    return first->imageBefore;
}

// The entry is begun before the write, so that no restore goes untraced, and
// completed with the outcome and the image after before the outcome is logged.
void RestoreJob::writeAndFinish(FT_HANDLE handle, RecordEntry &entry, const QByteArray &original)
{
    const ProgrammingStart start = recordUse.record->beginProgramming(entry, ClaimRule::None);
    if (start.status != ProgrammingStart::Status::Started) {
        end(Ending::RefusedByRecord, recordUse.trouble("Can not proceed!!"));
        return;
    }
    result.status = FT_EE_WriteImage(handle, reinterpret_cast<const UCHAR *>(original.constData()),
                                     DWORD(original.size()));
    result.restored = result.status == FT_OK;
    const QString outcome =
        result.restored ? result.serialBefore + " -> Restore OK" : "Restore FAILED!";
    const bool recorded = recordUse.record->finishProgramming(start.entryId, outcome,
                                                              result.restored, imageOf(handle), {});
    end(result.restored ? Ending::Done : Ending::DeviceFailed, outcome);
    if (!recorded)
        log(recordUse.trouble("The restore is not on record."));
}

void RestoreJob::end(Ending ending, const QString &line)
{
    log(line);
    result.ending = ending;
    result.outcome = line;
}

} // namespace kestrova::engine
