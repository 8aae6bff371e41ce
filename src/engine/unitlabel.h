// The label of a programmed unit, for every front-end alike: made from the
// [Label] group of the unit's configuration file once its programming is on
// record, its outcome then added to the unit's entry. A label that fails is
// said to the operator and on record, and never undoes nor holds up the
// programming; the unit's label can be printed again from its entry.
#pragma once

#include "label/labeloutcome.h"
#include "programmingjob.h"

#include <optional>

namespace kestrova::record {
class ProductionRecord;
struct RecordEntry;
} // namespace kestrova::record

namespace kestrova::engine {

// After a programming: when the unit was programmed and the configuration
// at `configPath` has a [Label] group, makes its label, sets the outcome's
// label, adds it to the unit's entry (when the outcome is on record in
// `record`) and logs a label that failed, or whose outcome the record did
// not take.
void labelProgrammedUnit(const QString &configPath, JobOutcome &outcome,
                         record::ProductionRecord *record, const ProgrammingJob::Log &log);

// Prints the label of `entry`'s unit again with the [Label] group of the
// configuration at `configPath`, and records the outcome on the entry.
// None when that configuration has no [Label] group.
struct LabelReprint {
    label::LabelOutcome label;
    bool onRecord = false;
    QString recordError; // why the outcome is not on record
};
std::optional<LabelReprint> printLabelAgain(const QString &configPath,
                                            const record::RecordEntry &entry,
                                            record::ProductionRecord &record);

} // namespace kestrova::engine
