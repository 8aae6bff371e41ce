// A station's shift on its production record: when it began and how the
// units programmed at this station since then ended, so that a station's
// counts survive a restart of the program.
#pragma once

#include "recordchoice.h"
#include "record/productionrecord.h"

#include <QDateTime>

#include <optional>

namespace kestrova::engine {

struct StationShift {
    QDateTime start; // UTC
    record::EntryCounts counts;
};

// The shift this station is in: the latest on record, or one started now
// when the record holds none. None (with `error`) when the record cannot be
// used.
std::optional<StationShift> currentShift(const RecordChoice &choice, QString &error);

// Starts a new shift for this station on record, with no units yet.
std::optional<StationShift> startShift(const RecordChoice &choice, QString &error);

} // namespace kestrova::engine
