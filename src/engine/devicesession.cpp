/*
 * Binds finding, opening and closing a device to one object's life, and turns the finder's ending
 * into the job's outcome.
 */
#include "devicesession.h"

#include "joboutcome.h"

namespace kestrova::engine {

DeviceSession::DeviceSession(const DeviceChoice &choice, const OpeningLine &opening, Log log,
                             const std::optional<QString> &onlySerial)
    : log_(log ? std::move(log) : [](const QString &) {}), finder(choice, log_)
{
    if (!finder.find(onlySerial))
        return;
    if (opening)
        log_(opening(finder.device()));
    open = finder.open(handle_) == FT_OK;
}

DeviceSession::~DeviceSession()
{
    if (open)
        FT_Close(handle_); // what closing reports changes nothing of the job's outcome
}

bool DeviceSession::refusedInto(JobOutcome &outcome) const
{
    outcome.status = finder.status();
    outcome.port = finder.device().port;
    const Ending ending = finder.ending();
    if (isOpen() || ending == Ending::DeviceFailed)
        return false;
    outcome.ending = ending;
    outcome.outcome = finder.refusal();
    // A SeveralDevices ending set by a failed open also lands here, so it reads as Untouched
    // rather than as an open failure.
    outcome.device = ending == Ending::DevicesNotListed ? JobOutcome::Device::Failed
                                                       : JobOutcome::Device::Untouched;
    return true;
}

} // namespace kestrova::engine
