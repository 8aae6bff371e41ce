#include "recordoptions.h"

#include "configinput.h"

namespace kestrova::cli {

void RecordOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions({record, config});
}

std::optional<engine::RecordChoice> RecordOptions::choice(const QCommandLineParser &parser,
                                                          int &status, QString &problem) const
{
    status = BadUsage;
    if (parser.isSet(record) && parser.isSet(config)) {
        problem = "--record and --config each name a record; give one";
        return std::nullopt;
    }
    engine::RecordChoice chosen = engine::RecordChoice::forDesk();
    if (parser.isSet(config)) {
        const ConfigInput input(parser.value(config));
        if (!input.opened().file) {
            problem = input.opened().failure;
            return std::nullopt;
        }
        chosen = input.recordChoice();
    } else if (parser.isSet(record)) {
        chosen = engine::RecordChoice::forLocation(parser.value(record));
        problem = chosen.problem(); // not a location at all
        if (!problem.isEmpty())
            return std::nullopt;
    }
    problem = chosen.problem();
    if (!problem.isEmpty()) {
        status = RefusedByRecord;
        return std::nullopt;
    }
    return chosen;
}

} // namespace kestrova::cli
