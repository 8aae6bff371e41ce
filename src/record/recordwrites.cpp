/*
 * Writes the production record's entries, claims and shifts. Each public call runs its SQL as one
 * Work::Write attempt on the shared RecordConnection, while claim, insertEntry and completeEntry
 * run inside the attempt of the call that uses them. A programming is written in two calls:
 * beginProgramming claims the serial, marks a planned number used and inserts the entry as Failed,
 * returning its id; finishProgramming later writes the outcome under that id and marks the chip's
 * claim programmed. setBusCheck and setLabel update an entry afterwards by its id.
 */
#include "recordwrites.h"

#include "recordconnection.h"
#include "serialplans.h"
#include "textlimits.h"

#include <QSqlQuery>

namespace kestrova::record {

namespace {

using Work = RecordConnection::Work;

// An invalid time is recorded as the moment of writing, in UTC milliseconds since the epoch.
qint64 millisecondsOf(const QDateTime &time)
{
    return (time.isValid() ? time : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch();
}

// NULL for an unknown setting's fingerprint or difference.
QVariant orNull(const QString &text)
{
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

QVariant orNull(std::optional<bool> flag)
{
    // An unknown difference (nullopt) binds a NULL of integer type; true and false bind 1 and 0.
    return flag ? QVariant(int(*flag)) : QVariant(QMetaType::fromType<int>());
}

} // namespace

// Claims `serial` for `chipId` in the caller's transaction: the number is
// the chip's when the insert goes through, or when the chip (a known one)
// holds it already; otherwise `answer` names the holder. Claims are never
// given up, so a claim that keeps this one out is there to be read.
bool RecordWrites::claim(const QString &serial, const QString &chipId, qint64 timeMs,
                         const QString &station, Claim &answer)
{
    QSqlQuery query(connection_.database());
    // ON CONFLICT DO NOTHING means a taken number raises no error. The insert affects one row when
    // the number was free, and none when any chip already holds it, the asking chip included.
    if (!connection_.exec(
            query,
            "INSERT INTO record_claims (serial, chip_id, time_ms, station, programmed)"
            " VALUES (?, ?, ?, ?, 0) ON CONFLICT (serial) DO NOTHING",
            {serial, chipId, timeMs, bounded(station, maxNameLength)}))
        return false;
    if (query.numRowsAffected() == 1) {
        answer = {Claim::Status::Granted, chipId};
        return true;
    }
    // The number was taken: its holder is read in the same transaction.
    if (!connection_.exec(query, "SELECT chip_id FROM record_claims WHERE serial = ?", {serial}))
        return false;
    // The conflict showed that a row exists, so finding none ends the work through refuse.
    if (!query.next())
        return connection_.refuse(QString("the claim on %1 went missing").arg(serial));
    const QString holder = query.value(0).toString();
    // An empty chipId never matches, even a holder whose chip_id is empty too, so an unknown chip
    // is never told it holds a number. For example, holder "A1" and chipId "A1" give Granted,
    // while chipId "" gives HeldByOtherChip with holder "".
    const bool ours = !chipId.isEmpty() && holder == chipId;
    answer = {ours ? Claim::Status::Granted : Claim::Status::HeldByOtherChip, holder};
    return true;
}

bool RecordWrites::insertEntry(const RecordEntry &entry, qint64 &id)
{
    QSqlQuery query(connection_.database());
    // RETURNING id puts the new row's number on the query, where next() below reads it. The stored
    // class is entry.storedResult(), and text fields are cut to their limits.
    if (!connection_.exec(
            query,
            "INSERT INTO record_entries (time_ms, station, user_name, config_path,"
            " config_sha256, chip_id, kind, serial_before, serial_programmed, outcome,"
            " programmed, note, image_before, image_after, port, settings_sha256,"
            " settings_differ, outcome_class, position, bus_check, bus_check_reason)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
            {millisecondsOf(entry.time), bounded(entry.station, maxNameLength),
             bounded(entry.user, maxNameLength), bounded(entry.configPath, maxPathLength),
             entry.configSha256, entry.chipId, RecordEntry::kindName(entry.kind),
             entry.serialBefore, entry.serialProgrammed, bounded(entry.outcome, maxLineLength),
             int(entry.programmed), bounded(entry.note, maxLineLength), entry.imageBefore,
             entry.imageAfter, entry.port, orNull(entry.settingsSha256),
             orNull(entry.settingsDiffer), RecordEntry::resultName(entry.storedResult()),
             bounded(entry.position, maxNameLength), RecordEntry::busCheckName(entry.busCheck),
             bounded(entry.busCheckReason, maxLineLength)}))
        return false;
    if (!query.next())
        return connection_.refuse("the new entry has no number");
    id = query.value(0).toLongLong();
    return true;
}

ProgrammingStart RecordWrites::beginProgramming(const RecordEntry &entry, ClaimRule rule)
{
    // Only a Required rule with a serial to program takes a claim; ClaimRule::None or an empty
    // serial writes the entry alone.
    const bool claims = rule == ClaimRule::Required && !entry.serialProgrammed.isEmpty();
    RecordEntry begun = entry;
    // Until finishProgramming records its class, a programming's entry reads as Failed; prompts
    // and restores carry no class.
    begun.result = entry.kind == RecordEntry::Kind::Programming ? RecordEntry::Result::Failed
                                                                : RecordEntry::Result::None;
    ProgrammingStart start;
    const bool answered = connection_.attempt(Work::Write, [&] {
        // Cleared on each run of the work, so nothing set by an earlier run survives into the
        // answer.
        start = {};
        if (claims) {
            Claim answer;
            if (!claim(entry.serialProgrammed, entry.chipId, millisecondsOf(entry.time),
                       entry.station, answer))
                return false;
            if (answer.status == Claim::Status::HeldByOtherChip) {
                // Nothing has been written: the transaction commits no change.
                start = {ProgrammingStart::Status::HeldByOtherChip, answer.holderChipId, 0};
                return true;
            }
            // A planned number is used once a chip may carry it.
            if (!SerialPlans(connection_).markUsed(entry.serialProgrammed, entry.chipId,
                                                   millisecondsOf(entry.time)))
                return false;
        }
        // The status is set before the insert, but a failed insert makes the lambda return false,
        // and the call then answers a default start.
        start.status = ProgrammingStart::Status::Started;
        return insertEntry(begun, start.entryId);
    });
    // A failed attempt answers a default ProgrammingStart (Failed, id 0), whatever the lambda had
    // set.
    return answered ? start : ProgrammingStart();
}

bool RecordWrites::setBusCheck(qint64 entryId, RecordEntry::BusCheck check, const QString &reason)
{
    return connection_.attempt(Work::Write, [&] {
        QSqlQuery query(connection_.database());
        return connection_.exec(
            query, "UPDATE record_entries SET bus_check = ?, bus_check_reason = ? WHERE id = ?",
            {RecordEntry::busCheckName(check), bounded(reason, maxLineLength), entryId});
    });
}

bool RecordWrites::finishProgramming(qint64 entryId, const QString &outcome, bool programmed,
                                     RecordEntry::Result result, const QByteArray &imageAfter,
                                     const QString &note)
{
    // Runs completeEntry as a write attempt of its own.
    return connection_.attempt(Work::Write, [&] {
        return completeEntry(entryId, outcome, programmed, result, imageAfter, note);
    });
}

// In the caller's transaction: the entry's outcome, and for a programmed
// number its chip's claim marked programmed (no claim of another chip).
bool RecordWrites::completeEntry(qint64 entryId, const QString &outcome, bool programmed,
                                 RecordEntry::Result result, const QByteArray &imageAfter,
                                 const QString &note)
{
    QSqlQuery query(connection_.database());
    // RETURNING hands back the entry's serial and chip, so the claim can be matched without a
    // second read.
    if (!connection_.exec(
            query,
            "UPDATE record_entries SET outcome = ?, programmed = ?, outcome_class = ?,"
            " image_after = ?, note = ? WHERE id = ? RETURNING serial_programmed, chip_id",
            {bounded(outcome, maxLineLength), int(programmed), RecordEntry::resultName(result),
             imageAfter, bounded(note, maxLineLength), entryId}))
        return false;
    // No returned row means that entryId names no entry.
    if (!query.next())
        return connection_.refuse(QString("it holds no entry %1").arg(entryId));
    const QString serial = query.value(0).toString();
    const QString chipId = query.value(1).toString();
    // A programming that did not program, or one without a serial, leaves the claims untouched.
    if (!programmed || serial.isEmpty())
        return true;
    // Matching chip_id as well marks only this chip's claim. A number held by another chip, as
    // with a ClaimRule::None programming, keeps that claim unprogrammed.
    return connection_.exec(
        query, "UPDATE record_claims SET programmed = 1 WHERE serial = ? AND chip_id = ?",
        {serial, chipId});
}

Claim RecordWrites::claimSerial(const QString &serial, const QString &chipId)
{
    Claim answer;
    const bool answered = connection_.attempt(Work::Write, [&] {
        // The claim is timed now and carries this station's name, not an entry's.
        return claim(serial, chipId, QDateTime::currentMSecsSinceEpoch(), stationName(), answer);
    });
    // A failed attempt answers a default Claim, whose status is Failed.
    return answered ? answer : Claim();
}

bool RecordWrites::addEntry(const RecordEntry &entry)
{
    qint64 id = 0;
    // The new entry's id is not passed back to the caller.
    return connection_.attempt(Work::Write, [&] { return insertEntry(entry, id); });
}

std::optional<QDateTime> RecordWrites::startShift()
{
    // The start is taken once, before the attempt, so the stored row and the returned time agree.
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    const bool recorded = connection_.attempt(Work::Write, [&] {
        QSqlQuery query(connection_.database());
        return connection_.exec(
            query, "INSERT INTO shifts (start_ms, station, user_name) VALUES (?, ?, ?)",
            {startMs, bounded(stationName(), maxNameLength), bounded(loginName(), maxNameLength)});
    });
    // The same milliseconds are returned as a UTC time.
    return recorded ? std::optional(QDateTime::fromMSecsSinceEpoch(startMs, Qt::UTC))
                    : std::nullopt;
}

bool RecordWrites::setLabel(qint64 entryId, RecordEntry::Label label, const QString &failure)
{
    return connection_.attempt(Work::Write, [&] {
        QSqlQuery query(connection_.database());
        if (!connection_.exec(
                query,
                "UPDATE record_entries SET label_state = ?, label_failure = ?"
                " WHERE id = ?",
                {RecordEntry::labelName(label), bounded(failure, maxLineLength), entryId}))
            return false;
        // Exactly one row must change; none means no such entry, and the work ends through refuse
        // with a reason naming the id.
        return query.numRowsAffected() == 1
               || connection_.refuse(QString("it holds no entry %1").arg(entryId));
    });
}

} // namespace kestrova::record
