// What one position's tile shows, as data: its state and the facts that go
// with it. TileLook turns it into words and colours.
#pragma once

#include "engine/station.h"

#include <QString>

#include <optional>

enum class TileState {
    Waiting,     // no unit since the station started, or the last one is unplugged
    Programming, // a unit is under way
    Pass,        // programmed and on record
    Fail,        // the device operation failed
    Refused,     // by the record or the settings: nothing written
    Suspect,     // written, but its programming cannot be trusted
    LeftAlone,   // plugged in, but not the station's to program
};

struct TileContent {
    TileState state = TileState::Waiting;
    // While programming: the step under way; none before the first.
    std::optional<kestrova::engine::StationStep> step;
    QString number; // the serial number programmed; empty: none
    QString chipId; // empty: unknown
    // Why a unit did not pass (or was left alone), in full.
    QString reason;
    // False for a unit written whose outcome the record has not taken yet.
    bool onRecord = true;
    // Why the unit's label failed; empty: printed, or none made.
    QString labelFailure;

    // The tile for a unit the station is done with.
    static TileContent of(const kestrova::engine::StationUnit &unit);
    static TileContent programming(std::optional<kestrova::engine::StationStep> step);
};
