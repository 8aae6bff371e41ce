// kestrova-cli station against emulated FT232Rs over libusb: eight chips
// plugged in at eight ports at once against one chip alone (plug to the last
// line), the time from plugging a chip in to its first EEPROM request (the
// station's start of programming), and the USB transfers one unit takes.
//
//   umockdev-wrapper bench_station KESTROVA_CLI [--smoke]
#include "d2xx/simulatedbus.h"
#include "emulatedusb.h"
#include "median.h"
#include "writefile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace kestrova::usbemu;

// A station process; each unit it finishes is one line on its output.
class Station
{
public:
    Station(const QString &cli, const QString &config)
    {
        // The station is started with a record on the configuration's `station.sqlite` and
        // `--generate`, so each unit gets a number and a line without any other input.
        process.start(cli, {"station", "--config", config, "--generate"});
        process.setReadChannel(QProcess::StandardError);
        // Waits on standard error until a whole line arrives; if a minute passes with no data, the
        // loop ends with no line, readLine gives an empty array and the check below is fatal.
        while (!process.canReadLine() && process.waitForReadyRead(60000)) {
        }
        if (!process.readLine().startsWith("kestrova-cli: station watching"))
            qFatal("the station did not start");
        // From here on only standard output is read, where each finished unit is one line.
        process.setReadChannel(QProcess::StandardOutput);
    }
    ~Station()
    {
        // Terminate first, then wait, so the process is gone before the emulated bus and the
        // temporary folder are destroyed.
        process.terminate();
        process.waitForFinished();
    }
    // Waits for `count` more lines; each must tell a programmed unit.
    void waitForUnits(int count)
    {
        for (int unit = 0; unit < count; ++unit) {
            // The one-minute limit is per wait for more data, not per unit, so a unit whose line
            // arrives in several pieces may take longer in all.
            while (!process.canReadLine()) {
                if (!process.waitForReadyRead(60000))
                    qFatal("the station told no unit within a minute");
            }
            const QByteArray line = process.readLine();
            // Any line without the programmed marker, a refusal or a failure, ends the benchmark,
            // so every figure is of units that were programmed.
            if (!line.contains(" -> Progam OK"))
                qFatal("not programmed: %s", line.constData());
        }
    }

private:
    QProcess process;
};

QString writeConfig(const QTemporaryDir &dir)
{
    return writeFile(dir.filePath("station.FTDIconf"),
                     "[General]\nManufacturer=Kestrova\nDescription=Station Bridge\n"
                     "ManufacturerId=BS\nMaxPower=100\nPnP=true\n[CBUS]\nCBus0=TXLED#\n"
                     "CBus1=RXLED#\nCBus2=TXDEN\nCBus3=PWREN#\nCBus4=SLEEP#\n[Production]\n"
                     "Record=station.sqlite\n");
}

// Ports under hubs: 1-<hub>.<position>.
std::string portAt(int index)
{
    // Seven positions per hub, hubs numbered from 2: index 0 is "1-2.1", 6 is "1-2.7", 7 is
    // "1-3.1"; a full run uses 1 + 8 + 50 ports, up to index 58, "1-10.3".
    return "1-" + std::to_string(2 + index / 7) + "." + std::to_string(1 + index % 7);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        qFatal("usage: bench_station KESTROVA_CLI [--smoke]");
    const bool smoke = argc > 2 && QByteArray(argv[2]) == "--smoke";
    const int plugs = smoke ? 3 : 50;
    QTemporaryDir dir;
    EmulatedUsb usb;
    Station station(argv[1], writeConfig(dir));
    int nextPort = 0;

    QElapsedTimer clock;
    // The lone chip's figure is the baseline for the eight-chip ratio printed below.
    clock.start();
    EmulatedChip &alone = usb.plugNewAt(portAt(nextPort++), kFt232r,
                                        kestrova::d2xx::freshImage("ALONE"));
    station.waitForUnits(1);
    const double oneMs = clock.nsecsElapsed() / 1e6;
    std::vector<int> transfers;
    // Transfers are taken from the lone chip only, once its unit is reported; descriptor reads
    // count as zero because the listing makes them, not the unit.
    for (int kind = 0; kind < int(Request::Kinds); ++kind)
        transfers.push_back(kind == int(Request::GetDescriptor) ? 0
                                                                : alone.requests(Request(kind)));

    clock.restart();
    // All eight are plugged with no wait between them; the clock stops only when eight more lines
    // have arrived.
    for (int position = 0; position < 8; ++position)
        usb.plugNewAt(portAt(nextPort++), kFt232r,
                      kestrova::d2xx::freshImage("EIGHT" + std::to_string(position)));
    station.waitForUnits(8);
    const double eightMs = clock.nsecsElapsed() / 1e6;

    std::vector<double> startMs;
    for (int plug = 0; plug < plugs; ++plug) {
        clock.restart();
        EmulatedChip &chip = usb.plugNewAt(
            portAt(nextPort++), kFt232r, kestrova::d2xx::freshImage("PLUG" + std::to_string(plug)));
        // Polls every 100 µs for the chip's first EEPROM read, the station's start of programming
        // on it.
        while (chip.requests(Request::ReadEeprom) == 0)
            QThread::usleep(100);
        startMs.push_back(clock.nsecsElapsed() / 1e6);
        // Each plug waits for its unit's line, so the next chip is plugged while no other is being
        // programmed.
        station.waitForUnits(1);
        QThread::msleep(smoke ? 10 : 100); // plugs at moments apart
    }

    int perUnit = 0;
    QStringList byKind;
    // Kinds with no transfers are left out of the breakdown but still add zero to the total.
    for (int kind = 0; kind < int(transfers.size()); ++kind) {
        perUnit += transfers[kind];
        if (transfers[kind] > 0)
            byKind << QString("%1 %2").arg(transfers[kind]).arg(requestName(Request(kind)));
    }
    std::printf("one chip alone, plug to recorded       %8.1f ms\n", oneMs);
    std::printf("eight chips at once, plug to all recorded %5.1f ms (%.2f times one chip; "
                "goal <= 1.5)\n",
                eightMs, eightMs / oneMs);
    std::printf("plug to start of programming over %d plugs: median %.1f ms (%.1f to %.1f; goal "
                "< 100)\n",
                plugs, median(startMs), *std::min_element(startMs.begin(), startMs.end()),
                *std::max_element(startMs.begin(), startMs.end()));
    std::printf("USB control transfers per unit (the listing's descriptor reads aside): %d "
                "(floor 197, and 2 for opening: a reset and the baud rate): %s\n",
                perUnit, qPrintable(byKind.join(", ")));
    return 0;
}
