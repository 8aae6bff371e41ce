// The production bench end to end: a configuration file opened through the
// real dialog, devices plugged into the simulated bench and found by the real
// watcher thread, and the flash prompts answered as an operator would.
#include "bench.h"
#include "configfixture.h"
#include "d2xx/ft232r_image.h"
#include "ftdidevthread.h"
#include "guitest.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "promptdesk.h"
#include "writefile.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>


using guitest::child;
using kestrova::d2xx::Call;
using kestrova::d2xx::freshImage;
using kestrova::d2xx::Image;
using kestrova::d2xx::SimulatedBus;
using Access = MainWindowTestAccess;

namespace {

// A bench file whose settings differ from a factory-fresh device in every
// group, so that programming it shows in the image.
const QByteArray benchFile = ConfigFixture()
                                 .vendorId("0x0403")
                                 .productId("0x6001")
                                 .manufacturer("Bench Maker")
                                 .description("Sensor Bridge")
                                 .serialNumber("BM3F09A1")
                                 .manufacturerId("BM")
                                 .maxPower(150)
                                 .pnp(false)
                                 .pullDownEnable(true)
                                 .selfPowered(true)
                                 .remoteWakeUp(false)
                                 .highCurrent(true)
                                 .extOsc(false)
                                 .d2xxDriver(true)
                                 .inversions({"TXD", "DTR", "RI"})
                                 .cbus({"CLK12", "RXLED#", "TXDEN", "BIT_RD", "SLEEP#"})
                                 .text();
const QString fileSerial = "BM3F09A1";

// The EEPROM contents of an image, decoded, as named values.
QVariantMap eeprom(const Image &image)
{
    char manufacturer[FT_MANUFACTURER_BUFFER_SIZE] = {};
    char manufacturerId[FT_MANUFACTURER_ID_BUFFER_SIZE] = {};
    char description[FT_DESCRIPTION_BUFFER_SIZE] = {};
    char serial[FT_SERIAL_NUMBER_BUFFER_SIZE] = {};
    FT_PROGRAM_DATA d{};
    d.Manufacturer = manufacturer;
    d.ManufacturerId = manufacturerId;
    d.Description = description;
    d.SerialNumber = serial;
    const FT_STATUS status = kestrova::d2xx::decodeImage(image, d);
    if (status != FT_OK)
        return {{"decode status", status}};
    return {
        {"VendorId", int(d.VendorId)},
        {"ProductId", int(d.ProductId)},
        {"Manufacturer", QString::fromLatin1(manufacturer)},
        {"Description", QString::fromLatin1(description)},
        {"SerialNumber", QString::fromLatin1(serial)},
        {"MaxPower", int(d.MaxPower)},
        {"PnP", d.PnP != 0},
        {"PullDownEnable", d.PullDownEnableR != 0},
        {"SelfPowered", d.SelfPowered != 0},
        {"RemoteWakeup", d.RemoteWakeup != 0},
        {"HighDriveIOs", d.HighDriveIOs != 0},
        {"UseExtOsc", d.UseExtOsc != 0},
        {"RIsD2XX", d.RIsD2XX != 0},
        {"Inversions",
         QVariantList{d.InvertRXD != 0, d.InvertTXD != 0, d.InvertRTS != 0, d.InvertCTS != 0,
                      d.InvertDTR != 0, d.InvertDSR != 0, d.InvertDCD != 0, d.InvertRI != 0}},
        {"Cbus", QVariantList{int(d.Cbus0), int(d.Cbus1), int(d.Cbus2), int(d.Cbus3),
                              int(d.Cbus4)}},
    };
}

// What a device holds once programmed from benchFile with this serial number.
QVariantMap programmedFromFile(const QString &serial)
{
    return {
        {"VendorId", 0x0403},
        {"ProductId", 0x6001},
        {"Manufacturer", "Bench Maker"},
        {"Description", "Sensor Bridge"},
        {"SerialNumber", serial},
        {"MaxPower", 150},
        {"PnP", false},
        {"PullDownEnable", true},
        {"SelfPowered", true},
        {"RemoteWakeup", false},
        {"HighDriveIOs", true},
        {"UseExtOsc", false},
        {"RIsD2XX", true},
        {"Inversions", QVariantList{false, true, false, false, true, false, false, true}},
        {"Cbus", QVariantList{8, 2, 0, 12, 5}},
    };
}

QString promptText(const QString &serial)
{
    return QString("New device (Serial No. %1) found.").arg(serial);
}

} // namespace

class TestProduction : public QObject
{
    Q_OBJECT

    // The bench is created before the window and destroyed after it. The
    // window's watcher polls every 20 ms unless told otherwise.
    struct Rig {
        InstalledBench bench;
        MainWindow w;
        PromptDesk prompts;
        explicit Rig(int pollMs = 20) : w(nullptr, pollMs) { w.show(); }

        QStringList listed() const { return guitest::listedDevices(&w); }
        QStringList programmedDevices() const
        {
            QStringList names;
            for (const auto &c : bench->calls()) {
                if (c.call == Call::Program)
                    names << QString::fromStdString(c.device);
            }
            return names;
        }
        QString log() const { return child<QPlainTextEdit>(&w, "logPTE")->toPlainText(); }
        QLineEdit *serialField() const { return child<QLineEdit>(&w, "serialle"); }
        QString activeID() { return Access::activeID(w); }
        QStringList flashedIDs() { return Access::flashedIDs(w); }
        // Plugs a device in or out at once with respect to the watcher, which
        // enumerates under the device lock.
        void atomically(const std::function<void()> &change)
        {
            Access::takeDeviceLock(w);
            change();
            Access::freeDeviceLock(w);
        }
        void replug(const std::string &name)
        {
            const Image image = bench->image(name);
            atomically([&] {
                bench->detach(name);
                bench->attach(name, image);
            });
        }
    };

    QTemporaryDir dir;
    int fileCount = 0;

    // Opens the bench file through "Open Config" (a file of its own per case:
    // QSettings caches files by path).
    void openBenchFile(Rig &rig)
    {
        const QString path = dir.filePath(QString("bench%1.FTDIconf").arg(++fileCount));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(benchFile);
        file.close();
        guitest::openConfiguration(&rig.w, path);
        QCOMPARE(Access::filename(rig.w), path);
        QCOMPARE(rig.serialField()->text(), fileSerial);
    }

    // Waits until the watcher has listed the bench's changes and the lists it
    // sent have been handled; a prompt that was going to come has come by then.
    static void settle(Rig &rig) { Access::settleDevices(rig.w); }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void okProgramsTheDeviceFromTheFileOnce();
    void declinedDeviceIsNotProgrammedNorOfferedAgainWhileAttached_data();
    void declinedDeviceIsNotProgrammedNorOfferedAgainWhileAttached();
    void deviceAttachedBeforeTheFileIsOfferedOnlyAfterReplug();
    void twoDevicesRaiseNoPromptAndAreListedSorted();
    void unplugDuringThePromptLetsItLapse();
    void deviceReplacedDuringThePromptGetsItsOwnPrompt();
    void secondDeviceDuringThePromptDefersItUntilAloneAgain();
    void generatedSerialsGiveEachDeviceItsOwnNumber();
    void fileOpenedWithGenOnGivesTheFirstUnitANewNumber();
    void okForADeviceSwappedBeforeThePollProgramsNothing();
    void okWhenTheSerialCannotBeQueriedSaysSo();
    void serialNumberWithMarkupShowsAsPlainText();
    void closedWindowAsksNothingWhileAboutKeepsTheProgram();
    void resetAfterChecksTheUnitOnTheBusAgainAtTheNextPlug();
};

void TestProduction::okProgramsTheDeviceFromTheFileOnce()
{
    Rig rig;
    openBenchFile(rig);
    QCOMPARE(rig.flashedIDs(), QStringList{fileSerial});

    rig.prompts.expect(PromptDesk::enter); // Ok is preselected, so Enter programs
    rig.bench->attach("dev1", freshImage("FT0001AA"));

    QTRY_COMPARE(rig.programmedDevices(), QStringList{"dev1"});
    guitest::waitForProgramming(&rig.w);
    QCOMPARE(rig.prompts.count(), 1);
    const PromptDesk::Seen &prompt = rig.prompts.last();
    QCOMPARE(prompt.text, promptText("FT0001AA"));
    QCOMPARE(prompt.informative, "Do you want to <b>flash</b> this device?");
    QVERIFY(prompt.informativeIsRich);
    QVERIFY(prompt.okIsDefault);
    QVERIFY(prompt.onlyOkAndAbort);
    QCOMPARE(prompt.unit, "Serial No. to program: " + fileSerial + "\nConfiguration: "
                              + QDir::toNativeSeparators(Access::filename(rig.w)));
    COMPARE_MAPS(eeprom(rig.bench->image("dev1")), programmedFromFile(fileSerial));
    QCOMPARE(rig.flashedIDs(), QStringList{fileSerial});
    QCOMPARE(rig.activeID(), "FT0001AA");
    QVERIFY(rig.log().endsWith("FT0001AA -> Progam OK"));

    // Still attached: not offered again.
    settle(rig);
    QCOMPARE(rig.prompts.count(), 1);

    // Plugged in anew it lists the programmed number, which is taken.
    rig.replug("dev1");
    QTRY_COMPARE(rig.listed(), QStringList{fileSerial});
    QCOMPARE(rig.activeID(), fileSerial);
    settle(rig);
    QCOMPARE(rig.prompts.count(), 1);
    QCOMPARE(rig.programmedDevices(), QStringList{"dev1"});
}

// "Gen.." ticked before the file is opened: the file's own number is taken
// as used, so the first unit too gets a generated number, as every later one.
void TestProduction::fileOpenedWithGenOnGivesTheFirstUnitANewNumber()
{
    Rig rig;
    QTest::mouseClick(child<QCheckBox>(&rig.w, "genserialchb"), Qt::LeftButton);
    const QString path = dir.filePath(QString("bench%1.FTDIconf").arg(++fileCount));
    writeFile(path, benchFile);
    guitest::openConfiguration(&rig.w, path);
    const QString offered = rig.serialField()->text();
    QVERIFY2(QRegularExpression("^BM[0-9A-F]{6}$").match(offered).hasMatch(),
             qPrintable(offered));
    QVERIFY(!rig.serialField()->isEnabled());

    rig.prompts.expect(PromptDesk::enter);
    rig.bench->attach("dev1", freshImage("FT0001AA"));
    QTRY_COMPARE(rig.programmedDevices(), QStringList{"dev1"});
    guitest::waitForProgramming(&rig.w);
    COMPARE_MAPS(eeprom(rig.bench->image("dev1")), programmedFromFile(offered));
    QVERIFY(rig.serialField()->text() != offered);
}

void TestProduction::declinedDeviceIsNotProgrammedNorOfferedAgainWhileAttached_data()
{
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("Abort button") << false;
    QTest::newRow("Escape key") << true;
}

void TestProduction::declinedDeviceIsNotProgrammedNorOfferedAgainWhileAttached()
{
    QFETCH(bool, byEscape);
    const PromptDesk::Step decline = byEscape ? PromptDesk::escape : PromptDesk::abort;
    Rig rig;
    openBenchFile(rig);
    // The file's own number in small letters: a different device, so offered.
    const Image fresh = freshImage("bm3f09a1");

    rig.prompts.expect(decline);
    rig.bench->attach("dev1", fresh);
    QTRY_COMPARE(rig.prompts.count(), 1);
    QCOMPARE(rig.prompts.last().text, promptText("bm3f09a1"));
    settle(rig);

    QCOMPARE(rig.prompts.count(), 1);
    QCOMPARE(rig.programmedDevices(), QStringList());
    QVERIFY(rig.bench->image("dev1") == fresh);
    QCOMPARE(rig.flashedIDs(), QStringList{fileSerial});
    QCOMPARE(rig.log(), QString());

    // Declining records nothing: plugged in anew, it is offered again.
    rig.prompts.expect(decline);
    rig.bench->detach("dev1");
    QTRY_COMPARE(rig.listed(), QStringList());
    rig.bench->attach("dev1", fresh);
    QTRY_COMPARE(rig.prompts.count(), 2);
    QCOMPARE(rig.prompts.last().text, promptText("bm3f09a1"));
    QCOMPARE(rig.prompts.unexpected(), 0);
}

void TestProduction::deviceAttachedBeforeTheFileIsOfferedOnlyAfterReplug()
{
    Rig rig;
    const Image fresh = freshImage("FT0003CC");
    rig.bench->attach("dev1", fresh);

    // No file in use: the device becomes the active one, nothing is asked.
    QTRY_COMPARE(rig.activeID(), "FT0003CC");
    QCOMPARE(rig.listed(), QStringList{"FT0003CC"});
    openBenchFile(rig);
    settle(rig);
    QCOMPARE(rig.prompts.count(), 0);

    rig.prompts.expect(PromptDesk::enter);
    rig.bench->detach("dev1");
    QTRY_COMPARE(rig.listed(), QStringList());
    QCOMPARE(rig.activeID(), "FT0003CC"); // an empty list leaves it
    rig.bench->attach("dev1", fresh);

    QTRY_COMPARE(rig.programmedDevices(), QStringList{"dev1"});
    guitest::waitForProgramming(&rig.w);
    QCOMPARE(rig.prompts.count(), 1);
    QCOMPARE(rig.prompts.last().text, promptText("FT0003CC"));
    COMPARE_MAPS(eeprom(rig.bench->image("dev1")), programmedFromFile(fileSerial));
}

void TestProduction::twoDevicesRaiseNoPromptAndAreListedSorted()
{
    Rig rig;
    openBenchFile(rig);

    // Bench order (by name) is the reverse of serial-number order.
    rig.atomically([&] {
        rig.bench->attach("a-dev", freshImage("ZZ000002"));
        rig.bench->attach("b-dev", freshImage("AA000001"));
    });
    QTRY_COMPARE(rig.listed(), QStringList({"AA000001", "ZZ000002"}));
    settle(rig);
    QCOMPARE(rig.prompts.count(), 0);
    QCOMPARE(rig.activeID(), QString());

    // Once one is unplugged the other is alone, and offered.
    rig.prompts.expect(PromptDesk::abort);
    rig.bench->detach("b-dev");
    QTRY_COMPARE(rig.prompts.count(), 1);
    QCOMPARE(rig.prompts.last().text, promptText("ZZ000002"));
    QCOMPARE(rig.activeID(), "ZZ000002");
    QCOMPARE(rig.programmedDevices(), QStringList());
}

void TestProduction::unplugDuringThePromptLetsItLapse()
{
    Rig rig;
    openBenchFile(rig);

    rig.prompts.expect(rig.prompts.leaveOpenWhile([&] { rig.bench->detach("dev1"); }));
    rig.bench->attach("dev1", freshImage("FT0004DD"));
    QTRY_COMPARE(rig.prompts.count(), 1);
    QTRY_COMPARE(rig.listed(), QStringList());
    settle(rig);

    QCOMPARE(rig.prompts.stuck, 0);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(rig.prompts.count(), 1);
    QCOMPARE(callsOf(*rig.bench.bench, Call::Open), 0); // nothing programmed, nothing even tried
    QCOMPARE(rig.log(), QString());
    QCOMPARE(rig.flashedIDs(), QStringList{fileSerial});
    QCOMPARE(rig.activeID(), "FT0004DD");
}

void TestProduction::deviceReplacedDuringThePromptGetsItsOwnPrompt()
{
    Rig rig;
    openBenchFile(rig);

    // The watcher sees the second device in the first one's place at once.
    rig.prompts.expect(rig.prompts.leaveOpenWhile([&] {
        rig.atomically([&] {
            rig.bench->detach("dev1");
            rig.bench->attach("dev2", freshImage("FT0006FF"));
        });
    }));
    rig.prompts.expect(PromptDesk::enter);
    rig.bench->attach("dev1", freshImage("FT0005EE"));

    QTRY_COMPARE(rig.programmedDevices(), QStringList{"dev2"});
    guitest::waitForProgramming(&rig.w);
    QCOMPARE(rig.prompts.stuck, 0);
    QCOMPARE(rig.prompts.count(), 2);
    QCOMPARE(rig.prompts.unexpected(), 0);
    QCOMPARE(rig.prompts.last().text, promptText("FT0006FF"));
    COMPARE_MAPS(eeprom(rig.bench->image("dev2")), programmedFromFile(fileSerial));
    QCOMPARE(rig.activeID(), "FT0006FF");
    settle(rig);
    QCOMPARE(rig.prompts.count(), 2);
}

void TestProduction::secondDeviceDuringThePromptDefersItUntilAloneAgain()
{
    Rig rig;
    openBenchFile(rig);
    const Image second = freshImage("FT0008BB");

    rig.prompts.expect(
        rig.prompts.leaveOpenWhile([&] { rig.bench->attach("dev2", second); }));
    rig.bench->attach("dev1", freshImage("FT0007AA"));
    QTRY_COMPARE(rig.listed(), QStringList({"FT0007AA", "FT0008BB"}));
    settle(rig);
    QCOMPARE(rig.prompts.stuck, 0);
    QCOMPARE(rig.prompts.count(), 1);
    QCOMPARE(rig.programmedDevices(), QStringList());

    // Alone again and still unprogrammed: offered at once.
    rig.prompts.expect(PromptDesk::enter);
    rig.bench->detach("dev2");
    QTRY_COMPARE(rig.programmedDevices(), QStringList{"dev1"});
    guitest::waitForProgramming(&rig.w);
    QCOMPARE(rig.prompts.count(), 2);
    QCOMPARE(rig.prompts.last().text, promptText("FT0007AA"));
    COMPARE_MAPS(eeprom(rig.bench->image("dev1")), programmedFromFile(fileSerial));
}

void TestProduction::generatedSerialsGiveEachDeviceItsOwnNumber()
{
    Rig rig;
    openBenchFile(rig);
    QTest::mouseClick(child<QCheckBox>(&rig.w, "genserialchb"), Qt::LeftButton);
    QVERIFY(!rig.serialField()->isEnabled());

    QStringList given;
    for (int n = 1; n <= 3; ++n) {
        const std::string name = "dev" + std::to_string(n);
        const QString listed = QString("FT00%1000").arg(n);
        QString offered; // the number in the form while the prompt is shown
        rig.prompts.expect([&](QMessageBox *box) {
            offered = rig.serialField()->text();
            PromptDesk::enter(box);
        });
        rig.bench->attach(name, freshImage(listed.toStdString()));
        QTRY_COMPARE(rig.programmedDevices().size(), n);
        guitest::waitForProgramming(&rig.w);
        QCOMPARE(rig.prompts.last().text, promptText(listed));

        QVERIFY2(QRegularExpression("^BM[0-9A-F]{6}$").match(offered).hasMatch(),
                 qPrintable(offered));
        COMPARE_MAPS(eeprom(rig.bench->image(name)), programmedFromFile(offered));
        QVERIFY(rig.serialField()->text() != offered); // the next one is ready
        QCOMPARE(child<QLabel>(&rig.w, "unitOutcomeLabel")->text(), "Programmed: " + offered);
        QVERIFY(child<QLabel>(&rig.w, "benchStateLabel")
                    ->text()
                    .endsWith(QString("%1 programmed this run").arg(n)));
        given << offered;
        QCOMPARE(rig.flashedIDs(), QStringList{fileSerial} + given);

        // Plugged in anew, it lists its new number, which is taken.
        rig.replug(name);
        QTRY_COMPARE(rig.listed(), QStringList{offered});
        settle(rig);
        QCOMPARE(rig.prompts.count(), n);
        rig.bench->detach(name);
        QTRY_COMPARE(rig.listed(), QStringList());
    }
    QStringList distinct = given;
    distinct.removeDuplicates();
    QCOMPARE(distinct.size(), 3);
    QVERIFY(!given.contains(fileSerial));
    QCOMPARE(rig.prompts.unexpected(), 0);
}

// The prompted device is replaced by another before the watcher's next poll,
// and Ok follows at once: Ok programs only the device its prompt named, so
// nothing is programmed; the new device gets its own prompt once listed.
void TestProduction::okForADeviceSwappedBeforeThePollProgramsNothing()
{
    Rig rig(500); // a slow poll: the swap and the Ok fall between two
    openBenchFile(rig);
    rig.prompts.expect([&](QMessageBox *box) {
        rig.atomically([&] {
            rig.bench->detach("dev1");
            rig.bench->attach("dev2", freshImage("FT0002BB"));
        });
        PromptDesk::enter(box);
    });
    rig.prompts.expect(PromptDesk::abort);
    rig.bench->attach("dev1", freshImage("FT0001AA"));

    QTRY_COMPARE(rig.prompts.count(), 2);
    QCOMPARE(rig.prompts.last().text, promptText("FT0002BB"));
    QCOMPARE(rig.log(), "Device FT0001AA not found!!! Can not proceed!!");
    QCOMPARE(rig.programmedDevices(), QStringList());
    QCOMPARE(rig.flashedIDs(), QStringList{fileSerial});
}

void TestProduction::okWhenTheSerialCannotBeQueriedSaysSo()
{
    Rig rig(500);
    openBenchFile(rig);
    rig.prompts.expect([&](QMessageBox *box) {
        rig.bench->failNext(Call::SerialByIndex, 100, FT_IO_ERROR);
        PromptDesk::enter(box);
    });
    rig.bench->attach("dev1", freshImage("FT0001AA"));

    QTRY_COMPARE(rig.prompts.count(), 1);
    QTRY_VERIFY(!rig.log().isEmpty());
    rig.bench->failNext(Call::SerialByIndex, 0, FT_OK);
    QCOMPARE(rig.log(), "Device FT0001AA can not be identified!!! Can not proceed!!");
    QCOMPARE(callsOf(*rig.bench.bench, Call::Open), 0);
}

void TestProduction::serialNumberWithMarkupShowsAsPlainText()
{
    Rig rig;
    openBenchFile(rig);
    const QString markup = "<b>K</b>&amp;1";
    rig.prompts.expect(PromptDesk::abort);
    rig.bench->attach("dev1", freshImage(markup.toStdString()));

    QTRY_COMPARE(rig.prompts.count(), 1);
    QCOMPARE(rig.prompts.last().text, promptText(markup));
    QVERIFY(rig.prompts.last().textIsPlain);
}

// The About window keeps the program running after the main window is
// closed, but a closed window raises no prompt.
void TestProduction::closedWindowAsksNothingWhileAboutKeepsTheProgram()
{
    Rig rig;
    openBenchFile(rig);
    guitest::trigger(&rig.w, "actionAbout");
    QVERIFY(Access::about(rig.w)->isVisible());
    rig.w.close();

    rig.bench->attach("dev1", freshImage("FT0009CC"));
    QTRY_COMPARE(rig.listed(), QStringList{"FT0009CC"});
    settle(rig);
    QCOMPARE(rig.prompts.count(), 0);
    QCOMPARE(callsOf(*rig.bench.bench, Call::Open), 0);
    Access::about(rig.w)->close();
}

// ResetAfter=true on the window's bench: a chip that shows its EEPROM only at
// power-up is not confirmed on the bus after its reset, and the log says why;
// plugged in again, the check is made again and the log says it is confirmed.
void TestProduction::resetAfterChecksTheUnitOnTheBusAgainAtTheNextPlug()
{
    Rig rig;
    const QString path = dir.filePath(QString("bench%1.FTDIconf").arg(++fileCount));
    writeFile(path, benchFile + "[Production]\nResetAfter=true\n");
    guitest::openConfiguration(&rig.w, path);
    rig.prompts.expect(PromptDesk::enter);
    rig.atomically([&rig] {
        rig.bench->attach("dev1", freshImage("FT0001AA"));
        rig.bench->setResetBehaviour("dev1", SimulatedBus::ResetBehaviour::KeepsIdentity);
    });
    QTRY_VERIFY_WITH_TIMEOUT(rig.log().contains(fileSerial + " not confirmed on the bus: it "
                                                "came back as FT0001AA \"FT232R USB UART\" "
                                                "(0403:6001), not with its new identity"),
                             20000);
    QVERIFY(rig.log().contains("FT0001AA -> Progam OK"));

    rig.replug("dev1");
    QTRY_VERIFY2(rig.log().contains("\n" + fileSerial
                                    + " confirmed on the bus (plugged in again at dev1)\n"),
                 qPrintable(rig.log()));
    QCOMPARE(rig.prompts.count(), 1);
}

QTEST_MAIN(TestProduction)
#include "test_production.moc"
