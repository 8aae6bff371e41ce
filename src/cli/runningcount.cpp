#include "runningcount.h"

#include <cstdio>

#include <unistd.h>

namespace kestrova::cli {

namespace {

// Back to the line's start, and the rest of the line erased.
const char *const lineStart = "\r";
const char *const eraseToEnd = "\x1b[K";

} // namespace

RunningCount::RunningCount() : onTerminal(::isatty(STDERR_FILENO) == 1) {}

void RunningCount::show(const QString &line)
{
    if (!onTerminal)
        return;
    std::fprintf(stderr, "%s%s%s", lineStart, line.toUtf8().constData(), eraseToEnd);
    std::fflush(stderr);
    shown = true;
}

void RunningCount::clear()
{
    if (!shown)
        return;
    std::fprintf(stderr, "%s%s", lineStart, eraseToEnd);
    std::fflush(stderr);
    shown = false;
}

} // namespace kestrova::cli
