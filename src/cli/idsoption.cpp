/*
 * Implements --config for the listing commands by opening FILE through ConfigInput.
 */
#include "idsoption.h"

#include "configinput.h"

namespace kestrova::cli {

void IdsOption::addTo(QCommandLineParser &parser) const
{
    parser.addOption(config);
}

bool IdsOption::apply(const QCommandLineParser &parser, QString &problem) const
{
    if (!parser.isSet(config))
        return true;
    const ConfigInput input(parser.value(config));
    problem = input.opened().failure;
    // problem is set from the opening either way; success is a non-null opened file.
    return input.opened().file != nullptr;
}

} // namespace kestrova::cli
