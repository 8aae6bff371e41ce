/*
 * Implements the export command. The record choice, --format and --since are checked, then the
 * record is opened read-only. Each entry that passes the filter is printed as it is read, as CSV
 * rows under a header or as elements of one JSON array. Opening or reading failures give
 * RefusedByRecord; a write error on standard output gives DeviceFailed.
 */
#include "exportcommand.h"

#include "output.h"
#include "record/entryexport.h"
#include "record/productionrecord.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <functional>

namespace kestrova::cli {

namespace {

using record::RecordEntry;
namespace entryexport = record::entryexport;

// Entries as the elements of one JSON array, each written as it comes.
class JsonArrayWriter
{
public:
    // The bracket is printed on construction, so finish must follow even when no entry comes: no
    // entries give "[\n]\n".
    JsonArrayWriter() { printText("["); }
    void write(const QVariantList &values)
    {
        QJsonObject object;
        const QStringList &columns = entryexport::columns();
        for (int column = 0; column < columns.size(); ++column)
            object.insert(columns.at(column), QJsonValue::fromVariant(values.at(column)));
        // Every element after the first is preceded by a comma, so two entries give
        // "[\n{…},\n{…}\n]\n".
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
    // A text without an offset parses as local time and is relabelled UTC with the same clock
    // reading, so 2024-05-31T14:30 means 14:30 UTC; a Z or an offset keeps its own spec.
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
        printText(entryexport::csvHeader());
        written = production.forEachEntry(
            filter, [](const RecordEntry &entry) { printText(entryexport::csvRow(entry)); });
    } else {
        JsonArrayWriter array;
        written = production.forEachEntry(
            filter, [&array](const RecordEntry &entry) { array.write(entryexport::values(entry)); });
        // finish runs even when reading stopped early, so the output still closes the array.
        array.finish();
    }
    if (!written)
        return error(RefusedByRecord, production.error());
    // printText reports no failure itself; the stream's error flag, checked once here, covers
    // every write made before.
    if (std::ferror(stdout))
        return error(DeviceFailed, "cannot write to standard output");
    return Done;
}

} // namespace kestrova::cli
