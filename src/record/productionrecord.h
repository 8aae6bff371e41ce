// The production record: what each programming and flash prompt did, and
// which chip holds which serial number, shared by every bench that names the
// same record.
#pragma once

#include "recordconnection.h"
#include "recordentry.h"
#include "recordlocation.h"
#include "recordreads.h"
#include "recordwrites.h"
#include "serialplans.h"
#include "textlimits.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

struct ProductionRecordTestAccess;

namespace kestrova::record {

// One connection to a production record (SQLite or PostgreSQL, see
// RecordLocation), used from the thread that created it. Its parts: the
// connection (RecordConnection: opening, retries, deadlines, reconnecting,
// the schema), the writes (RecordWrites: claims, entries, shifts) and the
// reads (RecordReads: claims, pages, counts, the export's cursors).
//
// Outcomes, notes, stations, users and configuration paths are kept up to
// their longest lengths (maxLineLength and the others, see textlimits.h),
// cut beyond.
//
// A programming entry names its configuration twice: the file (its path and
// the SHA-256 of its contents) and the settings the unit was programmed with,
// as the SHA-256 of their canonical text without the serial number (see
// engine::canonicalSettingsText), with whether they differ from the file's.
// The canonical text, not the image, so that the fingerprint is the same for
// every unit of a configuration, whatever its serial number, and can be made
// from a configuration file alone. A unit programmed from an edited form thus
// shows among its file's units by another fingerprint and by its flag.
//
// Every call that can fail returns false, a Failed status or an empty
// std::optional, and error() then holds one line for the log that names the
// record, e.g. "Production record /x/y.sqlite cannot be opened: file is not a
// database". A call made while the record is not open (open() failed, or the
// connection was lost) first tries to open it again, so a record that comes
// back (a server restarted, a lock released) works again without a restart;
// a PostgreSQL connection found dead during a call is reopened at once and
// the call retried once, unless its commit had been sent. While another
// program holds an SQLite record, a call (and open()) tries again every
// millisecond for up to about a second before it gives up.
//
// No call waits long for a PostgreSQL server: connecting gives up after 3 s
// (see RecordLocation), and a call whose server has not answered within 3 s
// is broken off ("Production record ... does not answer within 3 s."); its
// connection is dropped, and the next call connects anew. Only a schema
// upgrade, once per record, is given a minute.
//
// Everything a call returns true for is committed and durable (SQLite with
// synchronous=FULL; PostgreSQL commits synchronously by default).
class ProductionRecord
{
public:
    using Access = RecordAccess;

    explicit ProductionRecord(const RecordLocation &location);
    ~ProductionRecord();
    ProductionRecord(const ProductionRecord &) = delete;
    ProductionRecord &operator=(const ProductionRecord &) = delete;

    // The location as messages name it.
    QString location() const;
    // The location itself, to compare with another by value.
    const RecordLocation &recordLocation() const;

    // Connects; with ReadWrite creates the schema on first use (and the
    // default record's folder) and upgrades an older one. A record of a newer
    // schema is refused ("... has schema version 4; this Kestrova reads up to
    // version 3. Update Kestrova."), as are a corrupt SQLite file, one that
    // another program keeps locked for more than about a second, and an
    // unreachable server; so are a path that is not a regular file, a
    // database that holds other tables and no record (left as it is), and,
    // with ReadWrite, an SQLite file or folder that cannot be written.
    //
    // An SQLite record opened with ReadWrite keeps a write-ahead log (on a
    // local disk; see RecordConnection::configureJournal) and is checked for damage in the
    // background, at opening and again each day (see integrity::damageOf).
    // Once it is found damaged, open() and every call fail ("Production
    // record ... is damaged: <what SQLite found>").
    bool open(Access access = Access::ReadWrite);
    QString error() const;

    // Before a device is written, in ONE transaction: with ClaimRule::Required,
    // claims entry.serialProgrammed for entry.chipId (an unknown chip, empty
    // chipId, is granted only a number nobody holds; a number the chip holds
    // already is granted again), and inserts `entry` as given (the caller sets
    // its outcome to programmingStartedOutcome, programmed false), classed
    // Failed (a programming) or None until finishProgramming classes it: a
    // programming whose outcome never reaches the record failed. A number
    // held by another chip rolls everything back and returns HeldByOtherChip
    // with the holder, nothing inserted. An empty serial number is never
    // claimed: the entry is inserted, status Started (units without a number
    // are traced by chip ID and never refused for it). ClaimRule::None
    // inserts the entry without claiming.
    //
    // So no unit is written that the record cannot trace, and once it may
    // have been written its number stays with its chip whatever the outcome:
    // a claim is never given up.
    ProgrammingStart beginProgramming(const RecordEntry &entry, ClaimRule rule);

    // After the write, in ONE transaction: sets outcome, programmed, class
    // (`result`: how the programming ended; None for a restore), imageAfter
    // and note of the entry `entryId`, and when programmed marks this chip's
    // claim on the entry's number as programmed. False (with error()) when it
    // could not be committed.
    bool finishProgramming(qint64 entryId, const QString &outcome, bool programmed,
                           RecordEntry::Result result, const QByteArray &imageAfter,
                           const QString &note);

    // The outcome of the label of the unit of entry `entryId` (made after
    // its programming is on record, in a transaction of its own; a label
    // printed again replaces it). False (with error()) when it could not be
    // committed or there is no such entry.
    bool setLabelOutcome(qint64 entryId, RecordEntry::Label label, const QString &failure);

    // Claims `serial` for the chip with factory ID `chipId`, on its own (a
    // programming claims through beginProgramming). The database's key on the
    // serial number decides: of two benches claiming one number at the same
    // moment, exactly one is granted it. An empty chipId stands for an
    // unknown chip: it is granted only a number nobody holds.
    Claim claimSerial(const QString &serial, const QString &chipId);

    // Sets the bus check of the entry `entryId` and its reason (empty for
    // none); false (with error()) when it could not be committed.
    bool setBusCheck(qint64 entryId, RecordEntry::BusCheck check, const QString &reason);

    // Adds an entry that claims nothing: a prompt's outcome, a programming
    // refused or failed before the device was written, with the class it
    // carries. One without a time is made now. Committed when this returns
    // true.
    bool addEntry(const RecordEntry &entry);

    // Whether any chip holds `serial` (claimed or programmed), from any run or
    // bench: a generated number that is on record is drawn again.
    std::optional<bool> isSerialOnRecord(const QString &serial);
    // Whether `serial` has been programmed successfully into the chip that
    // holds it (its claim is marked programmed).
    std::optional<bool> isSerialProgrammed(const QString &serial);
    // Which chip holds `serial`, and whether it was programmed with it.
    std::optional<SerialClaim> claimOf(const QString &serial);

    // The serial number the chip holds on record (a claim of chipId; of
    // several, a programmed one before others, then the latest); "" when none
    // (always for an unknown chip, empty chipId); nullopt when the record
    // cannot answer.
    std::optional<QString> serialHeldBy(const QString &chipId);

    // The chip's first programming on record that knows the image the chip
    // carried before it and may have written the chip (a refused one never
    // reached it): the entry, or one with id 0 when there is none (and for an
    // unknown chip, empty chipId); nullopt when the record cannot answer.
    std::optional<RecordEntry> firstProgrammingOf(const QString &chipId);
    // The chip's latest entry that wrote to it, or failed while writing: a
    // programming or restore that programmed it or has an image after; one
    // with id 0 when there is none; nullopt when the record cannot answer.
    std::optional<RecordEntry> lastWriteOf(const QString &chipId);
    // The latest successful programming of a unit that listed `serial`
    // before or was programmed with it: the entry whose bus check a plug of a
    // device listing `serial` settles; one with id 0 when there is none;
    // nullopt when the record cannot answer.
    std::optional<RecordEntry> latestProgrammingListing(const QString &serial);

    // Calls `visit` for each entry that `filter` selects, oldest first, as the
    // record stood when the call began: entries committed meanwhile are left
    // out, and none that was there is skipped. Holds the benches writing to
    // the record up at no time, and keeps only a page of entries in memory.
    bool forEachEntry(const EntryFilter &filter,
                      const std::function<void(const RecordEntry &)> &visit);

    // Up to `limit` entries that `filter` selects, newest first (by number,
    // the order they were committed in), each older than the entry `beforeId`
    // (0: from the newest on). The filter's times are looked up in the
    // record's index on the entries' times, so a page of a day in a record of
    // millions of entries is read at once, and every entry made in the span
    // is in it, whatever the clock of the bench that made it said of the
    // others. A text is matched row by row, newest first, until the page is
    // full.
    std::optional<QList<RecordEntry>> newestEntries(const EntryFilter &filter, qint64 beforeId,
                                                    int limit);
    // The entries that `filter` selects, counted as EntryCounts tells, in one query.
    std::optional<EntryCounts> countEntries(const EntryFilter &filter);

    // Records that a shift starts now at this station (its host name, as
    // entries name it), by this user; its start, or nullopt (with error())
    // when it could not be recorded.
    std::optional<QDateTime> startShift();
    // The latest start of a shift on record for this station; an invalid
    // time when there is none (or the record is too old to keep shifts);
    // nullopt (with error()) when the record cannot answer.
    std::optional<QDateTime> shiftStart();

    // Draws the next number of `plan` (creating the plan, and importing a
    // list's numbers, the first time), in ONE transaction that holds the
    // plan (SQLite: BEGIN IMMEDIATE; PostgreSQL: a lock on the plan's row),
    // so that benches drawing at once each get another number: the lowest
    // one given back or left by a unit that never settled it (after
    // SerialPlans::drawLapseMs), else the next counter, whose number
    // `numberAt` makes. A number a chip holds on record already is used by
    // that chip and skipped. UsedUp when none is left.
    //
    // Unlike the other calls, a draw (and settlePlanned) is committed without
    // waiting for the disk (see RecordConnection::attemptOrdered): a power
    // cut may lose it only together with every later commit, so a number
    // whose claim is on record is never drawn again, and one drawn without a
    // claim is drawn anew.
    PlanDraw drawPlanned(const SerialPlan &plan, const NumberAt &numberAt);
    // After the unit a number was drawn for: the number is used when a chip
    // holds it on record (the claim of beginProgramming, made before the
    // device is written, marks it so), else given back to the next unit.
    bool settlePlanned(const SerialPlan &plan, const QString &serial);
    // What is used and left of `plan`, and what is drawn next.
    std::optional<PlanCounts> planCounts(const SerialPlan &plan);

private:
    RecordConnection connection_;
    RecordWrites writes_{connection_};
    RecordReads reads_{connection_};
    SerialPlans plans_{connection_};

    friend struct ::ProductionRecordTestAccess;
};

} // namespace kestrova::record
