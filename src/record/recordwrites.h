// The production record's writes: claims on serial numbers, entries and
// their outcomes, and shifts, each in one transaction on the record's
// connection.
#pragma once

#include "recordentry.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kestrova::record {

class RecordConnection;

// The answer to a claim on a serial number.
struct Claim {
    enum class Status {
        Granted,         // the number is now this chip's (or already was)
        HeldByOtherChip, // another chip holds it: holderChipId
        Failed,          // the record could not be reached: error()
    };
    Status status = Status::Failed;
    QString holderChipId; // with HeldByOtherChip; empty for an unknown chip
};

// How a programming takes its serial number: a bench needs it for this chip, a desk
// programs without a claim of its own when another chip holds the number.
enum class ClaimRule { Required, None };

// The answer to beginProgramming.
struct ProgrammingStart {
    enum class Status {
        Started,         // entry (and claim) committed: the device may be written
        HeldByOtherChip, // another chip holds the number: holderChipId; nothing recorded
        Failed,          // the record could not be reached: error()
    };
    Status status = Status::Failed;
    QString holderChipId; // with HeldByOtherChip; empty for an unknown chip
    qint64 entryId = 0;   // with Started: the entry that finishProgramming completes
};

// See ProductionRecord for what each call promises.
class RecordWrites
{
public:
    explicit RecordWrites(RecordConnection &connection) : connection_(connection) {}

    ProgrammingStart beginProgramming(const RecordEntry &entry, ClaimRule rule);
    bool finishProgramming(qint64 entryId, const QString &outcome, bool programmed,
                           RecordEntry::Result result, const QByteArray &imageAfter,
                           const QString &note);
    Claim claimSerial(const QString &serial, const QString &chipId);
    bool setBusCheck(qint64 entryId, RecordEntry::BusCheck check, const QString &reason);
    bool addEntry(const RecordEntry &entry);
    std::optional<QDateTime> startShift();
    bool setLabel(qint64 entryId, RecordEntry::Label label, const QString &failure);

private:
    bool claim(const QString &serial, const QString &chipId, qint64 timeMs,
               const QString &station, Claim &answer);
    bool insertEntry(const RecordEntry &entry, qint64 &id);
    bool completeEntry(qint64 entryId, const QString &outcome, bool programmed,
                       RecordEntry::Result result, const QByteArray &imageAfter,
                       const QString &note);

    RecordConnection &connection_;
};

} // namespace kestrova::record
