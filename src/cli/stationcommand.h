/*
 * Declares the station command, which programs a configuration file into several plugged-in units
 * at once. It picks the units by USB port and gives each either a newly generated serial number or
 * the file's single one.
 */
#pragma once

#include "command.h"

namespace kestrova::cli {

class StationCommand : public Command
{
public:
    QString name() const override { return "station"; }
    QString synopsis() const override;
    QString description() const override;
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser) override;

private:
    const QCommandLineOption config{"config", "The configuration file to program.", "FILE"};
    const QCommandLineOption ports{
        "ports", "Programs only devices plugged in at these USB ports, comma-separated port "
                 "paths BUS-PORT[.PORT...] as kestrova-cli list shows them, each may be named "
                 "NAME:PORT; instead of the file's [Station] Positions, by default every port.",
        "P1,P2,..."};
    // Takes no value, so run can only ask whether it is set.
    const QCommandLineOption generate{
        "generate", "Gives each unit a newly generated serial number (the file's "
                    "ManufacturerId and six hexadecimal digits); without it the file's "
                    "SerialNumber, which fits one unit only."};
    const QCommandLineOption json{"json", "Writes one JSON object per line."};
};

} // namespace kestrova::cli
