/*
 * Answers the usbfs ioctls for one emulated chip, which umockdev forwards from the program on its
 * worker thread. onConnected gives each newly opened file an empty queue in `completed` and keeps
 * a reference to its client. onIoctl runs ioctl(), which dispatches each request to the chip. It
 * then fires the pulled and reenumerated callbacks if the chip flagged them, and completes the
 * request with a result or an errno. submit runs a control transfer at once and queues the URB's
 * program address, which reap hands back in order. forget, on disconnect, or the destructor drops
 * a client's queue and reference; `mutex` guards `completed` throughout.
 */
#include "usbfsnode.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

// <linux/usbdevice_fs.h> needs the ioctl macros first.
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <umockdev.h>

namespace kestrova::usbemu {
namespace {

// The bits USBDEVFS_GET_CAPABILITIES reports, combined from the kernel header's flags.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET
                                        | USBDEVFS_CAP_BULK_CONTINUATION
                                        | USBDEVFS_CAP_NO_PACKET_SIZE_LIM
                                        | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
// A control URB's buffer starts with the 8-byte setup packet, and the data stage follows it.
constexpr std::size_t kSetupSize = 8;
// Bit 7 of the setup packet's request type marks a device-to-host (IN) transfer.
constexpr std::uint8_t kDirectionIn = 0x80;

// Deleter for Resolved: it drops the reference that umockdev_ioctl_data_resolve returned once the
// copy goes out of scope.
struct Unref {
    void operator()(UMockdevIoctlData *data) const { g_object_unref(data); }
};
using Resolved = std::unique_ptr<UMockdevIoctlData, Unref>;

// The program's memory that the pointer at `offset` of `data` points to, `size`
// bytes of it, as a local copy that goes back to the program when the ioctl
// completes. Null for a null pointer.
Resolved resolve(UMockdevIoctlData *data, std::size_t offset, std::size_t size)
{
    return Resolved(umockdev_ioctl_data_resolve(data, offset, size, nullptr));
}

template <class T>
T *as(const Resolved &data)
{
    // Views the resolved bytes as a T; T must be no larger than the size given to resolve.
    return reinterpret_cast<T *>(data->data);
}

// Decodes the 8 setup bytes: byte 0 is the request type, byte 1 the request, and bytes 2, 4 and 6
// start wValue, wIndex and wLength.
Setup setupOf(const std::uint8_t *bytes)
{
    // Little-endian, low byte first: the bytes 0x34, 0x12 give 0x1234.
    const auto word = [bytes](int at) { return std::uint16_t(bytes[at] | bytes[at + 1] << 8); };
    return {bytes[0], bytes[1], word(2), word(4), word(6)};
}

// The ioctl argument is a pointer to an interface number: only interface 0 exists.
bool namesInterfaceZero(UMockdevIoctlData *arg)
{
    // A null pointer from the program resolves to null, so the request fails with -EINVAL.
    const Resolved number = resolve(arg, 0, sizeof(unsigned int));
    return number && *as<unsigned int>(number) == 0;
}

} // namespace

// The handlers are connected with this object as user data, which is what the destructor
// disconnects by.
UsbfsNode::UsbfsNode(EmulatedChip &emulated, std::function<void()> onPulled,
                     std::function<void()> onReenumerated)
    : chip(emulated), pulled(std::move(onPulled)), reenumerated(std::move(onReenumerated)),
      base(umockdev_ioctl_base_new())
{
    g_signal_connect(base, "handle-ioctl", G_CALLBACK(onIoctl), this);
    g_signal_connect(base, "client-connected", G_CALLBACK(onConnected), this);
}

UsbfsNode::~UsbfsNode()
{
    // The base's handlers are disconnected first, so the base no longer calls into this object.
    // Then each client still recorded loses the handler and the reference that onConnected gave
    // it.
    g_signal_handlers_disconnect_by_data(base, this);
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto &[client, urbs] : completed) {
        g_signal_handlers_disconnect_by_data(client, this);
        g_object_unref(client);
    }
    g_object_unref(base);
}

gboolean UsbfsNode::onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    auto *node = static_cast<UsbfsNode *>(data);
    const long result = node->ioctl(client);
    // A chip that went away has left the bus before the program hears of it.
    if (node->chip.takePulled())
        node->pulled();
    if (node->chip.takeReenumerated())
        node->reenumerated();
    // A negative result becomes -1 with errno set to its negation: -ENODEV gives -1 and errno
    // ENODEV. Other results pass through with errno 0.
    umockdev_ioctl_client_complete(client, result < 0 ? -1 : result,
                                   result < 0 ? int(-result) : 0);
    // TRUE tells umockdev that the request was handled here.
    return TRUE;
}

void UsbfsNode::onConnected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    auto *node = static_cast<UsbfsNode *>(data);
    std::lock_guard<std::mutex> lock(node->mutex);
    // submit and reap look the client up here; without an entry, submit returns -EBADF and reap
    // reports nothing to reap.
    node->completed.emplace(client, std::deque<gulong>());
    // This reference is held for as long as the client is in `completed`.
    g_object_ref(client);
    g_signal_connect(client, "notify::connected", G_CALLBACK(onConnectionChanged), node);
}

void UsbfsNode::onConnectionChanged(GObject *object, GParamSpec *, gpointer data)
{
    auto *client = UMOCKDEV_IOCTL_CLIENT(object);
    if (!umockdev_ioctl_client_get_connected(client))
        static_cast<UsbfsNode *>(data)->forget(client);
}

void UsbfsNode::forget(UMockdevIoctlClient *client)
{
    // The chip is told the file closed even when the client has no entry.
    chip.ownerClosed(client);
    std::lock_guard<std::mutex> lock(mutex);
    // erase returns 0 if the client was already forgotten, so its reference is dropped at most
    // once.
    if (completed.erase(client) != 0) {
        g_signal_handlers_disconnect_by_data(client, this);
        g_object_unref(client);
    }
}

long UsbfsNode::ioctl(UMockdevIoctlClient *client)
{
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // URBs that completed before the chip went away can still be reaped.
    if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB)
        return reap(client, arg);
    // Every other request fails with -ENODEV once the chip no longer answers on this node.
    if (!chip.answersOn(umockdev_ioctl_client_get_devnode(client)))
        return -ENODEV;

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        const Resolved capabilities = resolve(arg, 0, sizeof(std::uint32_t));
        *as<std::uint32_t>(capabilities) = kCapabilities;
        return 0;
    }
    case USBDEVFS_SETCONFIGURATION: {
        const Resolved configuration = resolve(arg, 0, sizeof(int));
        // Configuration 1 is the only one accepted.
        return *as<int>(configuration) == 1 ? 0 : -EINVAL;
    }
    case USBDEVFS_CLAIMINTERFACE:
        return namesInterfaceZero(arg) ? chip.claim(client) : -EINVAL;
    case USBDEVFS_RELEASEINTERFACE:
        return namesInterfaceZero(arg) ? chip.release(client) : -EINVAL;
    case USBDEVFS_DISCONNECT_CLAIM: {
        const Resolved claim = resolve(arg, 0, sizeof(usbdevfs_disconnect_claim));
        return as<usbdevfs_disconnect_claim>(claim)->interface == 0
                   ? chip.disconnectAndClaim(client)
                   : -EINVAL;
    }
    case USBDEVFS_GETDRIVER:
        return getDriver(arg);
    case USBDEVFS_IOCTL:
        return driverIoctl(arg);
    case USBDEVFS_SUBMITURB:
        return submit(client, arg);
    case USBDEVFS_DISCARDURB:
        return -EINVAL; // every URB has completed already
    case USBDEVFS_RESET:
        return chip.busReset(umockdev_ioctl_client_get_devnode(client));
    default:
        // Any request not listed gets -ENOTTY.
        return -ENOTTY;
    }
}

long UsbfsNode::submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    // A local copy of the program's URB; status and actual_length written to it go back to the
    // program when the ioctl completes.
    const Resolved urbData = resolve(arg, 0, sizeof(usbdevfs_urb));
    auto *urb = as<usbdevfs_urb>(urbData);
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < int(kSetupSize))
        return -EINVAL; // the program has no business with the serial data endpoints
    // Resolves the buffer pointer held inside the URB copy, covering the whole buffer_length,
    // setup packet included.
    const Resolved buffer = resolve(urbData.get(), offsetof(usbdevfs_urb, buffer),
                                    std::size_t(urb->buffer_length));
    const Setup setup = setupOf(buffer->data);
    // The data stage must fit after the setup bytes: a buffer_length of 26 allows a wLength of at
    // most 18, so 64 is refused.
    if (setup.length > urb->buffer_length - kSetupSize)
        return -EINVAL;

    const EmulatedChip::Reply reply =
        chip.control(umockdev_ioctl_client_get_devnode(client), setup);
    if (reply.outcome == EmulatedChip::Outcome::Gone)
        return -ENODEV;
    // A stall still completes the URB and queues it, with status -EPIPE.
    urb->status = reply.outcome == EmulatedChip::Outcome::Stall ? -EPIPE : 0;
    if (setup.requestType & kDirectionIn) {
        std::copy(reply.data.begin(), reply.data.end(), buffer->data + kSetupSize);
        urb->actual_length = int(reply.data.size());
    } else {
        // An OUT data stage counts as fully sent only when the chip reports Done.
        urb->actual_length = reply.outcome == EmulatedChip::Outcome::Done ? setup.length : 0;
    }
    std::lock_guard<std::mutex> lock(mutex);
    const auto file = completed.find(client);
    if (file == completed.end())
        return -EBADF;
    // client_addr is the URB's address in the program, which reap writes back so libusb can match
    // the completion.
    file->second.push_back(urbData->client_addr);
    return 0;
}

long UsbfsNode::reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto urbs = completed.find(client);
    // An empty queue gives -EAGAIN while the chip answers and -ENODEV after it has gone, so queued
    // completions drain before the disconnect shows.
    if (urbs == completed.end() || urbs->second.empty())
        return chip.answersOn(umockdev_ioctl_client_get_devnode(client)) ? -EAGAIN : -ENODEV;
    // The argument points to the program's URB pointer; it receives the oldest completed URB's
    // address, first in first out.
    const Resolved urbPointer = resolve(arg, 0, sizeof(gulong));
    *as<gulong>(urbPointer) = urbs->second.front();
    urbs->second.pop_front();
    return 0;
}

// USBDEVFS_IOCTL: a request to the driver side of interface 0.
long UsbfsNode::driverIoctl(UMockdevIoctlData *arg)
{
    const Resolved command = resolve(arg, 0, sizeof(usbdevfs_ioctl));
    const auto *ioctl = as<usbdevfs_ioctl>(command);
    if (ioctl->ifno != 0)
        return -EINVAL;
    switch (static_cast<unsigned long>(ioctl->ioctl_code)) {
    case USBDEVFS_DISCONNECT:
        return chip.disconnectDriver();
    case USBDEVFS_CONNECT:
        return chip.connectDriver();
    default:
        return -ENOTTY;
    }
}

long UsbfsNode::getDriver(UMockdevIoctlData *arg)
{
    const Resolved query = resolve(arg, 0, sizeof(usbdevfs_getdriver));
    auto *getdriver = as<usbdevfs_getdriver>(query);
    // Only interface 0 exists; a chip with no driver bound reports -ENODATA.
    if (getdriver->interface != 0)
        return -EINVAL;
    const std::string name = chip.driver();
    if (name.empty())
        return -ENODATA;
    // Copies at most the field's size less one byte of the name.
    std::strncpy(getdriver->driver, name.c_str(), sizeof getdriver->driver - 1);
    return 0;
}

} // namespace kestrova::usbemu
