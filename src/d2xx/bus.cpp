/*
 * Supplies Bus's default answers and its listing helpers. listed routes a request to serialNumber,
 * portPath or identity, and openListed matches the text across a fresh count before opening by
 * index. The file also keeps a per-thread failure explanation.
 */
#include "d2xx/bus.h"

#include <optional>

namespace kestrova::d2xx {
namespace {

// thread_local, so an explanation set on one thread is never taken by another.
thread_local std::string explanation;

} // namespace

FT_STATUS Bus::portPath(DWORD, std::string &)
{
    return FT_NOT_SUPPORTED;
}

FT_STATUS Bus::identity(DWORD, UsbIdentity &)
{
    return FT_NOT_SUPPORTED;
}

FT_STATUS Bus::watch(std::function<void()>)
{
    return FT_NOT_SUPPORTED;
}

FT_STATUS Bus::listed(Listed by, DWORD index, std::string &text)
{
    switch (by) {
    case Listed::SerialNumber:
        return serialNumber(index, text);
    case Listed::PortPath:
        return portPath(index, text);
    case Listed::Description:
        break;
    }
    // A description comes from identity, so on a bus that does not override identity this fails
    // with FT_NOT_SUPPORTED.
    UsbIdentity shown;
    const FT_STATUS status = identity(index, shown);
    if (status == FT_OK)
        text = shown.description;
    return status;
}

FT_STATUS Bus::openListed(Listed by, const std::string &text, std::unique_ptr<Device> &device)
{
    DWORD count = 0;
    if (const FT_STATUS status = countDevices(count); status != FT_OK)
        return status;
    std::optional<DWORD> match;
    for (DWORD index = 0; index < count; ++index) {
        std::string listedText;
        if (const FT_STATUS status = listed(by, index, listedText); status != FT_OK)
            return status;
        if (listedText != text)
            continue;
        // A second match makes the text ambiguous, and nothing is opened.
        if (match)
            return FT_INVALID_ARGS;
        match = index;
    }
    if (!match)
        return FT_DEVICE_NOT_FOUND;
    return open(*match, device);
}

void explainFailure(const char *text)
{
    explanation = text ? text : "";
}

std::string takeExplanation()
{
    std::string taken;
    taken.swap(explanation);
    return taken;
}

} // namespace kestrova::d2xx
