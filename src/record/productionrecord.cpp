/*
 * Forwards each call of ProductionRecord to one of its four parts. The connection handles opening,
 * the location and errors. The writes handle claims, entries, labels, bus checks and shifts, and
 * the reads handle lookups, pages and counts. The serial plans handle draws, settling and plan
 * counts. Every part is built on the one connection_, so all of them work through the same link to
 * the record.
 */
#include "productionrecord.h"

namespace kestrova::record {

// Only connection_ is built from the location; the member initializers build writes_, reads_ and
// plans_ from connection_. That works only because connection_ is declared, and so constructed,
// before them.
ProductionRecord::ProductionRecord(const RecordLocation &location) : connection_(location) { }

// Members are destroyed in reverse order of declaration, so the plans, reads and writes go before
// the connection they were built on.
ProductionRecord::~ProductionRecord() = default;

QString ProductionRecord::location() const
{
    return connection_.location();
}

const RecordLocation &ProductionRecord::recordLocation() const
{
    return connection_.recordLocation();
}

bool ProductionRecord::open(Access access)
{
    return connection_.open(access);
}

QString ProductionRecord::error() const
{
    return connection_.error();
}

ProgrammingStart ProductionRecord::beginProgramming(const RecordEntry &entry, ClaimRule rule)
{
    return writes_.beginProgramming(entry, rule);
}

bool ProductionRecord::finishProgramming(qint64 entryId, const QString &outcome, bool programmed,
                                         RecordEntry::Result result, const QByteArray &imageAfter,
                                         const QString &note)
{
    return writes_.finishProgramming(entryId, outcome, programmed, result, imageAfter, note);
}

bool ProductionRecord::setLabelOutcome(qint64 entryId, RecordEntry::Label label,
                                       const QString &failure)
{
    // The label outcome is handed to the writes' setLabel under a different name.
    return writes_.setLabel(entryId, label, failure);
}

Claim ProductionRecord::claimSerial(const QString &serial, const QString &chipId)
{
    return writes_.claimSerial(serial, chipId);
}

bool ProductionRecord::setBusCheck(qint64 entryId, RecordEntry::BusCheck check,
                                   const QString &reason)
{
    return writes_.setBusCheck(entryId, check, reason);
}

std::optional<RecordEntry> ProductionRecord::latestProgrammingListing(const QString &serial)
{
    return reads_.latestProgrammingListing(serial);
}

bool ProductionRecord::addEntry(const RecordEntry &entry)
{
    return writes_.addEntry(entry);
}

// Starting a shift goes to the writes, while reading the latest start (shiftStart) goes to the
// reads.
std::optional<QDateTime> ProductionRecord::startShift()
{
    return writes_.startShift();
}

std::optional<bool> ProductionRecord::isSerialOnRecord(const QString &serial)
{
    return reads_.isSerialOnRecord(serial);
}

std::optional<bool> ProductionRecord::isSerialProgrammed(const QString &serial)
{
    return reads_.isSerialProgrammed(serial);
}

std::optional<SerialClaim> ProductionRecord::claimOf(const QString &serial)
{
    return reads_.claimOf(serial);
}

std::optional<QString> ProductionRecord::serialHeldBy(const QString &chipId)
{
    return reads_.serialHeldBy(chipId);
}

std::optional<RecordEntry> ProductionRecord::firstProgrammingOf(const QString &chipId)
{
    return reads_.firstProgrammingOf(chipId);
}

std::optional<RecordEntry> ProductionRecord::lastWriteOf(const QString &chipId)
{
    return reads_.lastWriteOf(chipId);
}

bool ProductionRecord::forEachEntry(const EntryFilter &filter,
                                    const std::function<void(const RecordEntry &)> &visit)
{
    return reads_.forEachEntry(filter, visit);
}

std::optional<QList<RecordEntry>> ProductionRecord::newestEntries(const EntryFilter &filter,
                                                                  qint64 beforeId, int limit)
{
    return reads_.newestEntries(filter, beforeId, limit);
}

std::optional<EntryCounts> ProductionRecord::countEntries(const EntryFilter &filter)
{
    return reads_.countEntries(filter);
}

std::optional<QDateTime> ProductionRecord::shiftStart()
{
    return reads_.shiftStart();
}

// A draw and its settling go to the serial plans rather than the writes, though both change the
// record.
PlanDraw ProductionRecord::drawPlanned(const SerialPlan &plan, const NumberAt &numberAt)
{
    return plans_.draw(plan, numberAt);
}

bool ProductionRecord::settlePlanned(const SerialPlan &plan, const QString &serial)
{
    return plans_.settle(plan, serial);
}

std::optional<PlanCounts> ProductionRecord::planCounts(const SerialPlan &plan)
{
    return plans_.counts(plan);
}

} // namespace kestrova::record
