#include "d2xx/usbbus.h"

#include "d2xx/ft232r_image.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace kestrova::d2xx {

// The libftdi1 context the bus lists devices with. Its libusb context is the
// only one of the bus: the devices opened from its listings work through it
// as well, so they keep the session alive.
struct UsbSession {
    explicit UsbSession(ftdi_context *context) : ftdi(context) {}
    ~UsbSession() { ftdi_free(ftdi); }
    UsbSession(const UsbSession &) = delete;
    UsbSession &operator=(const UsbSession &) = delete;

    ftdi_context *const ftdi;
};

namespace {

// An FT232R's EEPROM holds 64 words for the user; the factory's words follow.
constexpr int kUserWords = static_cast<int>(kImageSize / 2);
// The latency timer libftdi1 sets before writing an EEPROM, as FTDI's own
// tools do: FT232Rs are reported to corrupt their EEPROM without this preparation.
constexpr unsigned char kEepromWriteLatency = 0x77;
// A USB string descriptor is at most 255 bytes long.
constexpr int kStringDescriptorSize = 255;
// FTDI's USB vendor ID, of every device libftdi1 lists.
constexpr int kFtdiVendorId = 0x0403;
// The product ID some drivers have left on FT232Rs whose EEPROM they wrote:
// such a chip is listed so that it can be repaired.
constexpr int kLostProductId = 0x0000;
// USB devices are at most seven ports deep.
constexpr int kMaxPortDepth = 7;

// Frees a device's libftdi1 context (closing its USB handle, if still open)
// but not the session's libusb context it works through, which ftdi_free
// would end.
struct DeviceContextFree {
    void operator()(ftdi_context *ftdi) const
    {
        ftdi->usb_ctx = nullptr;
        ftdi_free(ftdi);
    }
};
using DeviceContext = std::unique_ptr<ftdi_context, DeviceContextFree>;

// A libftdi1 context for one device, working through the session's libusb
// context: the libusb context ftdi_new starts for it is ended at once. Null
// when libftdi1 cannot make one.
DeviceContext deviceContext(const UsbSession &session)
{
    ftdi_context *ftdi = ftdi_new();
    if (!ftdi)
        return nullptr;
    libusb_exit(ftdi->usb_ctx);
    ftdi->usb_ctx = session.ftdi->usb_ctx;
    return DeviceContext(ftdi);
}

// Reports a failure that libftdi1 explains on `ftdi`.
FT_STATUS ftdiFailure(ftdi_context *ftdi, FT_STATUS status)
{
    explainFailure(ftdi_get_error_string(ftdi));
    return status;
}

// Reports a failed libusb call with libusb's reason; a result that is not a
// libusb error (a short answer) has none.
FT_STATUS usbFailure(int result, FT_STATUS status)
{
    if (result < 0)
        explainFailure(libusb_strerror(result));
    return status;
}

class UsbDevice : public Device {
public:
    UsbDevice(std::shared_ptr<UsbSession> usb, DeviceContext context)
        : session(std::move(usb)), ftdi(std::move(context))
    {
    }

    bool isFT232R() const override { return ftdi->type == TYPE_R; }

    // The user words one by one (libftdi1's ftdi_read_eeprom would read the
    // factory area as well, twice the transfers).
    FT_STATUS readImage(Image &image) override
    {
        Image words;
        for (int address = 0; address < kUserWords; ++address) {
            unsigned short word = 0;
            if (ftdi_read_eeprom_location(ftdi.get(), address, &word) < 0)
                return ftdiFailure(ftdi.get(), FT_EEPROM_READ_FAILED);
            words.push_back(static_cast<std::uint8_t>(word));
            words.push_back(static_cast<std::uint8_t>(word >> 8));
        }
        image = std::move(words);
        return FT_OK;
    }

    // libftdi1's preparation, then every user word in order, written as
    // libftdi1's ftdi_write_eeprom writes a word (its ftdi_write_eeprom_location
    // refuses the user area). All of them, changed or not: some chips take a
    // word only together with its partner of the same pair.
    FT_STATUS writeImage(const Image &image) override
    {
        if (image.size() != kImageSize)
            return FT_INVALID_PARAMETER;
        unsigned short modemStatus = 0;
        if (ftdi_usb_reset(ftdi.get()) < 0 || ftdi_poll_modem_status(ftdi.get(), &modemStatus) < 0
            || ftdi_set_latency_timer(ftdi.get(), kEepromWriteLatency) < 0)
            return ftdiFailure(ftdi.get(), FT_EEPROM_WRITE_FAILED);
        for (int address = 0; address < kUserWords; ++address) {
            const auto word = static_cast<std::uint16_t>(image[2 * address]
                                                         | image[2 * address + 1] << 8);
            const int result = libusb_control_transfer(
                ftdi->usb_dev, FTDI_DEVICE_OUT_REQTYPE, SIO_WRITE_EEPROM_REQUEST, word,
                static_cast<std::uint16_t>(address), nullptr, 0,
                static_cast<unsigned>(ftdi->usb_write_timeout));
            if (result < 0)
                return usbFailure(result, FT_EEPROM_WRITE_FAILED);
        }
        return FT_OK;
    }

    FT_STATUS readChipId(DWORD &chipId) override
    {
        unsigned int id = 0;
        if (ftdi_read_chipid(ftdi.get(), &id) < 0)
            return ftdiFailure(ftdi.get(), FT_IO_ERROR);
        chipId = id;
        return FT_OK;
    }

    // A device whose descriptors differ after the reset is enumerated anew by
    // the kernel, and libusb says it is not found: it is back, as another device.
    FT_STATUS cyclePort() override
    {
        const int result = libusb_reset_device(ftdi->usb_dev);
        if (result < 0 && result != LIBUSB_ERROR_NOT_FOUND)
            return usbFailure(result, FT_IO_ERROR);
        return FT_OK;
    }

    // Releasing the interface lets the kernel's serial driver take the device
    // again. libftdi1 gives no reason when that fails.
    FT_STATUS close() override
    {
        return ftdi_usb_close(ftdi.get()) == 0 ? FT_OK : FT_IO_ERROR;
    }

private:
    const std::shared_ptr<UsbSession> session; // outlives `ftdi`, which works through it
    const DeviceContext ftdi;
};

// The text of string descriptor `index` in Latin-1, asked for in the
// device's first language as libusb_get_string_descriptor_ascii does, but
// decoded as the EEPROM codec decodes strings (libusb turns every character
// above 0x7F into '?').
FT_STATUS latin1String(libusb_device_handle *handle, std::uint8_t index, std::string &text)
{
    unsigned char languages[4] = {};
    const int languagesSize =
        libusb_get_string_descriptor(handle, 0, 0, languages, sizeof languages);
    if (languagesSize < 4)
        return usbFailure(languagesSize, FT_IO_ERROR);
    const std::uint16_t language = static_cast<std::uint16_t>(languages[2] | languages[3] << 8);
    unsigned char descriptor[kStringDescriptorSize] = {};
    const int size = libusb_get_string_descriptor(handle, index, language, descriptor,
                                                  sizeof descriptor);
    if (size < 2 || descriptor[0] < 2 || descriptor[1] != LIBUSB_DT_STRING)
        return usbFailure(size, FT_IO_ERROR);
    const int length = std::min<int>(size, descriptor[0]);
    text = latin1FromUtf16le(descriptor + 2, static_cast<std::size_t>(length - 2));
    return FT_OK;
}

// The serial number string the device shows, asked of the device itself;
// empty for a device without one.
FT_STATUS readSerialNumber(libusb_device *device, std::string &serial)
{
    libusb_device_descriptor descriptor;
    if (const int result = libusb_get_device_descriptor(device, &descriptor); result < 0)
        return usbFailure(result, FT_IO_ERROR);
    if (descriptor.iSerialNumber == 0) {
        serial.clear();
        return FT_OK;
    }
    libusb_device_handle *handle = nullptr;
    if (const int result = libusb_open(device, &handle); result < 0)
        return usbFailure(result, FT_DEVICE_NOT_OPENED);
    const FT_STATUS status = latin1String(handle, descriptor.iSerialNumber, serial);
    libusb_close(handle);
    return status;
}

// The IDs and the product string the device shows, asked of the device
// itself; an empty description for a device without one.
FT_STATUS readIdentity(libusb_device *device, UsbIdentity &identity)
{
    libusb_device_descriptor descriptor;
    if (const int result = libusb_get_device_descriptor(device, &descriptor); result < 0)
        return usbFailure(result, FT_IO_ERROR);
    identity.vendorId = descriptor.idVendor;
    identity.productId = descriptor.idProduct;
    identity.description.clear();
    if (descriptor.iProduct == 0)
        return FT_OK;
    libusb_device_handle *handle = nullptr;
    if (const int result = libusb_open(device, &handle); result < 0)
        return usbFailure(result, FT_DEVICE_NOT_OPENED);
    const FT_STATUS status = latin1String(handle, descriptor.iProduct, identity.description);
    libusb_close(handle);
    return status;
}

// The port path as Linux names the device in sysfs ("1-4.2"); empty when
// libusb does not know the ports the device hangs from.
std::string portPathOf(libusb_device *device)
{
    std::uint8_t ports[kMaxPortDepth];
    const int depth = libusb_get_port_numbers(device, ports, kMaxPortDepth);
    if (depth <= 0)
        return {};
    std::string path = std::to_string(libusb_get_bus_number(device)) + '-';
    for (int level = 0; level < depth; ++level)
        path += (level ? "." : "") + std::to_string(ports[level]);
    return path;
}

} // namespace

// Registers for libusb's hotplug events of devices of FTDI's vendor ID and
// handles libusb's events on a thread of its own until destroyed. The
// callback only says that something changed: the bus is listed anew.
class UsbBus::HotplugWatcher
{
public:
    // Hears of FTDI's vendor ID, and of the product's own IDs when it has any.
    HotplugWatcher(std::shared_ptr<UsbSession> usb, std::function<void()> onChange,
                   std::optional<UsbIds> productIds)
        : session(std::move(usb)), changed(std::move(onChange))
    {
        status = subscribe(kFtdiVendorId, LIBUSB_HOTPLUG_MATCH_ANY);
        if (status == FT_OK && productIds && productIds->vendorId != kFtdiVendorId)
            status = subscribe(productIds->vendorId, productIds->productId);
        if (status == FT_OK)
            thread = std::thread([this] { handleEvents(); });
    }
    ~HotplugWatcher()
    {
        stopping = true;
        // Deregistering wakes the thread's event handling up.
        for (const libusb_hotplug_callback_handle callback : callbacks)
            libusb_hotplug_deregister_callback(context(), callback);
        if (thread.joinable())
            thread.join();
    }
    HotplugWatcher(const HotplugWatcher &) = delete;
    HotplugWatcher &operator=(const HotplugWatcher &) = delete;

    FT_STATUS status = FT_OK;

private:
    libusb_context *context() const { return session->ftdi->usb_ctx; }

    FT_STATUS subscribe(int vendorId, int productId)
    {
        libusb_hotplug_callback_handle callback = 0;
        const int result = libusb_hotplug_register_callback(
            context(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
            LIBUSB_HOTPLUG_NO_FLAGS, vendorId, productId, LIBUSB_HOTPLUG_MATCH_ANY,
            &HotplugWatcher::onEvent, this, &callback);
        if (result < 0)
            return usbFailure(result, FT_IO_ERROR);
        callbacks.push_back(callback);
        return FT_OK;
    }

    static int LIBUSB_CALL onEvent(libusb_context *, libusb_device *, libusb_hotplug_event,
                                   void *watcher)
    {
        static_cast<HotplugWatcher *>(watcher)->changed();
        return 0; // stay registered
    }

    void handleEvents()
    {
        timeval interval{0, 100 * 1000};
        while (!stopping)
            libusb_handle_events_timeout_completed(context(), &interval, nullptr);
    }

    const std::shared_ptr<UsbSession> session;
    const std::function<void()> changed;
    std::vector<libusb_hotplug_callback_handle> callbacks;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

UsbBus::UsbBus() = default;

UsbBus::~UsbBus()
{
    hotplug.reset();
    ftdi_list_free(&listing);
}

FT_STATUS UsbBus::startSession()
{
    if (session)
        return FT_OK;
    ftdi_context *ftdi = ftdi_new();
    if (!ftdi)
        return FT_IO_ERROR; // libusb could not start
    session = std::make_shared<UsbSession>(ftdi);
    return FT_OK;
}

FT_STATUS UsbBus::watch(std::function<void()> changed)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    hotplug.reset();
    changedCallback = std::move(changed);
    if (!changedCallback)
        return FT_OK;
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return FT_NOT_SUPPORTED;
    return startHotplug();
}

FT_STATUS UsbBus::startHotplug()
{
    if (const FT_STATUS status = startSession(); status != FT_OK)
        return status;
    hotplug = std::make_unique<HotplugWatcher>(session, changedCallback, productIds);
    const FT_STATUS status = hotplug->status;
    if (status != FT_OK)
        hotplug.reset();
    return status;
}

void UsbBus::listAlso(std::optional<UsbIds> ids)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (productIds == ids)
        return;
    productIds = ids;
    // Plug notices of the product's own vendor come from now on; should
    // libusb refuse them, those of FTDI's own IDs at least go on.
    if (!hotplug)
        return;
    auto restarted = std::make_unique<HotplugWatcher>(session, changedCallback, productIds);
    if (restarted->status == FT_OK)
        hotplug = std::move(restarted);
}

// The devices libftdi1 finds with these IDs, appended to `found`, those
// already in it aside; libftdi1's failure, if any.
int UsbBus::findAlso(ftdi_device_list *&found, UsbIds ids)
{
    ftdi_device_list *more = nullptr;
    const int result = ftdi_usb_find_all(session->ftdi, &more, ids.vendorId, ids.productId);
    ftdi_device_list **tail = &found;
    while (*tail)
        tail = &(*tail)->next;
    while (more) {
        ftdi_device_list *entry = more;
        more = more->next;
        entry->next = nullptr;
        bool known = false;
        for (const ftdi_device_list *listed = found; listed; listed = listed->next)
            known = known || listed->dev == entry->dev;
        if (known) {
            ftdi_list_free(&entry);
            continue;
        }
        *tail = entry;
        tail = &entry->next;
    }
    return result < 0 ? result : 0;
}

// A device that stays attached is the same libusb_device in every listing,
// and keeps the serial number read from it. The previous listing is let go
// only after the new one is taken: the devices it holds cannot have been
// freed and their addresses taken by newly plugged ones.
FT_STATUS UsbBus::enumerate()
{
    if (const FT_STATUS status = startSession(); status != FT_OK)
        return status;
    ftdi_device_list *found = nullptr;
    // Vendor and product 0 stand for the FTDI IDs that libftdi1 knows.
    int result = ftdi_usb_find_all(session->ftdi, &found, 0, 0);
    if (result >= 0)
        result = findAlso(found, {kFtdiVendorId, kLostProductId});
    if (result >= 0 && productIds)
        result = findAlso(found, *productIds);
    std::vector<Attached> listed;
    if (result < 0) {
        explainFailure(ftdi_get_error_string(session->ftdi));
        ftdi_list_free(&found); // what it had found before it failed
    }
    for (const ftdi_device_list *entry = found; entry; entry = entry->next) {
        const auto known = std::find_if(devices.begin(), devices.end(),
                                        [entry](const Attached &attached) {
                                            return attached.device == entry->dev;
                                        });
        const bool isKnown = known != devices.end();
        listed.push_back({entry->dev, portPathOf(entry->dev),
                          isKnown ? known->serial : std::nullopt,
                          isKnown ? known->identity : std::nullopt});
    }
    ftdi_list_free(&listing);
    listing = found;
    devices = std::move(listed);
    if (result < 0)
        return result == -3 ? FT_INSUFFICIENT_RESOURCES : FT_IO_ERROR;
    return FT_OK;
}

FT_STATUS UsbBus::attachedAt(DWORD index, Attached *&attached)
{
    if (!session) {
        if (const FT_STATUS status = enumerate(); status != FT_OK)
            return status;
    }
    if (index >= devices.size())
        return FT_DEVICE_NOT_FOUND;
    attached = &devices[index];
    return FT_OK;
}

FT_STATUS UsbBus::countDevices(DWORD &count)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const FT_STATUS status = enumerate();
    if (status == FT_OK)
        count = static_cast<DWORD>(devices.size());
    return status;
}

FT_STATUS UsbBus::serialNumber(DWORD index, std::string &serial)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Attached *attached = nullptr;
    if (const FT_STATUS status = attachedAt(index, attached); status != FT_OK)
        return status;
    if (!attached->serial) {
        std::string read;
        if (const FT_STATUS status = readSerialNumber(attached->device, read); status != FT_OK)
            return status;
        attached->serial = std::move(read);
    }
    serial = *attached->serial;
    return FT_OK;
}

FT_STATUS UsbBus::identity(DWORD index, UsbIdentity &identity)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Attached *attached = nullptr;
    if (const FT_STATUS status = attachedAt(index, attached); status != FT_OK)
        return status;
    if (!attached->identity) {
        UsbIdentity read;
        if (const FT_STATUS status = readIdentity(attached->device, read); status != FT_OK)
            return status;
        attached->identity = std::move(read);
    }
    identity = *attached->identity;
    return FT_OK;
}

FT_STATUS UsbBus::portPath(DWORD index, std::string &path)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Attached *attached = nullptr;
    const FT_STATUS status = attachedAt(index, attached);
    if (status == FT_OK)
        path = attached->portPath;
    return status;
}

FT_STATUS UsbBus::open(DWORD index, std::unique_ptr<Device> &device)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Attached *attached = nullptr;
    if (const FT_STATUS status = attachedAt(index, attached); status != FT_OK)
        return status;
    DeviceContext ftdi = deviceContext(*session);
    if (!ftdi)
        return FT_INSUFFICIENT_RESOURCES;
    ftdi->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    if (ftdi_usb_open_dev(ftdi.get(), attached->device) < 0)
        return ftdiFailure(ftdi.get(), FT_DEVICE_NOT_OPENED);
    device = std::make_unique<UsbDevice>(session, std::move(ftdi));
    return FT_OK;
}

FT_STATUS UsbBus::openListed(Listed by, const std::string &text, std::unique_ptr<Device> &device)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return Bus::openListed(by, text, device);
}

} // namespace kestrova::d2xx
