// The listing calls: the count, and the serial number (as the main window
// asks for it), the port path or the description at a position of the
// latest count.
#pragma once

#include "ftd2xx.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>

inline FT_STATUS countDevices(DWORD &count)
{
    return FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
}

// `buffer` holds FT_SERIAL_BUFFER_SIZE bytes.
inline FT_STATUS serialAt(DWORD index, char *buffer)
{
    return FT_ListDevices(reinterpret_cast<PVOID>(std::uintptr_t(index)), buffer,
                          FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
}

// `buffer` holds FT_SERIAL_BUFFER_SIZE bytes.
inline FT_STATUS portAt(DWORD index, char *buffer)
{
    return FT_ListDevices(reinterpret_cast<PVOID>(std::uintptr_t(index)), buffer,
                          FT_LIST_BY_INDEX | FT_OPEN_BY_LOCATION);
}

// `buffer` holds FT_SERIAL_BUFFER_SIZE bytes.
inline FT_STATUS descriptionAt(DWORD index, char *buffer)
{
    return FT_ListDevices(reinterpret_cast<PVOID>(std::uintptr_t(index)), buffer,
                          FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
}

// Counts FT_SetDeviceNotification's calls while it lives.
class Notifications
{
    // Declared before `status`: the watcher may call back before the constructor returns.
    std::atomic<int> calls{0};

public:
    Notifications() : status(FT_SetDeviceNotification(&Notifications::count, this)) {}
    ~Notifications() { FT_SetDeviceNotification(nullptr, nullptr); }
    Notifications(const Notifications &) = delete;
    Notifications &operator=(const Notifications &) = delete;

    const FT_STATUS status;
    int received() const { return calls; }

private:
    static void count(void *notifications) { ++static_cast<Notifications *>(notifications)->calls; }
};

// The thread's last failure text.
inline QByteArray lastErrorText()
{
    char text[256];
    if (FT_GetLastErrorText(text, sizeof text) != FT_OK)
        return "(FT_GetLastErrorText failed)";
    return text;
}
