#include "busrecheck.h"

#include "buscheck.h"
#include "devicechoice.h"
#include "operatorlines.h"
#include "record/productionrecord.h"

namespace kestrova::engine {

using record::RecordEntry;

namespace {

std::optional<ListedDevice> listing(const QString &serial)
{
    FT_STATUS status = FT_OK;
    const std::optional<QList<ListedDevice>> devices = listDevices(status, Identity::With);
    if (!devices)
        return std::nullopt;
    for (const ListedDevice &device : *devices) {
        if (device.serial == serial)
            return device;
    }
    return std::nullopt;
}

} // namespace

// The entry is updated rather than a new one added: the check belongs to the
// programming it confirms, and counts and exports then show each unit once,
// as it stands now; the reason says that the plug settled it.
QString recheckOnPlug(record::ProductionRecord &record, const QString &serial)
{
    const std::optional<RecordEntry> entry = record.latestProgrammingListing(serial);
    if (!entry || entry->id == 0 || entry->busCheck != RecordEntry::BusCheck::NotConfirmed)
        return QString();
    const std::optional<BusIdentity> expected = BusIdentity::ofImage(entry->imageAfter);
    const std::optional<ListedDevice> device = listing(serial);
    if (!expected || !device)
        return QString();
    const BusCheckResult result = checkListed(*device, *expected);
    const QString reason = lines::atNextPlug(device->port, result.reason);
    if (!record.setBusCheck(entry->id, result.check, reason))
        return QString();
    return result.check == RecordEntry::BusCheck::Confirmed
               ? lines::confirmedOnBus(entry->serialProgrammed) + " (" + reason + ")"
               : lines::notConfirmedOnBus(entry->serialProgrammed, reason);
}

} // namespace kestrova::engine
