// The production record as every front-end opens it, and the numbers drawn
// against it: one rule for the window's worker, the command line's program
// and restore, and the station.
#pragma once

#include "joboutcome.h"
#include "programmingjob.h"
#include "recordchoice.h"
#include "serialscheme.h"

#include <memory>
#include <optional>

namespace kestrova::record {
class ProductionRecord;
}

namespace kestrova::engine {

// Where a programming's number comes from: the request's settings, or a
// newly generated one (the settings' manufacturer ID as prefix).
enum class Numbering { AsGiven, Generated };

// The record chosen, opened only when asked to. A choice with a problem is
// never opened, and no other record takes its place.
class RecordAccess
{
public:
    explicit RecordAccess(RecordChoice choice);
    ~RecordAccess();
    RecordAccess(RecordAccess &&other) noexcept;
    RecordAccess &operator=(RecordAccess &&other) noexcept;

    // Opens the record (anew, when it was open); false, with error(), when
    // it cannot be used.
    bool open();
    const RecordChoice &choice() const { return choice_; }
    // The open record; none before open() or after it failed.
    record::ProductionRecord *record() const;
    // Why it cannot be used: the choice's problem, or the record's last
    // failure; empty when neither is known.
    QString error() const;
    // The record for a job: the open one, or why there is none.
    RecordUse use() const;
    // Whether the record holds `number` (claimed or programmed); none when
    // it is not open or does not answer.
    std::optional<bool> holds(const QString &number) const;
    // A generated number with `prefix` that the record, as far as it
    // answers, does not hold.
    QString drawNumber(const QString &prefix) const;

    // Runs a programming of `request` with the numbers `scheme` gives:
    // random ones (Generated with `generate`, else AsGiven; see below), the
    // unit's own with keep, and with a sequence or a list a number drawn from
    // the record's plan, settled after the unit: used when the chip was
    // claimed with it (it may carry it), else given to the next unit. A
    // number the record holds for another chip by then is drawn again, as
    // long as nothing was written. A scheme that cannot be used, or a plan
    // used up, refuses the unit with the line that says so. A programmed
    // unit then gets its label (labelProgrammedUnit).
    JobOutcome program(ProgrammingRequest request, const SerialScheme &scheme, bool generate,
                       const ProgrammingJob::Log &log,
                       const ProgrammingJob::Progress &progress = {}) const;
    // The same programming without the label, for a front-end that tells the
    // unit's outcome before its label is made.
    JobOutcome programUnlabelled(ProgrammingRequest request, const SerialScheme &scheme,
                                 bool generate, const ProgrammingJob::Log &log,
                                 const ProgrammingJob::Progress &progress = {}) const;
    // What is used and left of a planned scheme; none when the record is not
    // open or does not answer.
    std::optional<record::PlanCounts> planCounts(const SerialScheme &scheme) const;

private:
    // Runs a programming of `request` with this record; with generated
    // numbers, one that the record holds for another chip by then (another
    // bench drew it meanwhile) is drawn again, a few times at most, as long
    // as nothing was written.
    JobOutcome programNumbered(ProgrammingRequest request, Numbering numbering,
                               const ProgrammingJob::Log &log,
                               const ProgrammingJob::Progress &progress) const;
    JobOutcome programPlanned(ProgrammingRequest request, const SerialScheme &scheme,
                              const ProgrammingJob::Log &log,
                              const ProgrammingJob::Progress &progress) const;

    RecordChoice choice_;
    std::unique_ptr<record::ProductionRecord> record_;
    bool opened = false;
};

} // namespace kestrova::engine
