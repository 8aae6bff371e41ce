// The lines about serial numbers a line plans ([Production] Serials): why a
// scheme cannot be used, a plan used up, and what is left of it.
#pragma once

#include <QString>

namespace kestrova::engine::lines {

// A scheme that cannot give numbers refuses every unit with this line.
QString schemeProblem(const QString &why);
// Where a planned number comes from, before what is wrong with it.
QString numberProblem(const QString &where, const QString &refusal);
QString numberTooLong(const QString &number, int holds);
QString planUsedUp(const QString &plan);
// For the window's status and the station's header.
QString numbersLeft(qint64 left);

} // namespace kestrova::engine::lines
