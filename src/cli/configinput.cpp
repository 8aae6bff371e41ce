#include "configinput.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace kestrova::cli {

ConfigInput::ConfigInput(const QString &argument) : fromStandardInput(argument == "-")
{
    path_ = argument;
    if (fromStandardInput) {
        path_ = copyFolder.filePath("standard-input.FTDIconf");
        QFile in;
        QFile copy(path_);
        if (!in.open(stdin, QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly)
            || copy.write(in.readAll()) < 0)
            path_ = copyFolder.filePath("unreadable"); // opening then says it cannot be read
    }
    opened_ = engine::configfile::open(path_);
    if (fromStandardInput && !opened_.failure.isEmpty())
        opened_.failure.replace(path_, "standard input");
}

engine::RecordChoice ConfigInput::recordChoice() const
{
    const QString base = fromStandardInput ? QDir::current().filePath("-") : path_;
    return engine::RecordChoice::forConfig(base, opened_.record);
}

} // namespace kestrova::cli
