// Every line the engine gives the operator: the log lines of reading,
// programming and restoring a device, and the refusals. Behaviour never hangs
// on these words: the outcome of a job is data (JobOutcome), and these
// functions only render it.
//
// The spellings "Progam OK" and "Prgram FAILED!" are the specified ones and
// are kept on purpose: scripts that read the log, and the operators who know
// the lines by sight, rely on them letter for letter.
#pragma once

#include <QString>

namespace kestrova::engine::lines {

// How every refusal ends: nothing was written to the device.
QString refusal(const QString &why);
// A refusal because of the production record's trouble (its error()).
QString recordRefusal(const QString &error);
// A line about the record's trouble ending with what follows from it; a
// full stop ending the error gives way to the exclamation mark.
QString recordTrouble(QString error, const QString &consequence);

// Finding the device.
QString noDevice();
QString severalDevices();
QString deviceNotIdentified(const QString &serial);
QString deviceNotFound(const QString &chosen);

// Reading.
inline const char *const openDevice = "Open Device";
inline const char *const readOpenFailed = "Open FAILED!";
// Worded so although the call that failed is the EEPROM read.
inline const char *const readFailed = "FT_GetDeviceType FAILED!";
inline const char *const readDone = "Read Deviceinfo";

// Programming and restoring.
QString openDeviceNamed(const QString &name);
QString openFailed(unsigned long status);
QString programmed(const QString &name);
inline const char *const programFailed = "Prgram FAILED!";
QString restored(const QString &serial);
inline const char *const restoreFailed = "Restore FAILED!";
// `name`: the serial number the device listed, or its port when it listed none.
QString erased(const QString &name);
inline const char *const eraseFailed = "Erase FAILED!";
// Why a unit that was written is not to be trusted.
inline const char *const suspectNotKept =
    "Its EEPROM had not kept its last programming: it listed another number than its own on record";
inline const char *const suspectReadBack = "Its EEPROM did not read back as written";
inline const char *const programmingNotOnRecord = "The programming is not on record.";
inline const char *const restoreNotOnRecord = "The restore is not on record.";
inline const char *const eraseNotOnRecord = "The erase is not on record.";
// What follows from an outcome that is not on record, as each front-end stops.
inline const char *const writtenButNotOnRecord =
    "The device was written, but its outcome is not on record.";
inline const char *const stationWaitsForRecord =
    "The outcome is not on record; no unit is programmed until it is.";
inline const char *const windowWaitsForRecord = "The outcome is not on record; no device is "
                                                "offered until a configuration file is opened or "
                                                "saved.";

// The chip and its number on record.
QString chipIdUnreadable();
QString chipOnRecordWithOtherNumber(const QString &chip, const QString &held,
                                    const QString &requested);
QString ownNumberAgain(const QString &chip, const QString &held);
QString numberListedElsewhere(const QString &number, const QString &port);
QString numberOnRecordFor(const QString &number, const QString &holderChip);
QString programmedAnywayAtDesk(const QString &held);
QString chipWasRestored(const QString &chip, const QString &held);
QString chipWasErased(const QString &chip, const QString &held);
QString chipRestoreFailed(const QString &chip, const QString &held, const QString &listed);
QString chipDidNotKeep(const QString &chip, const QString &held, const QString &listed);
// A note that is logged as well ends in an exclamation mark there.
QString noteAsLine(const QString &note);
QString numberOfAnotherChip(const QString &chip, const QString &number, const QString &holder);
QString notTheChipToRestore(const QString &chip, const QString &wanted);
QString noImageBefore(const QString &chip);

// A Max Power the chip stores otherwise.
QString powerStored(int asked, int step, int stored);

// The unit's new identity on the bus, after a reset (buscheck.h). The
// reasons go on record as they are, and end the "not confirmed" line.
QString resetFailed(unsigned long status);
QString didNotComeBack(int seconds);
QString cameBackAs(const QString &serial, const QString &description, quint16 vendorId,
                   quint16 productId);
QString confirmedOnBus(const QString &serial);
QString notConfirmedOnBus(const QString &serial, const QString &reason);
// The check made again when the chip is plugged in later.
QString atNextPlug(const QString &port, const QString &reason);
inline const char *const busCheckNotOnRecord = "The check on the bus is not on record.";

// Settings that cannot be programmed.
QString cbusWithoutFunction(int pin);
QString cbus4Unsupported(const QString &function);
QString serialUnstorable(const QString &serial, const QString &characters);
QString stringsTooLong(qsizetype characters, qsizetype holds);

// A prefix that leaves too few generated digits.
QString prefixTooLong(const QString &prefix, int digitsLeft, int digitsNeeded);

// Configuration files.
QString configUnreadable(const QString &path);
QString notAConfig(const QString &path);
inline const char *const recordNamedTwice = "Production record cannot be chosen: the "
                                            "configuration file names more than one "
                                            "([Production] Record).";
inline const char *const recordNamedEmpty = "Production record cannot be chosen: the "
                                            "configuration file's [Production] Record is empty.";
QString saveFailed(const QString &path);

// Labels.
QString labelFailed(const QString &serial, const QString &why);
inline const char *const labelNotOnRecord = "The label's outcome is not on record.";

// The window's production bench.
QString formChanged(const QString &file, const QString &changes);
QString formMatchesAgain(const QString &file);
// `dialog`: "Open" or "Save"; `record`: the record a Write goes on.
QString benchDisarmed(const QString &dialog, const QString &record);
QString attachedBeforeConfig(const QString &serial);
inline const char *const severalAttached = "More than one device attached: none is offered.";
QString notOfferedUntilRecorded(const QString &serial);
QString notOfferedProgrammed(const QString &serial);
QString offeredOnceRecordIsBack(const QString &serial);

// Serial numbers a line plans ([Production] Serials): why a scheme cannot
// be used, a plan used up, and what is left of it.
// A scheme that cannot give numbers refuses every unit with this line.
QString schemeProblem(const QString &why);
// Where a planned number comes from, before what is wrong with it.
QString numberProblem(const QString &where, const QString &refusal);
QString numberTooLong(const QString &number, int holds);
QString planUsedUp(const QString &plan);
// For the window's status and the station's header.
QString numbersLeft(qint64 left);

} // namespace kestrova::engine::lines
