// The sequence record_worker's draw mode draws from, PW0001 to PW9999, as
// the tests and the benchmark that count its numbers name it.
#pragma once

#include "record/productionrecord.h"

#include <QString>

namespace recordworker {

inline kestrova::record::SerialPlan drawPlan()
{
    kestrova::record::SerialPlan plan;
    plan.key = "sequence PW{n:04} 0001-9999";
    plan.description = plan.key;
    plan.first = 1;
    plan.last = 9999;
    return plan;
}

inline QString drawnNumber(qint64 counter)
{
    return QString("PW%1").arg(counter, 4, 10, QChar('0'));
}

} // namespace recordworker
