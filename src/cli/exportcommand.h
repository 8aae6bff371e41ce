/*
 * Declares the export command. The record options choose the record, --since keeps only entries
 * from a time on, and --format chooses CSV or JSON output.
 */
#pragma once

#include "command.h"
#include "recordoptions.h"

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
    RecordOptions records;
    const QCommandLineOption since{
        "since",
        "Only entries from TIME on: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS[.mmm]][Z|+HH:MM] (UTC "
        "unless an offset is given).",
        "TIME"};
    // The default value csv is what run reads when --format is not given.
    const QCommandLineOption format{"format", "csv (the default) or json.", "FORMAT", "csv"};
};

} // namespace kestrova::cli
