// The units of a shift, counted by how they ended, and the pace of the
// fixture since the shift began.
#pragma once

#include "engine/station.h"

#include <QDateTime>

#include <optional>

struct ShiftCounts {
    int programmed = 0;
    int failed = 0;
    int refused = 0;
    int suspect = 0;

    // Counts a unit the station is done with; one it left alone is none of
    // the shift's.
    void add(kestrova::engine::StationUnit::Kind kind);
    int units() const { return programmed + failed + refused + suspect; }
    // Units per hour from `start` to `now`; none in a shift's first minute,
    // where a figure would only tell how quickly the first unit came.
    std::optional<int> unitsPerHour(const QDateTime &start, const QDateTime &now) const;
};
