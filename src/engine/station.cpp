#include "station.h"

#include "programmingjob.h"
#include "serialgenerator.h"
#include "record/productionrecord.h"

#include <algorithm>

namespace kestrova::engine {

namespace {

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

Station::Station(StationSettings settings, QObject *parent)
    : QObject(parent), settings(std::move(settings))
{
    qRegisterMetaType<StationUnit>();
    clock.start();
    connect(this, &Station::devicesChanged, this, &Station::rescan, Qt::QueuedConnection);
    connect(this, &Station::unitEnded, this, &Station::ended, Qt::QueuedConnection);
}

Station::~Station()
{
    FT_SetDeviceNotification(nullptr, nullptr);
    for (Running &unit : running)
        unit.thread.join();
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
    const std::optional<bool> programmed = record.isSerialProgrammed(device.serial);
    if (!programmed)
        return refused(record.error());
    if (*programmed)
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
    if (!stopping)
        rescan();
    finishIfIdle();
}

void Station::finishIfIdle()
{
    if (!stopping || !running.empty() || finishedSent)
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
