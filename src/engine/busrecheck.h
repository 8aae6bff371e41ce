// A unit that was not confirmed on the bus after its reset is checked again
// the next time a bench or a station is offered a device that lists its
// number (the new one, or the old one it came back with), and the check is
// recorded on its entry: a chip that reads its EEPROM only at power-up shows
// its new identity after the next plug.
#pragma once

#include <QString>

namespace kestrova::record {
class ProductionRecord;
}

namespace kestrova::engine {

// Checks the device listing `serial` again when the record's latest
// programming of that number is not confirmed on the bus, and updates that
// entry: confirmed, or not confirmed with what the device lists now. The log
// line that tells it; empty when there was nothing to check (or the record
// could not answer: the number's own check that follows says so).
QString recheckOnPlug(record::ProductionRecord &record, const QString &serial);

} // namespace kestrova::engine
