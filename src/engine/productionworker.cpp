#include "productionworker.h"

#include "unitlabel.h"

#include "busrecheck.h"
#include "record/productionrecord.h"

#include <QTimer>

namespace kestrova::engine {

namespace {

// How often a record that is down is tried again.
const int retryIntervalMs = 2000;

} // namespace

ProductionWorker::ProductionWorker(DeviceLock deviceLock)
    : lock(std::move(deviceLock)), access(RecordChoice::forDesk()), retryTimer(new QTimer(this))
{
    retryTimer->setSingleShot(true);
    retryTimer->setInterval(retryIntervalMs);
    connect(retryTimer, &QTimer::timeout, this, &ProductionWorker::retry);
}

ProductionWorker::~ProductionWorker() = default;

// A record is opened when it is first needed: a desk that never programs
// creates no record.
bool ProductionWorker::available()
{
    if (down)
        return false;
    return access.record() || open();
}

bool ProductionWorker::open()
{
    if (access.open()) {
        down = false;
        error.clear();
        return true;
    }
    if (!access.choice().problem().isEmpty()) {
        down = true; // no other record takes its place, and trying again changes nothing
        error = access.error();
        return false;
    }
    markDown();
    return false;
}

void ProductionWorker::markDown()
{
    down = true;
    error = access.error();
    retryTimer->start();
    emit recordStateChanged(state());
}

void ProductionWorker::retry()
{
    if (!open())
        return;
    emit recordStateChanged(state());
    tellPlannedNumbers();
}

RecordState ProductionWorker::state() const
{
    return {access.choice().display(), !down, error};
}

void ProductionWorker::useRecord(const RecordChoice &chosen, bool openNow)
{
    if (chosen != access.choice()) {
        access = RecordAccess(chosen);
        down = false;
        error.clear();
        retryTimer->stop();
    }
    if (!openNow)
        return;
    if (!access.record() || down)
        open();
    emit recordOpened(state());
}

// The record for a job: none, with the reason, while it is down.
RecordUse ProductionWorker::recordUse()
{
    return available() ? access.use() : RecordUse{nullptr, error};
}

template <class Job, class Request>
JobOutcome ProductionWorker::runLocked(const Request &request)
{
    Job job(request, recordUse(), [this](const QString &line) { emit logLine(line); });
    lock.take();
    const JobOutcome outcome = job.run();
    lock.free();
    if (outcome.recordFailed())
        markDown();
    return outcome;
}

// Random numbers come from the request (the window draws them); any other
// scheme's from the record, drawn here, under the device lock. A scheme that
// cannot be used refuses the unit there. The label comes once the outcome is
// on record, the device lock free and the window told: a slow print server
// never holds up the unit's outcome.
void ProductionWorker::program(const ProgrammingRequest &request)
{
    const bool numberFromRequest =
        serials.kind() == SerialScheme::Kind::Random && serials.problem().isEmpty();
    JobOutcome outcome = numberFromRequest || !available() ? runLocked<ProgrammingJob>(request)
                                                           : programPlanned(request);
    emit programmingDone(outcome);
    labelProgrammedUnit(request.configPath, outcome, down ? nullptr : access.record(),
                        [this](const QString &line) { emit logLine(line); });
    tellPlannedNumbers();
}

JobOutcome ProductionWorker::programPlanned(const ProgrammingRequest &request)
{
    lock.take();
    const JobOutcome outcome = access.programUnlabelled(
        request, serials, false, [this](const QString &line) { emit logLine(line); });
    lock.free();
    if (outcome.recordFailed())
        markDown();
    return outcome;
}

void ProductionWorker::useSerials(const SerialScheme &scheme)
{
    serials = scheme;
    tellPlannedNumbers();
}

void ProductionWorker::tellPlannedNumbers()
{
    if (!serials.isPlanned() || !serials.problem().isEmpty() || !available())
        return;
    const std::optional<record::PlanCounts> counts = access.planCounts(serials);
    if (!counts) {
        markDown();
        return;
    }
    emit plannedNumbers(serials.nextNumber(*counts), counts->left);
}

void ProductionWorker::restore(const RestoreRequest &request)
{
    emit restoreDone(runLocked<RestoreJob>(request));
}

void ProductionWorker::checkSerial(const QString &serial)
{
    std::optional<bool> onRecord;
    if (available())
        onRecord = access.holds(serial);
    if (!down && !onRecord)
        markDown();
    emit serialChecked(serial, onRecord.value_or(false));
}

// The single attached device's number is checked on record; one the record
// holds as programmed for another chip is flagged there and in the log.
void ProductionWorker::decideOffer(const QString &serial, quint64 ticket, const QString &configPath)
{
    std::optional<ListedNumber> listed;
    if (available()) {
        if (const QString line = recheckOnPlug(*access.record(), serial); !line.isEmpty())
            emit logLine(line);
    }
    if (available())
        listed = checkListedNumber(*access.record(), {QString(), serial, QString(), 0, 0},
                                   configPath, lock);
    if (!down && !listed)
        markDown();
    if (!listed) {
        emit offerDecided(ticket, serial, Offer::RecordDown, QString());
        return;
    }
    switch (listed->verdict) {
    case ListedNumber::Verdict::NotProgrammed:
        emit offerDecided(ticket, serial, Offer::Yes, QString());
        break;
    case ListedNumber::Verdict::ChipsOwn:
        emit offerDecided(ticket, serial, Offer::ProgrammedAlready, QString());
        break;
    case ListedNumber::Verdict::NumberOfAnotherChip:
        emit logLine(listed->line);
        emit offerDecided(ticket, serial, Offer::NumberOfAnotherChip, listed->line);
        break;
    }
}

void ProductionWorker::addEntry(const record::RecordEntry &entry)
{
    if (available() && !access.record()->addEntry(entry))
        markDown();
}

Bench::Bench(DeviceLock lock, QObject *parent)
    : QObject(parent), worker_(new ProductionWorker(std::move(lock)))
{
    qRegisterMetaType<JobOutcome>();
    qRegisterMetaType<RecordState>();
    qRegisterMetaType<Offer>();
    qRegisterMetaType<RecordChoice>();
    qRegisterMetaType<ProgrammingRequest>();
    qRegisterMetaType<RestoreRequest>();
    qRegisterMetaType<record::RecordEntry>();
    qRegisterMetaType<SerialScheme>();
    worker_->moveToThread(&thread);
    connect(this, &Bench::useRecord, worker_, &ProductionWorker::useRecord);
    connect(this, &Bench::program, worker_, &ProductionWorker::program);
    connect(this, &Bench::restore, worker_, &ProductionWorker::restore);
    connect(this, &Bench::checkSerial, worker_, &ProductionWorker::checkSerial);
    connect(this, &Bench::decideOffer, worker_, &ProductionWorker::decideOffer);
    connect(this, &Bench::addEntry, worker_, &ProductionWorker::addEntry);
    connect(this, &Bench::useSerials, worker_, &ProductionWorker::useSerials);
    // The worker, and the record connection it holds, end on their own thread.
    connect(&thread, &QThread::finished, worker_, &QObject::deleteLater);
    thread.start();
}

Bench::~Bench()
{
    thread.quit();
    thread.wait();
}

} // namespace kestrova::engine
