/*
 * Builds every operator line by filling a fixed wording with its arguments through QString::arg,
 * with no state and no side effects. Lines that refuse a unit pass their text through refusal(),
 * which joins it to record::refusalEnding with "! ". Lines about the record's trouble go through
 * recordTrouble(), which first drops the error's closing full stops. The log and configuration
 * lines ("Open FAILED!", "Save FAILED!", the bench lines) are built directly and carry no refusal
 * ending.
 */
#include "operatorlines.h"

#include "record/recordentry.h"

namespace kestrova::engine::lines {

QString refusal(const QString &why)
{
    // The "! " is added even when why already ends in exclamation marks: noDevice() gives "No
    // Device found!!! " followed by the refusal ending.
    return QString("%1! %2").arg(why, QLatin1String(record::refusalEnding));
}

QString recordRefusal(const QString &error)
{
    // Ends like refusal(), but through recordTrouble(), so an error ending in a full stop does not
    // come out as ".!".
    return recordTrouble(error, QLatin1String(record::refusalEnding));
}

// error is taken by value so it can be trimmed here without touching the caller's string.
QString recordTrouble(QString error, const QString &consequence)
{
    // Every closing full stop goes, not only one: "Disk full.." with consequence C gives "Disk
    // full! C"; an error made only of full stops leaves "! C".
    while (error.endsWith('.'))
        error.chop(1);
    return QString("%1! %2").arg(error, consequence);
}

QString noDevice()
{
    return refusal("No Device found!!");
}

QString severalDevices()
{
    return refusal("More than one Device found!!");
}

QString deviceNotIdentified(const QString &serial)
{
    return refusal(QString("Device %1 can not be identified!!").arg(serial));
}

QString deviceNotFound(const QString &chosen)
{
    return refusal(QString("Device %1 not found!!").arg(chosen));
}

QString openDeviceNamed(const QString &name)
{
    return "Open Device: " + name;
}

QString openFailed(unsigned long status)
{
    // The status is printed in decimal straight after the "!", with no space: a status of 2 gives
    // "Open FAILED!ERROR 2".
    return QString("Open FAILED!ERROR %1").arg(status);
}

QString programmed(const QString &name)
{
    return name + " -> Progam OK";
}

QString restored(const QString &serial)
{
    return serial + " -> Restore OK";
}

QString erased(const QString &name)
{
    return name + " -> Erase OK";
}

QString chipIdUnreadable()
{
    return refusal("Chip ID can not be read");
}

QString chipOnRecordWithOtherNumber(const QString &chip, const QString &held,
                                    const QString &requested)
{
    // A single multi-argument arg() fills %1 to %3 in one pass, so a chip ID or number containing
    // "%2" is not expanded again.
    return refusal(
        QString("Chip %1 is on record with Serial No. %2, not %3").arg(chip, held, requested));
}

QString ownNumberAgain(const QString &chip, const QString &held)
{
    return QString("Chip %1 gets its own Serial No. %2 again.").arg(chip, held);
}

QString numberListedElsewhere(const QString &number, const QString &port)
{
    return refusal(QString("Serial No. %1 is listed by the device at %2").arg(number, port));
}

QString numberOnRecordFor(const QString &number, const QString &holderChip)
{
    // An empty holder chip is shown as "unknown". This line does not go through refusal(), so it
    // carries no refusal ending.
    return QString("Serial No. %1 is on record for chip %2")
        .arg(number, holderChip.isEmpty() ? "unknown" : holderChip);
}

QString programmedAnywayAtDesk(const QString &held)
{
    // Appends to held as it is, with no check of its ending: "X" becomes "X; programmed anyway at
    // the desk".
    return held + "; programmed anyway at the desk";
}

QString chipWasRestored(const QString &chip, const QString &held)
{
    return QString("Chip %1 was restored to its EEPROM from before; it is on record with "
                   "Serial No. %2")
        .arg(chip, held);
}

QString chipWasErased(const QString &chip, const QString &held)
{
    return QString("Chip %1 was erased; it is on record with Serial No. %2").arg(chip, held);
}

QString chipRestoreFailed(const QString &chip, const QString &held, const QString &listed)
{
    return QString("Chip %1 is on record with Serial No. %2; its restore to the EEPROM from "
                   "before failed, and it lists %3")
        .arg(chip, held, listed);
}

QString chipDidNotKeep(const QString &chip, const QString &held, const QString &listed)
{
    return QString("Chip %1 is on record with Serial No. %2 but lists %3: its EEPROM did not "
                   "keep the programming")
        .arg(chip, held, listed);
}

QString noteAsLine(const QString &note)
{
    // Exactly one "!" is appended, even when the note already ends in one or in a full stop.
    return note + "!";
}

QString numberOfAnotherChip(const QString &chip, const QString &number, const QString &holder)
{
    // checkListedNumber logs this line and also stores it as the refused entry's outcome, so any
    // change to the wording reaches the record as well.
    return refusal(QString("Chip %1 carries Serial No. %2, which is on record for chip %3")
                       .arg(chip, number, holder));
}

QString notTheChipToRestore(const QString &chip, const QString &wanted)
{
    return refusal(QString("Chip %1 is not the chip to restore, %2").arg(chip, wanted));
}

QString noImageBefore(const QString &chip)
{
    return refusal(
        QString("Chip %1 has no EEPROM from before its programming on record").arg(chip));
}

QString powerStored(int asked, int step, int stored)
{
    // Only formats the three numbers, which the caller works out. Each chained arg(int) fills the
    // lowest marker that is left, so the order of the calls must follow %1, %2, %3.
    return QString("Max Power %1 mA: the chip stores it in steps of %2 mA, %3 mA will be "
                   "programmed.")
        .arg(asked)
        .arg(step)
        .arg(stored);
}

QString cbusWithoutFunction(int pin)
{
    return refusal(QString("CBus%1 has no function selected").arg(pin));
}

QString cbus4Unsupported(const QString &function)
{
    return refusal(QString("CBus4 does not support %1").arg(function));
}

QString serialUnstorable(const QString &serial, const QString &characters)
{
    // characters is shown as given, inside the parentheses.
    return refusal(
        QString("Serial No. %1 has characters the chip can not hold (%2)").arg(serial, characters));
}

QString stringsTooLong(qsizetype characters, qsizetype holds)
{
    // qsizetype counts are printed in decimal. Chained arg() calls are used here because the
    // arguments are numbers, not strings.
    return refusal(QString("Manufacturer, Description and Serial No. have %1 characters, the "
                           "chip holds %2")
                       .arg(characters)
                       .arg(holds));
}

QString prefixTooLong(const QString &prefix, int digitsLeft, int digitsNeeded)
{
    return refusal(QString("ID %1 leaves room for %2 generated digits in the Serial No., %3 are "
                           "needed")
                       .arg(prefix)
                       .arg(digitsLeft)
                       .arg(digitsNeeded));
}

QString configUnreadable(const QString &path)
{
    // This line and the other configuration-file lines below are about a file, not a device, so
    // they skip refusal() and its ending.
    return QString("Open FAILED! Can not read %1").arg(path);
}

QString notAConfig(const QString &path)
{
    return QString("Open FAILED! %1 is not a configuration file").arg(path);
}

QString saveFailed(const QString &path)
{
    return QString("Save FAILED! Can not write %1").arg(path);
}

QString formChanged(const QString &file, const QString &changes)
{
    return QString("Form CHANGED from %1: %2").arg(file, changes);
}

QString formMatchesAgain(const QString &file)
{
    return QString("Form matches %1 again.").arg(file);
}

QString benchDisarmed(const QString &dialog, const QString &record)
{
    // Both names are filled in one pass, so a dialog name that contains "%2" is not replaced by
    // the record.
    return QString("Bench disarmed: the %1 dialog was cancelled. No device is offered until a "
                   "configuration file is opened or saved; Write EEProm goes on record %2.")
        .arg(dialog, record);
}

QString attachedBeforeConfig(const QString &serial)
{
    return QString("Device %1 was attached before the configuration file was opened or saved: "
                   "not offered. Replug it to be asked.")
        .arg(serial);
}

QString notOfferedUntilRecorded(const QString &serial)
{
    return QString("Device %1 is not offered: the outcome of the last unit is not on record. "
                   "Open or save the configuration file to go on.")
        .arg(serial);
}

QString notOfferedProgrammed(const QString &serial)
{
    return QString("Device %1 is on record as programmed: not offered.").arg(serial);
}

QString offeredOnceRecordIsBack(const QString &serial)
{
    return QString("Device %1 is offered once the record is back.").arg(serial);
}

QString labelFailed(const QString &serial, const QString &why)
{
    return QString("Label %1 FAILED! %2").arg(serial, why);
}

QString resetFailed(unsigned long status)
{
    return QString("the reset on the bus failed (status %1)").arg(status);
}

QString didNotComeBack(int seconds)
{
    return QString("it did not come back on the bus within %1 s").arg(seconds);
}

QString cameBackAs(const QString &serial, const QString &description, quint16 vendorId,
                   quint16 productId)
{
    // arg(serial, description) fills %1 and %2 and leaves %3 and %4 to the two calls after it. The
    // IDs print as four lowercase hex digits padded with zeros, so vendor 0x403 and product 0x6001
    // give "(0403:6001)".
    return QString("it came back as %1 \"%2\" (%3:%4), not with its new identity")
        .arg(serial, description)
        .arg(vendorId, 4, 16, QChar('0'))
        .arg(productId, 4, 16, QChar('0'));
}

QString confirmedOnBus(const QString &serial)
{
    return QString("%1 confirmed on the bus").arg(serial);
}

QString notConfirmedOnBus(const QString &serial, const QString &reason)
{
    return QString("%1 not confirmed on the bus: %2").arg(serial, reason);
}

QString atNextPlug(const QString &port, const QString &reason)
{
    // An empty port leaves out the " at" part, and an empty reason leaves out the colon: port
    // "COM3" with no reason gives "plugged in again at COM3".
    const QString where = port.isEmpty() ? QString() : " at " + port;
    return reason.isEmpty() ? QString("plugged in again%1").arg(where)
                            : QString("plugged in again%1: %2").arg(where, reason);
}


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
    // size() counts the QString's UTF-16 code units, and that count is what the line reports
    // against holds.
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
    // Only exactly 1 takes the singular; 0 gives "0 serial numbers left".
    return left == 1 ? QString("1 serial number left")
                     : QString("%1 serial numbers left").arg(left);
}

} // namespace kestrova::engine::lines
