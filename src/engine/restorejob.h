// Restoring a unit: writing back the EEPROM image a chip carried before its
// first programming on the production record.
#pragma once

#include "devicechoice.h"
#include "programmingjob.h"
#include "record/recordentry.h"

#include <QString>

#include <functional>
#include <optional>

namespace kestrova::engine {

struct RestoreRequest {
    DeviceChoice device;
    // Restores only the chip with this ID (the one chosen on the record).
    std::optional<QString> chipId;
};

struct RestoreResult {
    Ending ending = Ending::Done;
    FT_STATUS status = FT_OK; // of the last device call tested
    bool restored = false;    // written and read back correctly
    // The line that tells how it ended: "<serial> -> Restore OK", or the
    // refusal or failure.
    QString outcome;
    QString port;
    QString chipId;
    QString serialBefore;   // as the device listed it
    QString serialRestored; // the serial number the image written back lists
};

// Runs on the chosen device, or refuses with the reason: a chip without a
// readable ID, another chip than the one asked for, a chip whose first
// programming on record does not know its image from before, a record that
// cannot be used. The restore goes on record as an entry of its own, begun
// before the write; it claims nothing and gives up nothing, so the number the
// chip was programmed with stays its own. The caller holds the device lock.
class RestoreJob
{
public:
    using Log = std::function<void(const QString &)>;

    RestoreJob(RestoreRequest request, RecordUse record, Log log);
    RestoreResult run();

private:
    void restoreOpenDevice(FT_HANDLE handle);
    std::optional<QByteArray> originalImage();
    void writeAndFinish(FT_HANDLE handle, record::RecordEntry &entry, const QByteArray &original);
    void end(Ending ending, const QString &line);

    RestoreRequest request;
    RecordUse recordUse;
    Log log;
    RestoreResult result;
};

} // namespace kestrova::engine
