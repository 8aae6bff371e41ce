/*
 * Finds a station's shift on the production record. currentShift continues the latest shift,
 * counting this station's entries since it began, or starts one when the record holds none;
 * startShift always starts a new one. Each opens the record itself through a unique_ptr, which
 * closes it on return. Every failure leaves the choice's or the record's error in `error` and
 * returns none.
 */
#include "stationshift.h"

namespace kestrova::engine {

using record::ProductionRecord;

namespace {

std::optional<StationShift> countsSince(ProductionRecord &record, const QDateTime &start,
                                        QString &error)
{
    record::EntryFilter filter;
    filter.since = start;
    // Only this station's entries since the shift's start are counted.
    filter.station = record::stationName();
    const std::optional<record::EntryCounts> counts = record.countEntries(filter);
    if (!counts) {
        error = record.error();
        return std::nullopt;
    }
    return StationShift{start, *counts};
}

// The record opened for writing, or none with why not.
std::unique_ptr<ProductionRecord> opened(const RecordChoice &choice, QString &error)
{
    // A choice with a problem is never opened.
    if (!choice.problem().isEmpty()) {
        error = choice.problem();
        return nullptr;
    }
    auto record = std::make_unique<ProductionRecord>(choice.location());
    if (!record->open()) {
        error = record->error();
        return nullptr;
    }
    return record;
}

std::optional<StationShift> startOn(ProductionRecord &record, QString &error)
{
    const std::optional<QDateTime> start = record.startShift();
    if (!start) {
        error = record.error();
        return std::nullopt;
    }
    // A shift just started has no units yet, so its counts stay at their defaults.
    return StationShift{*start, {}};
}

} // namespace

std::optional<StationShift> currentShift(const RecordChoice &choice, QString &error)
{
    const std::unique_ptr<ProductionRecord> record = opened(choice, error);
    if (!record)
        return std::nullopt;
    const std::optional<QDateTime> start = record->shiftStart();
    if (!start) {
        error = record->error();
        return std::nullopt;
    }
    // An invalid start means no shift on record: one is started now; a valid start is counted
    // from.
    return start->isValid() ? countsSince(*record, *start, error) : startOn(*record, error);
}

std::optional<StationShift> startShift(const RecordChoice &choice, QString &error)
{
    const std::unique_ptr<ProductionRecord> record = opened(choice, error);
    return record ? startOn(*record, error) : std::nullopt;
}

} // namespace kestrova::engine
