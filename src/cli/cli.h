// kestrova-cli: the programming engine for fixtures and scripts.
#pragma once

#include <QStringList>

namespace kestrova::cli {

// Runs the command line `arguments` (the program's name first); returns the
// exit status.
int run(const QStringList &arguments);

} // namespace kestrova::cli
