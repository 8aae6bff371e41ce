/*
 * Reads ResetAfter in [Production], then [Station]; either one true makes the result true.
 */
#include "resetsetting.h"

namespace kestrova::engine {

bool resetAfterSetting(const QSettings &file)
{
    for (const char *group : {"Production", "Station"}) {
        if (file.value(QString("%1/ResetAfter").arg(group)).toBool())
            return true;
    }
    return false;
}

} // namespace kestrova::engine
