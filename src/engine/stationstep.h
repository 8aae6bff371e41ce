// The step a unit's programming is at, for a front-end's progress: the
// station tells it per position, and the programming job tells its part.
#pragma once

#include <QMetaType>

namespace kestrova::engine {

enum class StationStep { Reading, Writing, Verifying, Recording };

} // namespace kestrova::engine

Q_DECLARE_METATYPE(kestrova::engine::StationStep)
