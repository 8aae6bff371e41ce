/*
 * Reads a device's raw EEPROM image and compares what it decodes to with the wanted settings,
 * leaving the read outcome and the differences in one DeviceComparison.
 */
#include "devicecomparison.h"

#include "devicereader.h"
#include "operatorlines.h"
#include "storedimage.h"

namespace kestrova::engine {

DeviceComparison compareDevice(const DeviceChoice &choice, const DeviceSettings &wanted,
                               const DeviceFinder::Log &log)
{
    DeviceComparison comparison;
    QByteArray image;
    comparison.read = readImage(choice, image, log);
    if (comparison.read.device != JobOutcome::Device::Read)
        return comparison;
    const StoredImage onDevice = decodeStoredImage(image);
    comparison.blank = onDevice.state == StoredImage::State::Erased;
    if (onDevice.settings) {
        comparison.changes = settingChanges(*onDevice.settings, wanted);
        return comparison;
    }
    // An erased image leaves the read as Read with no changes, which agrees() still rejects
    // through `blank`; an image that is neither erased nor decodable turns the read into a
    // failure.
    if (!comparison.blank) {
        // An image that does not decode holds no settings to compare.
        comparison.read.device = JobOutcome::Device::Failed;
        comparison.read.ending = Ending::DeviceFailed;
        comparison.read.outcome = lines::readFailed;
    }
    return comparison;
}

} // namespace kestrova::engine
