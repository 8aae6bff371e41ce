/*
 * Declares the read command: the device choice, IdsOption, and a --format option that defaults to
 * "ini". run reads all three.
 */
#pragma once

#include "command.h"
#include "deviceoptions.h"
#include "idsoption.h"

namespace kestrova::cli {

class ReadCommand : public Command
{
public:
    QString name() const override { return "read"; }
    QString synopsis() const override;
    QString description() const override;
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser) override;

private:
    DeviceOptions device;
    IdsOption ids;
    const QCommandLineOption format{
        "format",
        "ini (the default): a configuration file; json: the same settings as JSON; hex: the "
        "whole 128-byte EEPROM image as a dump with addresses; bin: the image's bytes as they "
        "are. program --image takes hex and bin back.",
        "FORMAT", "ini"};
};

} // namespace kestrova::cli
