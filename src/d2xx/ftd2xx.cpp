// The D2XX-style calls over the active bus, the table of open handles, and the
// text of each thread's last failure.
#include "ftd2xx.h"

#include "d2xx/bus.h"
#include "d2xx/ft232r_image.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

using namespace kestrova::d2xx;

namespace {

// An open handle: the device and the bus it was opened on. Calls on one
// handle take turns; FT_Close empties `device` so that later calls fail.
struct OpenDevice {
    std::shared_ptr<Bus> bus;
    std::mutex mutex;
    std::unique_ptr<Device> device;
    // The device's image as last read from it or verified on it; none after
    // a failed read or write, when the device may hold anything.
    std::optional<Image> knownImage;
};

// Handles are numbers that are never reused, so a stale or made-up handle is
// never taken for an open one, nor dereferenced.
class HandleTable
{
public:
    FT_HANDLE add(std::shared_ptr<OpenDevice> device)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::uintptr_t handle = nextHandle++;
        open.emplace(handle, std::move(device));
        // The C API's handle type is a pointer; ours is a number, never dereferenced.
        return reinterpret_cast<FT_HANDLE>(handle); // NOLINT(performance-no-int-to-ptr)
    }

    std::shared_ptr<OpenDevice> find(FT_HANDLE handle)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto entry = open.find(reinterpret_cast<std::uintptr_t>(handle));
        return entry != open.end() ? entry->second : nullptr;
    }

    std::shared_ptr<OpenDevice> remove(FT_HANDLE handle)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto entry = open.find(reinterpret_cast<std::uintptr_t>(handle));
        if (entry == open.end())
            return nullptr;
        std::shared_ptr<OpenDevice> device = std::move(entry->second);
        open.erase(entry);
        return device;
    }

private:
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<OpenDevice>> open;
    std::uintptr_t nextHandle = 1;
};

HandleTable &handles()
{
    static HandleTable table;
    return table;
}

// The IDs FT_SetVIDPID added to the listings; none: only FTDI's own.
std::mutex productIdsMutex;
std::optional<UsbIds> productIds;

// What FT_GetLastErrorText reports.
thread_local std::string lastFailureText;

// Runs one call: when it fails, the explanation the bus gave for it (or none)
// becomes the thread's last failure text.
template <class Call>
FT_STATUS reported(Call call)
{
    takeExplanation(); // one left over from a call that succeeded
    const FT_STATUS status = call();
    std::string explanation = takeExplanation();
    if (status != FT_OK)
        lastFailureText = std::move(explanation);
    return status;
}

// Copies `text` into the caller's `size` bytes, cutting it to fit.
void copyCut(const std::string &text, char *buffer, std::size_t size)
{
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// Runs `operation` on the open FT232R behind `handle`.
template <class Operation>
FT_STATUS onFT232R(FT_HANDLE handle, Operation operation)
{
    const std::shared_ptr<OpenDevice> open = handles().find(handle);
    if (!open)
        return FT_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(open->mutex);
    if (!open->device)
        return FT_INVALID_HANDLE;
    if (!open->device->isFT232R())
        return FT_NOT_SUPPORTED;
    return operation(*open);
}

// Reads the device's image and remembers it, or forgets it on failure.
FT_STATUS readImage(OpenDevice &open, Image &image)
{
    const FT_STATUS status = open.device->readImage(image);
    open.knownImage.reset();
    if (status == FT_OK)
        open.knownImage = image;
    return status;
}

// The device's image, read from it unless already known.
FT_STATUS currentImage(OpenDevice &open, Image &image)
{
    if (!open.knownImage)
        return readImage(open, image);
    image = *open.knownImage;
    return FT_OK;
}

FT_STATUS countDevices(DWORD *count)
{
    if (!count)
        return FT_INVALID_PARAMETER;
    return activeBus()->countDevices(*count);
}

// Fills the caller's FT_SERIAL_BUFFER_SIZE bytes with the serial number or
// port path at `index`, cutting a longer one.
FT_STATUS listedByIndex(Listed by, DWORD index, char *buffer)
{
    if (!buffer)
        return FT_INVALID_PARAMETER;
    std::string text;
    const FT_STATUS status = activeBus()->listed(by, index, text);
    if (status == FT_OK)
        copyCut(text, buffer, FT_SERIAL_BUFFER_SIZE);
    return status;
}

// The kind of text FT_OpenEx's flags open by, if they name one.
std::optional<Listed> openedBy(DWORD flags)
{
    switch (flags) {
    case FT_OPEN_BY_SERIAL_NUMBER:
        return Listed::SerialNumber;
    case FT_OPEN_BY_LOCATION:
        return Listed::PortPath;
    default:
        return std::nullopt;
    }
}

// Opens a device through `openOn` on the active bus and enters it in the
// handle table.
template <class Open>
FT_STATUS openHandle(FT_HANDLE *pHandle, Open openOn)
{
    auto open = std::make_shared<OpenDevice>();
    open->bus = activeBus();
    const FT_STATUS status = openOn(*open->bus, open->device);
    if (status == FT_OK)
        *pHandle = handles().add(std::move(open));
    return status;
}

// Writes `image` and reads it back.
FT_STATUS writeVerified(OpenDevice &open, const Image &image)
{
    open.knownImage.reset();
    FT_STATUS status = open.device->writeImage(image);
    Image readBack;
    if (status == FT_OK)
        status = readImage(open, readBack);
    if (status == FT_OK && readBack != image)
        status = FT_EEPROM_WRITE_FAILED;
    return status;
}

// Builds the image from `data` over the device's current one, writes it and reads it back.
FT_STATUS programVerified(OpenDevice &open, const FT_PROGRAM_DATA &data)
{
    Image image;
    FT_STATUS status = currentImage(open, image);
    if (status == FT_OK)
        status = encodeImage(data, image);
    return status == FT_OK ? writeVerified(open, image) : status;
}

} // namespace

extern "C" {

FT_STATUS FT_ListDevices(PVOID pArg1, PVOID pArg2, DWORD Flags)
{
    return reported([=] {
        const auto index = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(pArg1));
        auto *buffer = static_cast<char *>(pArg2);
        switch (Flags) {
        case FT_LIST_NUMBER_ONLY:
            return countDevices(static_cast<DWORD *>(pArg1));
        case FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER:
            return listedByIndex(Listed::SerialNumber, index, buffer);
        case FT_LIST_BY_INDEX | FT_OPEN_BY_LOCATION:
            return listedByIndex(Listed::PortPath, index, buffer);
        case FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION:
            return listedByIndex(Listed::Description, index, buffer);
        default:
            return FT_STATUS(FT_INVALID_PARAMETER);
        }
    });
}

FT_STATUS FT_GetDeviceUsbId(DWORD index, LPDWORD pUsbId)
{
    return reported([=] {
        if (!pUsbId)
            return FT_STATUS(FT_INVALID_PARAMETER);
        UsbIdentity shown;
        const FT_STATUS status = activeBus()->identity(index, shown);
        if (status == FT_OK)
            *pUsbId = DWORD(shown.vendorId) << 16 | shown.productId;
        return status;
    });
}

FT_STATUS FT_SetDeviceNotification(void (*notify)(void *context), void *context)
{
    return reported([=] {
        if (!notify)
            return activeBus()->watch(nullptr);
        return activeBus()->watch([notify, context] { notify(context); });
    });
}

FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *pHandle)
{
    return reported([=] {
        if (!pHandle)
            return FT_STATUS(FT_INVALID_PARAMETER);
        if (deviceNumber < 0)
            return FT_STATUS(FT_DEVICE_NOT_FOUND);
        return openHandle(pHandle, [deviceNumber](Bus &bus, std::unique_ptr<Device> &device) {
            return bus.open(static_cast<DWORD>(deviceNumber), device);
        });
    });
}

FT_STATUS FT_OpenEx(PVOID pArg1, DWORD Flags, FT_HANDLE *pHandle)
{
    return reported([=] {
        const auto *text = static_cast<const char *>(pArg1);
        const std::optional<Listed> by = openedBy(Flags);
        if (!text || !*text || !by || !pHandle)
            return FT_STATUS(FT_INVALID_PARAMETER);
        return openHandle(pHandle, [&](Bus &bus, std::unique_ptr<Device> &device) {
            return bus.openListed(*by, text, device);
        });
    });
}

// A read of the EEPROM always asks the device: it is what "reading a device" means.
FT_STATUS FT_EE_Read(FT_HANDLE ftHandle, PFT_PROGRAM_DATA pData)
{
    return reported([=] {
        return onFT232R(ftHandle, [pData](OpenDevice &open) -> FT_STATUS {
            if (!pData || !hasValidHeader(*pData))
                return FT_INVALID_PARAMETER;
            Image image;
            const FT_STATUS status = readImage(open, image);
            return status == FT_OK ? decodeImage(image, *pData) : status;
        });
    });
}

FT_STATUS FT_EE_Program(FT_HANDLE ftHandle, PFT_PROGRAM_DATA pData)
{
    return reported([=] {
        return onFT232R(ftHandle, [pData](OpenDevice &open) -> FT_STATUS {
            if (!pData || !hasValidHeader(*pData))
                return FT_INVALID_PARAMETER;
            // The whole record is checked before the device is touched.
            const FT_STATUS status = validateRecord(*pData);
            return status == FT_OK ? programVerified(open, *pData) : status;
        });
    });
}

FT_STATUS FT_EE_WriteImage(FT_HANDLE ftHandle, const UCHAR *pImage, DWORD size)
{
    return reported([=] {
        return onFT232R(ftHandle, [pImage, size](OpenDevice &open) -> FT_STATUS {
            if (!pImage || size != kImageSize)
                return FT_INVALID_PARAMETER;
            return writeVerified(open, Image(pImage, pImage + size));
        });
    });
}

FT_STATUS FT_ReadChipId(FT_HANDLE ftHandle, LPDWORD pChipId)
{
    return reported([=] {
        return onFT232R(ftHandle, [pChipId](OpenDevice &open) -> FT_STATUS {
            if (!pChipId)
                return FT_INVALID_PARAMETER;
            return open.device->readChipId(*pChipId);
        });
    });
}

FT_STATUS FT_EE_ReadImage(FT_HANDLE ftHandle, UCHAR *pImage, DWORD size)
{
    return reported([=] {
        return onFT232R(ftHandle, [pImage, size](OpenDevice &open) -> FT_STATUS {
            if (!pImage || size != kImageSize)
                return FT_INVALID_PARAMETER;
            Image image;
            FT_STATUS status = currentImage(open, image);
            if (status == FT_OK && image.size() != kImageSize)
                status = FT_EEPROM_READ_FAILED;
            if (status == FT_OK)
                std::copy(image.begin(), image.end(), pImage);
            return status;
        });
    });
}

FT_STATUS FT_Close(FT_HANDLE ftHandle)
{
    return reported([=] {
        const std::shared_ptr<OpenDevice> open = handles().remove(ftHandle);
        if (!open)
            return FT_STATUS(FT_INVALID_HANDLE);
        std::unique_ptr<Device> device;
        {
            // Waits for a call still running on this handle.
            std::lock_guard<std::mutex> lock(open->mutex);
            device = std::move(open->device);
        }
        const FT_STATUS status = device->close();
        open->bus->close(std::move(device));
        return status;
    });
}

FT_STATUS FT_SetVIDPID(DWORD dwVID, DWORD dwPID)
{
    return reported([=] {
        constexpr DWORD kLargestId = 0xFFFF;
        if (dwVID > kLargestId || dwPID > kLargestId || (dwVID == 0) != (dwPID == 0))
            return FT_STATUS(FT_INVALID_PARAMETER);
        std::optional<UsbIds> ids;
        if (dwVID != 0)
            ids = UsbIds{static_cast<std::uint16_t>(dwVID), static_cast<std::uint16_t>(dwPID)};
        std::lock_guard<std::mutex> lock(productIdsMutex);
        productIds = ids;
        activeBus()->listAlso(ids);
        return FT_STATUS(FT_OK);
    });
}

FT_STATUS FT_GetVIDPID(DWORD *pdwVID, DWORD *pdwPID)
{
    if (!pdwVID || !pdwPID)
        return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(productIdsMutex);
    *pdwVID = productIds ? productIds->vendorId : 0;
    *pdwPID = productIds ? productIds->productId : 0;
    return FT_OK;
}

FT_STATUS FT_CyclePort(FT_HANDLE ftHandle)
{
    return reported([=] {
        const std::shared_ptr<OpenDevice> open = handles().find(ftHandle);
        if (!open)
            return FT_STATUS(FT_INVALID_HANDLE);
        std::lock_guard<std::mutex> lock(open->mutex);
        if (!open->device)
            return FT_STATUS(FT_INVALID_HANDLE);
        // What the device held before the reset is no longer known to be its.
        open->knownImage.reset();
        return open->device->cyclePort();
    });
}

FT_STATUS FT_GetLastErrorText(char *buffer, DWORD size)
{
    if (!buffer || size == 0)
        return FT_INVALID_PARAMETER;
    copyCut(lastFailureText, buffer, size);
    return FT_OK;
}

} // extern "C"
