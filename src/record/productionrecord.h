// The production record: what each programming and flash prompt did, and
// which chip holds which serial number, shared by every bench that names the
// same record.
#pragma once

#include "recordentry.h"
#include "recordlocation.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

class QElapsedTimer;
class QSqlQuery;
struct ProductionRecordTestAccess;

namespace kestrova::record {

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

// Which entries an export wants; an invalid time or an empty path: all.
struct EntryFilter {
    QDateTime since;    // entries at or after this time
    QString configPath; // entries made with this configuration file (absolute path)
};

// One connection to a production record (SQLite or PostgreSQL, see
// RecordLocation), used from the thread that created it.
//
// Every call that can fail returns false, Claim::Status::Failed or an empty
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
// Everything a call returns true for is committed and durable (SQLite with
// synchronous=FULL; PostgreSQL commits synchronously by default).
class ProductionRecord
{
public:
    enum class Access {
        ReadWrite, // creates the record on first use and upgrades an older schema
        ReadOnly,  // for export: the record must exist; never writes, never upgrades
    };

    explicit ProductionRecord(const RecordLocation &location);
    ~ProductionRecord();
    ProductionRecord(const ProductionRecord &) = delete;
    ProductionRecord &operator=(const ProductionRecord &) = delete;

    // The location as messages name it.
    QString location() const { return location_.display(); }
    // The location itself, to compare with another by value.
    const RecordLocation &recordLocation() const { return location_; }

    // Connects; with ReadWrite creates the schema on first use (and the
    // default record's folder) and upgrades an older one. A record of a newer
    // schema is refused ("... has schema version 3; this Kestrova reads up to
    // version 2. Update Kestrova."), as are a corrupt SQLite file, one that
    // another program keeps locked for more than about a second, and an
    // unreachable server.
    bool open(Access access = Access::ReadWrite);
    QString error() const { return error_; }

    // Claims `serial` for the chip with factory ID `chipId`. The database's
    // key on the serial number decides: of two benches claiming one number at
    // the same moment, exactly one is granted it. An empty chipId stands for
    // an unknown chip: it is granted only a number nobody holds.
    Claim claimSerial(const QString &serial, const QString &chipId);

    // Gives up this chip's claim on `serial` when the number was not
    // programmed (a failed programming), so that it can be drawn again. A
    // claim of another chip, a programmed one and one of an unknown chip
    // stay. True when nothing of this chip's is left to give up.
    bool releaseClaim(const QString &serial, const QString &chipId);

    // Adds an entry (one without a time as made now), committed when this
    // returns true. An entry that records a successful programming marks the
    // chip's claim on the programmed number as programmed in the same
    // transaction (claiming the number first when nobody holds it); a number
    // held by another chip stays that chip's.
    bool addEntry(const RecordEntry &entry);

    // Whether any chip holds `serial` (claimed or programmed), from any run or
    // bench: a generated number that is on record is drawn again.
    std::optional<bool> isSerialOnRecord(const QString &serial);
    // Whether `serial` has been programmed successfully into some chip.
    std::optional<bool> isSerialProgrammed(const QString &serial);

    // Calls `visit` for each entry that `filter` selects, oldest first. Reads
    // in pages of short transactions, so that a long export never holds the
    // record from the benches writing to it.
    bool forEachEntry(const EntryFilter &filter,
                      const std::function<void(const RecordEntry &)> &visit);

private:
    enum class Work { Read, Write };
    enum class Outcome { Done, Failed, CommitUncertain };

    bool connect();
    bool configureSqlite();
    bool prepareSchema();
    bool ensureOpen(Work work);
    bool attempt(Work work, const std::function<bool()> &statements);
    Outcome runOnce(Work work, const std::function<bool()> &statements);
    bool mayRetryBusy(const QElapsedTimer &waited);
    bool connectionLost();
    void close();
    bool fail(const QString &what, const QSqlError &error);
    bool exec(QSqlQuery &query, const QString &statement, const QVariantList &values = {});
    std::optional<bool> exists(const QString &statement, const QString &serial);
    bool readEntries(const EntryFilter &filter, qint64 afterId, QList<RecordEntry> &page);

    RecordLocation location_;
    QString connectionName_;
    QSqlDatabase db_;
    Access access_ = Access::ReadWrite;
    bool open_ = false;
    QString error_;
    QSqlError failure_; // the last statement's failure, for error_
    bool busy_ = false; // the last failure: another program holds the SQLite record
    int schemaTarget_;  // the version open() builds; only tests set an older one

    friend struct ::ProductionRecordTestAccess;
};

} // namespace kestrova::record
