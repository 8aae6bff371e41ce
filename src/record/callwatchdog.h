// A deadline for calls into a database client library that blocks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrova::record {

// libpq waits for a server's answer as long as the connection stays open, and
// a server that is stopped (or a host cut off) keeps it open. The watchdog
// breaks such a call off: when a watched call runs past its limit, it shuts
// down the connection's socket, so that the call fails at once; the
// connection is of no further use then.
//
// start() and stop() are called by the thread that makes the calls; the
// watch runs in a thread of its own, begun by the first start().
class CallWatchdog
{
public:
    CallWatchdog() = default;
    ~CallWatchdog();
    CallWatchdog(const CallWatchdog &) = delete;
    CallWatchdog &operator=(const CallWatchdog &) = delete;

    // Watches a call beginning now on `socket`, to be broken off after
    // `limit`; a negative socket is not watched.
    void start(int socket, std::chrono::milliseconds limit);
    // Ends the watch; true when the call ran past the limit and was broken off.
    bool stop();

private:
    void watch();

    std::mutex mutex_;
    std::condition_variable started_;
    std::thread thread_;
    // Guarded by mutex_:
    int socket_ = -1; // of the call being watched; -1: none
    std::chrono::steady_clock::time_point deadline_;
    bool brokenOff_ = false;
    bool quitting_ = false;
};

} // namespace kestrova::record
