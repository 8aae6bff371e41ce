#include "tilelook.h"

using kestrova::engine::StationStep;

namespace {

QString headlineOf(const TileContent &content)
{
    switch (content.state) {
    case TileState::Waiting:
        return "Waiting for a unit";
    case TileState::Programming:
        return content.step ? "Programming: " + TileLook::stepWords(*content.step)
                            : QString("Programming");
    case TileState::Pass:
        return "PASS";
    case TileState::Fail:
        return "FAIL";
    case TileState::Refused:
        return "REFUSED";
    case TileState::Suspect:
        return "SUSPECT";
    case TileState::LeftAlone:
        break;
    }
    return "NOT PROGRAMMED";
}

// Dark letters on light grounds and white on dark ones, each pair well above
// the contrast a reader needs at arm's length. A suspect unit is never in a
// pass's green.
std::pair<QColor, QColor> coloursOf(TileState state)
{
    switch (state) {
    case TileState::Waiting:
        return {QColor(0xe8, 0xe8, 0xe8), QColor(0x30, 0x30, 0x30)};
    case TileState::Programming:
        return {QColor(0xcf, 0xe2, 0xff), QColor(0x0d, 0x2c, 0x6c)};
    case TileState::Pass:
        return {QColor(0x1b, 0x6e, 0x20), Qt::white};
    case TileState::Fail:
        return {QColor(0xb7, 0x1c, 0x1c), Qt::white};
    case TileState::Refused:
        return {QColor(0xff, 0xb3, 0x00), Qt::black};
    case TileState::Suspect:
        return {QColor(0x6a, 0x1b, 0x9a), Qt::white};
    case TileState::LeftAlone:
        break;
    }
    return {QColor(0xf5, 0xf5, 0xf5), QColor(0x50, 0x50, 0x50)};
}

} // namespace

TileLook TileLook::of(const TileContent &content)
{
    const auto [background, text] = coloursOf(content.state);
    return {headlineOf(content), background, text};
}

QString TileLook::stepWords(StationStep step)
{
    switch (step) {
    case StationStep::Reading:
        return "reading";
    case StationStep::Writing:
        return "writing";
    case StationStep::Verifying:
        return "verifying";
    case StationStep::Recording:
        break;
    }
    return "recording";
}

int TileLook::stepCount()
{
    return int(StationStep::Recording) + 1;
}

// Halfway through the step under way; nothing before the first.
int TileLook::progressOf(std::optional<StationStep> step)
{
    return step ? 2 * int(*step) + 1 : 0;
}
