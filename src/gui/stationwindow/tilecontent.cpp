/*
 * Builds a tile's content, either for a unit under way or from a finished unit, by mapping the
 * unit's kind onto the tile's state.
 */
#include "tilecontent.h"

using kestrova::engine::StationStep;
using kestrova::engine::StationUnit;

namespace {

TileState stateOf(StationUnit::Kind kind)
{
    switch (kind) {
    case StationUnit::Kind::Programmed:
        return TileState::Pass;
    case StationUnit::Kind::Refused:
        return TileState::Refused;
    case StationUnit::Kind::Failed:
        return TileState::Fail;
    case StationUnit::Kind::Suspect:
        return TileState::Suspect;
    case StationUnit::Kind::LeftAlone:
        break;
    }
    // LeftAlone, and any kind value outside the listed ones, end here.
    return TileState::LeftAlone;
}

} // namespace

TileContent TileContent::of(const StationUnit &unit)
{
    TileContent content;
    content.state = stateOf(unit.kind);
    content.number = unit.serialProgrammed;
    content.chipId = unit.chipId;
    // A suspect unit's reason leads with its suspicion: "hash differs" and "written" give "hash
    // differs. written". A pass keeps no reason, and every other state keeps the outcome.
    if (content.state == TileState::Suspect)
        content.reason = unit.suspicion + ". " + unit.outcome;
    else if (content.state != TileState::Pass)
        content.reason = unit.outcome;
    content.onRecord = !unit.unrecorded;
    content.labelFailure = unit.labelFailure;
    return content;
}

TileContent TileContent::programming(std::optional<StationStep> step)
{
    TileContent content;
    content.state = TileState::Programming;
    content.step = step;
    return content;
}
