#include "interrupts.h"

#include <csignal>

namespace kestrova::cli {

namespace {

volatile std::sig_atomic_t interruption = 0;
struct sigaction formerInt {};
struct sigaction formerTerm {};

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
    sigaction(SIGINT, &deferred, &formerInt);
    sigaction(SIGTERM, &deferred, &formerTerm);
}

DeferredInterrupts::~DeferredInterrupts()
{
    sigaction(SIGINT, &formerInt, nullptr);
    sigaction(SIGTERM, &formerTerm, nullptr);
}

bool DeferredInterrupts::interrupted()
{
    return interruption != 0;
}

} // namespace kestrova::cli
