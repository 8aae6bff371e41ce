// Programming one device: the whole workflow and its rules, for the window
// and the command line alike.
#pragma once

#include "buscheck.h"
#include "devicechoice.h"
#include "devicesettings.h"
#include "joboutcome.h"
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
    // A raw EEPROM image (128 bytes) to write as it is instead of the
    // settings: its serial number is claimed as a number given (never
    // replaced by the chip's own on record), and its settings, as far as it
    // decodes, are the ones fingerprinted. configPath then names the image file.
    std::optional<QByteArray> image;
    // The unit keeps the serial number it lists ([Production] Serials=keep);
    // the settings' number is not used.
    bool keepListedNumber = false;
    // Reset the unit on the bus after programming it, and check that it is
    // listed there with its new identity, waiting for it at most this long
    // (the configuration file's ResetAfter=true asks for it too).
    bool resetAfter = false;
    std::chrono::milliseconds comeBackTime = kComeBackTime;
};

// The production record as a job uses it: its connection, or the line that
// says why it cannot be used.
struct RecordUse {
    record::ProductionRecord *record = nullptr;
    QString problem;

    // The record's last failure, or the problem, as lines::recordTrouble gives it.
    QString trouble(const QString &consequence) const;
    // The refusal for that trouble.
    QString refusal() const;
};

// Runs on the chosen device, or refuses with the reason. The caller holds
// the device lock. Log lines go to `log` as they happen; the record has an
// outcome committed before its line is logged. The outcome's number is Used
// once the number is this chip's (claimed, or written at a desk without the
// record), HeldByAnotherChip when the record holds it for another chip (a
// bench refuses; a desk programs anyway), OwnAgain... when the chip got its
// own number on record instead.
class ProgrammingJob
{
public:
    using Log = std::function<void(const QString &)>;
    // Told as the job starts writing, verifying and recording.
    using Progress = std::function<void(StationStep)>;

    ProgrammingJob(ProgrammingRequest request, RecordUse record, Log log,
                   Progress progress = {});
    JobOutcome run();

private:
    struct Unit;

    void readConfigFile(Unit &unit) const;
    void prepare(Unit &unit, const ListedDevice &device) const;
    void programOpenDevice(Unit &unit);
    bool takeOwnNumber(Unit &unit);
    bool numberListedElsewhere(const Unit &unit);
    void noteOtherNumberListed(Unit &unit, const QString &held);
    bool begin(Unit &unit);
    void writeAndFinish(Unit &unit);
    FT_STATUS writeUnit(Unit &unit);
    void checkOnBus(Unit &unit);
    void recordWithoutWriting(Unit &unit, const QString &outcome);
    void end(Ending ending, const QString &line);
    void step(StationStep now) const;
    bool atBench() const { return request.place == Place::Bench; }

    ProgrammingRequest request;
    RecordUse recordUse;
    Log log;
    Progress progress;
    JobOutcome result;
};

} // namespace kestrova::engine
