#include "configinput.h"

#include "output.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>

namespace kestrova::cli {

namespace {

// A configuration is a few kilobytes: standard input is read no further than
// this, so that an endless stream (yes | kestrova-cli program --config -)
// ends with a message instead of filling the memory.
const qint64 standardInputLimit = 1024 * 1024;
const char *const tooLarge = "the configuration on standard input is larger than 1 MiB";

enum class Copy { Done, TooLarge, Failed };

// Copies standard input into `copy` a piece at a time, up to the limit.
Copy copyStandardInput(QFile &copy)
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return Copy::Failed;
    QByteArray piece(64 * 1024, '\0');
    qint64 total = 0;
    while (true) {
        const qint64 wanted = std::min<qint64>(piece.size(), standardInputLimit + 1 - total);
        const qint64 got = in.read(piece.data(), wanted);
        if (got < 0)
            return Copy::Failed;
        if (got == 0)
            return Copy::Done;
        total += got;
        if (total > standardInputLimit)
            return Copy::TooLarge;
        if (copy.write(piece.constData(), got) != got)
            return Copy::Failed;
    }
}

} // namespace

ConfigInput::ConfigInput(const QString &argument) : fromStandardInput(argument == "-")
{
    path_ = argument;
    if (fromStandardInput) {
        path_ = copyFolder.filePath("standard-input.FTDIconf");
        QFile copy(path_);
        const Copy copied =
            copy.open(QIODevice::WriteOnly) ? copyStandardInput(copy) : Copy::Failed;
        if (copied == Copy::TooLarge) {
            opened_.failure = tooLarge;
            return;
        }
        if (copied == Copy::Failed)
            path_ = copyFolder.filePath("unreadable"); // opening then says it cannot be read
    }
    opened_ = engine::configfile::open(path_);
    if (fromStandardInput && !opened_.failure.isEmpty())
        opened_.failure.replace(path_, "standard input");
    // As its record, a list named by standard input is taken from the current folder.
    if (fromStandardInput && opened_.file)
        opened_.serials = engine::SerialScheme::read(*opened_.file, opened_.settings,
                                                     QDir::currentPath());
    // A unit that carries the product's own USB IDs is found by them.
    if (opened_.file)
        engine::listProductIds(opened_.productIds);
}

void ConfigInput::printSettingsNote() const
{
    if (!opened_.note.isEmpty())
        printNote("kestrova-cli: " + opened_.note);
}

engine::RecordChoice ConfigInput::recordChoice() const
{
    const QString base = fromStandardInput ? QDir::current().filePath("-") : path_;
    return engine::RecordChoice::forConfig(base, opened_.record);
}

QString ConfigInput::serialsProblem(bool numberOption) const
{
    const engine::SerialScheme &serials = opened_.serials;
    if (!serials.problem().isEmpty())
        return serials.problem();
    if (numberOption && serials.kind() != engine::SerialScheme::Kind::Random)
        return QString("the file's [Production] Serials=%1 gives the serial numbers: "
                       "--serial-number and --generate are for Serials=random")
            .arg(serials.name());
    return QString();
}

} // namespace kestrova::cli
