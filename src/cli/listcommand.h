/*
 * Declares the list command, which owns the --config option and a --json flag; its synopsis is
 * given here.
 */
#pragma once

#include "command.h"
#include "idsoption.h"

namespace kestrova::cli {

class ListCommand : public Command
{
public:
    QString name() const override { return "list"; }
    QString synopsis() const override { return "[--config FILE] [--json]"; }
    QString description() const override;
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser) override;

private:
    IdsOption ids;
    const QCommandLineOption json{
        "json", "Writes a JSON array of objects with port, serial, description, vendor_id, "
                "product_id and chip_id (null when the device cannot be opened)."};
};

} // namespace kestrova::cli
