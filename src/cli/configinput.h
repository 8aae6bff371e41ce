// The configuration file a command takes: a path, or - for standard input.
#pragma once

#include "engine/configfile.h"
#include "engine/recordchoice.h"

#include <QTemporaryDir>

namespace kestrova::cli {

class ConfigInput
{
public:
    // Opens `argument`; standard input is read into a file of its own first.
    // Devices with the product's own USB IDs the file names are listed from
    // then on, besides those with the chip's own.
    explicit ConfigInput(const QString &argument);

    const engine::OpenedConfig &opened() const { return opened_; }
    // Says on standard error which value the settings take otherwise than
    // the file holds it, if any: for the commands that program with them.
    void printSettingsNote() const;
    // The file as the record names it (standard input's copy).
    QString path() const { return path_; }
    // The record the configuration names: a relative path is taken from the
    // file's folder, or from the current folder for standard input.
    engine::RecordChoice recordChoice() const;
    // Why the file's [Production] Serials cannot be used, or not with an
    // option that gives the numbers (--serial-number, --generate:
    // `numberOption`); empty when it can.
    QString serialsProblem(bool numberOption) const;

private:
    QTemporaryDir copyFolder;
    QString path_;
    bool fromStandardInput;
    engine::OpenedConfig opened_;
};

} // namespace kestrova::cli
