// program --reset: the unit reset on the bus after programming, and whether
// it was listed there with its new identity, in the output and the exit status.
#pragma once

#include "command.h"
#include "engine/joboutcome.h"

#include <QJsonObject>

namespace kestrova::cli {

class ResetOption
{
public:
    void addTo(QCommandLineParser &parser) const;
    bool isSet(const QCommandLineParser &parser) const { return parser.isSet(reset); }

    // The bus check's fields for --json: bus_check ("", "confirmed" or "not
    // confirmed") and bus_check_reason.
    static void addTo(QJsonObject &json, const engine::JobOutcome &outcome);
    // The exit status of a unit that ended with `status`: NotConfirmedOnBus
    // for a unit programmed but not confirmed on the bus, `status` otherwise.
    static int exitStatus(const engine::JobOutcome &outcome, int status);

private:
    const QCommandLineOption reset{
        "reset",
        "After programming, resets the device on the USB bus and waits for it to be listed with "
        "the serial number, description and IDs programmed (confirmed on the bus); exit status 7 "
        "when it is not. The configuration file's ResetAfter=true asks for it too."};
};

} // namespace kestrova::cli
