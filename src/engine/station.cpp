#include "station.h"

#include "busrecheck.h"
#include "numbercheck.h"
#include "operatorlines.h"
#include "plugnotices.h"
#include "recordaccess.h"
#include "record/productionrecord.h"

#include <algorithm>
#include <chrono>

namespace kestrova::engine {

namespace {

// How often outcomes not on record are tried again, and how often the
// recorder looks whether the station stops meanwhile.
const std::chrono::milliseconds recordRetryInterval(2000);
const std::chrono::milliseconds stopCheckInterval(50);

StationUnit::Kind kindOf(Ending ending)
{
    switch (ending) {
    case Ending::Done:
        return StationUnit::Kind::Programmed;
    case Ending::BadSettings:
    case Ending::RefusedByRecord:
    case Ending::SeveralDevices:
        return StationUnit::Kind::Refused;
    case Ending::DevicesNotListed:
    case Ending::NoDevice:
    case Ending::DeviceFailed:
        break;
    }
    return StationUnit::Kind::Failed;
}

QDateTime nextRetry()
{
    return QDateTime::currentDateTimeUtc().addMSecs(recordRetryInterval.count());
}

} // namespace

// A chip that had not kept its earlier programming is written again like any
// other, but is not counted as a pass; neither is one that did not read back
// as written and still answers.
StationUnit::Kind unitKindOf(const JobOutcome &result)
{
    if (result.recordResult() == record::RecordEntry::Result::Suspect)
        return StationUnit::Kind::Suspect;
    return kindOf(result.ending);
}

Station::Station(StationSettings chosen, QObject *parent)
    : QObject(parent), settings(std::move(chosen))
{
    qRegisterMetaType<StationUnit>();
    qRegisterMetaType<StationStep>();
    clock.start();
    connect(this, &Station::devicesChanged, this, &Station::rescan, Qt::QueuedConnection);
    connect(this, &Station::unitEnded, this, &Station::ended, Qt::QueuedConnection);
    connect(this, &Station::outcomesRecorded, this, &Station::recorded, Qt::QueuedConnection);
}

Station::~Station()
{
    plugnotices::stopListening(this);
    stopRequested = true;
    for (Running &unit : running)
        unit.thread.join();
    if (recorder.joinable())
        recorder.join();
}

bool Station::start()
{
    if (!checkRecord()) {
        startFailure_ = StartFailure::Record;
        return false;
    }
    emit recordState(true, QDateTime());
    FT_STATUS status = FT_OK;
    const std::optional<QList<ListedDevice>> attached = listDevices(status);
    if (!attached) {
        error_ = QString("the devices cannot be listed (status %1)").arg(status);
        startFailure_ = StartFailure::Bus;
        return false;
    }
    for (const ListedDevice &device : *attached) {
        known.insert(device.port, device.serial);
        emit unitDone(unitAt(device, StationUnit::Kind::LeftAlone,
                             "attached before the station started: not programmed"));
    }
    status = plugnotices::listen(&Station::notice, this);
    if (status != FT_OK) {
        error_ = QString("the bus tells no devices coming and going (status %1)").arg(status);
        startFailure_ = StartFailure::Bus;
        return false;
    }
    rescan(); // one plugged in between the listing and the watch
    return true;
}

// A record that cannot be used now would refuse every unit: better said
// before the first one is plugged in.
bool Station::checkRecord()
{
    if (!settings.record.problem().isEmpty()) {
        error_ = settings.record.problem();
        return false;
    }
    RecordAccess access(settings.record);
    if (access.open()) {
        tellNumbersLeft(access);
        return true;
    }
    error_ = lines::recordRefusal(access.error());
    return false;
}

void Station::tellNumbersLeft(const RecordAccess &access)
{
    if (!settings.serials.isPlanned())
        return;
    if (const std::optional<record::PlanCounts> counts = access.planCounts(settings.serials))
        emit numbersLeft(counts->left);
}

void Station::stop()
{
    stopping = true;
    stopRequested = true;
    plugnotices::stopListening(this);
    finishIfIdle();
}

// From the device layer's thread. The first notice of a change dates the
// devices the next listing finds.
void Station::notice(void *station)
{
    auto *self = static_cast<Station *>(station);
    qint64 none = 0;
    const qint64 now = std::max<qint64>(1, self->clock.nsecsElapsed());
    self->pendingNoticeNs.compare_exchange_strong(none, now);
    emit self->devicesChanged();
}

// A device is new at a port when the port held none, or another serial
// number, at the last listing. While a unit is under way at a port, its
// device there stays the one known, so that one plugged in meanwhile is seen
// once the unit is done.
void Station::rescan()
{
    // Devices plugged in meanwhile are new at the first listing after that.
    if (!unrecorded.isEmpty())
        return;
    const qint64 noticedAtNs = pendingNoticeNs.exchange(0);
    FT_STATUS status = FT_OK;
    const std::optional<QList<ListedDevice>> devices = listDevices(status);
    if (!devices)
        return;
    QMap<QString, QString> now;
    for (const ListedDevice &device : *devices) {
        if (busy(device.port)) {
            now.insert(device.port, known.value(device.port));
            continue;
        }
        now.insert(device.port, device.serial);
        if (!known.contains(device.port) || known.value(device.port) != device.serial)
            arrived(device, noticedAtNs);
    }
    known = now;
}

void Station::arrived(const ListedDevice &device, qint64 noticedAtNs)
{
    if (stopping)
        return;
    if (!settings.positions.isEmpty() && positionAt(device.port).isEmpty()) {
        emit unitDone(unitAt(device, StationUnit::Kind::LeftAlone,
                             QString("port %1 is not one of the station's: not programmed")
                                 .arg(device.port)));
        return;
    }
    startUnit(device, noticedAtNs);
}

void Station::startUnit(const ListedDevice &device, qint64 noticedAtNs)
{
    running.push_back({device, std::thread()});
    emit unitStarted(device.port);
    running.back().thread = std::thread([this, device, noticedAtNs] {
        StationUnit unit = runUnit(device);
        if (noticedAtNs > 0)
            unit.milliseconds = (clock.nsecsElapsed() - noticedAtNs) / 1000000;
        emit unitEnded(unit);
    });
}

// On the unit's own thread, with a record connection of its own: a device
// the record holds as programmed is left alone; otherwise it is programmed as
// a bench programs it, at its port. A generated number that another position
// or station took meanwhile is drawn again.
StationUnit Station::runUnit(const ListedDevice &device)
{
    emit unitStep(device.port, StationStep::Reading);
    const auto refused = [this, &device](const QString &error) {
        StationUnit unit =
            unitAt(device, StationUnit::Kind::Refused, lines::recordRefusal(error));
        unit.recordDown = true;
        return unit;
    };
    RecordAccess access(settings.record);
    if (!access.open())
        return refused(access.error());
    if (const QString line = recheckOnPlug(*access.record(), device.serial); !line.isEmpty())
        emit logLine(device.port, line);
    const std::optional<ListedNumber> listed =
        checkListedNumber(*access.record(), device, settings.configPath);
    if (!listed)
        return refused(access.error());
    if (listed->verdict == ListedNumber::Verdict::NumberOfAnotherChip) {
        emit logLine(device.port, listed->line);
        StationUnit unit = unitAt(device, StationUnit::Kind::Refused, listed->line);
        unit.chipId = listed->chipId;
        return unit;
    }
    if (listed->verdict == ListedNumber::Verdict::ChipsOwn)
        return unitAt(device, StationUnit::Kind::LeftAlone,
                      "on record as programmed: not programmed");

    ProgrammingRequest request;
    request.settings = settings.settings;
    request.place = Place::Bench;
    request.configPath = settings.configPath;
    request.device = DeviceChoice::byPort(device.port);
    request.position = positionAt(device.port);
    const JobOutcome result = access.program(
        request, settings.serials, settings.generate,
        [this, &device](const QString &line) { emit logLine(device.port, line); },
        [this, &device](StationStep step) { emit unitStep(device.port, step); });
    tellNumbersLeft(access);
    StationUnit unit = unitAt(device, unitKindOf(result), result.outcome);
    unit.recordDown = result.recordFailed() && unit.kind == StationUnit::Kind::Refused;
    unit.chipId = result.chipId;
    unit.serialProgrammed = result.serialProgrammed;
    unit.labelFailure = result.labelFailure;
    unit.busCheck = result.busCheck;
    if (unit.kind == StationUnit::Kind::Suspect)
        unit.suspicion = result.device == JobOutcome::Device::ReadBackDiffers
                             ? lines::suspectReadBack
                             : lines::suspectNotKept;
    unit.unrecorded = result.unrecorded;
    if (unit.unrecorded)
        emit logLine(device.port, lines::recordTrouble(unit.unrecorded->error,
                                                       lines::stationWaitsForRecord));
    return unit;
}

void Station::ended(const StationUnit &unit)
{
    const auto done = std::find_if(running.begin(), running.end(), [&unit](const Running &r) {
        return r.device.port == unit.port;
    });
    if (done != running.end()) {
        if (unit.recordDown)
            awaitingRecord.insert(unit.port, done->device);
        done->thread.join();
        running.erase(done);
    }
    emit unitDone(unit);
    if (unit.unrecorded)
        unrecorded.append({unit.port, *unit.unrecorded});
    if (unit.unrecorded || unit.recordDown)
        recordMissing();
    // A unit that came back from its reset with its new number is the same
    // unit, not a new one to offer.
    if (unit.busCheck == record::RecordEntry::BusCheck::Confirmed)
        known.insert(unit.port, unit.serialProgrammed);
    if (!stopping)
        rescan();
    finishIfIdle();
}

// One recorder at a time waits a few seconds, then tries the record: the
// outcomes missing when it started, or only whether it answers, again and
// again until the record takes them all or the station stops (then once
// more, at once); outcomes missed meanwhile wait for the next one.
void Station::recordMissing()
{
    if (recorder.joinable() || (unrecorded.isEmpty() && awaitingRecord.isEmpty()))
        return;
    recorderTakes = unrecorded.size();
    emit recordState(false, nextRetry());
    recorder = std::thread([this, missing = unrecorded]() mutable {
        QList<qint64> done;
        bool up = false;
        for (;;) {
            const auto retryAt = std::chrono::steady_clock::now() + recordRetryInterval;
            while (!stopRequested && std::chrono::steady_clock::now() < retryAt)
                std::this_thread::sleep_for(stopCheckInterval);
            up = recordOnce(missing, done);
            if (up || stopRequested)
                break;
            emit recordState(false, nextRetry());
        }
        emit outcomesRecorded(done, up);
    });
}

// On the recorder's thread, with a record connection of its own: moves the
// entries of the outcomes the record takes from `missing` to `done`. True
// when the record answers and took them all.
bool Station::recordOnce(QList<Unrecorded> &missing, QList<qint64> &done)
{
    record::ProductionRecord record(settings.record.location());
    if (!record.open())
        return false;
    missing.removeIf([&](const Unrecorded &unit) {
        if (!unit.outcome.recordIn(record))
            return false;
        done << unit.outcome.entryId;
        emit logLine(unit.port, "The outcome is on record now: " + unit.outcome.outcome);
        return true;
    });
    return missing.isEmpty();
}

// Outcomes that came in while the recorder ran are its next one's, even
// when the station stops. Once the record answers, the units it refused
// meanwhile are offered again.
void Station::recorded(const QList<qint64> &entryIds, bool recordUp)
{
    recorder.join();
    const bool cameMeanwhile = unrecorded.size() > recorderTakes;
    unrecorded.removeIf([&entryIds](const Unrecorded &unit) {
        return entryIds.contains(unit.outcome.entryId);
    });
    if (recordUp && unrecorded.isEmpty()) {
        emit recordState(true, QDateTime());
        if (!stopping)
            offerAgain();
    }
    if (!stopping || cameMeanwhile)
        recordMissing();
    if (!stopping)
        rescan();
    finishIfIdle();
}

// A device refused while the record was down is started again where it is,
// without a replug, unless it has gone or been replaced since.
void Station::offerAgain()
{
    const QMap<QString, ListedDevice> offered = std::exchange(awaitingRecord, {});
    for (const ListedDevice &device : offered) {
        const auto listed = known.constFind(device.port);
        if (listed != known.cend() && *listed == device.serial && !busy(device.port))
            startUnit(device, clock.nsecsElapsed());
    }
}

void Station::finishIfIdle()
{
    if (!stopping || !running.empty() || recorder.joinable() || finishedSent)
        return;
    finishedSent = true;
    emit finished();
}

bool Station::busy(const QString &port) const
{
    return std::any_of(running.cbegin(), running.cend(),
                       [&port](const Running &unit) { return unit.device.port == port; });
}

QString Station::positionAt(const QString &port) const
{
    for (const StationPosition &position : settings.positions) {
        if (position.port == port)
            return position.name;
    }
    return QString();
}

StationUnit Station::unitAt(const ListedDevice &device, StationUnit::Kind kind,
                            const QString &outcome) const
{
    StationUnit unit;
    unit.kind = kind;
    unit.port = device.port;
    unit.position = positionAt(device.port);
    unit.serialBefore = device.serial;
    unit.outcome = outcome;
    return unit;
}

} // namespace kestrova::engine
