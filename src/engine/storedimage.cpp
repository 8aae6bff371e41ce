/*
 * Decodes an EEPROM image kept on record into one of four states; only an image the decoder
 * accepts yields settings.
 */
#include "storedimage.h"

#include "d2xx/ft232r_image.h"

namespace kestrova::engine {

StoredImage decodeStoredImage(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {StoredImage::State::None, std::nullopt};
    const d2xx::DecodedImage decoded(d2xx::Image(bytes.cbegin(), bytes.cend()));
    // The decoder's not-present status marks a blank EEPROM, not a damaged image.
    if (decoded.status == FT_EEPROM_NOT_PRESENT)
        return {StoredImage::State::Erased, std::nullopt};
    if (decoded.status != FT_OK)
        return {StoredImage::State::DoesNotDecode, std::nullopt};
    return {StoredImage::State::Decoded, DeviceSettings::fromProgramData(decoded.data)};
}

} // namespace kestrova::engine
