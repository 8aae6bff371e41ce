#include "devicelock.h"

#include <chrono>
#include <thread>

namespace kestrova::engine {

DeviceLock DeviceLock::shared()
{
    static std::mutex deviceLock;
    return DeviceLock(&deviceLock);
}

void DeviceLock::take() const
{
    if (mutex)
        mutex->lock();
}

void DeviceLock::free() const
{
    if (mutex)
        mutex->unlock();
}

// Polls try_lock rather than a timed lock: ThreadSanitizer follows
// pthread_mutex_trylock, but not every timed form of the lock.
bool DeviceLock::tryTake(int timeoutMs) const
{
    if (!mutex)
        return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!mutex->try_lock()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace kestrova::engine
