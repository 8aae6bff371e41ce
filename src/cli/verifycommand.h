/*
 * Declares the verify command. Its DeviceOptions member both adds the --serial/--port options to
 * the parser and turns the parsed values into a device choice, alongside the command's own
 * --config and --json options.
 */
#pragma once

#include "command.h"
#include "deviceoptions.h"

namespace kestrova::cli {

// Compares the device with a configuration without writing it.
class VerifyCommand : public Command
{
public:
    QString name() const override { return "verify"; }
    QString synopsis() const override;
    QString description() const override;
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser) override;

private:
    DeviceOptions device;
    const QCommandLineOption config{
        "config", "The configuration file to compare with (- for standard input).", "FILE"};
    const QCommandLineOption json{"json", "Writes the comparison as one JSON object."};
};

} // namespace kestrova::cli
