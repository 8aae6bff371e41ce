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
        "format", "ini (the default): a configuration file; json: the same settings as JSON.",
        "FORMAT", "ini"};
};

} // namespace kestrova::cli
