#include "settingsdifference.h"

#include <QCryptographicHash>

namespace kestrova::engine {

namespace {

const char *const cbusGroup = "CBUS/";

// The settings as the chip gets them: what ProgramData makes of them, read
// back as the form would show it.
DeviceSettings asProgrammed(const DeviceSettings &settings)
{
    return DeviceSettings::fromProgramData(ProgramData(settings).data());
}

// A value as a change shows it: a text in quotes, so that its spaces and an
// empty one show; a CBUS pin without a function as "none".
QString shown(const QString &key, const QVariant &value)
{
    if (key.startsWith(cbusGroup))
        return value.toString().isEmpty() ? QString("none") : value.toString();
    if (value.typeId() == QMetaType::QString)
        return '"' + value.toString() + '"';
    return value.toString();
}

} // namespace

const QStringList &configurationKeys()
{
    static const QStringList keys = [] {
        QStringList all = DeviceSettings::keys();
        for (const char *perUnit : {"VendorID", "ProduktID", "SerialNumber", "ManufacturerId"})
            all.removeOne(perUnit);
        return all;
    }();
    return keys;
}

QString SettingChange::text() const
{
    return QString("%1 %2 \u2192 %3").arg(name(), shownFrom(), shownTo());
}

QString SettingChange::name() const
{
    return key.startsWith(cbusGroup) ? key.mid(qstrlen(cbusGroup)) : key;
}

QString SettingChange::shownFrom() const
{
    return shown(key, from);
}

QString SettingChange::shownTo() const
{
    return shown(key, to);
}

QList<SettingChange> settingChanges(const DeviceSettings &original, const DeviceSettings &changed)
{
    const DeviceSettings before = asProgrammed(original);
    const DeviceSettings after = asProgrammed(changed);
    QList<SettingChange> changes;
    for (const QString &key : configurationKeys()) {
        if (before.value(key) != after.value(key))
            changes.append({key, before.value(key), after.value(key)});
    }
    return changes;
}

QByteArray canonicalSettingsText(const DeviceSettings &settings)
{
    const DeviceSettings programmed = asProgrammed(settings);
    QString text;
    for (const QString &key : configurationKeys())
        text += key + '=' + programmed.value(key).toString() + '\n';
    return text.toUtf8();
}

QString settingsSha256(const DeviceSettings &settings)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(canonicalSettingsText(settings), QCryptographicHash::Sha256)
            .toHex());
}

} // namespace kestrova::engine
