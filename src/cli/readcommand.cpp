#include "readcommand.h"

#include "output.h"
#include "engine/configfile.h"
#include "engine/devicereader.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

namespace kestrova::cli {

namespace {

// The settings as Save Config writes them.
QByteArray iniOf(const engine::DeviceSettings &settings)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("device.FTDIconf");
    {
        QSettings file(path, QSettings::IniFormat);
        engine::configfile::write(file, settings);
    }
    QFile written(path);
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
}

// The settings under the configuration keys' names, grouped as the file groups
// them: {"General": {"VendorID": "0x0403", ...}, "IO-Inversion": {...}, "CBUS": {...}}.
QJsonObject jsonOf(const engine::DeviceSettings &settings)
{
    QMap<QString, QJsonObject> groups;
    for (const QString &key : engine::DeviceSettings::keys()) {
        const qsizetype slash = key.indexOf('/');
        const QString group = slash < 0 ? "General" : key.left(slash);
        groups[group].insert(key.mid(slash + 1), QJsonValue::fromVariant(settings.value(key)));
    }
    QJsonObject object;
    for (auto group = groups.cbegin(); group != groups.cend(); ++group)
        object.insert(group.key(), group.value());
    return object;
}

} // namespace

QString ReadCommand::synopsis() const
{
    return "[--serial S | --port P] [--config FILE] [--format ini|json]";
}

QString ReadCommand::description() const
{
    return "Writes the device's EEPROM settings to standard output: as a configuration file "
           "(ini) that the window's Open Config and program --config take unchanged, or as "
           "JSON under the configuration keys' names.";
}

void ReadCommand::addOptions(QCommandLineParser &parser)
{
    device.addTo(parser);
    ids.addTo(parser);
    parser.addOption(format);
}

int ReadCommand::run(const QCommandLineParser &parser)
{
    QString problem;
    const std::optional<engine::DeviceChoice> choice = device.choice(parser, problem);
    if (!choice || !ids.apply(parser, problem))
        return error(BadUsage, problem);
    const QString as = parser.value(format);
    if (as != "ini" && as != "json")
        return error(BadUsage, "--format takes ini or json, not " + as);

    engine::DeviceSettings settings;
    const engine::JobOutcome outcome =
        engine::readSettings(*choice, settings, [](const QString &) {});
    if (outcome.device != engine::JobOutcome::Device::Read)
        return failed(outcome.ending, outcome.outcome);
    if (as == "json")
        printJson(jsonOf(settings));
    else
        printText(iniOf(settings));
    return Done;
}

} // namespace kestrova::cli
