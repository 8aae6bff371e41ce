/*
 * Implements program --dry-run. Settings that programming would refuse are refused first. The
 * device is then read and compared with the settings, and either each change and a summary line
 * are printed, or the comparison is printed as JSON.
 */
#include "dryrun.h"

#include "command.h"
#include "comparisonoutput.h"
#include "deviceoptions.h"
#include "output.h"

namespace kestrova::cli {

namespace {

QString summary(const engine::DeviceComparison &comparison)
{
    // A blank device gets the blank wording, whatever its list of changes holds.
    if (comparison.blank)
        return "Dry run, nothing written: " + blankLine() + "; programming writes every one.";
    const qsizetype count = comparison.changes.size();
    if (count == 0)
        return "Dry run, nothing written: no setting would change.";
    // One change gives "1 setting would change"; three give "3 settings would change".
    return QString("Dry run, nothing written: %1 %2 would change.")
        .arg(count)
        .arg(count == 1 ? "setting" : "settings");
}

} // namespace

int showDryRun(const engine::DeviceChoice &choice, const engine::DeviceSettings &settings,
               bool asJson)
{
    // Settings that programming would refuse are refused here as well.
    if (const QString refusal = settings.refusal(); !refusal.isEmpty())
        return error(BadUsage, refusal);
    const engine::DeviceComparison comparison =
        engine::compareDevice(choice, settings, [](const QString &) {});
    // Any outcome short of a device read ends through failed, with the read's ending and its
    // outcome text.
    if (comparison.read.device != engine::JobOutcome::Device::Read)
        return failed(comparison.read.ending, comparison.read.outcome);
    if (asJson) {
        printJson(jsonOf(comparison));
        return Done;
    }
    for (const engine::SettingChange &change : comparison.changes)
        printLine(change.text());
    printLine(summary(comparison));
    return Done;
}

} // namespace kestrova::cli
