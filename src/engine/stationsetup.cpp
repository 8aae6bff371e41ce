/*
 * Copies a configuration, a record choice, the generate flag and a position list into a station's
 * settings, and states the first reason those settings cannot run a station.
 */
#include "stationsetup.h"

#include "serialgenerator.h"

namespace kestrova::engine {

namespace {

QString problemOf(const StationSettings &settings, const PositionList &positions)
{
    // Only one problem is told, in this order: the serial scheme's, then the position list's,
    // then, when generating, the manufacturer ID refused as a prefix.
    if (!settings.serials.problem().isEmpty())
        return settings.serials.problem();
    if (!positions.problem.isEmpty())
        return positions.problem;
    if (settings.generate)
        return SerialGenerator::refusalOfPrefix(settings.settings.manufacturerId);
    return QString();
}

} // namespace

StationSetup setUpStation(const OpenedConfig &opened, const QString &configPath,
                          const RecordChoice &record, bool generate, const PositionList &positions)
{
    StationSetup setup;
    StationSettings &settings = setup.settings;
    settings.settings = opened.settings;
    settings.configPath = configPath;
    settings.record = record;
    settings.generate = generate;
    settings.serials = opened.serials;
    settings.positions = positions.positions;
    // Worked out from the settings as copied, so it judges exactly what the station would be
    // given.
    setup.problem = problemOf(settings, positions);
    return setup;
}

} // namespace kestrova::engine
