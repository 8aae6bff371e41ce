// The device layer tells one listener of devices coming and going; in one
// process the window's watcher and a station opened beside it each need to
// hear of them, so the engine hands every notice on to all who listen.
#pragma once

#include "ftd2xx.h"

namespace kestrova::engine::plugnotices {

// Calls notify(context), from the device layer's thread, whenever a device
// may have been plugged in or unplugged, until stopListening(context). The
// device layer's status when it reports no such events (FT_NOT_SUPPORTED).
FT_STATUS listen(void (*notify)(void *context), void *context);

// Ends the calls to `context`'s listener; returns once none is under way.
void stopListening(void *context);

} // namespace kestrova::engine::plugnotices
