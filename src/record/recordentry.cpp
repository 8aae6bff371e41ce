/*
 * Stamps production-record entries with the time, station and user, records which configuration
 * file was used and its SHA-256, and works out the result class an entry is stored with. It also
 * converts each entry enum to and from the text the record keeps. Each xxxName function gives a
 * value's text, and each xxxNamed function maps that text back through valueNamed. Any unlisted or
 * empty name falls back to the enum's default.
 */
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
    // A file that cannot be opened or fully read yields an empty hash rather than a partial one.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// The one of `values` that `nameOf` names `name`; `otherwise` when none is
// (the value whose name is empty, or a name the record does not know).
template <class Enum>
Enum valueNamed(const QString &name, std::initializer_list<Enum> values, QString (*nameOf)(Enum),
                Enum otherwise)
{
    for (const Enum value : values) {
        if (name == nameOf(value))
            return value;
    }
    return otherwise;
}

} // namespace

// As the environment gives it; else (a service started without a login, say)
// the name of the account the program runs as.
QString loginName()
{
    // The first non-empty variable wins, in this order.
    for (const char *variable : {"USER", "LOGNAME", "USERNAME"}) {
        const QString name = qEnvironmentVariable(variable);
        if (!name.isEmpty())
            return name;
    }
    // Uses the effective user's account entry; with no entry the name stays empty.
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
    // A path whose file cannot be read keeps its absolute path but gets an empty hash.
    configSha256 = path.isEmpty() ? QString() : sha256Of(path);
}

RecordEntry::Result RecordEntry::storedResult() const
{
    // An explicit result, or any prompt or restore, is returned as it is; only a programming with
    // no result is classed from its fields.
    if (kind != Kind::Programming || result != Result::None)
        return result;
    if (programmed)
        return Result::Programmed;
    // Example: programmed is false, no after-image and an outcome ending in refusalEnding gives
    // Refused; the same entry with an after-image gives Failed.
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
    // None is left out of the list, so an empty or unknown name gives None.
    return valueNamed(name, {Result::Programmed, Result::Refused, Result::Failed, Result::Suspect},
                      &resultName, Result::None);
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
    return valueNamed(name, {BusCheck::Confirmed, BusCheck::NotConfirmed}, &busCheckName,
                      BusCheck::NotChecked);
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
    // Restore and any value outside the cases both give "restore", so a kind always has a
    // non-empty name.
    return "restore";
}

RecordEntry::Kind RecordEntry::kindNamed(const QString &name)
{
    // "programming" is not listed and lands on the fallback, as any unknown name does.
    return valueNamed(name, {Kind::Prompt, Kind::Restore}, &kindName, Kind::Programming);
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
    return valueNamed(name, {Label::Printed, Label::Failed}, &labelName, Label::None);
}

} // namespace kestrova::record
