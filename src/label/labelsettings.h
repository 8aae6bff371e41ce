// What a configuration file's [Label] group asks for each programmed unit:
// the label's size and text, and where it goes (a folder of PDF or PNG
// files, a CUPS printer, a raw queue that takes ZPL).
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrova::label {

enum class FileFormat { Pdf, Png };

struct LabelSettings {
    // A label file per unit goes into this folder; empty: no files.
    QString outputFolder;
    FileFormat format = FileFormat::Pdf;
    // A CUPS printer that gets the label as PDF; empty: none.
    QString printer;
    // A CUPS queue that takes the label as ZPL, unfiltered (a label printer's
    // raw queue); empty: none.
    QString zplQueue;
    double widthMm = 50;
    double heightMm = 25;
    // Free lines under the serial number, with {serial}, {chip}, {date} and
    // {config} filled in per unit.
    QStringList lines;
    // Why the group cannot make labels (an unknown format, a size out of
    // range, no output named); empty when it can.
    QString problem;

    // The [Label] group of `file` (group and keys in any letter case); none
    // when the file has no such group.
    static std::optional<LabelSettings> of(const QSettings &file);
    // The same, of the configuration file at `path`.
    static std::optional<LabelSettings> ofFile(const QString &path);
};

} // namespace kestrova::label
