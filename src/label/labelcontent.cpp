/*
 * Fills a unit's label texts from its facts, and derives a file name from its serial number or its
 * chip.
 */
#include "labelcontent.h"

#include <QRegularExpression>

namespace kestrova::label {

QString LabelContent::dateText() const
{
    return date.toString(Qt::ISODate);
}

QString LabelContent::filled(const QString &text) const
{
    QString result = text;
    // Every occurrence of each placeholder is replaced, in the order serial, chip, date, config.
    return result.replace("{serial}", serial)
        .replace("{chip}", chipId)
        .replace("{date}", dateText())
        .replace("{config}", config);
}

QStringList LabelContent::filled(const QStringList &lines) const
{
    QStringList result;
    for (const QString &line : lines)
        result << filled(line);
    return result;
}

QString LabelContent::fileStem() const
{
    static const QRegularExpression unsafe("[^A-Za-z0-9_-]");
    // A unit without a serial number is known by its chip.
    QString stem = !serial.isEmpty() ? serial : chipId.isEmpty() ? QString() : "chip-" + chipId;
    stem.replace(unsafe, "_");
    return stem.isEmpty() ? QString("unnamed") : stem;
}

} // namespace kestrova::label
