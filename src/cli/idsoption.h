// --config FILE for the commands that only look at devices (list, read):
// the devices with the product's own USB IDs that FILE names are listed too.
#pragma once

#include "command.h"

namespace kestrova::cli {

class IdsOption
{
public:
    void addTo(QCommandLineParser &parser) const;
    // Lists the devices with FILE's IDs from now on; false, with `problem`,
    // when FILE is not a configuration file. Nothing to do without the option.
    bool apply(const QCommandLineParser &parser, QString &problem) const;

private:
    const QCommandLineOption config{
        "config",
        "Lists the devices with the USB IDs (VendorID, ProduktID) the configuration file FILE "
        "gives its product too.",
        "FILE"};
};

} // namespace kestrova::cli
