// An EEPROM image kept on the production record, decoded for display.
#pragma once

#include "devicesettings.h"

#include <QByteArray>

#include <optional>

namespace kestrova::engine {

struct StoredImage {
    enum class State {
        Decoded,
        None,           // no image on record
        Erased,         // the chip's EEPROM was blank
        DoesNotDecode,  // not an FT232R image, or a damaged one
    };
    State state = State::None;
    // The settings as the form would show them after a read; only when Decoded.
    std::optional<DeviceSettings> settings;
};

StoredImage decodeStoredImage(const QByteArray &bytes);

} // namespace kestrova::engine
