/*
 * Runs posted jobs on one worker thread, in posting order, each while holding the device lock.
 * post() queues a job with its due time under queueLock and wakes the worker. serve() waits for
 * the front job to come due, takes it out under queueLock and runs it after releasing that lock.
 * run() posts a job and blocks until the job fulfils a promise. The destructor sets stopping and
 * empties the queue before joining, so jobs not yet begun never run.
 */
#include "devicethread.h"

#include <future>

namespace kestrova::engine {

DeviceThread::DeviceThread(DeviceLock deviceLock)
    : lock(deviceLock), thread([this] { serve(); })
{
}

DeviceThread::~DeviceThread()
{
    {
        const std::lock_guard<std::mutex> locker(queueLock);
        stopping = true;
        jobs.clear();
    }
    jobArrived.notify_all();
    thread.join();
}

void DeviceThread::post(std::function<void()> job, int delayMs)
{
    {
        const std::lock_guard<std::mutex> locker(queueLock);
        if (stopping)
            return;
        jobs.push_back({Clock::now() + std::chrono::milliseconds(delayMs), std::move(job)});
    }
    jobArrived.notify_one();
}

void DeviceThread::run(const std::function<void()> &job)
{
    std::promise<void> done;
    std::future<void> ran = done.get_future();
    // The job and promise are captured by reference; they outlive the job because run() waits on
    // ran below.
    post([&job, &done] {
        job();
        done.set_value();
    });
    ran.wait();
}

// The jobs run in order; a delayed job holds up those after it until it is due.
void DeviceThread::serve()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> locker(queueLock);
            jobArrived.wait(locker, [this] { return stopping || !jobs.empty(); });
            // Only the front job's due time is waited on, so jobs behind a delayed one wait with
            // it. The loop re-checks after every wake, since a new post also wakes this wait.
            while (!stopping && jobs.front().due > Clock::now())
                jobArrived.wait_until(locker, jobs.front().due);
            if (stopping)
                return;
            job = std::move(jobs.front().run);
            jobs.pop_front();
        }
        // The device lock is taken only after queueLock is released, so post() never waits for
        // device work.
        const DeviceLockHolder held(lock);
        job();
    }
}

} // namespace kestrova::engine
