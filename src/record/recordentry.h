// One line of the production record: a programming attempt or the outcome of
// a flash prompt.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace kestrova::record {

// The outcome of a programming's entry from before the device is written
// until its outcome is recorded; an entry that keeps it tells of a
// programming whose outcome never reached the record (a crash, a power cut).
inline const char *const programmingStartedOutcome = "Programming started; no outcome on record";
// How the outcome of a refusal ends: a programming that never reached the
// device. Entries keep their class in a column of their own; the words
// classed the entries made before the record kept it.
inline const char *const refusalEnding = "Can not proceed!!";

// The login name of the user running the program, as entries and shifts
// name the user.
QString loginName();
// This station's host name, as entries and shifts name the station.
QString stationName();

struct RecordEntry {
    // A restore writes back the image a chip carried before its first programming.
    enum class Kind { Programming, Prompt, Restore };
    // How a programming ended, as the engine classed it and EntryCounts
    // counts it: Programmed (it programmed the device), Refused (it never
    // reached the device), Failed (it did not program the device, or its
    // outcome never reached the record) or Suspect (the device may not be
    // what the record says: its read-back differs, or the chip listed another
    // number than its own on record); None for prompts and restores.
    enum class Result { None, Programmed, Refused, Failed, Suspect };

    qint64 id = 0;        // the record's number for the entry, set when read back
    QDateTime time;       // UTC, millisecond precision
    QString station;      // host name
    QString user;         // login name
    QString configPath;   // absolute path of the configuration file in use; empty: none
    QString configSha256; // SHA-256 of its contents, lower-case hex; empty: none
    QString chipId;       // the chip's factory ID, e.g. "0x1A2B3C4D"; empty: unknown
    Kind kind = Kind::Programming;
    QString serialBefore;     // the serial number the device listed
    QString serialProgrammed; // the serial number written (a programming) or offered
    // The outcome: a programming's log line ("<serial> -> Progam OK",
    // "Prgram FAILED!", a refusal; programmingStartedOutcome until it is
    // known), or the prompt's answer: "Ok", "Abort", "closed" or "lapsed".
    QString outcome;
    bool programmed = false; // a successful programming
    QString note;            // e.g. why a number was refused or programmed anyway
    QByteArray imageBefore;  // the 128-byte EEPROM image before; empty: unknown
    QByteArray imageAfter;   // and after; empty: unknown or not programmed
    QString port;            // the USB port path the device was at; empty: unknown
    QString position; // the station position's name the unit was programmed at; empty: none
    // A programming's settings, as the engine fingerprints them
    // (engine::settingsSha256): the SHA-256 of a canonical text of the
    // settings written (or to be written), the serial number left out, so
    // that every unit of one configuration has the same one. Empty: unknown
    // (a prompt, a restore, an entry made before the record kept it).
    QString settingsSha256;
    // Whether those settings differ from the configuration file's (as the
    // file read when the unit was programmed, the one configSha256 names);
    // none: unknown (no file in use, a file that cannot be read, an entry
    // made before the record kept it).
    std::optional<bool> settingsDiffer;
    Result result = Result::None; // stored with the entry, never derived from its words
    // A programmed unit's label (its configuration's [Label] group): None
    // when none was made, Printed when every output took it, Failed with
    // labelFailure saying why. Set after the programming is on record.
    enum class Label { None, Printed, Failed };
    Label label = Label::None;
    QString labelFailure;
    // Whether a programmed unit, reset on the bus afterwards, was listed there
    // with the serial number and strings programmed: NotChecked (no reset
    // asked for, an entry of another kind, or one made before the record kept
    // it), Confirmed, or NotConfirmed with the reason in busCheckReason (it
    // did not come back in time, or came back with another identity). A later
    // check, when the chip is plugged in again, updates it.
    enum class BusCheck { NotChecked, Confirmed, NotConfirmed };
    BusCheck busCheck = BusCheck::NotChecked;
    QString busCheckReason;

    // An entry of `kind` made now on this station by this user.
    static RecordEntry stamped(Kind kind);
    // Sets configPath (made absolute) and configSha256 from the file at `path`;
    // an empty path, or a file that cannot be read, sets the hash to none.
    void setConfigFile(const QString &path);

    // The class the record stores: `result`, or for a programming handed
    // over without one (by a caller that predates the class), the class its
    // words gave before the record kept it.
    Result storedResult() const;

    static QString kindName(Kind kind); // "programming", "prompt" or "restore"
    // "", "programmed", "refused", "failed" or "suspect": as the record keeps
    // the class, and as the window and the export show it.
    static QString resultName(Result result);
    static Kind kindNamed(const QString &name);
    static Result resultNamed(const QString &name); // None for a name of none
    // "", "printed" or "failed": as the record keeps the label's outcome.
    static QString labelName(Label label);
    static Label labelNamed(const QString &name); // None for a name of none
    // "", "confirmed" or "not confirmed", as the record keeps the check.
    static QString busCheckName(BusCheck check);
    static BusCheck busCheckNamed(const QString &name);
};

} // namespace kestrova::record
