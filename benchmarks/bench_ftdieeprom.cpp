// One programming of an emulated FT232R over libusb, as whole processes in
// one run, on the same chip: kestrova-cli program (start, record, claim,
// programming, verification, outcome on record, exit), the same with --reset
// (the chip reset on the bus and listed again with its new identity), and
// libftdi1's own ftdi_eeprom --flash-eeprom (build the image, write it; no
// verification, no record). The three alternate run by run, so that other
// work on the machine falls on each alike.
//
//   umockdev-wrapper bench_ftdieeprom KESTROVA_CLI FTDI_EEPROM [--smoke]
#include "configfixture.h"
#include "d2xx/ft232r_image.h"
#include "d2xx/simulatedbus.h"
#include "emulatedusb.h"
#include "median.h"

#include <QCoreApplication>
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
        .serialNumber("FE000001")
        .manufacturerId("FE")
        .maxPower(100)
        .pnp(true)
        .cbus()
        .record("fixture.sqlite")
        .writeTo(dir.filePath("fixture.FTDIconf"));
}

// The same settings as ftdi_eeprom's configuration.
QString writeFtdiEepromConfig(const QTemporaryDir &dir)
{
    return writeFile(dir.filePath("fixture.conf"),
                     "vendor_id=0x0403\n"
                     "product_id=0x6001\n"
                     "manufacturer=\"Kestrova\"\n"
                     "product=\"Fixture Bridge\"\n"
                     "serial=\"FE000001\"\n"
                     "use_serial=true\n"
                     "max_power=100\n"
                     "self_powered=false\n"
                     "remote_wakeup=false\n"
                     "cbus0=TXLED\ncbus1=RXLED\ncbus2=TXDEN\ncbus3=PWREN\ncbus4=SLEEP\n"
                     "filename=\""
                         + dir.filePath("fixture.bin").toUtf8() + "\"\n");
}

// One run of `program` with `arguments`, in milliseconds.
double timed(const QString &program, const QStringList &arguments)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        qFatal("usage: bench_ftdieeprom KESTROVA_CLI FTDI_EEPROM [--smoke]");
    const QString cli = argv[1];
    const QString ftdiEeprom = argv[2];
    const bool smoke = argc > 3 && QByteArray(argv[3]) == "--smoke";
    const int runs = smoke ? 1 : 15;
    QTemporaryDir dir;
    const QString config = writeConfig(dir);
    const QString ftdiConfig = writeFtdiEepromConfig(dir);
    EmulatedUsb usb;
    EmulatedChip &chip = usb.plugNew(kFt232r, kestrova::d2xx::freshImage("FIXTURE"));
    // Each program is to have written the chip: ftdi_eeprom its serial
    // number, kestrova-cli the chip's own generated one.
    const auto wrote = [&chip](bool fixtureSerial) {
        if ((kestrova::d2xx::serialOf(chip.eeprom()) == "FE000001") != fixtureSerial)
            qFatal("the chip does not hold what was just programmed");
    };

    std::vector<double> kestrova, withReset, libftdi;
    for (int run = 0; run < runs; ++run) {
        kestrova.push_back(timed(cli, {"program", "--config", config, "--generate"}));
        wrote(false);
        libftdi.push_back(timed(ftdiEeprom, {"--flash-eeprom", ftdiConfig}));
        wrote(true);
        withReset.push_back(timed(cli, {"program", "--config", config, "--generate", "--reset"}));
        wrote(false);
    }
    const double ours = median(kestrova), reset = median(withReset), theirs = median(libftdi);
    std::printf("ftdi_eeprom --flash-eeprom                     median %7.1f ms over %d runs\n",
                theirs, runs);
    std::printf("kestrova-cli program (verify, record)          median %7.1f ms  ratio %.2f "
                "(goal <= 1.3)\n",
                ours, ours / theirs);
    std::printf("kestrova-cli program --reset (bus check too)   median %7.1f ms  ratio %.2f; "
                "the reset costs %.1f ms\n",
                reset, reset / theirs, reset - ours);
    return 0;
}
