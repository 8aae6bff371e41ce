/*
 * Turns record entries into CSV bytes: values() lays an entry's fields out in the order of
 * columns(), and csvRow() passes each one through csvField() and joins them with commas;
 * csvHeader() sends the column names down the same path, so the header is escaped exactly like a
 * row.
 */
#include "entryexport.h"

#include <QRegularExpression>

namespace kestrova::record::entryexport {

namespace {

// Renders one field: a bool as yes or no, anything else by QVariant::toString, so an invalid
// QVariant (settings_differ unknown) becomes an empty field.
QString csvField(const QVariant &value)
{
    static const QRegularExpression guarded("^[=+\\-@\t\r']");
    static const QRegularExpression needsQuotes("[,\"\r\n]");
    QString text = value.typeId() == QMetaType::Bool ? (value.toBool() ? "yes" : "no")
                                                     : value.toString();
    // The apostrophe is added before quoting is decided, so a guarded field that also needs quotes
    // keeps it inside them: =a,b comes out as "'=a,b".
    if (text.contains(guarded))
        text.prepend('\'');
    if (!text.contains(needsQuotes))
        return text;
    // Inner quotes are doubled inside the surrounding pair: a"b comes out as "a""b".
    return '"' + text.replace('"', "\"\"") + '"';
}

} // namespace

const QStringList &columns()
{
    static const QStringList all = {
        "entry",         "time_utc",   "station", "user",          "config_path",
        "config_sha256", "chip_id",    "kind",    "serial_before", "serial_programmed",
        "outcome",       "programmed", "note",    "image_before",  "image_after",
        "port",          "settings_sha256", "settings_differ", "position", "result",
        "label", "label_failure",
        "bus_check", "bus_check_reason",
    };
    return all;
}

QVariantList values(const RecordEntry &entry)
{
    // Must stay in step with columns(): one value per name, in the same order, or every later
    // column of the row shifts under the wrong heading.
    return {
        entry.id,
        entry.time.toUTC().toString("yyyy-MM-ddTHH:mm:ss.zzzZ"),
        entry.station,
        entry.user,
        entry.configPath,
        entry.configSha256,
        entry.chipId,
        RecordEntry::kindName(entry.kind),
        entry.serialBefore,
        entry.serialProgrammed,
        entry.outcome,
        entry.programmed,
        entry.note,
        QString::fromLatin1(entry.imageBefore.toHex()),
        QString::fromLatin1(entry.imageAfter.toHex()),
        entry.port,
        entry.settingsSha256,
        entry.settingsDiffer ? QVariant(*entry.settingsDiffer) : QVariant(),
        entry.position,
        RecordEntry::resultName(entry.result),
        RecordEntry::labelName(entry.label),
        entry.labelFailure,
        RecordEntry::busCheckName(entry.busCheck),
        entry.busCheckReason,
    };
}

QByteArray csvRow(const QVariantList &fields)
{
    QStringList texts;
    for (const QVariant &field : fields)
        texts << csvField(field);
    return (texts.join(',') + "\r\n").toUtf8();
}

QByteArray csvHeader()
{
    return csvRow(QVariantList(columns().cbegin(), columns().cend()));
}

QByteArray csvRow(const RecordEntry &entry)
{
    return csvRow(values(entry));
}

} // namespace kestrova::record::entryexport
