// A thread of its own for a front-end's device work, so that no device call
// runs on the GUI thread (see "Threads and device work" in the README's part
// for developers).
#pragma once

#include "devicelock.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrova::engine {

// Runs jobs one after another, in the order given, each under the device
// lock. Standard threads and locks, which ThreadSanitizer follows, unlike
// the inner locks of Qt's event queues.
class DeviceThread
{
public:
    explicit DeviceThread(DeviceLock deviceLock = DeviceLock::shared());
    // Drops the jobs not begun and joins the thread.
    ~DeviceThread();
    DeviceThread(const DeviceThread &) = delete;
    DeviceThread &operator=(const DeviceThread &) = delete;

    // Runs `job` there, later: once the jobs before it have run and, with a
    // delay, not before `delayMs` from now.
    void post(std::function<void()> job, int delayMs = 0);
    // Runs `job` there and returns once it has run; the caller's thread
    // processes no events meanwhile.
    void run(const std::function<void()> &job);

private:
    using Clock = std::chrono::steady_clock;
    struct Job {
        Clock::time_point due;
        std::function<void()> run;
    };

    void serve();

    const DeviceLock lock;
    std::mutex queueLock;
    std::condition_variable jobArrived;
    std::deque<Job> jobs;
    bool stopping = false;
    std::thread thread;
};

} // namespace kestrova::engine
