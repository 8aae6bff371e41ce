// The real main window over the USB bus against emulated chips: "Read
// EEProm" and "Write EEProm", what each fault a chip can have shows in the
// log, and a production run through the flash prompt with chips plugged and
// pulled while the window's watcher polls the bus.
#include "bench.h"
#include "configfixture.h"
#include "d2xx/bus.h"
#include "d2xx/ft232r_image.h"
#include "d2xx/simulatedbus.h"
#include "d2xx/usbbus.h"
#include "emulatedusb.h"
#include "guitest.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "promptdesk.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>


using namespace kestrova::d2xx;
using namespace kestrova::usbemu;
using guitest::child;
using Access = MainWindowTestAccess;

Q_DECLARE_METATYPE(kestrova::usbemu::WriteFault)
Q_DECLARE_METATYPE(kestrova::usbemu::Request)

namespace {

const int pollMs = 20;
const QString programFailed = "Prgram FAILED!";
const QString readFailed = "FT_GetDeviceType FAILED!";

// A configuration whose serial number is Latin-1 beyond ASCII.
const QByteArray configuration = ConfigFixture()
                                     .vendorId("0x0403")
                                     .productId("0x6001")
                                     .manufacturer("Kestrova")
                                     .description("USB Bridge")
                                     .serialNumber("KÜ001")
                                     .manufacturerId("K")
                                     .maxPower(100)
                                     .pnp(true)
                                     .pullDownEnable(false)
                                     .selfPowered(false)
                                     .remoteWakeUp(true)
                                     .highCurrent(false)
                                     .extOsc(false)
                                     .d2xxDriver(false)
                                     .cbus()
                                     .text();
const QString configurationSerial = QString::fromUtf8("KÜ001");

// The serial number a chip's EEPROM holds, in Latin-1.
QString serialIn(const EmulatedChip &chip)
{
    return QString::fromLatin1(serialOf(chip.eeprom()));
}

// The bus first, the window last: the window's watcher starts libusb, and
// the device layer lets go of libusb before the bus goes.
struct Rig {
    FreshUserData userData; // an empty production record for each case
    EmulatedUsb usb;
    struct InstalledBus {
        std::shared_ptr<UsbBus> bus = std::make_shared<UsbBus>();
        InstalledBus() { installBus(bus); }
        ~InstalledBus() { installBus(nullptr); }
    } installed;
    MainWindow window{nullptr, pollMs};

    Rig()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("main window not exposed");
    }

    QStringList log() const { return guitest::logLines(&window); }
    QStringList listed() const { return guitest::listedDevices(&window); }
    bool waitForListed(const QStringList &serials)
    {
        return QTest::qWaitFor([&] { return listed() == serials; });
    }
    // Waits until the watcher has listed the devices plugged so far: whatever
    // those listings were to bring (a prompt, say) has come by then.
    void settle() { Access::settleDevices(window); }
    void click(const char *button)
    {
        QTest::mouseClick(child<QPushButton>(&window, button), Qt::LeftButton);
        guitest::waitForProgramming(&window);
    }
    QLineEdit *edit(const QString &name) { return child<QLineEdit>(&window, name); }

    // Opens `path` through "Open Config", which arms the production bench.
    void openConfiguration(const QString &path)
    {
        guitest::openConfiguration(&window, path);
    }
};

} // namespace

class TestUsbWindow : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void readThenWriteThroughTheButtons();
    void faultsInTheLog_data();
    void faultsInTheLog();
    void productionRunWithChipsComingAndGoing();
};

// What a chip holds shows in the form; what the form holds goes to the chip,
// Latin-1 included, with the serial driver off the chip meanwhile.
void TestUsbWindow::readThenWriteThroughTheButtons()
{
    Rig rig;
    EmulatedChip &chip = rig.usb.plugNew(kFt232r, freshImage("FT00R0W1"));
    QVERIFY(rig.waitForListed({"FT00R0W1"}));

    rig.click("updateBUT");
    QCOMPARE(rig.log(), QStringList({"Open Device", "Read Deviceinfo"}));
    QCOMPARE(rig.edit("serialle")->text(), "FT00R0W1");
    QCOMPARE(rig.edit("manufacturerle")->text(), "Bench");

    rig.edit("serialle")->setText(QString::fromLatin1("M\xFC" "-0001"));
    rig.edit("des")->setText("Written over USB");
    rig.click("programBUT");
    QCOMPARE(rig.log().mid(2), QStringList({"Open Device: FT00R0W1", "FT00R0W1 -> Progam OK"}));
    QCOMPARE(serialIn(chip), QString::fromLatin1("M\xFC" "-0001"));
    const DecodedImage written(chip.eeprom());
    QCOMPARE(QByteArray(written.description), QByteArray("Written over USB"));
    QCOMPARE(chip.vendorRequestsWhileDriverBound(), 0);
    QVERIFY(chip.serialDriverBound());
}

// Each fault a chip can have, as "Read EEProm" or "Write EEProm" reports it.
void TestUsbWindow::faultsInTheLog_data()
{
    QTest::addColumn<bool>("blank");
    QTest::addColumn<bool>("badChecksum");
    QTest::addColumn<WriteFault>("fault");
    QTest::addColumn<Request>("stopAt"); // Request::Kinds: the chip keeps answering
    QTest::addColumn<int>("stopAfter");
    QTest::addColumn<bool>("write"); // else read
    QTest::addColumn<QString>("lastLine");

    const auto none = WriteFault::None;
    const auto answers = Request::Kinds;
    const QString programmed = "FT0FAULT -> Progam OK";
    // A chip with a blank or corrupt EEPROM shows no serial number.
    const QString programmedUnnamed = " -> Progam OK";
    QTest::newRow("blank EEPROM, read") << true << false << none << answers << 0 << false
                                        << readFailed;
    QTest::newRow("blank EEPROM, written") << true << false << none << answers << 0 << true
                                           << programmedUnnamed;
    QTest::newRow("bad checksum, read") << false << true << none << answers << 0 << false
                                        << readFailed;
    QTest::newRow("bad checksum, written") << false << true << none << answers << 0 << true
                                           << programmedUnnamed;
    QTest::newRow("writes dropped") << false << false << WriteFault::Dropped << answers << 0
                                    << true << programFailed;
    QTest::newRow("writes ANDed with the old contents")
        << false << false << WriteFault::AndedWithOld << answers << 0 << true << programFailed;
    QTest::newRow("writes taken in word pairs only")
        << false << false << WriteFault::PairsOnly << answers << 0 << true << programmed;
    QTest::newRow("pulled mid-read") << false << false << none << Request::ReadEeprom << 20
                                     << false << readFailed;
    QTest::newRow("pulled mid-write") << false << false << none << Request::WriteEeprom << 10
                                      << true << programFailed;
}

void TestUsbWindow::faultsInTheLog()
{
    QFETCH(bool, blank);
    QFETCH(bool, badChecksum);
    QFETCH(WriteFault, fault);
    QFETCH(Request, stopAt);
    QFETCH(int, stopAfter);
    QFETCH(bool, write);
    QFETCH(QString, lastLine);

    Image image = blank ? Image(kImageSize, 0xFF) : freshImage("FT0FAULT");
    if (badChecksum)
        image[0x7E] ^= 0x01;
    Rig rig;
    EmulatedChip &chip = rig.usb.plugNew(kFt232r, image);
    QVERIFY(rig.waitForListed({blank || badChecksum ? "" : "FT0FAULT"}));
    chip.setWriteFault(fault);
    chip.stopAnsweringAfter(stopAt, stopAfter);
    rig.edit("serialle")->setText("KV000042");
    Access::flashedIDs(rig.window) = {"EARLIER"};

    rig.click(write ? "programBUT" : "updateBUT");

    QCOMPARE(rig.log().size(), 2);
    QCOMPARE(rig.log().last(), lastLine);
    const bool programmed = lastLine.endsWith("Progam OK");
    if (programmed)
        QCOMPARE(serialIn(chip), "KV000042");
    QCOMPARE(Access::flashedIDs(rig.window),
             programmed ? QStringList({"EARLIER", "KV000042"}) : QStringList{"EARLIER"});
    if (stopAt != Request::Kinds)
        QVERIFY(rig.waitForListed({}));
}

// A production run: each chip plugged in is offered once and programmed from
// the form; replugged, it lists the programmed serial number and is not
// offered again. A chip pulled right after the write (its read-back fails)
// keeps the number it may carry: the next chip is refused it, and the chip
// itself gets it again when it comes back.
void TestUsbWindow::productionRunWithChipsComingAndGoing()
{
    const QString path = dir.filePath("usb.FTDIconf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(configuration);
    file.close();

    Rig rig;
    PromptDesk prompts;
    rig.openConfiguration(path);
    QCOMPARE(rig.edit("serialle")->text(), configurationSerial);
    QCOMPARE(Access::flashedIDs(rig.window), QStringList{configurationSerial});

    prompts.expect(PromptDesk::enter);
    EmulatedChip &first = rig.usb.plugNew(kFt232r, freshImage("FT0000A1"));
    QTRY_COMPARE(prompts.count(), 1);
    QCOMPARE(prompts.last().text, "New device (Serial No. FT0000A1) found.");
    QTRY_COMPARE(rig.log().size(), 2);
    QCOMPARE(rig.log(), QStringList({"Open Device: FT0000A1", "FT0000A1 -> Progam OK"}));
    QCOMPARE(serialIn(first), configurationSerial);

    // Replugged, it lists its new serial number, which this run has programmed.
    rig.usb.unplug(first);
    QVERIFY(rig.waitForListed({}));
    rig.usb.plug(first);
    QVERIFY(rig.waitForListed({configurationSerial}));
    rig.settle();
    QCOMPARE(prompts.count(), 1);
    QCOMPARE(rig.log().constLast(),
             "Device " + configurationSerial + " is on record as programmed: not offered.");
    rig.usb.unplug(first);
    QVERIFY(rig.waitForListed({}));

    // Each further chip gets a serial number of its own: the production
    // record holds the first one for the first chip.
    const QString secondSerial = QString::fromLatin1("K\xDC" "002");
    rig.edit("serialle")->setText(secondSerial);
    prompts.expect(PromptDesk::enter);
    EmulatedChip &pulled = rig.usb.plugNew(kFt232r, freshImage("FT0000B2"));
    // The chip ID's two words and the image before are read; the read-back's
    // first word finds the chip gone.
    pulled.stopAnsweringAfter(Request::ReadEeprom, 2 + 64);
    QTRY_COMPARE(prompts.count(), 2);
    QCOMPARE(prompts.last().text, "New device (Serial No. FT0000B2) found.");
    QTRY_COMPARE(rig.log().constLast(), programFailed);
    QCOMPARE(rig.log().mid(rig.log().size() - 2),
             QStringList({"Open Device: FT0000B2", programFailed}));
    QCOMPARE(serialIn(pulled), secondSerial); // written before the chip went
    QVERIFY(rig.waitForListed({}));
    QCOMPARE(Access::flashedIDs(rig.window), QStringList{configurationSerial});

    prompts.expect(PromptDesk::enter);
    EmulatedChip &third = rig.usb.plugNew(kFt232r, freshImage("FT0000C3"));
    QTRY_COMPARE(prompts.count(), 3);
    QTRY_VERIFY(rig.log().constLast().startsWith("Serial No. "));
    const QString pulledChip =
        "0x" + QString("%1").arg(pulled.chipId(), 8, 16, QChar('0')).toUpper();
    QCOMPARE(rig.log().constLast(), "Serial No. " + secondSerial + " is on record for chip "
                                        + pulledChip + "! Can not proceed!!");
    QCOMPARE(serialIn(third), QString("FT0000C3"));
    rig.usb.unplug(third);
    QVERIFY(rig.waitForListed({}));

    // Back again, the pulled chip is offered (its outcome was a failure) and
    // gets the number it holds.
    prompts.expect(PromptDesk::enter);
    rig.usb.plug(pulled);
    QTRY_COMPARE(prompts.count(), 4);
    QTRY_COMPARE(rig.log().constLast(), secondSerial + " -> Progam OK");
    QCOMPARE(serialIn(pulled), secondSerial);
    rig.settle();
    QCOMPARE(prompts.count(), 4);
    QCOMPARE(prompts.unexpected(), 0);
}

QTEST_MAIN(TestUsbWindow)
#include "test_usb_window.moc"
