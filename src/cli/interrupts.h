// SIGINT, SIGTERM, SIGHUP and SIGPIPE held off while a unit is under way: the
// unit is finished and its outcome recorded before the command ends.
#pragma once

namespace kestrova::cli {

class DeferredInterrupts
{
public:
    DeferredInterrupts();
    ~DeferredInterrupts(); // the signals' former handling again
    DeferredInterrupts(const DeferredInterrupts &) = delete;
    DeferredInterrupts &operator=(const DeferredInterrupts &) = delete;

    // One of those signals came meanwhile.
    static bool interrupted();
};

} // namespace kestrova::cli
