#include "callwatchdog.h"

#include <utility>

#include <sys/socket.h>

namespace kestrova::record {

using Clock = std::chrono::steady_clock;

CallWatchdog::~CallWatchdog()
{
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    started_.notify_one();
    thread_.join();
}

void CallWatchdog::start(int socket, std::chrono::milliseconds limit)
{
    if (socket < 0)
        return;
    if (!thread_.joinable())
        thread_ = std::thread([this] { watch(); });
    {
        const std::lock_guard lock(mutex_);
        socket_ = socket;
        deadline_ = Clock::now() + limit;
        brokenOff_ = false;
    }
    started_.notify_one();
}

bool CallWatchdog::stop()
{
    const std::lock_guard lock(mutex_);
    socket_ = -1;
    return std::exchange(brokenOff_, false);
}

// The socket is shut down only while its call is watched, under the lock that
// stop() takes: once stop() has returned, the socket (which the connection
// may close and the system hand out again) is never touched.
void CallWatchdog::watch()
{
    std::unique_lock lock(mutex_);
    while (!quitting_) {
        if (socket_ < 0) {
            started_.wait(lock);
        } else if (Clock::now() < deadline_) {
            started_.wait_until(lock, deadline_);
        } else {
            ::shutdown(socket_, SHUT_RDWR);
            socket_ = -1;
            brokenOff_ = true;
        }
    }
}

} // namespace kestrova::record
