// A multi-position station: every device newly plugged in at one of its
// ports is programmed, several at once, each on a thread and a handle of its
// own, with the rules of a bench.
#pragma once

#include "devicechoice.h"
#include "devicesettings.h"
#include "programmingjob.h"
#include "recordaccess.h"
#include "recordchoice.h"
#include "serialscheme.h"
#include "stationposition.h"
#include "stationstep.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>

#include <atomic>
#include <list>
#include <memory>
#include <thread>

namespace kestrova::engine {

// What the station did with one device.
struct StationUnit {
    enum class Kind {
        Programmed,
        Refused,   // by the record or the settings; nothing written
        Failed,    // the device operation failed
        LeftAlone, // not one of the station's: at another port, attached before, programmed
        // Written, but not to be trusted: the chip had not kept its earlier
        // programming, or did not read back as written. Never a pass.
        Suspect,
    };
    Kind kind = Kind::LeftAlone;
    QString port;
    QString position; // the station position's name at the port; empty: none
    QString chipId;
    QString serialBefore;
    QString serialProgrammed;
    // The outcome line, or why the device was left alone.
    QString outcome;
    // Why a suspect unit is not to be trusted; empty for any other.
    QString suspicion;
    // From the moment the device was noticed to its outcome; -1 for one
    // attached before the station started.
    qint64 milliseconds = -1;
    // Written, but its outcome is not on record yet: the station programs no
    // further unit until it is.
    std::optional<UnrecordedOutcome> unrecorded;
    // Refused because the record did not answer: the unit is offered again,
    // where it is, once the record does.
    bool recordDown = false;
    // Why the unit's label failed; empty when it was printed or there is none.
    QString labelFailure;
    // After a reset on the bus (ResetAfter=true): whether the unit showed its
    // new identity there.
    record::RecordEntry::BusCheck busCheck = record::RecordEntry::BusCheck::NotChecked;
};

// How the station classes a programming: a small function of the job's
// result, so that the front-ends never look at its words.
StationUnit::Kind unitKindOf(const JobOutcome &result);

struct StationSettings {
    DeviceSettings settings;
    QString configPath;
    RecordChoice record = RecordChoice::forDesk();
    // The only positions programmed; none: every port, each unnamed.
    QList<StationPosition> positions;
    // Each unit gets a newly generated number (the settings' manufacturer ID
    // as prefix); else the settings' serial number, which fits one unit only.
    bool generate = false;
    // Where the units' numbers come from ([Production] Serials); with random,
    // `generate` decides.
    SerialScheme serials;
};

class Station : public QObject
{
    Q_OBJECT

public:
    explicit Station(StationSettings settings, QObject *parent = nullptr);
    // Stops, and waits for the units under way.
    ~Station() override;

    // Why start() failed.
    enum class StartFailure { None, Record, Bus };

    // Opens the record and checks it, leaves alone the devices attached now,
    // then watches the bus. False (with error() and startFailure()) when the
    // record cannot be used or the bus cannot be watched.
    bool start();
    QString error() const { return error_; }
    StartFailure startFailure() const { return startFailure_; }
    // Starts no new unit; finished() comes once the units under way are done
    // and the outcomes not on record have been tried once more.
    void stop();
    // Outcomes of written units that are not on record (yet).
    int unrecordedCount() const { return int(unrecorded.size()); }

signals:
    // A unit starts at a port (a device plugged in, or one offered again).
    void unitStarted(const QString &port);
    // The step a unit is at; from the unit's thread.
    void unitStep(const QString &port, kestrova::engine::StationStep step);
    void unitDone(const kestrova::engine::StationUnit &unit);
    // Whether the record answers; while it does not, when it is tried next.
    void recordState(bool up, QDateTime nextRetry);
    // A log line of a unit's programming, the window's own.
    void logLine(const QString &port, const QString &line);
    // With a sequence or a list: the numbers left on record, as the station
    // starts and after each unit; from any thread.
    void numbersLeft(qint64 left);
    void finished();

    // From the device layer's thread: devices may have come or gone.
    void devicesChanged();
    // From a unit's thread.
    void unitEnded(const kestrova::engine::StationUnit &unit);
    // From the recorder's thread: the entries whose outcomes are on record
    // now, and whether the record answered at its last try.
    void outcomesRecorded(const QList<qint64> &entryIds, bool recordUp);

private:
    struct Running {
        ListedDevice device;
        std::thread thread;
    };
    struct Unrecorded {
        QString port;
        UnrecordedOutcome outcome;
    };

    bool checkRecord();
    void tellNumbersLeft(const RecordAccess &access);
    static void notice(void *station);
    void rescan();
    void arrived(const ListedDevice &device, qint64 noticedAtNs);
    void startUnit(const ListedDevice &device, qint64 noticedAtNs);
    StationUnit runUnit(const ListedDevice &device);
    void ended(const StationUnit &unit);
    void recordMissing();
    bool recordOnce(QList<Unrecorded> &missing, QList<qint64> &done);
    void recorded(const QList<qint64> &entryIds, bool recordUp);
    void offerAgain();
    void finishIfIdle();
    bool busy(const QString &port) const;
    QString positionAt(const QString &port) const;
    StationUnit unitAt(const ListedDevice &device, StationUnit::Kind kind,
                       const QString &outcome) const;

    const StationSettings settings;
    QString error_;
    StartFailure startFailure_ = StartFailure::None;
    bool stopping = false;
    bool finishedSent = false;
    // The devices seen at each port (port -> serial number), as last listed.
    QMap<QString, QString> known;
    std::list<Running> running;
    // Tried again on a thread of their own until the record takes them.
    QList<Unrecorded> unrecorded;
    // The devices refused while the record was down, by port: offered again
    // once it answers, while they are still there.
    QMap<QString, ListedDevice> awaitingRecord;
    std::thread recorder;
    qsizetype recorderTakes = 0; // the outcomes the recorder under way tries
    std::atomic<bool> stopRequested{false};
    // The monotonic time of the first notice not yet handled; 0: none.
    std::atomic<qint64> pendingNoticeNs{0};
    QElapsedTimer clock;
};

} // namespace kestrova::engine

Q_DECLARE_METATYPE(kestrova::engine::StationUnit)
