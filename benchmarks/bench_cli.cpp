// One programming of an emulated FT232R over libusb as a fixture makes it,
// with kestrova-cli (the whole process: start, record, programming, exit),
// beside the main window's Write EEProm (click to outcome) on the same chip,
// both on a production bench with an SQLite record.
//
//   umockdev-wrapper bench_cli KESTROVA_CLI [--smoke]
#include "configfixture.h"
#include "d2xx/bus.h"
#include "d2xx/simulatedbus.h"
#include "emulatedusb.h"
#include "guitest.h"
#include "mainwindow.h"
#include "median.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

using namespace kestrova::usbemu;

QString writeConfig(const QTemporaryDir &dir)
{
    return ConfigFixture()
        .manufacturer("Kestrova")
        .description("Fixture Bridge")
        .serialNumber("BC000001")
        .manufacturerId("BC")
        .maxPower(100)
        .pnp(true)
        .cbus()
        .record("fixture.sqlite")
        .writeTo(dir.filePath("fixture.FTDIconf"));
}

// kestrova-cli program --generate, as a process, `runs` times.
std::vector<double> commandLine(const QString &cli, const QString &config, int runs)
{
    std::vector<double> millis;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        QProcess process;
        process.start(cli, {"program", "--config", config, "--generate"});
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            qFatal("kestrova-cli failed: %s", process.readAllStandardError().constData());
        millis.push_back(clock.nsecsElapsed() / 1e6);
    }
    return millis;
}

// The window's Write EEProm with Gen.. on, `runs` times.
std::vector<double> window(const QString &config, int runs)
{
    MainWindow window(nullptr, 1000);
    window.show();
    guitest::openConfiguration(&window, config);
    QTest::mouseClick(guitest::child<QCheckBox>(&window, "genserialchb"), Qt::LeftButton);
    std::vector<double> millis;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        guitest::writeEEProm(&window);
        millis.push_back(clock.nsecsElapsed() / 1e6);
        if (!guitest::logLines(&window).constLast().endsWith(" -> Progam OK"))
            qFatal("the window did not program: %s",
                   qPrintable(guitest::logLines(&window).constLast()));
    }
    return millis;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("kestrova");
    if (argc < 2)
        qFatal("usage: bench_cli KESTROVA_CLI [--smoke]");
    const bool smoke = argc > 2 && QByteArray(argv[2]) == "--smoke";
    const int runs = smoke ? 1 : 15;
    QTemporaryDir dir;
    const QString config = writeConfig(dir);
    EmulatedUsb usb;
    usb.plugNew(kFt232r, kestrova::d2xx::freshImage("FIXTURE"));

    const std::vector<double> cli = commandLine(argv[1], config, runs);
    const std::vector<double> gui = window(config, runs);
    kestrova::d2xx::installBus(nullptr); // the window's USB bus goes before the emulation
    std::printf("kestrova-cli program (process start to exit)  median %7.1f ms over %d runs\n",
                median(cli), runs);
    std::printf("window Write EEProm (click to outcome)        median %7.1f ms over %d runs\n",
                median(gui), runs);
    return 0;
}
