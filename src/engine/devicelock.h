// The device lock: keeps the listing of the attached devices and the device
// work of one front-end in sequence (see "Threads and device work" in the
// README's part for developers).
#pragma once

#include <mutex>

namespace kestrova::engine {

// Either the process's one device lock or none. Device positions refer to
// the latest count, so a front-end that lists devices on one thread and
// opens them on another takes the device lock for both; a station, whose
// units each work on a handle of their own at the same time, takes none.
class DeviceLock
{
public:
    // No lock: take() and free() do nothing.
    DeviceLock() = default;
    // The process's device lock.
    static DeviceLock shared();

    void take() const;
    void free() const;
    // Takes it unless it stays held for `timeoutMs`; true when taken.
    bool tryTake(int timeoutMs) const;

private:
    explicit DeviceLock(std::mutex *lock) : mutex(lock) {}

    std::mutex *mutex = nullptr;
};

// Holds a device lock while it lives.
class DeviceLockHolder
{
public:
    explicit DeviceLockHolder(DeviceLock held) : lock(held) { lock.take(); }
    ~DeviceLockHolder() { lock.free(); }
    DeviceLockHolder(const DeviceLockHolder &) = delete;
    DeviceLockHolder &operator=(const DeviceLockHolder &) = delete;

private:
    const DeviceLock lock;
};

} // namespace kestrova::engine
