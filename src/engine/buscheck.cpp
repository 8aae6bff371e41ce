/*
 * Checks whether a unit, after programming, shows on the bus the identity its EEPROM image holds.
 * ofImage decodes an image into serial, description and IDs, and isListedBy compares them with one
 * listed device. checkListed turns that comparison into a result. checkAfterReset cycles the port,
 * then lists the devices every 100 ms until the device at the port matches or the time runs out,
 * and judges the last device seen.
 */
#include "buscheck.h"

#include "d2xx/ft232r_image.h"
#include "operatorlines.h"

#include <QThread>

namespace kestrova::engine {

using record::RecordEntry;

namespace {

// How often the devices are listed while a reset unit is awaited.
constexpr std::chrono::milliseconds kListingInterval{100};

// The device at `port`, or listing `serial` where the port is unknown.
std::optional<ListedDevice> deviceAt(const QString &port, const QString &serial)
{
    FT_STATUS status = FT_OK;
    const std::optional<QList<ListedDevice>> devices = listDevices(status, Identity::With);
    if (!devices)
        return std::nullopt;
    for (const ListedDevice &device : *devices) {
        // With no port the match is by the expected serial, so a unit that came back under its old
        // serial is not found here and counts as not back.
        if (port.isEmpty() ? device.serial == serial : device.port == port)
            return device;
    }
    return std::nullopt;
}

int wholeSeconds(std::chrono::milliseconds time)
{
    // Rounds up: 4500 ms gives 5 seconds, as does 5000 ms.
    return int(std::chrono::ceil<std::chrono::seconds>(time).count());
}

} // namespace

std::optional<BusIdentity> BusIdentity::ofImage(const QByteArray &image)
{
    const d2xx::DecodedImage decoded(d2xx::Image(image.cbegin(), image.cend()));
    if (decoded.status != FT_OK)
        return std::nullopt;
    return BusIdentity{QString::fromLatin1(decoded.serialNumber),
                       QString::fromLatin1(decoded.description), decoded.data.VendorId,
                       decoded.data.ProductId};
}

bool BusIdentity::isListedBy(const ListedDevice &device) const
{
    return device.serial == serial && device.description == description
           && device.vendorId == vendorId && device.productId == productId;
}

BusCheckResult checkListed(const ListedDevice &device, const BusIdentity &expected)
{
    if (expected.isListedBy(device))
        return {RecordEntry::BusCheck::Confirmed, QString()};
    return {
        RecordEntry::BusCheck::NotConfirmed,
        lines::cameBackAs(device.serial, device.description, device.vendorId, device.productId)};
}

BusCheckResult checkAfterReset(FT_HANDLE handle, const QString &port, const BusIdentity &expected,
                               std::chrono::milliseconds within)
{
    if (const FT_STATUS status = FT_CyclePort(handle); status != FT_OK)
        return {RecordEntry::BusCheck::NotConfirmed, lines::resetFailed(status)};
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::optional<ListedDevice> last;
    for (;;) {
        // The listing comes before the deadline test, so even a zero `within` lists once.
        last = deviceAt(port, expected.serial);
        if (last && expected.isListedBy(*last))
            return {RecordEntry::BusCheck::Confirmed, QString()};
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        QThread::msleep(kListingInterval.count());
    }
    // `last` holds only the final listing; a device seen earlier but gone at the deadline counts
    // as not back.
    if (!last)
        return {RecordEntry::BusCheck::NotConfirmed, lines::didNotComeBack(wholeSeconds(within))};
    return checkListed(*last, expected);
}

} // namespace kestrova::engine
