/*
 * Prints a unit's label from the [Label] group of a configuration and puts the label's outcome on
 * the unit's record entry. labelProgrammedUnit runs after a programming and acts only on a
 * programmed unit: it copies the label's state into the outcome, and into the part kept for later
 * recording when the outcome is not on record yet, then writes it to the entry and logs failures.
 * printLabelAgain rebuilds the content from an entry. A configuration without a [Label] group
 * means no label and no change.
 */
#include "unitlabel.h"

#include "label/labelmodule.h"
#include "operatorlines.h"
#include "record/productionrecord.h"

#include <QFileInfo>

namespace kestrova::engine {

using record::RecordEntry;

namespace {

// Makes the label with the configuration's settings; none without a [Label] group.
std::optional<label::LabelOutcome> makeLabel(const QString &configPath,
                                             const label::LabelContent &content)
{
    const std::optional<label::LabelSettings> settings = label::LabelSettings::ofFile(configPath);
    if (!settings)
        return std::nullopt;
    return label::printLabel(*settings, content);
}

RecordEntry::Label stateOf(const label::LabelOutcome &made)
{
    return made.printed ? RecordEntry::Label::Printed : RecordEntry::Label::Failed;
}

bool recordLabel(record::ProductionRecord &record, qint64 entryId,
                 const label::LabelOutcome &outcome)
{
    return record.setLabelOutcome(entryId, stateOf(outcome), outcome.failure);
}

// What a unit's label tells: `configPath` names the configuration in {config}.
label::LabelContent labelContent(const QString &serial, const QString &chipId, const QDate &date,
                                 const QString &configPath)
{
    // The label names the configuration by file name only: "/line/a.FTDIconf" gives "a.FTDIconf".
    return {serial, chipId, date, QFileInfo(configPath).fileName()};
}

} // namespace

void labelProgrammedUnit(const QString &configPath, JobOutcome &outcome,
                         record::ProductionRecord *record, const ProgrammingJob::Log &log)
{
    // Refused, failed and other results get no label.
    if (outcome.recordResult() != RecordEntry::Result::Programmed)
        return;
    const std::optional<label::LabelOutcome> made =
        makeLabel(configPath, labelContent(outcome.serialProgrammed, outcome.chipId,
                                           QDate::currentDate(), configPath));
    if (!made)
        return;
    outcome.label = stateOf(*made);
    outcome.labelFailure = made->failure;
    // The followed part is what goes on record once the record takes the outcome, so it needs the
    // label's state too, or that later entry would lack it.
    if (outcome.unrecorded) {
        outcome.unrecorded->followed.label = outcome.label;
        outcome.unrecorded->followed.labelFailure = outcome.labelFailure;
    }
    // The outcome goes on record before the operator is told, so whoever
    // looks at the record after the line finds the label's state there.
    const bool onRecord = outcome.record == JobOutcome::Record::Recorded;
    // Written now only for an outcome already recorded, with a record given and an entry id other
    // than 0; otherwise recordLabel is never called, and notRecorded is true only when that write
    // failed.
    const bool notRecorded =
        onRecord && record && outcome.entryId != 0 && !recordLabel(*record, outcome.entryId, *made);
    if (!made->printed)
        log(lines::labelFailed(outcome.serialProgrammed, made->failure));
    if (notRecorded)
        log(lines::recordTrouble(record->error(), lines::labelNotOnRecord));
}

std::optional<LabelReprint> printLabelAgain(const QString &configPath, const RecordEntry &entry,
                                            record::ProductionRecord &record)
{
    const std::optional<label::LabelOutcome> made =
        makeLabel(configPath, labelContent(entry.serialProgrammed, entry.chipId,
                                           entry.time.toLocalTime().date(), entry.configPath));
    if (!made)
        return std::nullopt;
    LabelReprint reprint{*made, recordLabel(record, entry.id, *made), QString()};
    if (!reprint.onRecord)
        reprint.recordError = record.error();
    return reprint;
}

} // namespace kestrova::engine
