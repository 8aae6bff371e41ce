#include "exportcommand.h"

#include "output.h"
#include "record/productionrecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstdio>
#include <functional>

namespace kestrova::cli {

namespace {

using record::RecordEntry;

const QStringList columns = {
    "entry",         "time_utc",   "station", "user",          "config_path",
    "config_sha256", "chip_id",    "kind",    "serial_before", "serial_programmed",
    "outcome",       "programmed", "note",    "image_before",  "image_after",
    "port",
};

QVariantList valuesOf(const RecordEntry &entry)
{
    return {
        entry.id,
        entry.time.toString("yyyy-MM-ddTHH:mm:ss.zzzZ"),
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
    };
}

// A CSV field (RFC 4180): quoted when it holds a comma, a quote or a line
// break. A field that a spreadsheet would take for a formula (a serial number
// "=HYPERLINK(...)", say) gets a leading apostrophe, so that it shows as the
// text it is; so does one that starts with an apostrophe already, so that
// removing one leading apostrophe always gives the field back.
QString csvField(const QVariant &value)
{
    static const QRegularExpression guarded("^[=+\\-@\t\r']");
    static const QRegularExpression needsQuotes("[,\"\r\n]");
    QString text = value.typeId() == QMetaType::Bool ? (value.toBool() ? "yes" : "no")
                                                     : value.toString();
    if (text.contains(guarded))
        text.prepend('\'');
    if (!text.contains(needsQuotes))
        return text;
    return '"' + text.replace('"', "\"\"") + '"';
}

void writeCsvRow(const QVariantList &values)
{
    QStringList fields;
    for (const QVariant &value : values)
        fields << csvField(value);
    printText((fields.join(',') + "\r\n").toUtf8());
}

// Entries as the elements of one JSON array, each written as it comes.
class JsonArrayWriter
{
public:
    JsonArrayWriter() { printText("["); }
    void write(const QVariantList &values)
    {
        QJsonObject object;
        for (int column = 0; column < columns.size(); ++column)
            object.insert(columns.at(column), QJsonValue::fromVariant(values.at(column)));
        printText((first ? "\n" : ",\n") + QJsonDocument(object).toJson(QJsonDocument::Compact));
        first = false;
    }
    void finish() { printText("\n]\n"); }

private:
    bool first = true;
};

// A date (its start) or an ISO 8601 date-time, in UTC unless it gives an
// offset; invalid when it is neither.
QDateTime sinceTime(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (time.isValid() && time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    return time;
}

} // namespace

QString ExportCommand::synopsis() const
{
    return "[--record LOCATION | --config FILE] [--since TIME] [--format csv|json]";
}

QString ExportCommand::description() const
{
    return "Writes the production record to standard output, oldest entry first, as one "
           "consistent view of it: every programming and every answer to a flash prompt.";
}

void ExportCommand::addOptions(QCommandLineParser &parser)
{
    records.addTo(parser);
    parser.addOptions({since, format});
}

int ExportCommand::run(const QCommandLineParser &parser)
{
    int status = Done;
    QString problem;
    const std::optional<engine::RecordChoice> choice = records.choice(parser, status, problem);
    if (!choice)
        return error(status, problem);
    const QString as = parser.value(format);
    if (as != "csv" && as != "json")
        return error(BadUsage, "--format takes csv or json, not " + as);
    record::EntryFilter filter;
    if (parser.isSet(since)) {
        filter.since = sinceTime(parser.value(since));
        if (!filter.since.isValid())
            return error(BadUsage, "--since takes a date such as 2024-05-31 or 2024-05-31T14:30Z, "
                                   "not \"" + parser.value(since) + '"');
    }

    record::ProductionRecord production(choice->location());
    if (!production.open(record::ProductionRecord::Access::ReadOnly))
        return error(RefusedByRecord, production.error());
    bool written = false;
    if (as == "csv") {
        writeCsvRow(QVariantList(columns.cbegin(), columns.cend()));
        written = production.forEachEntry(
            filter, [](const RecordEntry &entry) { writeCsvRow(valuesOf(entry)); });
    } else {
        JsonArrayWriter array;
        written = production.forEachEntry(
            filter, [&array](const RecordEntry &entry) { array.write(valuesOf(entry)); });
        array.finish();
    }
    if (!written)
        return error(RefusedByRecord, production.error());
    if (std::ferror(stdout))
        return error(DeviceFailed, "cannot write to standard output");
    return Done;
}

} // namespace kestrova::cli
