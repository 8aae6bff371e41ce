/*
 * Implements read, which reads the device in one of four formats. hex and bin read the raw image
 * with readImage. ini and json read DeviceSettings with readSettings. For ini, the settings are
 * written through QSettings to a temporary file and read back, so the output matches what the
 * configuration writer produces. For json, the keys are grouped by the part before their slash.
 */
#include "readcommand.h"

#include "output.h"
#include "engine/configfile.h"
#include "engine/devicereader.h"
#include "engine/imagefile.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

namespace kestrova::cli {

namespace {

// The settings as Save Config writes them.
QByteArray iniOf(const engine::DeviceSettings &settings)
{
    // The temporary folder and its file are deleted when folder goes out of scope, after the bytes
    // have been read.
    QTemporaryDir folder;
    const QString path = folder.filePath("device.FTDIconf");
    {
        QSettings file(path, QSettings::IniFormat);
        engine::configfile::write(file, settings);
    }
    QFile written(path);
    // A file that cannot be opened yields empty bytes, so nothing is printed and the status is
    // still Done.
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
}

// The settings under the configuration keys' names, grouped as the file groups
// them: {"General": {"VendorID": "0x0403", ...}, "IO-Inversion": {...}, "CBUS": {...}}.
QJsonObject jsonOf(const engine::DeviceSettings &settings)
{
    QMap<QString, QJsonObject> groups;
    for (const QString &key : engine::DeviceSettings::keys()) {
        // For a key without a slash, slash is -1, so the group is General and mid(0) keeps the
        // whole key. For example, "CBUS/C0" goes to group "CBUS" as "C0".
        const qsizetype slash = key.indexOf('/');
        const QString group = slash < 0 ? "General" : key.left(slash);
        groups[group].insert(key.mid(slash + 1), QJsonValue::fromVariant(settings.value(key)));
    }
    QJsonObject object;
    for (auto group = groups.cbegin(); group != groups.cend(); ++group)
        object.insert(group.key(), group.value());
    return object;
}

// The whole raw image, whatever it holds (an erased one too), with the bytes
// the settings do not describe.
int printImage(const engine::DeviceChoice &choice, bool asDump)
{
    QByteArray image;
    // The read's log lines are dropped; only the outcome counts.
    const engine::JobOutcome outcome = engine::readImage(choice, image, [](const QString &) {});
    // Any outcome other than Device::Read ends with the status that failed gives for it.
    if (outcome.device != engine::JobOutcome::Device::Read)
        return failed(outcome.ending, outcome.outcome);
    // printText escapes control characters when the output is a terminal, so bin shown on a screen
    // comes out escaped rather than raw.
    printText(asDump ? engine::hexDump(image) : image);
    return Done;
}

} // namespace

QString ReadCommand::synopsis() const
{
    return "[--serial S | --port P] [--config FILE] [--format ini|json|hex|bin]";
}

QString ReadCommand::description() const
{
    return "Writes the device's EEPROM settings to standard output: as a configuration file "
           "(ini) that the window's Open Config and program --config take unchanged, or as "
           "JSON under the configuration keys' names; or the whole raw EEPROM image, as a "
           "hexadecimal dump with addresses (hex) or as its 128 bytes (bin), which program "
           "--image writes back.";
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
    // Defaults to "ini" when --format is absent.
    const QString as = parser.value(format);
    // The image formats are checked first, so they skip the settings read. IdsOption has already
    // been applied to them too.
    if (as == "hex" || as == "bin")
        return printImage(*choice, as == "hex");
    // Any other value, including a wrong case such as "INI", is refused.
    if (as != "ini" && as != "json")
        return error(BadUsage,
                     "--format takes ini or json, or the raw image as hex or bin, not " + as);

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
