// The one place that says how a tile's state looks: its headline in words
// and its colours. Every state has words of its own, so that no state is
// told by colour alone.
#pragma once

#include "tilecontent.h"

#include <QColor>
#include <QString>

struct TileLook {
    QString headline; // "PASS", "Programming: writing", "Waiting for a unit", ...
    QColor background;
    QColor text;

    static TileLook of(const TileContent &content);
    // "reading", "writing", "verifying", "recording".
    static QString stepWords(kestrova::engine::StationStep step);
    // The steps a unit goes through, and how far the one under way has come
    // in them, for a progress bar of stepCount() * 2.
    static int stepCount();
    static int progressOf(std::optional<kestrova::engine::StationStep> step);
};
