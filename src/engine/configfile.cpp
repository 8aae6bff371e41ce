#include "configfile.h"
#include "resetsetting.h"

#include "operatorlines.h"
#include "record/recordlocation.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::engine::configfile {

const char *const suffix = "FTDIconf";
const char *const filter = "FTDI-Config (*.FTDIconf)";

namespace {

const char *const productionGroup = "Production";
const char *const recordKey = "Record";

const char *const positionsKey = "Station/Positions";

QString generateKey()
{
    return QString("%1/Generate").arg(productionGroup);
}

// Where a file names its record: the group and key as the file spells them,
// and the value as it stands on the line.
struct RecordLine {
    QString group;
    QString key;
    QString rawValue;
    QString settingsKey() const { return group + '/' + key; }
};

// Every Record line of a Production group, letter case aside. QSettings
// reads group and key names case-sensitively, and an unquoted value with a
// comma as a list, so the file's own lines are looked at.
QList<RecordLine> recordLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<RecordLine> lines;
    QString group;
    for (const QByteArray &rawLine : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            group = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals < 0 || group.compare(productionGroup, Qt::CaseInsensitive) != 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (key.compare(recordKey, Qt::CaseInsensitive) == 0)
            lines.append({group, key, line.mid(equals + 1).trimmed()});
    }
    return lines;
}

} // namespace

OpenedConfig open(const QString &path)
{
    OpenedConfig opened;
    if (!QFileInfo(path).isReadable()) {
        opened.failure = lines::configUnreadable(path);
        return opened;
    }
    auto file = std::make_unique<QSettings>(path, QSettings::IniFormat);
    const QStringList &keys = DeviceSettings::keys();
    if (std::none_of(keys.cbegin(), keys.cend(),
                     [&file](const QString &key) { return file->contains(key); })) {
        opened.failure = lines::notAConfig(path);
        return opened;
    }
    opened.settings = read(*file);
    opened.note = DeviceSettings::powerNote(file->value(DeviceSettings::kMaxPowerKey));
    opened.record = recordSetting(*file);
    const QVariant generate = file->value(generateKey());
    if (generate.isValid())
        opened.generate = generate.toBool();
    opened.positions = positionsSetting(*file);
    opened.serials = SerialScheme::read(*file, opened.settings);
    opened.productIds = productIdsOf(opened.settings);
    opened.resetAfter = resetAfterSetting(*file);
    opened.file = std::move(file);
    return opened;
}

DeviceSettings read(const QSettings &file)
{
    DeviceSettings settings;
    for (const QString &key : DeviceSettings::keys())
        settings.setValue(key, file.value(key, QVariant()));
    return settings;
}

void write(QSettings &file, const DeviceSettings &settings)
{
    for (const QString &key : DeviceSettings::keys())
        file.setValue(key, settings.value(key));
}

// A value with quotes or backslashes is QSettings' to decode (escapes
// included, as Kestrova writes a value holding ';' or ','); any other stands
// as written, since QSettings would split it into a list at its commas and
// take everything from a ';' on for a comment. A list stands as written too.
RecordSetting recordSetting(const QSettings &file)
{
    const QList<RecordLine> lines = recordLines(file.fileName());
    RecordSetting setting;
    setting.named = !lines.isEmpty();
    if (lines.size() > 1) {
        setting.problem = engine::lines::recordNamedTwice;
        return setting;
    }
    if (lines.isEmpty())
        return setting;
    const RecordLine &line = lines.constFirst();
    const QVariant value = file.value(line.settingsKey());
    const bool plain = !line.rawValue.contains('"') && !line.rawValue.contains('\\');
    setting.text = plain || value.typeId() == QMetaType::QStringList ? line.rawValue
                                                                     : value.toString();
    if (setting.text.trimmed().isEmpty())
        setting.problem = engine::lines::recordNamedEmpty;
    return setting;
}

// QSettings reads an unquoted value with commas as a list, and a quoted one
// or one without commas as a text.
std::optional<PositionList> positionsSetting(const QSettings &file)
{
    const QVariant value = file.value(positionsKey);
    if (!value.isValid())
        return std::nullopt;
    return parsePositions(value.typeId() == QMetaType::QStringList ? value.toStringList()
                                                                    : value.toString().split(','),
                          "[Station] Positions");
}

void writeRecordSetting(QSettings &file, const QString &text)
{
    file.sync(); // the file's lines as they stand now
    for (const RecordLine &line : recordLines(file.fileName()))
        file.remove(line.settingsKey());
    file.setValue(QString("%1/%2").arg(productionGroup, recordKey), text);
}

void writeGenerateSetting(QSettings &file, bool generate)
{
    if (generate)
        file.setValue(generateKey(), true);
    else
        file.remove(generateKey());
}

bool protectPassword(const QString &path, const QString &recordText)
{
    if (record::RecordLocation::parse(recordText).password().isEmpty())
        return true;
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool restricted = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return restricted;
}

} // namespace kestrova::engine::configfile
