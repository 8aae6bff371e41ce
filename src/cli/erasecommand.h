/*
 * Declares the erase command, which owns the device and record options it adds to the parser, and
 * the --yes and --json flags that run reads.
 */
#pragma once

#include "command.h"
#include "deviceoptions.h"
#include "recordoptions.h"

namespace kestrova::cli {

// Blanks the device's EEPROM, on record, once confirmed with --yes.
class EraseCommand : public Command
{
public:
    QString name() const override { return "erase"; }
    QString synopsis() const override;
    QString description() const override;
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser) override;

private:
    DeviceOptions device;
    RecordOptions records;
    // Without it, run returns BadUsage before any job starts.
    const QCommandLineOption yes{"yes", "Confirms the erase: without it nothing is written."};
    const QCommandLineOption json{"json", "Writes the outcome as one JSON object."};
};

} // namespace kestrova::cli
