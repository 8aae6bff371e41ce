/*
 * Declares the restore command, which uses the device options, the record options (--record or
 * --config) and --json.
 */
#pragma once

#include "command.h"
#include "deviceoptions.h"
#include "recordoptions.h"

namespace kestrova::cli {

class RestoreCommand : public Command
{
public:
    QString name() const override { return "restore"; }
    QString synopsis() const override;
    QString description() const override;
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser) override;

private:
    DeviceOptions device;
    RecordOptions records;
    const QCommandLineOption json{"json", "Writes the outcome as one JSON object."};
};

} // namespace kestrova::cli
