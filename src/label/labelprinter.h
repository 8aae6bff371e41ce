// Makes one unit's label and hands it to every output its settings name: a
// file in the output folder, a job to a CUPS printer, ZPL to a raw queue.
#pragma once

#include "labelcontent.h"
#include "labeloutcome.h"
#include "labelsettings.h"

namespace kestrova::label {

class LabelPrinter
{
public:
    explicit LabelPrinter(LabelSettings settings);

    // Every output is tried, whichever fails: a label that reached the
    // printer is on paper even when the folder is full.
    LabelOutcome print(const LabelContent &content) const;
    // The file a unit's label goes to in the output folder (the serial
    // number, made safe for a file name; a label printed again replaces it).
    QString filePath(const LabelContent &content) const;

private:
    QString writeFile(const LabelContent &content) const;

    LabelSettings settings;
};

} // namespace kestrova::label
