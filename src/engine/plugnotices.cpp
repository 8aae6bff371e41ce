#include "plugnotices.h"

#include <map>
#include <mutex>

namespace kestrova::engine::plugnotices {

namespace {

using Notify = void (*)(void *context);

// Held while the device layer's listener is set or cleared. Apart from the
// listeners' lock: clearing waits for a notice under way, which takes that
// lock to hand itself on.
std::mutex settingLock;
std::mutex listenersLock;
std::map<void *, Notify> listeners;

void handOn(void *)
{
    const std::lock_guard<std::mutex> lock(listenersLock);
    for (const auto &[context, notify] : listeners)
        notify(context);
}

bool anyListener()
{
    const std::lock_guard<std::mutex> lock(listenersLock);
    return !listeners.empty();
}

} // namespace

FT_STATUS listen(Notify notify, void *context)
{
    const std::lock_guard<std::mutex> setting(settingLock);
    if (!anyListener()) {
        const FT_STATUS status = FT_SetDeviceNotification(&handOn, nullptr);
        if (status != FT_OK)
            return status;
    }
    const std::lock_guard<std::mutex> lock(listenersLock);
    listeners[context] = notify;
    return FT_OK;
}

void stopListening(void *context)
{
    const std::lock_guard<std::mutex> setting(settingLock);
    {
        const std::lock_guard<std::mutex> lock(listenersLock);
        if (listeners.erase(context) == 0 || !listeners.empty())
            return;
    }
    FT_SetDeviceNotification(nullptr, nullptr);
}

} // namespace kestrova::engine::plugnotices
