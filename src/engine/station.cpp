#include "station.h"

#include "numbercheck.h"
#include "programmingjob.h"
#include "serialgenerator.h"
#include "record/productionrecord.h"

#include <algorithm>
#include <chrono>

namespace kestrova::engine {

namespace {

// How often outcomes not on record are tried again, and how often the
// recorder looks whether the station stops meanwhile.
const std::chrono::milliseconds recordRetryInterval(2000);
const std::chrono::milliseconds stopCheckInterval(50);

// Numbers drawn for one unit at most, when the record holds each one drawn
// for another chip by then (another position or station took it meanwhile).
const int maxDraws = 10;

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

StationUnit unitAt(const ListedDevice &device, StationUnit::Kind kind, const QString &outcome)
{
    StationUnit unit;
    unit.kind = kind;
    unit.port = device.port;
    unit.serialBefore = device.serial;
    unit.outcome = outcome;
    return unit;
}

} // namespace

Station::Station(StationSettings stationSettings, QObject *parent)
    : QObject(parent), settings(std::move(stationSettings))
{
    qRegisterMetaType<StationUnit>();
    clock.start();
    connect(this, &Station::devicesChanged, this, &Station::rescan, Qt::QueuedConnection);
    connect(this, &Station::unitEnded, this, &Station::ended, Qt::QueuedConnection);
    connect(this, &Station::outcomesRecorded, this, &Station::recorded, Qt::QueuedConnection);
}

Station::~Station()
{
    FT_SetDeviceNotification(nullptr, nullptr);
    stopRequested = true;
    for (Running &unit : running)
        unit.thread.join();
    if (recorder.joinable())
        recorder.join();
}

bool Station::start()
{
    FT_STATUS status = FT_OK;
    const std::optional<QList<ListedDevice>> attached = listDevices(status);
    if (!attached) {
        error_ = QString("the devices cannot be listed (status %1)").arg(status);
        return false;
    }
    for (const ListedDevice &device : *attached) {
        known.insert(device.port, device.serial);
        emit unitDone(unitAt(device, StationUnit::Kind::LeftAlone,
                             "attached before the station started: not programmed"));
    }
    status = FT_SetDeviceNotification(&Station::notice, this);
    if (status != FT_OK) {
        error_ = QString("the bus tells no devices coming and going (status %1)").arg(status);
        return false;
    }
    rescan(); // one plugged in between the listing and the watch
    return true;
}

void Station::stop()
{
    stopping = true;
    stopRequested = true;
    FT_SetDeviceNotification(nullptr, nullptr);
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
    if (!settings.ports.isEmpty() && !settings.ports.contains(device.port)) {
        emit unitDone(unitAt(device, StationUnit::Kind::LeftAlone,
                             QString("port %1 is not one of the station's: not programmed")
                                 .arg(device.port)));
        return;
    }
    startUnit(device, noticedAtNs);
}

void Station::startUnit(const ListedDevice &device, qint64 noticedAtNs)
{
    running.push_back({device.port, std::thread()});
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
    const auto refused = [&device](const QString &error) {
        return unitAt(device, StationUnit::Kind::Refused,
                      recordTrouble(error, "Can not proceed!!"));
    };
    if (!settings.record.problem().isEmpty())
        return refused(settings.record.problem());
    record::ProductionRecord record(settings.record.location());
    if (!record.open())
        return refused(record.error());
    const std::optional<ListedNumber> listed =
        checkListedNumber(record, device, settings.configPath);
    if (!listed)
        return refused(record.error());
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
    ProgrammingResult result;
    for (int draw = 0; draw < maxDraws; ++draw) {
        if (settings.generate)
            request.settings.serialNumber = SerialGenerator().draw(
                settings.settings.manufacturerId, [&record](const QString &number) {
                    return record.isSerialOnRecord(number).value_or(false);
                });
        ProgrammingJob job(request, {&record, {}}, [this, &device](const QString &line) {
            emit logLine(device.port, line);
        });
        result = job.run();
        if (!settings.generate || !result.numberHeldElsewhere)
            break;
    }
    StationUnit unit = unitAt(device, kindOf(result.ending), result.outcome);
    unit.chipId = result.chipId;
    unit.serialProgrammed = result.serialProgrammed;
    unit.unrecorded = result.unrecorded;
    if (unit.unrecorded)
        emit logLine(device.port, recordTrouble(unit.unrecorded->error,
                                                "The outcome is not on record; no unit is "
                                                "programmed until it is."));
    return unit;
}

void Station::ended(const StationUnit &unit)
{
    const auto done = std::find_if(running.begin(), running.end(), [&unit](const Running &r) {
        return r.port == unit.port;
    });
    if (done != running.end()) {
        done->thread.join();
        running.erase(done);
    }
    emit unitDone(unit);
    if (unit.unrecorded) {
        unrecorded.append({unit.port, *unit.unrecorded});
        recordMissing();
    }
    if (!stopping)
        rescan();
    finishIfIdle();
}

// One recorder at a time tries the outcomes missing when it starts, every
// few seconds, until the record takes them all or the station stops (then
// once more); outcomes missed meanwhile wait for the next one.
void Station::recordMissing()
{
    if (recorder.joinable() || unrecorded.isEmpty())
        return;
    recorderTakes = unrecorded.size();
    recorder = std::thread([this, missing = unrecorded]() mutable {
        QList<qint64> done;
        for (;;) {
            recordOnce(missing, done);
            if (missing.isEmpty() || stopRequested)
                break;
            const auto retryAt = std::chrono::steady_clock::now() + recordRetryInterval;
            while (!stopRequested && std::chrono::steady_clock::now() < retryAt)
                std::this_thread::sleep_for(stopCheckInterval);
        }
        emit outcomesRecorded(done);
    });
}

// On the recorder's thread, with a record connection of its own: moves the
// entries of the outcomes the record takes from `missing` to `done`.
void Station::recordOnce(QList<Unrecorded> &missing, QList<qint64> &done)
{
    record::ProductionRecord record(settings.record.location());
    missing.removeIf([&](const Unrecorded &unit) {
        if (!unit.outcome.recordIn(record))
            return false;
        done << unit.outcome.entryId;
        emit logLine(unit.port, "The outcome is on record now: " + unit.outcome.outcome);
        return true;
    });
}

// Outcomes that came in while the recorder ran are its next one's, even
// when the station stops.
void Station::recorded(const QList<qint64> &entryIds)
{
    recorder.join();
    const bool cameMeanwhile = unrecorded.size() > recorderTakes;
    unrecorded.removeIf([&entryIds](const Unrecorded &unit) {
        return entryIds.contains(unit.outcome.entryId);
    });
    if (!stopping || cameMeanwhile)
        recordMissing();
    if (!stopping)
        rescan();
    finishIfIdle();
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
                       [&port](const Running &unit) { return unit.port == port; });
}

} // namespace kestrova::engine
