#include "labelsettings.h"

#include <QDir>
#include <QFileInfo>

namespace kestrova::label {

namespace {

const char *const labelGroup = "Label";
// A label between a small tag and a shipping label.
const double smallestMm = 10;
const double largestMm = 300;

// QSettings matches groups and keys case-sensitively on this platform; a
// hand-written file may spell them otherwise.
QString keyNamed(const QStringList &keys, const QString &name)
{
    for (const QString &key : keys) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return key;
    }
    return QString();
}

class GroupReader
{
public:
    GroupReader(const QSettings &settingsFile, const QString &groupKey)
        : file(settingsFile), group(groupKey)
    {
        for (const QString &key : file.allKeys()) {
            if (key.section('/', 0, 0) == group)
                keys << key.section('/', 1);
        }
    }

    // QSettings reads an unquoted value with commas as a list: a line such
    // as "Lot 7, north" is its items joined again.
    QString text(const QString &name) const
    {
        const QString key = keyNamed(keys, name);
        if (key.isEmpty())
            return QString();
        const QVariant value = file.value(group + '/' + key);
        return (value.typeId() == QMetaType::QStringList ? value.toStringList().join(", ")
                                                         : value.toString())
            .trimmed();
    }

    // A size in millimetres; `problem` says why a value given cannot be one.
    double size(const QString &name, double fallback, QString &problem) const
    {
        const QString value = text(name);
        if (value.isEmpty())
            return fallback;
        bool ok = false;
        const double mm = value.toDouble(&ok);
        if (!ok || mm < smallestMm || mm > largestMm)
            problem = QString("[Label] %1=%2 is not a size from %3 to %4 mm")
                          .arg(name, value)
                          .arg(smallestMm)
                          .arg(largestMm);
        return ok ? mm : fallback;
    }

private:
    const QSettings &file;
    QString group;
    QStringList keys;
};

QString groupOf(const QSettings &file)
{
    QStringList groups;
    for (const QString &key : file.allKeys()) {
        if (key.contains('/'))
            groups << key.section('/', 0, 0);
    }
    return keyNamed(groups, labelGroup);
}

} // namespace

std::optional<LabelSettings> LabelSettings::of(const QSettings &file)
{
    const QString group = groupOf(file);
    if (group.isEmpty())
        return std::nullopt;
    const GroupReader reader(file, group);
    LabelSettings settings;
    settings.outputFolder = reader.text("Output");
    settings.printer = reader.text("Printer");
    settings.zplQueue = reader.text("ZplQueue");
    const QString format = reader.text("Format").toLower();
    if (format == "png")
        settings.format = FileFormat::Png;
    else if (!format.isEmpty() && format != "pdf")
        settings.problem = QString("[Label] Format=%1 is neither pdf nor png").arg(format);
    settings.widthMm = reader.size("WidthMm", settings.widthMm, settings.problem);
    settings.heightMm = reader.size("HeightMm", settings.heightMm, settings.problem);
    // Line1, Line2, ... up to the first one missing.
    for (int n = 1;; ++n) {
        const QString name = QString("Line%1").arg(n);
        if (keyNamed(file.allKeys(), group + '/' + name).isEmpty())
            break;
        settings.lines << reader.text(name);
    }
    if (settings.problem.isEmpty() && settings.outputFolder.isEmpty() && settings.printer.isEmpty()
        && settings.zplQueue.isEmpty())
        settings.problem = "[Label] names no Output, Printer or ZplQueue";
    return settings;
}

std::optional<LabelSettings> LabelSettings::ofFile(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return std::nullopt;
    const QSettings file(path, QSettings::IniFormat);
    std::optional<LabelSettings> settings = of(file);
    // A relative folder is the configuration file's neighbour, wherever the
    // program was started.
    if (settings && !settings->outputFolder.isEmpty())
        settings->outputFolder = QFileInfo(path).dir().absoluteFilePath(settings->outputFolder);
    return settings;
}

} // namespace kestrova::label
