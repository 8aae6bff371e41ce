#include "numbercheck.h"

#include "devicereader.h"
#include "devicesession.h"
#include "operatorlines.h"
#include "record/productionrecord.h"

namespace kestrova::engine {

namespace {

// An entry for the device at hand (found by its port, else by its number),
// with its chip ID and image; no chip ID when it cannot be opened or tells no
// chip apart.
record::RecordEntry entryOfDevice(const ListedDevice &device)
{
    record::RecordEntry entry = record::RecordEntry::stamped(record::RecordEntry::Kind::Programming);
    entry.serialBefore = device.serial;
    const DeviceSession session(device.port.isEmpty()
                                    ? DeviceChoice::bySerialNumber(device.serial)
                                    : DeviceChoice::byPort(device.port),
                                {});
    entry.port = session.device().port;
    if (!session.isOpen())
        return entry;
    entry.chipId = chipIdOf(session.handle());
    entry.imageBefore = imageOf(session.handle());
    return entry;
}

} // namespace

std::optional<ListedNumber> checkListedNumber(record::ProductionRecord &record,
                                              const ListedDevice &device,
                                              const QString &configPath,
                                              const DeviceLock &lock)
{
    ListedNumber checked;
    if (device.serial.isEmpty())
        return checked;
    const std::optional<record::SerialClaim> claim = record.claimOf(device.serial);
    if (!claim)
        return std::nullopt;
    if (!claim->programmed)
        return checked;
    checked.verdict = ListedNumber::Verdict::ChipsOwn;
    lock.take();
    record::RecordEntry entry = entryOfDevice(device);
    lock.free();
    // A chip that cannot be told apart, or a number programmed into an
    // unknown chip, gives nothing to compare.
    if (entry.chipId.isEmpty() || claim->chipId.isEmpty() || entry.chipId == claim->chipId)
        return checked;
    checked.verdict = ListedNumber::Verdict::NumberOfAnotherChip;
    checked.chipId = entry.chipId;
    checked.line = lines::numberOfAnotherChip(entry.chipId, device.serial, claim->chipId);
    entry.setConfigFile(configPath);
    entry.outcome = checked.line;
    entry.result = record::RecordEntry::Result::Refused;
    if (!record.addEntry(entry))
        return std::nullopt;
    return checked;
}

} // namespace kestrova::engine
