#include "interrupts.h"

#include <csignal>
#include <iterator>

namespace kestrova::cli {

namespace {

// SIGHUP too: a terminal closed under a station or a programming ends it as
// SIGTERM does, never in the middle of a unit. So does SIGPIPE, a write to a
// pipe whose reader is gone (kestrova-cli station | tee log, tee ended): the
// write fails and the command ends once the units under way are recorded.
const int deferredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t deferredCount = std::size(deferredSignals);

volatile std::sig_atomic_t interruption = 0;
struct sigaction former[deferredCount] {};

void noteInterruption(int)
{
    interruption = 1;
}

} // namespace

DeferredInterrupts::DeferredInterrupts()
{
    struct sigaction deferred {};
    deferred.sa_handler = noteInterruption;
    sigemptyset(&deferred.sa_mask);
    deferred.sa_flags = SA_RESTART; // the device and record calls under way go on
    for (std::size_t i = 0; i < deferredCount; ++i)
        sigaction(deferredSignals[i], &deferred, &former[i]);
}

DeferredInterrupts::~DeferredInterrupts()
{
    for (std::size_t i = 0; i < deferredCount; ++i)
        sigaction(deferredSignals[i], &former[i], nullptr);
}

bool DeferredInterrupts::interrupted()
{
    return interruption != 0;
}

} // namespace kestrova::cli
