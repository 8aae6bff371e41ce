// ResetAfter: whether a bench or a station resets each unit on the bus after
// programming it, to see its new identity there.
#pragma once

#include <QSettings>

namespace kestrova::engine {

// True when the file's [Production] or [Station] group says ResetAfter=true
//; false without it.
bool resetAfterSetting(const QSettings &file);

} // namespace kestrova::engine
