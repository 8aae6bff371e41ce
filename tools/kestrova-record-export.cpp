// Writes the production record as CSV to stdout, oldest entry first: every
// programming attempt and flash-prompt outcome, for quality assurance.
//
//   kestrova-record-export [--since DATE] [--config PATH] [--record LOCATION]
//
// Exit codes: 0 written, 1 the record cannot be read (or the CSV written), 2 bad
// arguments.
#include "record/productionrecord.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>

namespace {

using namespace kestrova::record;

const QStringList columns = {
    "entry",         "time_utc",   "station", "user",          "config_path",
    "config_sha256", "chip_id",    "kind",    "serial_before", "serial_programmed",
    "outcome",       "programmed", "note",    "image_before",  "image_after",
};

// A CSV field (RFC 4180): quoted when it holds a comma, a quote or a line
// break. A field that a spreadsheet would take for a formula (a serial
// number "=HYPERLINK(...)", say: one starting with = + - @, a tab or a
// carriage return) gets a leading apostrophe, so that it shows as the text it
// is. So does one that starts with an apostrophe already, so that the guard
// can be undone: removing one leading apostrophe from every field that
// starts with one gives back every field as it is on record.
QString csvField(QString text)
{
    static const QRegularExpression guardedStart("^[=+\\-@\t\r']");
    static const QRegularExpression needsQuotes("[,\"\r\n]");
    if (text.contains(guardedStart))
        text.prepend('\'');
    if (!text.contains(needsQuotes))
        return text;
    return '"' + text.replace('"', "\"\"") + '"';
}

void writeRow(const QStringList &fields)
{
    QStringList quoted;
    for (const QString &field : fields)
        quoted << csvField(field);
    const QByteArray line = (quoted.join(',') + "\r\n").toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
}

QStringList rowOf(const RecordEntry &entry)
{
    return {
        QString::number(entry.id),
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
        entry.programmed ? "yes" : "no",
        entry.note,
        QString::fromLatin1(entry.imageBefore.toHex()),
        QString::fromLatin1(entry.imageAfter.toHex()),
    };
}

// A date (its start) or an ISO 8601 date-time, in UTC unless it gives an
// offset; invalid when it is neither.
QDateTime sinceTime(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (time.isValid() && time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    return time;
}

int usageError(const QCommandLineParser &parser, const QString &message)
{
    std::fprintf(stderr, "kestrova-record-export: %s\n\n%s", qPrintable(message),
                 qPrintable(parser.helpText()));
    return 2;
}

int readError(const QString &message)
{
    std::fprintf(stderr, "kestrova-record-export: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The default record is the one Kestrova itself uses.
    QCoreApplication::setApplicationName("kestrova");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Writes Kestrova's production record as CSV to stdout, oldest entry first.");
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption since("since",
                                   "Only entries from DATE on (UTC): YYYY-MM-DD or "
                                   "YYYY-MM-DDTHH:MM[:SS[.mmm]][Z|+HH:MM].",
                                   "DATE");
    const QCommandLineOption config("config", "Only entries made with the configuration file PATH.",
                                    "PATH");
    const QCommandLineOption record(
        "record",
        "The record: an SQLite file or a postgresql:// URI (default: Kestrova's own record, "
            + RecordLocation::defaultSqlitePath() + ").",
        "LOCATION");
    parser.addOptions({since, config, record});

    if (!parser.parse(app.arguments()))
        return usageError(parser, parser.errorText());
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(parser, "unexpected argument " + parser.positionalArguments().first());

    EntryFilter filter;
    if (parser.isSet(since)) {
        filter.since = sinceTime(parser.value(since));
        if (!filter.since.isValid())
            return usageError(parser, "--since takes a date such as 2024-05-31 or "
                                      "2024-05-31T14:30Z, not \""
                                          + parser.value(since) + '"');
    }
    if (parser.isSet(config))
        filter.configPath = QFileInfo(parser.value(config)).absoluteFilePath();
    const RecordLocation location = RecordLocation::parse(parser.value(record));
    if (!location.isValid())
        return usageError(parser, location.problem());

    ProductionRecord production(location);
    if (!production.open(ProductionRecord::Access::ReadOnly))
        return readError(production.error());
    writeRow(columns);
    if (!production.forEachEntry(filter, [](const RecordEntry &entry) { writeRow(rowOf(entry)); }))
        return readError(production.error());
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return readError("cannot write the CSV to standard output");
    return 0;
}
