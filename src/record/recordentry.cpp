#include "recordentry.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

namespace kestrova::record {

namespace {

// The login name as the environment gives it.
QString loginName()
{
    for (const char *variable : {"USER", "LOGNAME", "USERNAME"}) {
        const QString name = qEnvironmentVariable(variable);
        if (!name.isEmpty())
            return name;
    }
    return QString();
}

QString sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

RecordEntry RecordEntry::stamped(Kind kind)
{
    RecordEntry entry;
    entry.time = QDateTime::currentDateTimeUtc();
    entry.station = QSysInfo::machineHostName();
    entry.user = loginName();
    entry.kind = kind;
    return entry;
}

void RecordEntry::setConfigFile(const QString &path)
{
    configPath = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    configSha256 = path.isEmpty() ? QString() : sha256Of(path);
}

QString RecordEntry::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Programming:
        return "programming";
    case Kind::Prompt:
        return "prompt";
    case Kind::Restore:
        break;
    }
    return "restore";
}

RecordEntry::Kind RecordEntry::kindNamed(const QString &name)
{
    for (const Kind kind : {Kind::Prompt, Kind::Restore}) {
        if (name == kindName(kind))
            return kind;
    }
    return Kind::Programming;
}

} // namespace kestrova::record
