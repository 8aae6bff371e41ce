// The station window with eight positions on a bench folder, as an operator
// sees it: eight devices plugged in at once, round after round. Taken: the
// time from each plug to its tile showing "Programming", and the longest
// stall of the window's event loop while the eight units run.
//
//   bench_stationwindow DIR [ROUNDS]     (DIR: an empty folder)
#include "d2xx/bus.h"
#include "d2xx/simulatedbus.h"
#include "median.h"
#include "stallmeter.h"
#include "stationtile.h"
#include "stationtilegrid.h"
#include "stationwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using kestrova::d2xx::SimulatedBus;
using kestrova::engine::Station;
using kestrova::engine::StationUnit;

namespace {

// Each position N is configured as "PN:devN", and every loop over plugs, detaches and the done
// count runs up to this number.
const int positions = 8;

// Writes station.FTDIconf into the folder from the sample configuration, adding Generate=true and
// a [Station] section that lists all eight positions, then returns its path for the window.
QString configIn(const QDir &folder)
{
    QFile sample(KESTROVA_SAMPLE_CONFIG);
    if (!sample.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", KESTROVA_SAMPLE_CONFIG);
    // The line is inserted right after the header, so a sample without [Production] gets no
    // Generate line.
    QByteArray text = sample.readAll().replace("[Production]", "[Production]\nGenerate=true");
    text += "\n[Station]\nPositions=";
    QStringList named;
    for (int position = 1; position <= positions; ++position)
        named << QString("P%1:dev%1").arg(position);
    text += named.join(',').toUtf8();
    const QString path = folder.filePath("station.FTDIconf");
    QFile config(path);
    // Comparing the bytes written with the size makes a short write as fatal as a failed open.
    if (!config.open(QIODevice::WriteOnly) || config.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The name under which the hub attaches and detaches the device at a position, e.g. 3 gives
// "dev3.eeprom".
std::string deviceName(int position)
{
    return "dev" + std::to_string(position) + ".eeprom";
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2)
        qFatal("usage: bench_stationwindow DIR [ROUNDS]");
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // A missing count gives 10. Zero or a non-number (atoi gives 0) is raised to 1, so the stall
    // vector is never empty at max_element.
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 10);
    const std::string benchFolder = folder.filePath("bench").toStdString();
    QDir().mkpath(QString::fromStdString(benchFolder));
    // One SimulatedBus over the bench folder is installed through installBus, and a second one
    // over the same folder, hub, does the plugging.
    kestrova::d2xx::installBus(std::make_shared<SimulatedBus>(benchFolder));
    SimulatedBus hub(benchFolder); // plugs and unplugs, as scripts/bench does

    StationWindow window(configIn(folder));
    window.resize(1280, 800);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("the station window did not show");

    QElapsedTimer clock;
    clock.start();
    // Keyed by the port name "devN", which is set at each plug; a unitStarted for a port that is
    // not in the map is ignored.
    std::map<QString, qint64> pluggedAtNs;
    std::vector<double> plugToProgrammingMs;
    int done = 0;
    // Connected after the window's own: the tile shows "Programming" by then.
    QObject::connect(window.station(), &Station::unitStarted, [&](const QString &port) {
        const auto plugged = pluggedAtNs.find(port);
        if (plugged != pluggedAtNs.end())
            plugToProgrammingMs.push_back((clock.nsecsElapsed() - plugged->second) / 1e6);
    });
    QObject::connect(window.station(), &Station::unitDone, [&done](const StationUnit &unit) {
        // Every unit not left alone counts toward the round's end, which comes at eight.
        done += unit.kind != StationUnit::Kind::LeftAlone;
    });

    StallMeter stalls;
    std::vector<double> roundStallsMs;
    int programmed = 0;
    for (int round = 0; round < rounds; ++round) {
        done = 0;
        stalls.start();
        for (int position = 1; position <= positions; ++position) {
            // The time is taken before attach, so the attach itself is part of the measured time.
            pluggedAtNs[QString("dev%1").arg(position)] = clock.nsecsElapsed();
            hub.attach(deviceName(position),
                       kestrova::d2xx::freshImage("RND" + std::to_string(round * 10 + position)),
                       true, 0x5000 + round * positions + position);
        }
        // Waits at most 60 s for all eight units; if they do not end, the run stops.
        if (!QTest::qWaitFor([&done] { return done == positions; }, 60000))
            qFatal("the units of round %d did not end", round);
        roundStallsMs.push_back(stalls.stop());
        for (StationTile *tile : window.findChild<StationTileGrid *>("tileGrid")->tiles())
            programmed += tile->content().state == TileState::Pass;
        for (int position = 1; position <= positions; ++position)
            hub.detach(deviceName(position));
        // This pause lets the station register the detaches before the next round plugs the same
        // names again.
        QTest::qWait(100); // the station sees them go
    }
    std::printf("station window, %d positions: plug to \"Programming\" median %.1f ms over %zu "
                "plugs; longest stall while eight units run: median %.1f ms, most %.1f ms over "
                "%d rounds (%d passed)\n",
                positions, median(plugToProgrammingMs), plugToProgrammingMs.size(),
                median(roundStallsMs), *std::max_element(roundStallsMs.begin(), roundStallsMs.end()),
                rounds, programmed);
    window.close();
    // Exits with 0 once the window is hidden within 60 s, otherwise with 1.
    return QTest::qWaitFor([&window] { return !window.isVisible(); }, 60000) ? 0 : 1;
}
