#include "stationconfig.h"

#include "engine/configfile.h"
#include "engine/serialgenerator.h"
#include "record/recordentry.h"

#include <QFileInfo>

using kestrova::engine::StationPosition;

namespace {

const int shortHashDigits = 8;

// [Station] Positions=A:1-4.1,B:1-4.2: a name, a colon and a port each; a
// port without a name is named by its port.
QList<StationPosition> positionsOf(const QSettings &file)
{
    QList<StationPosition> positions;
    const QStringList listed = file.value("Station/Positions").toStringList();
    for (const QString &item : listed) {
        const QString text = item.trimmed();
        if (text.isEmpty())
            continue;
        const qsizetype colon = text.indexOf(':');
        if (colon < 0)
            positions.append({text, text});
        else
            positions.append({text.left(colon).trimmed(), text.mid(colon + 1).trimmed()});
    }
    return positions;
}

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
    settings_.record = kestrova::engine::RecordChoice::forConfig(path, opened.record);
    settings_.generate = opened.generate.value_or(false);
    settings_.positions = positionsOf(*opened.file);
    for (const StationPosition &position : std::as_const(settings_.positions))
        settings_.ports << position.port;
    if (settings_.generate)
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
