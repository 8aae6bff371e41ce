// The engine's station on a bench folder with a timing model of 1 ms per
// EEPROM word read and written (about 195 ms per unit, as a chip takes over
// USB): eight positions plugged in at once, until all eight are recorded,
// against one alone, and the time from plugging a unit in to its start
// (unitStarted, a tile's "programming"). The emulated USB path answers every
// chip from one thread and cannot show whether positions overlap; this can.
//
//   bench_positions WORK_DIR [--smoke]
#include "d2xx/benchdir.h"
#include "d2xx/simulatedbus.h"
#include "engine/configfile.h"
#include "engine/station.h"
#include "median.h"
#include "writefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using kestrova::engine::Station;
using kestrova::engine::StationUnit;

const int positions = 8;

QString writeConfig(const QDir &work)
{
    return writeFile(work.filePath("positions.FTDIconf"),
                     "[General]\nManufacturer=Kestrova\nDescription=Station Bridge\n"
                     "ManufacturerId=BP\nMaxPower=100\nPnP=true\n[CBUS]\nCBus0=TXLED#\n"
                     "CBus1=RXLED#\nCBus2=TXDEN\nCBus3=PWREN#\nCBus4=SLEEP#\n[Production]\n"
                     "Record=positions.sqlite\n");
}

kestrova::engine::StationSettings settingsOf(const QString &configPath)
{
    const kestrova::engine::OpenedConfig opened = kestrova::engine::configfile::open(configPath);
    kestrova::engine::StationSettings settings;
    settings.settings = opened.settings;
    settings.configPath = configPath;
    settings.record = kestrova::engine::RecordChoice::forConfig(configPath, opened.record);
    settings.generate = true;
    return settings;
}

// Plugs in units and times them until they are recorded.
class Fixture
{
public:
    Fixture(Station &station, QString benchFolder) : bench(std::move(benchFolder))
    {
        QObject::connect(&station, &Station::unitStarted, [this](const QString &port) {
            startedMs.push_back(plugged.value(port).nsecsElapsed() / 1e6);
        });
        QObject::connect(&station, &Station::unitDone, [this](const StationUnit &unit) {
            if (unit.kind != StationUnit::Kind::Programmed)
                qFatal("not programmed: %s", qPrintable(unit.outcome));
            if (unit.unrecorded)
                qFatal("not on record: %s", qPrintable(unit.port));
            ++done;
        });
    }
    // Plugs `count` units in at once and waits until every one is done: the
    // milliseconds from the first plug to the last unit done.
    double run(int count)
    {
        const int target = done + count;
        QElapsedTimer clock;
        clock.start();
        for (int unit = 0; unit < count; ++unit) {
            const QString port = QString("pos%1").arg(nextDevice++, 3, 10, QChar('0'));
            plugged[port].start();
            const std::string serial = "U" + std::to_string(nextDevice);
            if (!kestrova::d2xx::benchdir::replaceFile(
                    QDir(bench).filePath(port + ".eeprom").toStdString(),
                    kestrova::d2xx::freshImage(serial)))
                qFatal("cannot plug %s", qPrintable(port));
        }
        while (done < target) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            if (clock.elapsed() > 120000)
                qFatal("the units were not done within two minutes");
        }
        return clock.nsecsElapsed() / 1e6;
    }

    std::vector<double> startedMs;

private:
    const QString bench;
    QMap<QString, QElapsedTimer> plugged;
    int nextDevice = 0;
    int done = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        qFatal("usage: bench_positions WORK_DIR [--smoke]");
    const bool smoke = argc > 2 && QByteArray(argv[2]) == "--smoke";
    const int rounds = smoke ? 1 : 5;
    const QDir work(argv[1]);
    const QString benchFolder = work.filePath("bench");
    if (!work.mkpath("bench"))
        qFatal("cannot make %s", qPrintable(benchFolder));
    writeFile(QDir(benchFolder).filePath("timing"), "read=1\nwrite=1\n");
    kestrova::d2xx::installBus(
        std::make_shared<kestrova::d2xx::SimulatedBus>(benchFolder.toStdString()));

    Station station(settingsOf(writeConfig(work)));
    Fixture fixture(station, benchFolder);
    if (!station.start())
        qFatal("the station did not start: %s", qPrintable(station.error()));

    std::vector<double> oneMs;
    std::vector<double> eightMs;
    for (int round = 0; round < rounds; ++round) {
        oneMs.push_back(fixture.run(1));
        eightMs.push_back(fixture.run(positions));
    }
    const double one = median(oneMs);
    const double eight = median(eightMs);
    std::printf("positions, 1 ms per EEPROM word: one unit alone, plug to recorded %8.1f ms "
                "(median of %d)\n",
                one, rounds);
    std::printf("positions, 1 ms per EEPROM word: eight at once, plug to all recorded %8.1f ms "
                "(%.2f times one; goal <= 1.2)\n",
                eight, eight / one);
    std::printf("positions: plug to programming (unitStarted) over %zu units: median %.1f ms "
                "(goal < 100)\n",
                fixture.startedMs.size(), median(fixture.startedMs));
    kestrova::d2xx::installBus(nullptr);
    return 0;
}
