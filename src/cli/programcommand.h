/*
 * Declares the program command. Its own options are held as const members, while the device, image
 * and reset options come from the DeviceOptions, ImageOptions and ResetOption groups. Each group
 * adds its options to the parser and reads them back in run.
 */
#pragma once

#include "command.h"
#include "deviceoptions.h"
#include "imageoptions.h"
#include "engine/recordaccess.h"
#include "resetoption.h"

namespace kestrova::cli {

class ProgramCommand : public Command
{
public:
    QString name() const override { return "program"; }
    QString synopsis() const override;
    QString description() const override;
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser) override;

private:
    int programImage(const QCommandLineParser &parser, const engine::DeviceChoice &choice) const;
    int programUnit(const engine::ProgrammingRequest &request,
                    const engine::RecordChoice &recordChoice,
                    const engine::SerialScheme &serials, bool generated, bool asJson) const;

    // Chooses the device with --serial S or --port P.
    DeviceOptions device;
    // The --image options: request and recordChoice build an image job, and misuse refuses them
    // alongside the configuration options.
    ImageOptions images;
    // Supplies request.resetAfter and the exit-status mapping for the bus check.
    ResetOption reset;
    const QCommandLineOption config{
        "config", "The configuration file to program (- for standard input).", "FILE"};
    const QCommandLineOption serialNumber{
        "serial-number", "Programs serial number N instead of the file's SerialNumber.", "N"};
    const QCommandLineOption generate{
        "generate",
        "Programs a newly generated serial number: the file's ManufacturerId and six "
        "hexadecimal digits, never one on the production record."};
    const QCommandLineOption json{"json", "Writes the outcome as one JSON object."};
    // The only option that returns before programUnit.
    const QCommandLineOption dryRun{
        "dry-run", "Writes nothing: prints each setting programming would change, as verify "
                   "compares them (--json: as verify --json)."};
};

} // namespace kestrova::cli
