// A line of standard error that is rewritten in place while a command runs
// (the station's counts), only when standard error is a terminal: piped or
// in a file, nothing of it is written.
#pragma once

#include <QString>

namespace kestrova::cli {

class RunningCount
{
public:
    RunningCount();
    // Replaces the line shown with `line`.
    void show(const QString &line);
    // Takes the line off, so that another line can be written where it was.
    void clear();

private:
    const bool onTerminal;
    bool shown = false;
};

} // namespace kestrova::cli
