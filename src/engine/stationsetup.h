// A station's settings from its configuration file, as every front-end that
// runs a station takes them.
#pragma once

#include "configfile.h"
#include "station.h"

namespace kestrova::engine {

struct StationSetup {
    StationSettings settings;
    QString problem; // why no station can run with them, one line; empty when one can
};

// The station `opened` (read from `configPath`) describes, with its numbers
// generated or not and its positions as the front-end chose them (the
// file's, or the command line's).
StationSetup setUpStation(const OpenedConfig &opened, const QString &configPath,
                          const RecordChoice &record, bool generate, const PositionList &positions);

} // namespace kestrova::engine
