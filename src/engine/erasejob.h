// Erasing a device's EEPROM: every byte written as 0xFF, as an unprogrammed
// EEPROM reads. The chip then runs with its built-in defaults and lists no
// serial number.
#pragma once

#include "devicechoice.h"
#include "joboutcome.h"
#include "programmingjob.h"

namespace kestrova::engine {

// Runs on the chosen device, or refuses with the reason (no such device, a
// record that cannot be used). The erase goes on record before the write,
// as an entry of the restore kind (a write that is no programming, classed
// None, claiming and giving up no number: the chip's number stays its own on
// record), its image after blank. The caller holds the device lock.
class EraseJob
{
public:
    using Log = std::function<void(const QString &)>;

    EraseJob(DeviceChoice device, RecordUse record, Log log);
    JobOutcome run();

private:
    DeviceChoice device;
    RecordUse recordUse;
    Log log;
    JobOutcome result;
};

} // namespace kestrova::engine
