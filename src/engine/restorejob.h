// Restoring a unit: writing back the EEPROM image a chip carried before its
// first programming on the production record.
#pragma once

#include "devicechoice.h"
#include "joboutcome.h"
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

// Runs on the chosen device, or refuses with the reason: a chip without a
// readable ID, another chip than the one asked for, a chip whose first
// programming on record does not know its image from before, a record that
// cannot be used. The restore goes on record as an entry of its own, begun
// before the write; it claims nothing and gives up nothing, so the number the
// chip was programmed with stays its own; the outcome's serialProgrammed is
// the number the image written back lists. The caller holds the device lock.
class RestoreJob
{
public:
    using Log = std::function<void(const QString &)>;

    RestoreJob(RestoreRequest request, RecordUse record, Log log);
    JobOutcome run();

private:
    void restoreOpenDevice(FT_HANDLE handle);
    std::optional<QByteArray> originalImage();
    void end(Ending ending, const QString &line);

    RestoreRequest request;
    RecordUse recordUse;
    Log log;
    JobOutcome result;
};

} // namespace kestrova::engine
