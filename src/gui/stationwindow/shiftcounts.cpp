/*
 * Tallies a shift's finished units by kind and rates them per hour; a unit left alone adds to no
 * count and so to no rate.
 */
#include "shiftcounts.h"

#include <cmath>

using kestrova::engine::StationUnit;

namespace {

const qint64 shortestRatedSeconds = 60;

} // namespace

void ShiftCounts::add(StationUnit::Kind kind)
{
    switch (kind) {
    case StationUnit::Kind::Programmed:
        ++programmed;
        break;
    case StationUnit::Kind::Failed:
        ++failed;
        break;
    case StationUnit::Kind::Refused:
        ++refused;
        break;
    case StationUnit::Kind::Suspect:
        ++suspect;
        break;
    case StationUnit::Kind::LeftAlone:
        break;
    }
}

std::optional<int> ShiftCounts::unitsPerHour(const QDateTime &start, const QDateTime &now) const
{
    const qint64 seconds = start.secsTo(now);
    // Under a minute, or with now before start, gives no rate; 30 units over 1800 seconds round to
    // 60 per hour.
    if (seconds < shortestRatedSeconds)
        return std::nullopt;
    return int(std::lround(units() * 3600.0 / double(seconds)));
}
