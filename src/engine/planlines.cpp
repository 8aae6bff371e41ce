/*
 * Formats the lines about planned serial numbers. The refusing ones end through refusal() from
 * operatorlines.h, and the others only fill their wording with the arguments.
 */
#include "planlines.h"

#include "operatorlines.h"

namespace kestrova::engine::lines {

QString schemeProblem(const QString &why)
{
    return refusal(QString("Serial numbers cannot be planned: %1").arg(why));
}

QString numberProblem(const QString &where, const QString &refusal)
{
    return QString("Serial numbers cannot be planned: %1: %2").arg(where, refusal);
}

QString numberTooLong(const QString &number, int holds)
{
    return refusal(QString("Serial No. %1 has %2 characters, the chip holds %3")
                       .arg(number)
                       .arg(number.size())
                       .arg(holds));
}

QString planUsedUp(const QString &plan)
{
    return refusal(QString("No serial number is left in %1").arg(plan));
}

QString numbersLeft(qint64 left)
{
    // The singular is used only for exactly 1, so 0 reads "0 serial numbers left".
    return left == 1 ? QString("1 serial number left")
                     : QString("%1 serial numbers left").arg(left);
}

} // namespace kestrova::engine::lines
