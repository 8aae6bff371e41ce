/*
 * Cuts a text longer than maxLength so that it ends in cutMark, without splitting a surrogate
 * pair.
 */
#include "textlimits.h"

namespace kestrova::record {

QString bounded(const QString &text, qsizetype maxLength)
{
    if (text.size() <= maxLength)
        return text;
    const QLatin1String mark(cutMark);
    qsizetype kept = maxLength - mark.size();
    if (text.at(kept - 1).isHighSurrogate())
        --kept;
    return text.left(kept) + mark;
}

} // namespace kestrova::record
