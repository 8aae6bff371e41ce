// What one unit's label tells: its serial number, chip ID, date and
// configuration, and the free lines with those filled in.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

namespace kestrova::label {

struct LabelContent {
    QString serial;
    QString chipId; // empty: unknown
    QDate date;     // the day the unit was programmed
    QString config; // the configuration file's name, without its folder

    // The date as labels print it: 2026-12-13.
    QString dateText() const;
    // `text` with {serial}, {chip}, {date} and {config} replaced.
    QString filled(const QString &text) const;
    QStringList filled(const QStringList &lines) const;
    // The serial number as a file name may hold it: characters other than
    // letters, digits, '-' and '_' become '_' (a serial number is the
    // operator's text, and may hold '/'); "chip-<ID>" for a unit without one.
    QString fileStem() const;
};

} // namespace kestrova::label
