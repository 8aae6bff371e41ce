/*
 * Reads a station's configuration through the engine's setup, keeping its settings, its problem
 * and a short hash of the file.
 */
#include "stationconfig.h"

#include "engine/configfile.h"
#include "engine/stationsetup.h"
#include "record/recordentry.h"

#include <QFileInfo>

namespace {

const int shortHashDigits = 8;

} // namespace

StationConfig::StationConfig(const QString &path) : path_(path)
{
    const kestrova::engine::OpenedConfig opened = kestrova::engine::configfile::open(path);
    // A file that does not open leaves the settings default and the hash empty; failure() gives
    // the reason.
    if (!opened.file) {
        failure_ = opened.failure;
        return;
    }
    kestrova::engine::listProductIds(opened.productIds);
    kestrova::engine::StationSetup setup = kestrova::engine::setUpStation(
        opened, path, kestrova::engine::RecordChoice::forConfig(path, opened.record),
        opened.generate.value_or(false),
        opened.positions.value_or(kestrova::engine::PositionList()));
    settings_ = std::move(setup.settings);
    failure_ = setup.problem;
    kestrova::record::RecordEntry asRecorded;
    asRecorded.setConfigFile(path);
    // Taken through a RecordEntry filled from the same path, the hash matches configSha256 as
    // entries keep it.
    shortHash_ = asRecorded.configSha256.left(shortHashDigits);
}

QString StationConfig::name() const
{
    return QFileInfo(path_).fileName();
}
