#include "recordaccess.h"

#include "serialgenerator.h"
#include "operatorlines.h"
#include "unitlabel.h"
#include "record/productionrecord.h"

namespace kestrova::engine {

namespace {

// Numbers drawn for one unit at most, when the record holds each one drawn
// for another chip by then.
const int maxDraws = 10;

// A unit refused before its device was opened, with the line that says why.
JobOutcome refusedUnit(Ending ending, const QString &line, JobOutcome::Record record,
                       const ProgrammingJob::Log &log)
{
    JobOutcome outcome;
    outcome.job = JobOutcome::Job::Program;
    outcome.ending = ending;
    outcome.record = record;
    outcome.outcome = line;
    log(line);
    return outcome;
}

// A number the record held for another chip by the time the unit claimed it,
// with nothing written: the unit gets another one.
bool drawAgain(const JobOutcome &outcome)
{
    return outcome.number == JobOutcome::Number::HeldByAnotherChip
           && outcome.device == JobOutcome::Device::Untouched;
}

} // namespace

RecordAccess::RecordAccess(RecordChoice choice) : choice_(std::move(choice)) {}

RecordAccess::~RecordAccess() = default;
RecordAccess::RecordAccess(RecordAccess &&other) noexcept = default;
RecordAccess &RecordAccess::operator=(RecordAccess &&other) noexcept = default;

bool RecordAccess::open()
{
    opened = false;
    record_.reset();
    if (!choice_.problem().isEmpty())
        return false;
    record_ = std::make_unique<record::ProductionRecord>(choice_.location());
    opened = record_->open();
    return opened;
}

record::ProductionRecord *RecordAccess::record() const
{
    return opened ? record_.get() : nullptr;
}

QString RecordAccess::error() const
{
    if (const QString problem = choice_.problem(); !problem.isEmpty())
        return problem;
    return record_ ? record_->error() : QString();
}

RecordUse RecordAccess::use() const
{
    return opened ? RecordUse{record_.get(), QString()} : RecordUse{nullptr, error()};
}

std::optional<bool> RecordAccess::holds(const QString &number) const
{
    return opened ? record_->isSerialOnRecord(number) : std::nullopt;
}

QString RecordAccess::drawNumber(const QString &prefix) const
{
    return SerialGenerator().draw(
        prefix, [this](const QString &number) { return holds(number).value_or(false); });
}

JobOutcome RecordAccess::programNumbered(ProgrammingRequest request, Numbering numbering,
                                         const ProgrammingJob::Log &log,
                                         const ProgrammingJob::Progress &progress) const
{
    JobOutcome outcome;
    for (int draw = 0; draw < maxDraws; ++draw) {
        if (numbering == Numbering::Generated)
            request.settings.serialNumber = drawNumber(request.settings.manufacturerId);
        outcome = ProgrammingJob(request, use(), log, progress).run();
        if (numbering != Numbering::Generated || !drawAgain(outcome))
            break;
    }
    return outcome;
}

JobOutcome RecordAccess::program(ProgrammingRequest request, const SerialScheme &scheme,
                                 bool generate, const ProgrammingJob::Log &log,
                                 const ProgrammingJob::Progress &progress) const
{
    const QString configPath = request.configPath;
    JobOutcome outcome = programUnlabelled(std::move(request), scheme, generate, log, progress);
    labelProgrammedUnit(configPath, outcome, record(), log);
    return outcome;
}

JobOutcome RecordAccess::programUnlabelled(ProgrammingRequest request, const SerialScheme &scheme,
                                           bool generate, const ProgrammingJob::Log &log,
                                           const ProgrammingJob::Progress &progress) const
{
    if (!scheme.problem().isEmpty())
        return refusedUnit(Ending::BadSettings, scheme.problem(), JobOutcome::Record::None,
                           log);
    if (scheme.isPlanned())
        return programPlanned(std::move(request), scheme, log, progress);
    request.keepListedNumber = scheme.kind() == SerialScheme::Kind::Keep;
    const bool generated = generate && scheme.kind() == SerialScheme::Kind::Random;
    return programNumbered(std::move(request),
                           generated ? Numbering::Generated : Numbering::AsGiven, log, progress);
}

// Each number drawn and not claimed by the unit is settled once the unit is
// done; one that could not be settled (the record went away) stays drawn and
// is given to another unit after a while, unless a chip claimed it.
JobOutcome RecordAccess::programPlanned(ProgrammingRequest request, const SerialScheme &scheme,
                                        const ProgrammingJob::Log &log,
                                        const ProgrammingJob::Progress &progress) const
{
    if (!opened)
        return refusedUnit(Ending::RefusedByRecord, lines::recordRefusal(error()),
                           JobOutcome::Record::Down, log);
    JobOutcome outcome;
    for (int draw = 0; draw < maxDraws; ++draw) {
        const record::PlanDraw drawn = record_->drawPlanned(scheme.plan(), scheme.numberAt());
        if (drawn.status == record::PlanDraw::Status::Failed)
            return refusedUnit(Ending::RefusedByRecord, lines::recordRefusal(error()),
                               JobOutcome::Record::Failed, log);
        if (drawn.status == record::PlanDraw::Status::UsedUp)
            return refusedUnit(Ending::RefusedByRecord, lines::planUsedUp(scheme.description()),
                               JobOutcome::Record::None, log);
        request.settings.serialNumber = drawn.serial;
        outcome = ProgrammingJob(request, use(), log, progress).run();
        // A claim on the number marked it used already, in the same transaction.
        if (outcome.number != JobOutcome::Number::Used)
            record_->settlePlanned(scheme.plan(), drawn.serial);
        if (!drawAgain(outcome))
            break;
    }
    return outcome;
}

std::optional<record::PlanCounts> RecordAccess::planCounts(const SerialScheme &scheme) const
{
    if (!opened || !scheme.isPlanned())
        return std::nullopt;
    return record_->planCounts(scheme.plan());
}

} // namespace kestrova::engine
