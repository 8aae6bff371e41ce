// How a unit's label went: taken by every output its settings name, or not,
// with why.
#pragma once

#include <QString>

namespace kestrova::label {

struct LabelOutcome {
    bool printed = false;
    // What went wrong, output by output ("printer Bench2: The printer or
    // class does not exist."); empty when printed.
    QString failure;
};

} // namespace kestrova::label
