// Programming one device: the whole workflow and its rules, for the window
// and the command line alike.
#pragma once

#include "devicechoice.h"
#include "devicesettings.h"
#include "stationstep.h"

#include <QString>

#include <functional>
#include <optional>

namespace kestrova::record {
class ProductionRecord;
}

namespace kestrova::engine {

// A configuration file in use makes a production bench, where the production
// record decides: a unit is never programmed untraced, nor with a number the
// record holds for another chip. At a desk the device is always programmed
// and the record notes what it can.
enum class Place { Desk, Bench };

struct ProgrammingRequest {
    DeviceSettings settings;
    Place place = Place::Desk;
    // Recorded with the SHA-256 of its contents, and whether the settings
    // differ from those it holds.
    QString configPath;
    DeviceChoice device;
    // Names the device in the log lines (the window: the serial number its
    // watcher last listed for a single device); none: the serial number the
    // device lists now.
    std::optional<QString> deviceName;
    // Programs only a single device that lists this serial number (the one a
    // flash prompt named; another may have replaced it since).
    std::optional<QString> onlySerial;
    // The number was given for this unit (the command line's
    // --serial-number): it is programmed as given or refused, never replaced
    // by another number the chip holds on record.
    bool numberGiven = false;
    // The station position the unit is at, for its entry; empty: none.
    QString position;
};

// The outcome of a unit that was written but could not be added to its
// entry on record: what is to be recorded once the record takes it again.
struct UnrecordedOutcome {
    qint64 entryId = 0;
    QString outcome;
    bool programmed = false;
    QByteArray imageAfter;
    QString note;
    QString error; // why the record did not take it, as its error() said

    // Adds the outcome to its entry; false (with record.error()) when the
    // record does not take it this time either.
    bool recordIn(record::ProductionRecord &record) const;
};

struct ProgrammingResult {
    Ending ending = Ending::Done;
    // The status of the last device call tested.
    FT_STATUS status = FT_OK;
    // The device was written and read back correctly.
    bool programmed = false;
    // The line that tells how it ended: "<serial> -> Progam OK", or the
    // refusal or failure.
    QString outcome;
    QString port;
    QString chipId;       // empty: unknown
    QString serialBefore; // as the device listed it
    // The number written: the requested one, or the chip's own number on
    // record when it holds one already (then ownNumberAgain).
    QString serialProgrammed;
    bool ownNumberAgain = false;
    // The number is now this chip's on record (the device may have been
    // written), whatever the outcome: it is not to be offered to another unit.
    bool numberUsed = false;
    // The record holds the number for another chip; nothing was written.
    bool numberHeldElsewhere = false;
    // On a bench: written, but its outcome could not be added to the record.
    // Every front-end stops programming until it is recorded (the window
    // until its configuration is opened or saved again).
    std::optional<UnrecordedOutcome> unrecorded;
    // A call to the production record failed: it is to be taken as down.
    bool recordFailed = false;
    // The chip listed another number than its own on record, and no restore
    // explains it: its EEPROM did not keep the programming.
    bool programmingNotKept = false;
    // The write did not read back as written while the chip still answers:
    // what its EEPROM holds now is not what was meant.
    bool readBackDiffered = false;
};

// The production record as a job uses it: its connection, or the line that
// says why it cannot be used.
struct RecordUse {
    record::ProductionRecord *record = nullptr;
    QString problem;

    // The record's last failure, or the problem, as recordTrouble gives it.
    QString trouble(const QString &consequence) const;
};

// Runs on the chosen device, or refuses with the reason. The caller holds
// the device lock. Log lines go to `log` as they happen; the record has an
// outcome committed before its line is logged.
class ProgrammingJob
{
public:
    using Log = std::function<void(const QString &)>;
    // Told as the job starts writing, verifying and recording.
    using Progress = std::function<void(StationStep)>;

    ProgrammingJob(ProgrammingRequest request, RecordUse record, Log log,
                   Progress progress = {});
    ProgrammingResult run();

private:
    struct Unit;

    void traceSettings(Unit &unit) const;
    void programOpenDevice(Unit &unit);
    bool takeOwnNumber(Unit &unit);
    bool numberListedElsewhere(const Unit &unit);
    void noteOtherNumberListed(Unit &unit, const QString &held);
    bool begin(Unit &unit);
    void writeAndFinish(Unit &unit);
    void recordWithoutWriting(Unit &unit, const QString &outcome);
    void end(Ending ending, const QString &line);
    void step(StationStep now) const;
    bool atBench() const { return request.place == Place::Bench; }

    ProgrammingRequest request;
    RecordUse recordUse;
    Log log;
    Progress progress;
    ProgrammingResult result;
};

// A line about the record's trouble (its error()), ending with what follows
// from it: "Production record ... cannot be written: ...! Can not proceed!!".
QString recordTrouble(QString error, const QString &consequence);

} // namespace kestrova::engine
