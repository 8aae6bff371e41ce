// One programming of a device, as the production record sees it: its entry,
// with the claim on the serial number, is committed before the device is
// written, and the outcome is committed before it is reported.
#pragma once

#include "productionrecord.h"
#include "recordentry.h"

namespace kestrova::record {

// On a production bench (a configuration file in use) the record decides: a
// unit is never programmed untraced, nor with a number the record holds for
// another chip. At a desk the device is always programmed, and the record
// notes what it could (a number held by another chip, say).
class ProgrammingAttempt
{
public:
    enum class Place { Desk, Bench };

    // `entry` describes the attempt: its configuration file, the chip, the
    // serial number listed before and the one to program, the image before.
    ProgrammingAttempt(ProductionRecord &record, Place place, RecordEntry entry);

    // Begins the programming on record: the entry and the claim on the
    // serial number for the chip. Empty when the device may be written;
    // otherwise the line that says why not (recorded too, when the record can
    // be reached).
    QString admit();

    // Records the outcome (the line the window logs for it); committed when
    // this returns, so before that line is logged. Without admit() (the device
    // could not be opened) the attempt is recorded whole. Empty, or one line
    // saying that the record could not be written. A claim admit() made stays
    // the chip's whatever the outcome: the device may have been written.
    QString finish(const QString &outcome, bool programmed, const QByteArray &imageAfter);

private:
    QString refuse(const QString &refusal);
    QString recordFailure(const QString &consequence);

    ProductionRecord &record;
    const Place place;
    RecordEntry entry;
    qint64 entryId = 0;      // the entry admit() began
    bool recordDown = false; // reported already, at the desk: one line is enough
};

} // namespace kestrova::record
