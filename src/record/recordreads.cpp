#include "recordreads.h"

#include "recordconnection.h"
#include "recordschema.h"
#include "textlimits.h"

#include <QSqlDriver>
#include <QSqlField>
#include <QSqlQuery>

namespace kestrova::record {

namespace {

using Backend = RecordLocation::Backend;
using Work = RecordConnection::Work;

// Entries read at a time by forEachEntry.
const int entryPageSize = 500;
// The cursor of forEachEntry on PostgreSQL.
const char *const exportCursor = "record_export";

// The entries' class: the column, or for a record older than the class's
// step (read, never upgraded, by an export or the window) the class its
// entries were counted in then.
QString classColumn(int schemaVersion)
{
    return schemaVersion >= schema::classVersion ? "outcome_class"
                                                 : '(' + schema::classOfOlderEntries() + ')';
}

// The entries' columns as read; a record older than the port's step (read,
// never upgraded, by an export) gives every entry an empty port, one older
// than the settings' step unknown settings, one older than the class's step
// no position, one older than the label's step no label.
QString entryColumns(int schemaVersion)
{
    const bool classed = schemaVersion >= schema::classVersion;
    return QString("id, time_ms, station, user_name, config_path, config_sha256, chip_id, kind,"
                   " serial_before, serial_programmed, outcome, programmed, note, image_before,"
                   " image_after, %1, %2, %3, %4, %5, %6")
        .arg(schemaVersion >= schema::portVersion ? "port" : "'' AS port",
             schemaVersion >= schema::settingsVersion
                 ? "settings_sha256, settings_differ"
                 : "NULL AS settings_sha256, NULL AS settings_differ",
             classed ? "outcome_class" : classColumn(schemaVersion) + " AS outcome_class",
             classed ? "position" : "'' AS position",
             schemaVersion >= schema::labelVersion ? "label_state, label_failure"
                                                   : "'' AS label_state, '' AS label_failure",
             schemaVersion >= schema::busCheckVersion ? "bus_check, bus_check_reason"
                                                      : "'' AS bus_check, '' AS bus_check_reason");
}

RecordEntry entryOf(const QSqlQuery &row)
{
    RecordEntry entry;
    entry.id = row.value(0).toLongLong();
    entry.time = QDateTime::fromMSecsSinceEpoch(row.value(1).toLongLong(), Qt::UTC);
    entry.station = row.value(2).toString();
    entry.user = row.value(3).toString();
    entry.configPath = row.value(4).toString();
    entry.configSha256 = row.value(5).toString();
    entry.chipId = row.value(6).toString();
    entry.kind = RecordEntry::kindNamed(row.value(7).toString());
    entry.serialBefore = row.value(8).toString();
    entry.serialProgrammed = row.value(9).toString();
    entry.outcome = row.value(10).toString();
    entry.programmed = row.value(11).toInt() != 0;
    entry.note = row.value(12).toString();
    entry.imageBefore = row.value(13).toByteArray();
    entry.imageAfter = row.value(14).toByteArray();
    entry.port = row.value(15).toString();
    entry.settingsSha256 = row.value(16).toString();
    if (!row.isNull(17))
        entry.settingsDiffer = row.value(17).toInt() != 0;
    entry.result = RecordEntry::resultNamed(row.value(18).toString());
    entry.position = row.value(19).toString();
    entry.label = RecordEntry::labelNamed(row.value(20).toString());
    entry.labelFailure = row.value(21).toString();
    entry.busCheck = RecordEntry::busCheckNamed(row.value(22).toString());
    entry.busCheckReason = row.value(23).toString();
    return entry;
}

} // namespace

std::optional<bool> RecordReads::exists(const QString &statement, const QString &value)
{
    bool found = false;
    const bool answered = connection_.attempt(Work::Read, [&] {
        QSqlQuery query(connection_.database());
        if (!connection_.exec(query, statement, {value}))
            return false;
        found = query.next();
        return true;
    });
    return answered ? std::optional<bool>(found) : std::nullopt;
}

std::optional<bool> RecordReads::isSerialOnRecord(const QString &serial)
{
    return exists("SELECT 1 FROM record_claims WHERE serial = ?", serial);
}

std::optional<bool> RecordReads::isSerialProgrammed(const QString &serial)
{
    return exists("SELECT 1 FROM record_claims WHERE serial = ? AND programmed = 1", serial);
}

std::optional<SerialClaim> RecordReads::claimOf(const QString &serial)
{
    SerialClaim claim;
    const bool answered = connection_.attempt(Work::Read, [&] {
        QSqlQuery query(connection_.database());
        if (!connection_.exec(
                query, "SELECT chip_id, programmed FROM record_claims WHERE serial = ?", {serial}))
            return false;
        claim.held = query.next();
        if (claim.held) {
            claim.chipId = query.value(0).toString();
            claim.programmed = query.value(1).toInt() == 1;
        }
        return true;
    });
    return answered ? std::optional<SerialClaim>(claim) : std::nullopt;
}

std::optional<RecordEntry> RecordReads::lastWriteOf(const QString &chipId)
{
    const QString statement
        = QString("SELECT %1 FROM record_entries WHERE chip_id = ? AND kind <> 'prompt'"
                  " AND (programmed = 1 OR length(image_after) > 0) ORDER BY id DESC LIMIT 1")
              .arg(entryColumns(connection_.schemaVersion()));
    RecordEntry last;
    const bool answered = connection_.attempt(Work::Read, [&] {
        QList<RecordEntry> page;
        if (!readPage(statement, {chipId}, page))
            return false;
        last = page.value(0);
        return true;
    });
    return answered ? std::optional<RecordEntry>(last) : std::nullopt;
}

std::optional<RecordEntry> RecordReads::latestProgrammingListing(const QString &serial)
{
    RecordEntry latest;
    if (serial.isEmpty())
        return latest;
    const QString statement =
        QString("SELECT %1 FROM record_entries WHERE kind = 'programming' AND programmed = 1"
                " AND (serial_programmed = ? OR serial_before = ?) ORDER BY id DESC LIMIT 1")
            .arg(entryColumns(connection_.schemaVersion()));
    const bool answered = connection_.attempt(Work::Read, [&] {
        QList<RecordEntry> page;
        if (!readPage(statement, {serial, serial}, page))
            return false;
        latest = page.value(0);
        return true;
    });
    return answered ? std::optional<RecordEntry>(latest) : std::nullopt;
}

std::optional<RecordEntry> RecordReads::firstProgrammingOf(const QString &chipId)
{
    RecordEntry first;
    if (chipId.isEmpty())
        return first;
    const QString statement
        = QString("SELECT %1 FROM record_entries WHERE chip_id = ? AND kind = ?"
                  " AND length(image_before) > 0 AND %2 <> %3 ORDER BY id LIMIT 1")
              .arg(entryColumns(connection_.schemaVersion()),
                   classColumn(connection_.schemaVersion()),
                   literal(RecordEntry::resultName(RecordEntry::Result::Refused)));
    const bool answered = connection_.attempt(Work::Read, [&] {
        QList<RecordEntry> page;
        if (!readPage(statement, {chipId, RecordEntry::kindName(RecordEntry::Kind::Programming)},
                      page))
            return false;
        first = page.value(0);
        return true;
    });
    return answered ? std::optional<RecordEntry>(first) : std::nullopt;
}

std::optional<QString> RecordReads::serialHeldBy(const QString &chipId)
{
    QString serial("");
    if (chipId.isEmpty())
        return serial;
    const bool answered = connection_.attempt(Work::Read, [&] {
        QSqlQuery query(connection_.database());
        if (!connection_.exec(query,
                              "SELECT serial FROM record_claims WHERE chip_id = ?"
                              " ORDER BY programmed DESC, time_ms DESC, serial DESC LIMIT 1",
                              {chipId}))
            return false;
        serial = query.next() ? query.value(0).toString() : QString("");
        return true;
    });
    return answered ? std::optional<QString>(serial) : std::nullopt;
}

// The entries that `statement` selects.
bool RecordReads::readPage(const QString &statement, const QVariantList &values,
                           QList<RecordEntry> &page)
{
    page.clear();
    QSqlQuery query(connection_.database());
    query.setForwardOnly(true);
    if (!connection_.exec(query, statement, values))
        return false;
    while (query.next())
        page << entryOf(query);
    return true;
}

bool RecordReads::forEachEntry(const EntryFilter &filter, const Visitor &visit)
{
    if (connection_.backend() == Backend::Postgres)
        return visitSnapshot(filter, visit);
    return visitPagesUpToLatest(filter, visit);
}

// The filter as SQL conditions (after a first one), its values as literals:
// PostgreSQL does not take parameters in the statement of a cursor. Built by
// joining, never by QString::arg over a text the user typed.
QString RecordReads::entryCondition(const EntryFilter &filter)
{
    QString condition;
    if (filter.since.isValid())
        condition += " AND time_ms >= " + literal(filter.since.toMSecsSinceEpoch());
    if (filter.until.isValid())
        condition += " AND time_ms < " + literal(filter.until.toMSecsSinceEpoch());
    if (!filter.configPath.isEmpty())
        condition += " AND config_path = " + literal(filter.configPath);
    if (!filter.station.isEmpty())
        condition += " AND station = " + literal(filter.station);
    if (filter.fromId > 0)
        condition += " AND id >= " + literal(filter.fromId);
    if (filter.withoutPrompts)
        condition += " AND kind <> " + literal(RecordEntry::kindName(RecordEntry::Kind::Prompt));
    if (!filter.text.isEmpty())
        condition += textCondition(filter.text);
    return condition;
}

// A text that is a unit's serial number (before or programmed) or chip ID
// selects that unit's entries, found through the indexes however large the
// record; any other text, the entries that hold it anywhere, which reads
// every entry of the period. Typed in lower case, a number or ID still counts.
QString RecordReads::textCondition(const QString &text)
{
    QStringList forms = {text, text.toUpper()};
    if (text.startsWith("0x", Qt::CaseInsensitive))
        forms << "0x" + text.mid(2).toUpper(); // as chip IDs are kept
    forms.removeDuplicates();
    QStringList values;
    for (const QString &form : std::as_const(forms))
        values << literal(form);
    QStringList selects;
    for (const char *column : {"serial_programmed", "serial_before", "chip_id"})
        selects << QString("SELECT id FROM record_entries WHERE ") + column + " IN ("
                       + values.join(", ") + ')';
    const QString unitEntries = selects.join(" UNION ");
    QSqlQuery query(connection_.database());
    if (connection_.exec(query, "SELECT 1 FROM (" + unitEntries + ") AS unit LIMIT 1")
        && query.next())
        return " AND id IN (" + unitEntries + ')';

    QString pattern = text;
    pattern.replace('\\', "\\\\").replace('%', "\\%").replace('_', "\\_");
    const QString like = (connection_.backend() == Backend::Postgres ? " ILIKE " : " LIKE ")
                         + literal('%' + pattern + '%') + " ESCAPE '\\'";
    QStringList matches;
    for (const char *column :
         {"serial_before", "serial_programmed", "chip_id", "outcome", "station", "note"})
        matches << column + like;
    return " AND (" + matches.join(" OR ") + ')';
}

QString RecordReads::literal(const QVariant &value) const
{
    QSqlField field("value", value.metaType());
    field.setValue(value);
    return connection_.database().driver()->formatValue(field);
}

// The table of the entries as newestEntries reads it. SQLite, which keeps
// no statistics here, would rather walk the entries newest first than sort
// those of a span of time, and would then read a whole record of millions
// of entries to fill a page of a shift that holds a few: it is told to read
// the span from the index on the entries' times.
QString RecordReads::entriesInSpan(const EntryFilter &filter) const
{
    const bool span = filter.since.isValid() || filter.until.isValid();
    if (span && connection_.backend() == Backend::Sqlite
        && connection_.schemaVersion() >= schema::timeIndexVersion)
        return QString("record_entries INDEXED BY ") + schema::timeIndex;
    return "record_entries";
}

std::optional<QList<RecordEntry>> RecordReads::newestEntries(const EntryFilter &filter,
                                                             qint64 beforeId, int limit)
{
    QList<RecordEntry> page;
    // The page's numbers first, then its entries: sorting the numbers of a
    // day's entries by themselves reads only the index, where sorting the
    // entries would read every one of the day's entries whole.
    const bool answered = connection_.attempt(Work::Read, [&] {
        const QString before = beforeId > 0 ? " AND id < " + QString::number(beforeId) : "";
        const QString numbers = "SELECT id FROM " + entriesInSpan(filter) + " WHERE TRUE" + before
                                + entryCondition(filter) + " ORDER BY id DESC LIMIT "
                                + QString::number(limit);
        return readPage("SELECT " + entryColumns(connection_.schemaVersion())
                            + " FROM record_entries WHERE id IN (" + numbers + ") ORDER BY id DESC",
                        {}, page);
    });
    return answered ? std::optional<QList<RecordEntry>>(page) : std::nullopt;
}

std::optional<EntryCounts> RecordReads::countEntries(const EntryFilter &filter)
{
    const QString entryClass = classColumn(connection_.schemaVersion());
    QString sums;
    for (const RecordEntry::Result result :
         {RecordEntry::Result::Programmed, RecordEntry::Result::Refused,
          RecordEntry::Result::Failed, RecordEntry::Result::Suspect})
        sums += ", SUM(CASE WHEN " + entryClass + " = " + literal(RecordEntry::resultName(result))
                + " THEN 1 ELSE 0 END)";
    EntryCounts counts;
    const bool answered = connection_.attempt(Work::Read, [&] {
        QSqlQuery query(connection_.database());
        if (!connection_.exec(query, "SELECT COUNT(*)" + sums + " FROM record_entries WHERE TRUE"
                                         + entryCondition(filter))
            || !query.next())
            return false;
        counts = {query.value(0).toLongLong(), query.value(1).toLongLong(),
                  query.value(2).toLongLong(), query.value(3).toLongLong(),
                  query.value(4).toLongLong()};
        return true;
    });
    return answered ? std::optional<EntryCounts>(counts) : std::nullopt;
}

std::optional<QDateTime> RecordReads::shiftStart()
{
    QDateTime start;
    const bool answered = connection_.attempt(Work::Read, [&] {
        if (connection_.schemaVersion() < schema::classVersion)
            return true; // a record of that age, read as it is, keeps no shifts
        QSqlQuery query(connection_.database());
        if (!connection_.exec(query, "SELECT MAX(start_ms) FROM shifts WHERE station = ?",
                              {bounded(stationName(), maxNameLength)})
            || !query.next())
            return false;
        if (!query.isNull(0))
            start = QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC);
        return true;
    });
    return answered ? std::optional(start) : std::nullopt;
}

// PostgreSQL: one REPEATABLE READ transaction reads the record as it stood at
// its start. Paging by id would not do: an identity is drawn when a row is
// inserted, not when it is committed, so a page could pass over an entry
// that another bench commits after a later one. The transaction reads only
// and blocks no writer; its cursor hands the entries over a page at a time.
bool RecordReads::visitSnapshot(const EntryFilter &filter, const Visitor &visit)
{
    if (!connection_.attempt(Work::Read, [&] { return openCursor(filter); }))
        return false;
    const QString fetch = QString("FETCH %1 FROM %2").arg(entryPageSize).arg(exportCursor);
    for (;;) {
        QList<RecordEntry> page;
        if (!connection_.readStep([&] { return readPage(fetch, {}, page); }))
            return false;
        for (const RecordEntry &entry : std::as_const(page))
            visit(entry);
        if (page.size() < entryPageSize)
            break;
    }
    return connection_.readStep([this] {
        QSqlQuery query(connection_.database());
        return connection_.exec(query, "COMMIT");
    });
}

bool RecordReads::openCursor(const EntryFilter &filter)
{
    QSqlQuery query(connection_.database());
    if (!connection_.exec(query, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"))
        return false;
    const QString declare
        = QString("DECLARE %1 NO SCROLL CURSOR FOR SELECT %2 FROM record_entries WHERE TRUE%3"
                  " ORDER BY id")
              .arg(exportCursor, entryColumns(connection_.schemaVersion()), entryCondition(filter));
    if (connection_.exec(query, declare))
        return true;
    // The transaction would stay open, aborted.
    QSqlQuery(connection_.database()).exec("ROLLBACK");
    return false;
}

// SQLite: pages in short transactions, each after the last page's id, up to
// the largest id when the export began. With a rollback journal (a record on
// a network file system), a reader holding the record for the whole export
// would keep every bench from committing until it ended. SQLite commits one
// writer at a time and draws ids in that order, so paging by id passes over
// no entry, and the bound leaves out those committed during the export.
bool RecordReads::visitPagesUpToLatest(const EntryFilter &filter, const Visitor &visit)
{
    qint64 latest = 0;
    if (!connection_.attempt(Work::Read, [&] {
            QSqlQuery query(connection_.database());
            if (!connection_.exec(query, "SELECT COALESCE(MAX(id), 0) FROM record_entries")
                || !query.next())
                return false;
            latest = query.value(0).toLongLong();
            return true;
        }))
        return false;
    const QString select = "SELECT " + entryColumns(connection_.schemaVersion())
                           + " FROM record_entries WHERE id > ? AND id <= ?"
                           + entryCondition(filter) + " ORDER BY id LIMIT "
                           + QString::number(entryPageSize);
    qint64 lastId = 0;
    for (;;) {
        QList<RecordEntry> page;
        if (!connection_.attempt(Work::Read, [&] {
                return readPage(select, {lastId, latest}, page);
            }))
            return false;
        for (const RecordEntry &entry : std::as_const(page))
            visit(entry);
        if (page.size() < entryPageSize)
            return true;
        lastId = page.constLast().id;
    }
}

} // namespace kestrova::record
