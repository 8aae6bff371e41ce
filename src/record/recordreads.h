// The production record's reads: who holds a serial number, a chip's
// entries, pages of entries, their counts, and every entry a filter selects
// for an export; none writes or holds a writer up.
#pragma once

#include "recordentry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

namespace kestrova::record {

class RecordConnection;

// Who holds a serial number on record.
struct SerialClaim {
    bool held = false;       // a chip holds it (claimed or programmed)
    bool programmed = false; // and it was programmed into that chip
    QString chipId;          // the holder; empty for an unknown chip
};

// Which entries an export or the record window wants; an invalid time, an
// empty path or an empty text: all, of every kind unless withoutPrompts.
struct EntryFilter {
    QDateTime since;    // entries at or after this time
    QString configPath; // entries made with this configuration file (absolute path)
    QString station;    // entries made at this station (host name); empty: any
    QDateTime until;    // entries before this time
    // The entries of the unit whose serial number (before or programmed) or
    // chip ID this text is, when there is one; else the entries whose serial
    // numbers, chip ID, outcome, station or note hold this text, in any letter
    // case of ASCII.
    QString text;
    bool withoutPrompts = false; // leaves the prompts' answers out
    qint64 fromId = 0;           // entries numbered this or higher; 0: all
};

// How the programmings among the entries that a filter selects ended, by
// the class each entry keeps (RecordEntry::result); prompts and restores
// are in none.
struct EntryCounts {
    qint64 entries = 0; // of every kind
    qint64 programmed = 0;
    qint64 refused = 0;
    qint64 failed = 0;
    qint64 suspect = 0;
};

// See ProductionRecord for what each call promises.
class RecordReads
{
public:
    using Visitor = std::function<void(const RecordEntry &)>;

    explicit RecordReads(RecordConnection &connection) : connection_(connection) {}

    std::optional<bool> isSerialOnRecord(const QString &serial);
    std::optional<bool> isSerialProgrammed(const QString &serial);
    std::optional<SerialClaim> claimOf(const QString &serial);
    std::optional<QString> serialHeldBy(const QString &chipId);
    std::optional<RecordEntry> firstProgrammingOf(const QString &chipId);
    std::optional<RecordEntry> lastWriteOf(const QString &chipId);
    std::optional<RecordEntry> latestProgrammingListing(const QString &serial);
    bool forEachEntry(const EntryFilter &filter, const Visitor &visit);
    std::optional<QList<RecordEntry>> newestEntries(const EntryFilter &filter, qint64 beforeId,
                                                    int limit);
    std::optional<EntryCounts> countEntries(const EntryFilter &filter);
    std::optional<QDateTime> shiftStart();

private:
    std::optional<bool> exists(const QString &statement, const QString &value);
    QString entryCondition(const EntryFilter &filter);
    QString textCondition(const QString &text);
    QString literal(const QVariant &value) const;
    QString entriesInSpan(const EntryFilter &filter) const;
    bool visitSnapshot(const EntryFilter &filter, const Visitor &visit);
    bool openCursor(const EntryFilter &filter);
    bool visitPagesUpToLatest(const EntryFilter &filter, const Visitor &visit);
    bool readPage(const QString &statement, const QVariantList &values,
                  QList<RecordEntry> &page);

    RecordConnection &connection_;
};

} // namespace kestrova::record
