#include "recordentry.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

namespace kestrova::record {

namespace {

QString sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

// As the environment gives it; else (a service started without a login, say)
// the name of the account the program runs as.
QString loginName()
{
    for (const char *variable : {"USER", "LOGNAME", "USERNAME"}) {
        const QString name = qEnvironmentVariable(variable);
        if (!name.isEmpty())
            return name;
    }
    const passwd *account = getpwuid(geteuid());
    return account ? QString::fromLocal8Bit(account->pw_name) : QString();
}

QString stationName()
{
    return QSysInfo::machineHostName();
}

RecordEntry RecordEntry::stamped(Kind kind)
{
    RecordEntry entry;
    entry.time = QDateTime::currentDateTimeUtc();
    entry.station = stationName();
    entry.user = loginName();
    entry.kind = kind;
    return entry;
}

void RecordEntry::setConfigFile(const QString &path)
{
    configPath = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    configSha256 = path.isEmpty() ? QString() : sha256Of(path);
}

RecordEntry::Result RecordEntry::storedResult() const
{
    if (kind != Kind::Programming || result != Result::None)
        return result;
    if (programmed)
        return Result::Programmed;
    if (imageAfter.isEmpty() && outcome.endsWith(QLatin1String(refusalEnding)))
        return Result::Refused;
    return Result::Failed;
}

QString RecordEntry::resultName(Result result)
{
    switch (result) {
    case Result::None:
        break;
    case Result::Programmed:
        return "programmed";
    case Result::Refused:
        return "refused";
    case Result::Failed:
        return "failed";
    case Result::Suspect:
        return "suspect";
    }
    return QString();
}

RecordEntry::Result RecordEntry::resultNamed(const QString &name)
{
    for (const Result result :
         {Result::Programmed, Result::Refused, Result::Failed, Result::Suspect}) {
        if (name == resultName(result))
            return result;
    }
    return Result::None;
}

QString RecordEntry::busCheckName(BusCheck check)
{
    switch (check) {
    case BusCheck::NotChecked:
        break;
    case BusCheck::Confirmed:
        return "confirmed";
    case BusCheck::NotConfirmed:
        return "not confirmed";
    }
    return QString();
}

RecordEntry::BusCheck RecordEntry::busCheckNamed(const QString &name)
{
    for (const BusCheck check : {BusCheck::Confirmed, BusCheck::NotConfirmed}) {
        if (name == busCheckName(check))
            return check;
    }
    return BusCheck::NotChecked;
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

QString RecordEntry::labelName(Label label)
{
    switch (label) {
    case Label::None:
        break;
    case Label::Printed:
        return "printed";
    case Label::Failed:
        return "failed";
    }
    return QString();
}

RecordEntry::Label RecordEntry::labelNamed(const QString &name)
{
    for (const Label label : {Label::Printed, Label::Failed}) {
        if (name == labelName(label))
            return label;
    }
    return Label::None;
}

} // namespace kestrova::record
