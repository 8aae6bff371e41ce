#pragma once

#include "command.h"

namespace kestrova::cli {

// What is left of a configuration's serial numbers: its scheme, the number
// drawn next, the numbers used and left in its range or list.
class SerialsCommand : public Command
{
public:
    QString name() const override { return "serials"; }
    QString synopsis() const override;
    QString description() const override;
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser) override;

private:
    const QCommandLineOption config{
        "config", "The configuration file whose serial numbers to show (- for standard input).",
        "FILE"};
    const QCommandLineOption json{"json", "Writes one JSON object."};
};

} // namespace kestrova::cli
