// A device that lists a serial number the production record holds as
// programmed is that chip come back, or another chip carrying a copy of the
// number (a cloned EEPROM, a counterfeit): the copy is put on record and the
// unit put aside, never left alone without a word.
#pragma once

#include "devicechoice.h"

#include <QString>

#include <optional>

namespace kestrova::record {
class ProductionRecord;
}

namespace kestrova::engine {

struct ListedNumber {
    enum class Verdict {
        NotProgrammed,       // no chip holds the number as programmed
        ChipsOwn,            // programmed into this chip (or one that cannot be told apart)
        NumberOfAnotherChip, // programmed into another chip: flagged, on record
    };
    Verdict verdict = Verdict::NotProgrammed;
    QString chipId; // with NumberOfAnotherChip: the chip at hand
    // With NumberOfAnotherChip: the line that flags it, as logged and recorded.
    QString line;
};

// Checks the number `device` lists against the record; a copy goes on
// record with its line (a refusal: the unit is not programmed), made with the
// configuration at `configPath`. Only when the record holds its number as
// programmed is the device opened, under `lock` (and found by its number
// when its port is not given). None when the record cannot answer or take
// the entry (its error() says why).
std::optional<ListedNumber> checkListedNumber(record::ProductionRecord &record,
                                              const ListedDevice &device,
                                              const QString &configPath,
                                              const DeviceLock &lock = {});

} // namespace kestrova::engine
