#include "stationconfig.h"

#include "engine/configfile.h"
#include "engine/serialgenerator.h"
#include "record/recordentry.h"

#include <QFileInfo>

namespace {

const int shortHashDigits = 8;

} // namespace

StationConfig::StationConfig(const QString &path) : path_(path)
{
    const kestrova::engine::OpenedConfig opened = kestrova::engine::configfile::open(path);
    if (!opened.file) {
        failure_ = opened.failure;
        return;
    }
    settings_.settings = opened.settings;
    settings_.configPath = path;
    kestrova::engine::listProductIds(opened.productIds);
    settings_.record = kestrova::engine::RecordChoice::forConfig(path, opened.record);
    settings_.generate = opened.generate.value_or(false);
    settings_.serials = opened.serials;
    const kestrova::engine::PositionList positions =
        opened.positions.value_or(kestrova::engine::PositionList());
    settings_.positions = positions.positions;
    if (!positions.problem.isEmpty())
        failure_ = positions.problem;
    else if (!opened.serials.problem().isEmpty())
        failure_ = opened.serials.problem();
    else if (settings_.generate)
        failure_ = kestrova::engine::SerialGenerator::refusalOfPrefix(
            settings_.settings.manufacturerId);
    kestrova::record::RecordEntry asRecorded;
    asRecorded.setConfigFile(path);
    shortHash_ = asRecorded.configSha256.left(shortHashDigits);
}

QString StationConfig::name() const
{
    return QFileInfo(path_).fileName();
}
