// kestrova-cli as a process against emulated chips over libusb: several
// chips on distinct ports, each chosen by its port or its serial number, and a
// clone chip whose blank factory area tells it from no other.
#include "cliprocess.h"
#include "configfixture.h"
#include "d2xx/ft232r_image.h"
#include "d2xx/simulatedbus.h"
#include "emulatedusb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

#include <csignal>

using namespace kestrova::d2xx;
using namespace kestrova::usbemu;

Q_DECLARE_METATYPE(kestrova::usbemu::EmulatedChip::OnBusReset)

namespace {

using Run = CliRun;

Run cli(const QStringList &arguments)
{
    return runCli(KESTROVA_CLI, arguments);
}

QString serialIn(const EmulatedChip &chip)
{
    return QString::fromLatin1(serialOf(chip.eeprom()));
}

QString chipIdOf(const EmulatedChip &chip)
{
    return "0x" + QString("%1").arg(chip.chipId(), 8, 16, QChar('0')).toUpper();
}

} // namespace

class TestUsbCli : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString writeConfig(const QByteArray &serial, const QByteArray &record = "usb.sqlite")
    {
        return fixture(serial, record)
            .writeTo(dir.filePath(QString::fromLatin1(serial) + ".FTDIconf"));
    }
    // A product of its own: vendor 1D50, product 5A5A.
    QString writeOwnIdsConfig(const QByteArray &serial, const QByteArray &record)
    {
        return fixture(serial, record)
            .vendorId("0x1D50")
            .productId("0x5A5A")
            .writeTo(dir.filePath(QString::fromLatin1(serial) + ".FTDIconf"));
    }
    static ConfigFixture fixture(const QByteArray &serial, const QByteArray &record)
    {
        return std::move(ConfigFixture()
                             .manufacturer("Kestrova")
                             .description("Fixture Bridge")
                             .serialNumber(serial)
                             .manufacturerId("UC")
                             .maxPower(100)
                             .pnp(true)
                             .cbus()
                             .record(record));
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void chipsChosenByPortAndBySerialNumber();
    void blankChipIdIsRefusedOnABench();
    void restoreWritesBackTheImageFromBefore();
    void hangupFinishesTheUnitUnderWay();
    void unitWithItsOwnIdsIsListedReprogrammedAndRestored();
    void chipLeftWithProductIdZeroIsRepaired();
    void resetShowsTheNewIdentityOnTheBus_data();
    void resetShowsTheNewIdentityOnTheBus();
};

void TestUsbCli::chipsChosenByPortAndBySerialNumber()
{
    EmulatedUsb usb;
    EmulatedChip &a = usb.plugNewAt("1-1", kFt232r, freshImage("USB-A"));
    EmulatedChip &b = usb.plugNewAt("1-2.3", kFt232r, freshImage("USB-B"));
    EmulatedChip &c = usb.plugNewAt("1-2.4", kFt232r, freshImage("USB-C"));

    Run run = cli({"list"});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines, QStringList({"1-1\tUSB-A\tFT232R USB UART", "1-2.3\tUSB-B\tFT232R USB UART",
                                 "1-2.4\tUSB-C\tFT232R USB UART"}));
    run = cli({"list", "--json"});
    QCOMPARE(run.exitCode, 0);
    QStringList chips;
    for (const QJsonValue &device : QJsonDocument::fromJson(run.out.toUtf8()).array())
        chips << device.toObject().value("port").toString() + " "
                     + device.toObject().value("chip_id").toString();
    QCOMPARE(chips, QStringList({"1-1 " + chipIdOf(a), "1-2.3 " + chipIdOf(b),
                                 "1-2.4 " + chipIdOf(c)}));

    run = cli({"program", "--config", writeConfig("UC000001"), "--port", "1-2.3"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out,
             "Open Device: USB-B\nUSB-B -> Progam OK\nSerial No. programmed: UC000001\n");
    run = cli({"program", "--config", writeConfig("UC000002"), "--serial", "USB-C", "--json"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()).object().value("port").toString(),
             "1-2.4");
    QCOMPARE(serialIn(a), QString("USB-A"));
    QCOMPARE(serialIn(b), QString("UC000001"));
    QCOMPARE(serialIn(c), QString("UC000002"));

    run = cli({"read", "--port", "1-2.3", "--format", "json"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8())
                 .object()
                 .value("General")
                 .toObject()
                 .value("SerialNumber")
                 .toString(),
             "UC000001");
    run = cli({"program", "--config", writeConfig("UC000003")});
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.err, "kestrova-cli: More than one Device found!!! Can not proceed!!\n");
}

// A clone chip whose factory area is blank reads the ID that every such chip
// reads: on a bench it cannot be traced, so it is not programmed.
void TestUsbCli::blankChipIdIsRefusedOnABench()
{
    EmulatedUsb usb;
    EmulatedChip &clone = usb.plugNew(kFt232r, freshImage("CLONE"), FactoryArea::blank(0xFFFF));
    const Run run = cli({"program", "--config", writeConfig("UC000009")});
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.err, "kestrova-cli: Chip ID can not be read! Can not proceed!!\n");
    QCOMPARE(serialIn(clone), QString("CLONE"));
}

// Over USB, the chip chosen by its port gets back the image it carried before
// its first programming, byte for byte; a chip that is not on record is refused.
void TestUsbCli::restoreWritesBackTheImageFromBefore()
{
    EmulatedUsb usb;
    Image original = freshImage("USB-R");
    original[0x17] = 0x5A; // a byte the settings do not describe goes back too
    original[0x7E] = 0;
    original[0x7F] = 0;
    const std::uint16_t checksum = imageChecksum(original);
    original[0x7E] = std::uint8_t(checksum);
    original[0x7F] = std::uint8_t(checksum >> 8);
    EmulatedChip &chip = usb.plugNewAt("1-3", kFt232r, original);
    EmulatedChip &other = usb.plugNewAt("1-4", kFt232r, freshImage("USB-S"));
    // A record of its own: the emulated chips' IDs repeat from test to test.
    const QString config = writeConfig("UC000010", "restore.sqlite");
    Run run = cli({"program", "--config", config, "--port", "1-3"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(chip.eeprom() != original);

    run = cli({"restore", "--config", config, "--port", "1-3", "--json"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QJsonObject outcome = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(outcome.value("chip_id").toString(), chipIdOf(chip));
    QCOMPARE(outcome.value("serial_restored").toString(), "USB-R");
    QCOMPARE(outcome.value("restored").toBool(), true);
    QVERIFY(chip.eeprom() == original);

    run = cli({"restore", "--config", config, "--port", "1-4"});
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.err, "kestrova-cli: Chip " + chipIdOf(other)
                          + " has no EEPROM from before its programming on record! Can not "
                            "proceed!!\n");
    QCOMPARE(serialIn(other), QString("USB-S"));
}

// A terminal closed while a chip is being written (SIGHUP) ends the command as
// SIGTERM does: the chip is written whole and its outcome is on record.
void TestUsbCli::hangupFinishesTheUnitUnderWay()
{
    EmulatedUsb usb;
    EmulatedChip &chip = usb.plugNewAt("1-5", kFt232r, freshImage("USB-H"));
    chip.setWriteTime(std::chrono::milliseconds(5));
    const QString config = writeConfig("UC000020", "hangup.sqlite");
    QProcess program;
    program.start(KESTROVA_CLI, {"program", "--config", config});
    QVERIFY(QTest::qWaitFor([&chip] { return chip.requests(Request::WriteEeprom) > 0; }, 60000));
    QCOMPARE(::kill(pid_t(program.processId()), SIGHUP), 0);
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 130);
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()),
             "kestrova-cli: interrupted; the unit under way was finished and recorded\n");
    QCOMPARE(chip.requests(Request::WriteEeprom), 64);
    QCOMPARE(serialIn(chip), QString("UC000020"));

    const Run exported = cli({"export", "--config", config, "--format", "json"});
    const QJsonArray entries = QJsonDocument::fromJson(exported.out.toUtf8()).array();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).toObject().value("outcome").toString(), "USB-H -> Progam OK");
}

// A chip given its product's own IDs shows them from its next power-up on:
// it is listed (and found) only where they are named, and a unit with them is
// programmed again and restored to the chip's own IDs.
void TestUsbCli::unitWithItsOwnIdsIsListedReprogrammedAndRestored()
{
    EmulatedUsb usb;
    const Image original = freshImage("USB-O");
    EmulatedChip &chip = usb.plugNewAt("1-6", kFt232r, original);
    const QString config = writeOwnIdsConfig("UC000030", "ownids.sqlite");
    Run run = cli({"program", "--config", config});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(chip.eepromWord(1), std::uint16_t(0x1D50));
    QCOMPARE(chip.eepromWord(2), std::uint16_t(0x5A5A));

    usb.unplug(chip);
    usb.plug(chip);
    QCOMPARE(cli({"list"}).out, QString());
    run = cli({"list", "--config", config, "--json"});
    const QJsonObject listed = QJsonDocument::fromJson(run.out.toUtf8()).array().at(0).toObject();
    QCOMPARE(listed.value("serial").toString(), "UC000030");
    QCOMPARE(listed.value("vendor_id").toString(), "0x1d50");
    QCOMPARE(listed.value("product_id").toString(), "0x5a5a");
    QCOMPARE(listed.value("chip_id").toString(), chipIdOf(chip));

    run = cli({"program", "--config", config, "--port", "1-6"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, "Open Device: UC000030\nUC000030 -> Progam OK\n"
                      "Serial No. programmed: UC000030\n");
    run = cli({"restore", "--config", config, "--port", "1-6"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(chip.eeprom() == original);
    usb.unplug(chip);
    usb.plug(chip);
    QCOMPARE(cli({"list"}).out, QString("1-6\tUSB-O\tFT232R USB UART\n"));
}

// Some drivers have left FT232Rs with product ID 0: such a chip is listed,
// and programmed with the chip's own IDs again, even from a file saved after
// reading it (which holds ProduktID=0x0000).
void TestUsbCli::chipLeftWithProductIdZeroIsRepaired()
{
    EmulatedUsb usb;
    Image lost = freshImage("USB-Z");
    lost[4] = 0;
    lost[5] = 0;
    const std::uint16_t checksum = imageChecksum(lost);
    lost[0x7E] = std::uint8_t(checksum);
    lost[0x7F] = std::uint8_t(checksum >> 8);
    EmulatedChip &chip = usb.plugNewAt("1-8", kFt232r, lost);
    Run run = cli({"list", "--json"});
    QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()).array().at(0).toObject().value("product_id"),
             "0x0000");

    const QString config = fixture("UC000050", "zero.sqlite")
                               .vendorId("0x0403")
                               .productId("0x0000")
                               .writeTo(dir.filePath("zero.FTDIconf"));
    run = cli({"program", "--config", config});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(chip.eepromWord(2), std::uint16_t(0x6001));
    usb.unplug(chip);
    usb.plug(chip);
    QCOMPARE(cli({"list"}).out, QString("1-8\tUC000050\tFixture Bridge\n"));
}

void TestUsbCli::resetShowsTheNewIdentityOnTheBus_data()
{
    QTest::addColumn<EmulatedChip::OnBusReset>("onReset");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("plugged");

    QTest::newRow("reads its EEPROM again")
        << EmulatedChip::OnBusReset::ReadsEeprom << 0 << "confirmed" << QString() << true;
    QTest::newRow("keeps its identity")
        << EmulatedChip::OnBusReset::KeepsIdentity << 7 << "not confirmed"
        << "it came back as USB-X \"FT232R USB UART\" (0403:6001), not with its new identity"
        << true;
    QTest::newRow("stays away") << EmulatedChip::OnBusReset::StaysAway << 7 << "not confirmed"
                                << "it did not come back on the bus within 5 s" << false;
}

// program --reset over libusb: the port is reset, and the unit is listed
// again as the chip shows itself then.
void TestUsbCli::resetShowsTheNewIdentityOnTheBus()
{
    QFETCH(EmulatedChip::OnBusReset, onReset);
    QFETCH(int, exitCode);
    QFETCH(QString, check);
    QFETCH(QString, reason);
    QFETCH(bool, plugged);
    EmulatedUsb usb;
    EmulatedChip &chip = usb.plugNewAt("1-7", kFt232r, freshImage("USB-X"));
    chip.setOnBusReset(onReset);
    const QString config =
        writeOwnIdsConfig("UC000040", QByteArray("reset") + QTest::currentDataTag() + ".sqlite");

    const Run run = cli({"program", "--config", config, "--reset", "--json"});
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    const QJsonObject outcome = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(outcome.value("programmed").toBool(), true);
    QCOMPARE(outcome.value("bus_check").toString(), check);
    QCOMPARE(outcome.value("bus_check_reason").toString(), reason);
    QCOMPARE(chip.busResets(), 1);
    QCOMPARE(usb.isPlugged(chip), plugged);

    const Run exported = cli({"export", "--config", config, "--format", "json"});
    const QJsonObject entry =
        QJsonDocument::fromJson(exported.out.toUtf8()).array().at(0).toObject();
    QCOMPARE(entry.value("bus_check").toString(), check);
    QCOMPARE(entry.value("bus_check_reason").toString(), reason);
}

QTEST_GUILESS_MAIN(TestUsbCli)
#include "test_usb_cli.moc"
