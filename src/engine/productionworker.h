// The work of a bench that waits on the production record, on a thread of its
// own: a record server that hangs or a record file that another program keeps
// locked then never holds up the window.
#pragma once

#include "joboutcome.h"
#include "numbercheck.h"
#include "programmingjob.h"
#include "recordaccess.h"
#include "restorejob.h"
#include "recordchoice.h"
#include "record/recordentry.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

class QTimer;

namespace kestrova::record {
class ProductionRecord;
}

namespace kestrova::engine {

// Whether the record in use can be used now.
struct RecordState {
    QString location; // for messages: the location, or why it cannot be chosen
    bool reachable = false;
    QString error; // the last failure, one line; empty while reachable
};

// Whether a device newly attached to a bench is to be offered for programming.
enum class Offer {
    Yes,
    ProgrammedAlready, // the record holds its serial number as programmed
    RecordDown,        // the record cannot be reached: nothing could be programmed
    // The record holds its serial number as programmed into another chip: the
    // unit is put aside, on record.
    NumberOfAnotherChip,
};

// Lives on the bench's thread; its calls come from there only (see Bench).
// A record that failed is taken as down: arrivals are then not offered and a
// bench refuses at once with the reason instead of asking the record again,
// while the record is tried again in the background every few seconds.
class ProductionWorker : public QObject
{
    Q_OBJECT

public:
    explicit ProductionWorker(DeviceLock lock);
    ~ProductionWorker() override;

public slots:
    // Takes `choice` as the record; `openNow` opens it at once and answers
    // with recordOpened, else it is opened when first needed.
    void useRecord(const kestrova::engine::RecordChoice &choice, bool openNow);
    void program(const kestrova::engine::ProgrammingRequest &request);
    void restore(const kestrova::engine::RestoreRequest &request);
    void checkSerial(const QString &serial);
    // For a device plugged in while the configuration at `configPath` is in use.
    void decideOffer(const QString &serial, quint64 ticket, const QString &configPath);
    void addEntry(const kestrova::record::RecordEntry &entry);
    // Takes `scheme` for the units programmed from now on; with a sequence or
    // a list, answers with plannedNumbers.
    void useSerials(const kestrova::engine::SerialScheme &scheme);

signals:
    void logLine(const QString &line);
    // After useSerials and after each unit, for a sequence or a list: the
    // number drawn next (empty: used up) and the numbers left.
    void plannedNumbers(const QString &next, qint64 left);
    void programmingDone(const kestrova::engine::JobOutcome &outcome);
    void restoreDone(const kestrova::engine::JobOutcome &outcome);
    // After useRecord: the state of the record just chosen.
    void recordOpened(const kestrova::engine::RecordState &state);
    // The state changed on its own (a failure, or the record back again).
    void recordStateChanged(const kestrova::engine::RecordState &state);
    void serialChecked(const QString &serial, bool onRecord);
    // `why`: the line that flags a number of another chip.
    void offerDecided(quint64 ticket, const QString &serial, kestrova::engine::Offer offer,
                      const QString &why);

private:
    bool available();
    RecordUse recordUse();
    // Runs a Job on `request` under the device lock, its log lines sent as
    // they come; a record that failed meanwhile is taken as down.
    template <class Job, class Request>
    JobOutcome runLocked(const Request &request);
    // Programs `request` with a number drawn from the record's plan, under
    // the device lock, without its label.
    JobOutcome programPlanned(const ProgrammingRequest &request);
    bool open();
    void markDown();
    void retry();
    RecordState state() const;
    void tellPlannedNumbers();

    DeviceLock lock;
    RecordAccess access;
    SerialScheme serials;
    bool down = false;
    QString error; // why it is down
    QTimer *retryTimer;
};

// The bench's thread and its worker: each call is a queued signal to the
// worker and runs there in the order made (its arguments copied with it);
// answers come as the worker's signals, delivered to the caller's thread.
class Bench : public QObject
{
    Q_OBJECT

public:
    explicit Bench(DeviceLock lock, QObject *parent = nullptr);
    // Waits for the work under way to end.
    ~Bench() override;

    ProductionWorker *worker() const { return worker_; }

signals:
    void useRecord(const kestrova::engine::RecordChoice &choice, bool openNow);
    void program(const kestrova::engine::ProgrammingRequest &request);
    void restore(const kestrova::engine::RestoreRequest &request);
    void checkSerial(const QString &serial);
    void decideOffer(const QString &serial, quint64 ticket, const QString &configPath);
    void addEntry(const kestrova::record::RecordEntry &entry);
    void useSerials(const kestrova::engine::SerialScheme &scheme);

private:
    QThread thread;
    ProductionWorker *worker_;
};

} // namespace kestrova::engine

Q_DECLARE_METATYPE(kestrova::engine::JobOutcome)
Q_DECLARE_METATYPE(kestrova::engine::RecordState)
Q_DECLARE_METATYPE(kestrova::engine::Offer)
Q_DECLARE_METATYPE(kestrova::engine::RecordChoice)
Q_DECLARE_METATYPE(kestrova::engine::ProgrammingRequest)
Q_DECLARE_METATYPE(kestrova::engine::RestoreRequest)
Q_DECLARE_METATYPE(kestrova::record::RecordEntry)
Q_DECLARE_METATYPE(kestrova::engine::SerialScheme)
