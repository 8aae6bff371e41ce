/*
 * Erases a chosen device by writing the blank image through RecordedWrite, which puts the write on
 * record and logs its outcome. run() opens the device with a DeviceSession and fills the
 * JobOutcome as it goes. It returns early when the session refuses or cannot open the device.
 */
#include "erasejob.h"

#include "devicereader.h"
#include "devicesession.h"
#include "imagefile.h"
#include "operatorlines.h"
#include "recordedwrite.h"

namespace kestrova::engine {

using record::RecordEntry;

EraseJob::EraseJob(DeviceChoice chosen, RecordUse record, Log logTo)
    : device(std::move(chosen)), recordUse(std::move(record)), log(std::move(logTo))
{
    result.job = JobOutcome::Job::Erase;
}

JobOutcome EraseJob::run()
{
    const DeviceSession session(
        device, [](const ListedDevice &found) { return lines::openDeviceNamed(found.serial); },
        log);
    result.serialBefore = session.device().serial;
    if (session.refusedInto(result))
        return result;
    // Log lines name the device by its serial number, or by its port when it lists none, as an
    // erased chip does.
    const QString name = result.serialBefore.isEmpty() ? result.port : result.serialBefore;
    if (!session.isOpen()) {
        result.device = JobOutcome::Device::Failed;
        result.ending = Ending::DeviceFailed;
        result.outcome = lines::openFailed(result.status);
        log(result.outcome);
        return result;
    }
    result.chipId = chipIdOf(session.handle());
    RecordEntry entry = RecordEntry::stamped(RecordEntry::Kind::Restore);
    // No configuration file applies to an erase, so the entry is given an empty one.
    entry.setConfigFile(QString());
    entry.chipId = result.chipId;
    entry.port = result.port;
    entry.serialBefore = result.serialBefore;
    // Read before the write, so the entry keeps the contents the erase overwrites.
    entry.imageBefore = imageOf(session.handle());
    entry.outcome = record::programmingStartedOutcome;
    const RecordedWrite erase{lines::erased(name), lines::eraseFailed, lines::eraseNotOnRecord,
                              recordUse, log};
    erase.run(session.handle(), entry, blankImage(), result);
    return result;
}

} // namespace kestrova::engine
