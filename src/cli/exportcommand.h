#pragma once

#include "command.h"

namespace kestrova::cli {

class ExportCommand : public Command
{
public:
    QString name() const override { return "export"; }
    QString synopsis() const override;
    QString description() const override;
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser) override;

private:
    const QCommandLineOption record{
        "record", "The record: an SQLite file or a postgresql:// URI (default: the user's own).",
        "LOCATION"};
    const QCommandLineOption config{"config", "The record the configuration file FILE names.",
                                    "FILE"};
    const QCommandLineOption since{
        "since",
        "Only entries from TIME on: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS[.mmm]][Z|+HH:MM] (UTC "
        "unless an offset is given).",
        "TIME"};
    const QCommandLineOption format{"format", "csv (the default) or json.", "FORMAT", "csv"};
};

} // namespace kestrova::cli
