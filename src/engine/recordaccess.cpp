#include "recordaccess.h"

#include "serialgenerator.h"
#include "unitlabel.h"
#include "record/productionrecord.h"

namespace kestrova::engine {

namespace {

// Numbers drawn for one unit at most, when the record holds each one drawn
// for another chip by then.
const int maxDraws = 10;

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

JobOutcome RecordAccess::program(ProgrammingRequest request, Numbering numbering,
                                 const ProgrammingJob::Log &log,
                                 const ProgrammingJob::Progress &progress) const
{
    JobOutcome outcome;
    for (int draw = 0; draw < maxDraws; ++draw) {
        if (numbering == Numbering::Generated)
            request.settings.serialNumber = drawNumber(request.settings.manufacturerId);
        outcome = ProgrammingJob(request, use(), log, progress).run();
        const bool drawAgain = numbering == Numbering::Generated
                               && outcome.number == JobOutcome::Number::HeldByAnotherChip
                               && outcome.device == JobOutcome::Device::Untouched;
        if (!drawAgain)
            break;
    }
    labelProgrammedUnit(request.configPath, outcome, record(), log);
    return outcome;
}

} // namespace kestrova::engine
