// The device calls over the USB bus (libftdi1, libusb, usbfs) against
// emulated chips: listing among other USB devices, serial numbers in
// Latin-1 read once per plug, port paths and opening by serial number or
// port, reading, programming with read-back, the factory chip ID (blank ones
// too) and the raw image, the serial driver handed over and back, chips
// plugged and pulled while the program runs, every fault a chip can be made
// to have and libftdi1's reasons for them, and chips programmed from threads
// at once.
#include "d2xx/bus.h"
#include "d2xx/ft232r_image.h"
#include "d2xx/simulatedbus.h"
#include "emulatedusb.h"
#include "listing.h"
#include "records.h"

#include <QTest>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

using namespace kestrova::d2xx;
using namespace kestrova::usbemu;

Q_DECLARE_METATYPE(kestrova::usbemu::WriteFault)
Q_DECLARE_METATYPE(kestrova::usbemu::Request)

namespace {

// An open handle that is closed when it goes out of scope, so that a failing
// test leaves no device open for the next one.
class Opened {
public:
    explicit Opened(int index = 0) : status(FT_Open(index, &handle)) {}
    ~Opened() { close(); }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;

    FT_STATUS close()
    {
        const FT_STATUS closed = status == FT_OK && handle ? FT_Close(handle) : FT_STATUS(FT_OK);
        handle = nullptr;
        return closed;
    }

    FT_HANDLE handle = nullptr;
    const FT_STATUS status;
};

// The serial numbers the calls list, in Latin-1, sorted (the bus lists in
// its own order); empty and a failure note when a listing call fails.
QStringList listedSerials()
{
    DWORD count = 0;
    if (countDevices(count) != FT_OK) {
        qWarning("counting the devices failed");
        return {};
    }
    QStringList serials;
    for (DWORD index = 0; index < count; ++index) {
        char serial[FT_SERIAL_BUFFER_SIZE] = {};
        if (serialAt(index, serial) != FT_OK)
            qWarning("listing serial number %u failed", unsigned(index));
        serials << QString::fromLatin1(serial);
    }
    serials.sort();
    return serials;
}

const std::map<QString, const ChipModel *> models = {
    {"FT232R", &kFt232r}, {"FT2232H", &kFt2232h}, {"FT230X", &kFt230x}, {"other", &kOtherVendor}};

// `image` with its checksum made right again.
Image withChecksum(Image image)
{
    const std::uint16_t checksum = imageChecksum(image);
    image[0x7E] = std::uint8_t(checksum);
    image[0x7F] = std::uint8_t(checksum >> 8);
    return image;
}

Image withBadChecksum(Image image)
{
    image[0x7E] ^= 0x01;
    return image;
}

// `image` as a chip whose serial number string holds these UTF-16 units
// instead (as many as the image's serial number has characters).
Image withSerialUnits(Image image, const QList<ushort> &units)
{
    const std::size_t at = (image[0x12] & 0x7F) + 2;
    if (image[0x13] != 2 + 2 * units.size())
        qFatal("the image's serial number has another length");
    for (int unit = 0; unit < units.size(); ++unit) {
        image[at + 2 * unit] = std::uint8_t(units[unit]);
        image[at + 2 * unit + 1] = std::uint8_t(units[unit] >> 8);
    }
    return withChecksum(image);
}

Image imageNamed(const QString &name)
{
    if (name == "blank")
        return Image(kImageSize, 0xFF);
    if (name == "bad checksum")
        return withBadChecksum(freshImage("FT0BAD01"));
    return freshImage("FT0FRESH");
}

// The image a chip holding `image` should hold once `record` is programmed.
Image programmedOver(Image image, ProgramRecord record)
{
    const FT_PROGRAM_DATA data = record.record();
    if (encodeImage(data, image) != FT_OK)
        qFatal("test record cannot be encoded");
    return image;
}

std::vector<std::uint16_t> factoryWords(const EmulatedChip &chip)
{
    std::vector<std::uint16_t> words;
    for (unsigned address = 0x40; address < 0x80; ++address)
        words.push_back(chip.eepromWord(address));
    return words;
}

int vendorRequests(const EmulatedChip &chip)
{
    return chip.controlTransfers() - chip.requests(Request::GetDescriptor);
}

// Each listed serial number and the port path listed with it.
std::map<QString, QString> listedPorts()
{
    DWORD count = 0;
    if (countDevices(count) != FT_OK)
        qWarning("counting the devices failed");
    std::map<QString, QString> ports;
    for (DWORD index = 0; index < count; ++index) {
        char serial[FT_SERIAL_BUFFER_SIZE] = {};
        char port[FT_SERIAL_BUFFER_SIZE] = {};
        if (serialAt(index, serial) != FT_OK || portAt(index, port) != FT_OK)
            qWarning("listing device %u failed", unsigned(index));
        ports[QString::fromLatin1(serial)] = QString::fromLatin1(port);
    }
    return ports;
}

// Opens the device listed with `text`, by serial number or port.
FT_STATUS openListedAs(const QByteArray &text, bool byPort, FT_HANDLE &handle)
{
    QByteArray copy = text;
    return FT_OpenEx(copy.data(), byPort ? FT_OPEN_BY_LOCATION : FT_OPEN_BY_SERIAL_NUMBER,
                     &handle);
}

// The chip ID read through a handle of its own on the device on `port`.
DWORD chipIdOnPort(const QByteArray &port)
{
    FT_HANDLE handle = nullptr;
    DWORD chipId = 0;
    if (openListedAs(port, true, handle) != FT_OK || FT_ReadChipId(handle, &chipId) != FT_OK)
        qWarning("no chip ID on port %s", port.constData());
    FT_Close(handle);
    return chipId;
}

} // namespace

class TestUsbCalls : public QObject {
    Q_OBJECT

    // A bus of its own for every test; the device layer's USB bus (and with
    // it libusb) goes before the emulation does.
    std::unique_ptr<EmulatedUsb> usb;

private slots:
    void init()
    {
        QVERIFY(!qEnvironmentVariableIsSet("KESTROVA_BENCH"));
        usb = std::make_unique<EmulatedUsb>();
    }
    void cleanup()
    {
        installBus(nullptr);
        usb.reset();
    }

    void listsTheFtdiChipsOnTheBus_data()
    {
        QTest::addColumn<QStringList>("plugged"); // model:serial
        QTest::addColumn<QStringList>("listed");

        QTest::newRow("no device") << QStringList() << QStringList();
        QTest::newRow("one FT232R") << QStringList{"FT232R:A-SERIAL"} << QStringList{"A-SERIAL"};
        QTest::newRow("two FT232R") << QStringList{"FT232R:B-SERIAL", "FT232R:A-SERIAL"}
                                    << QStringList{"A-SERIAL", "B-SERIAL"};
        QTest::newRow("three FT232R")
            << QStringList{"FT232R:C-SERIAL", "FT232R:A-SERIAL", "FT232R:B-SERIAL"}
            << QStringList{"A-SERIAL", "B-SERIAL", "C-SERIAL"};
        QTest::newRow("another vendor's device is not listed")
            << QStringList{"other:RECEIVER", "FT232R:A-SERIAL"} << QStringList{"A-SERIAL"};
        QTest::newRow("another vendor's device alone") << QStringList{"other:RECEIVER"}
                                                       << QStringList();
        QTest::newRow("FTDI chips of other kinds are listed")
            << QStringList{"FT2232H:H-SERIAL", "other:RECEIVER", "FT230X:X-SERIAL",
                           "FT232R:A-SERIAL"}
            << QStringList{"A-SERIAL", "H-SERIAL", "X-SERIAL"};
    }

    // Listing reads descriptors only: no chip is claimed nor sent a vendor request.
    void listsTheFtdiChipsOnTheBus()
    {
        QFETCH(QStringList, plugged);
        QFETCH(QStringList, listed);
        std::vector<EmulatedChip *> chips;
        for (const QString &device : plugged) {
            const QStringList modelAndSerial = device.split(':');
            chips.push_back(&usb->plugNew(*models.at(modelAndSerial[0]),
                                          freshImage(modelAndSerial[1].toStdString())));
        }

        QCOMPARE(listedSerials(), listed);
        char serial[FT_SERIAL_BUFFER_SIZE] = {};
        QCOMPARE(serialAt(DWORD(listed.size()), serial), FT_STATUS(FT_DEVICE_NOT_FOUND));
        for (const EmulatedChip *chip : chips) {
            QCOMPARE(vendorRequests(*chip), 0);
            QCOMPARE(chip->serialDriverBound(), chip->model().ftdi);
        }
    }

    void serialNumbersListInLatin1_data()
    {
        QTest::addColumn<QList<ushort>>("units");
        QTest::addColumn<QByteArray>("listed");

        QTest::newRow("Latin-1 letter") << QList<ushort>{'K', 0xDC, '0', '0', '1'}
                                        << QByteArray("K\xDC" "001");
        QTest::newRow("outside Latin-1") << QList<ushort>{'K', 0x20AC, '0', '0', '1'}
                                         << QByteArray("K?001");
        QTest::newRow("a surrogate pair is one character")
            << QList<ushort>{'K', 0xD83D, 0xDE00, '0', '1'} << QByteArray("K?01");
        QTest::newRow("U+0000 does not end it") << QList<ushort>{'K', 0, '0', '0', '1'}
                                                << QByteArray("K?001");
    }

    void serialNumbersListInLatin1()
    {
        QFETCH(QList<ushort>, units);
        QFETCH(QByteArray, listed);
        usb->plugNew(kFt232r, withSerialUnits(freshImage("ABCDE"), units));
        DWORD count = 0;
        QCOMPARE(countDevices(count), FT_STATUS(FT_OK));
        QCOMPARE(count, DWORD(1));
        char serial[FT_SERIAL_BUFFER_SIZE] = {};
        QCOMPARE(serialAt(0, serial), FT_STATUS(FT_OK));
        QCOMPARE(QByteArray(serial), listed);
    }

    // A read, the chip ID and the raw image come from the chip; while the
    // handle is open the serial driver is off the chip, and it is back after.
    void readsTheChip()
    {
        ProgramRecord sent;
        sent.manufacturer = "M\xFCller";
        sent.serial = "KV00A1B2";
        sent.data.InvertRTS = sent.data.HighDriveIOs = 1;
        sent.data.Cbus2 = 12;
        const Image image = programmedOver(freshImage("old"), sent);
        EmulatedChip &chip = usb->plugNew(kFt232r, image, 0x8A4F0C21);
        QCOMPARE(listedSerials(), QStringList{"KV00A1B2"});

        Opened opened;
        QCOMPARE(opened.status, FT_STATUS(FT_OK));
        QVERIFY(!chip.serialDriverBound());
        ReadBuffers buffers;
        FT_PROGRAM_DATA read = buffers.record();
        QCOMPARE(FT_EE_Read(opened.handle, &read), FT_STATUS(FT_OK));
        compareReadBack(sent, read, buffers);
        DWORD chipId = 0;
        QCOMPARE(FT_ReadChipId(opened.handle, &chipId), FT_STATUS(FT_OK));
        QCOMPARE(chipId, DWORD(0x8A4F0C21));
        Image raw(kImageSize);
        QCOMPARE(FT_EE_ReadImage(opened.handle, raw.data(), DWORD(raw.size())),
                 FT_STATUS(FT_OK));
        QVERIFY(raw == image);
        QCOMPARE(opened.close(), FT_STATUS(FT_OK));

        QCOMPARE(chip.vendorRequestsWhileDriverBound(), 0);
        QVERIFY(chip.serialDriverBound());
        QCOMPARE(chip.driverDetaches(), 1);
        QCOMPARE(chip.driverReattaches(), 1);
        QVERIFY(chip.eeprom() == image);
    }

    // Every field of the record reaches the chip and reads back, and only the
    // chip's 64 user words are written.
    void programmedRecordReadsBack_data() { addRecordRows(); }
    void programmedRecordReadsBack()
    {
        QFETCH(ProgramRecord, record);
        EmulatedChip &chip = usb->plugNew(kFt232r, freshImage("FT0FRESH"));
        const std::vector<std::uint16_t> factory = factoryWords(chip);
        {
            Opened opened;
            QCOMPARE(opened.status, FT_STATUS(FT_OK));
            FT_PROGRAM_DATA data = record.record();
            QCOMPARE(FT_EE_Program(opened.handle, &data), FT_STATUS(FT_OK));
        }
        Opened opened;
        ReadBuffers buffers;
        FT_PROGRAM_DATA read = buffers.record();
        QCOMPARE(FT_EE_Read(opened.handle, &read), FT_STATUS(FT_OK));
        compareReadBack(record, read, buffers);
        QCOMPARE(chip.writesOutsideUserArea(), 0);
        QVERIFY(factoryWords(chip) == factory);
    }

    // Programming starts from what the chip holds: the bytes the record does
    // not define stay. It follows libftdi1's preparation for EEPROM writes,
    // with the serial driver off the chip, and leaves the driver bound again.
    void programmingKeepsTheChipsOwnBytes()
    {
        Image image = freshImage("FT0FRESH");
        image[0x17] = 0x5A;                     // between the CBUS bytes and the strings
        std::fill(image.begin() + 0x60, image.begin() + 0x7E, 0xC3); // after the strings
        image = withChecksum(image);
        EmulatedChip &chip = usb->plugNew(kFt232r, image);
        ProgramRecord record;
        record.description = "Kept bytes";

        Opened opened;
        QCOMPARE(opened.status, FT_STATUS(FT_OK));
        chip.clearCounts();
        FT_PROGRAM_DATA data = record.record();
        QCOMPARE(FT_EE_Program(opened.handle, &data), FT_STATUS(FT_OK));
        QCOMPARE(opened.close(), FT_STATUS(FT_OK));

        const Image expected = programmedOver(image, record);
        QCOMPARE(expected[0x17], std::uint8_t(0x5A));
        QVERIFY(chip.eeprom() == expected);
        for (Request preparation : {Request::Reset, Request::ModemStatus, Request::SetLatencyTimer})
            QCOMPARE(chip.requests(preparation), 1);
        QCOMPARE(chip.vendorRequestsWhileDriverBound(), 0);
        QVERIFY(chip.serialDriverBound());
    }

    // A chip shows its new strings only once it is plugged in again; then its
    // Latin-1 serial number lists as programmed.
    void replugListsTheProgrammedSerialNumber()
    {
        EmulatedChip &chip = usb->plugNew(kFt232r, freshImage("FT000001"));
        ProgramRecord record;
        record.serial = "K\xDC" "001";
        {
            Opened opened;
            FT_PROGRAM_DATA data = record.record();
            QCOMPARE(FT_EE_Program(opened.handle, &data), FT_STATUS(FT_OK));
        }
        QCOMPARE(listedSerials(), QStringList{"FT000001"});
        usb->unplug(chip);
        QCOMPARE(listedSerials(), QStringList());
        usb->plug(chip);
        QCOMPARE(listedSerials(), QStringList{QString::fromLatin1("K\xDC" "001")});
    }

    // What each fault a chip can have does to a read or a programming.
    void injectedFaults_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<WriteFault>("fault");
        QTest::addColumn<Request>("stopAt"); // Request::Kinds: the chip keeps answering
        QTest::addColumn<int>("stopAfter");
        QTest::addColumn<bool>("program"); // else read
        QTest::addColumn<uint>("status");
        QTest::addColumn<QString>("holds"); // "same", "record" or "anything"
        // The failure text: libftdi1's (libusb's for the word writes), or none.
        QTest::addColumn<QString>("reason");

        const auto none = WriteFault::None;
        const auto answers = Request::Kinds;
        const QString readFailed = "reading eeprom failed";
        const QString gone = "No such device (it may have been disconnected)";
        QTest::newRow("writes dropped") << "fresh" << WriteFault::Dropped << answers << 0 << true
                                        << uint(FT_EEPROM_WRITE_FAILED) << "same" << "";
        QTest::newRow("writes ANDed with the old contents")
            << "fresh" << WriteFault::AndedWithOld << answers << 0 << true
            << uint(FT_EEPROM_WRITE_FAILED) << "anything" << "";
        QTest::newRow("writes ANDed, on a blank chip")
            << "blank" << WriteFault::AndedWithOld << answers << 0 << true << uint(FT_OK)
            << "record" << "";
        QTest::newRow("writes taken in word pairs only")
            << "fresh" << WriteFault::PairsOnly << answers << 0 << true << uint(FT_OK) << "record"
            << "";
        QTest::newRow("blank EEPROM read") << "blank" << none << answers << 0 << false
                                           << uint(FT_EEPROM_NOT_PRESENT) << "same" << "";
        QTest::newRow("blank EEPROM programmed")
            << "blank" << none << answers << 0 << true << uint(FT_OK) << "record" << "";
        QTest::newRow("bad checksum read") << "bad checksum" << none << answers << 0 << false
                                           << uint(FT_EEPROM_READ_FAILED) << "same" << "";
        QTest::newRow("bad checksum programmed")
            << "bad checksum" << none << answers << 0 << true << uint(FT_OK) << "record" << "";
        QTest::newRow("pulled mid-read") << "fresh" << none << Request::ReadEeprom << 20 << false
                                         << uint(FT_EEPROM_READ_FAILED) << "same" << readFailed;
        QTest::newRow("pulled mid-write")
            << "fresh" << none << Request::WriteEeprom << 10 << true
            << uint(FT_EEPROM_WRITE_FAILED) << "anything" << gone;
        QTest::newRow("pulled while the chip is prepared for writing")
            << "fresh" << none << Request::ModemStatus << 0 << true
            << uint(FT_EEPROM_WRITE_FAILED) << "same" << "getting modem status failed";
        // A programming reads the 64 current words first, then writes, then verifies.
        QTest::newRow("pulled during the verifying read")
            << "fresh" << none << Request::ReadEeprom << 64 + 20 << true
            << uint(FT_EEPROM_READ_FAILED) << "record" << readFailed;
    }

    void injectedFaults()
    {
        QFETCH(QString, image);
        QFETCH(WriteFault, fault);
        QFETCH(Request, stopAt);
        QFETCH(int, stopAfter);
        QFETCH(bool, program);
        QFETCH(uint, status);
        QFETCH(QString, holds);
        QFETCH(QString, reason);

        const Image before = imageNamed(image);
        EmulatedChip &chip = usb->plugNew(kFt232r, before);
        chip.setWriteFault(fault);
        Opened opened;
        QCOMPARE(opened.status, FT_STATUS(FT_OK));
        chip.stopAnsweringAfter(stopAt, stopAfter);
        ProgramRecord record;
        FT_PROGRAM_DATA data = record.record();
        ReadBuffers buffers;
        FT_PROGRAM_DATA read = buffers.record();
        const FT_STATUS result = program ? FT_EE_Program(opened.handle, &data)
                                         : FT_EE_Read(opened.handle, &read);
        QCOMPARE(result, FT_STATUS(status));
        if (result != FT_OK)
            QCOMPARE(QString::fromLatin1(lastErrorText()), reason);
        opened.close();

        if (holds == "same")
            QVERIFY(chip.eeprom() == before);
        if (holds == "record")
            QVERIFY(chip.eeprom() == programmedOver(before, record));
        const bool pulled = stopAt != Request::Kinds;
        QCOMPARE(listedSerials().size(), pulled ? 0 : 1);
        QCOMPARE(chip.writesOutsideUserArea(), 0);
    }

    // Other FTDI chips list and open, but their EEPROM is not touched.
    void otherKindsAreRefused_data()
    {
        QTest::addColumn<QString>("model");
        QTest::newRow("FT2232H") << "FT2232H";
        QTest::newRow("FT230X") << "FT230X";
    }

    void otherKindsAreRefused()
    {
        QFETCH(QString, model);
        const Image image = freshImage("OTHER-1");
        EmulatedChip &chip = usb->plugNew(*models.at(model), image);
        Opened opened;
        QCOMPARE(opened.status, FT_STATUS(FT_OK));

        ReadBuffers buffers;
        FT_PROGRAM_DATA read = buffers.record();
        QCOMPARE(FT_EE_Read(opened.handle, &read), FT_STATUS(FT_NOT_SUPPORTED));
        ProgramRecord record;
        FT_PROGRAM_DATA data = record.record();
        QCOMPARE(FT_EE_Program(opened.handle, &data), FT_STATUS(FT_NOT_SUPPORTED));
        DWORD chipId = 0;
        QCOMPARE(FT_ReadChipId(opened.handle, &chipId), FT_STATUS(FT_NOT_SUPPORTED));
        Image raw(kImageSize);
        QCOMPARE(FT_EE_ReadImage(opened.handle, raw.data(), DWORD(raw.size())),
                 FT_STATUS(FT_NOT_SUPPORTED));

        QVERIFY(buffers.untouched());
        QCOMPARE(chip.requests(Request::ReadEeprom), 0);
        QCOMPARE(chip.requests(Request::WriteEeprom), 0);
        QVERIFY(chip.eeprom() == image);
    }

    // Chips come and go while the program runs; a handle on a chip that is
    // pulled fails, and the listing follows at once.
    void plugAndUnplugWhileRunning()
    {
        QCOMPARE(listedSerials(), QStringList());
        EmulatedChip &a = usb->plugNew(kFt232r, freshImage("A-SERIAL"));
        QCOMPARE(listedSerials(), QStringList{"A-SERIAL"});
        EmulatedChip &b = usb->plugNew(kFt232r, freshImage("B-SERIAL"));
        QCOMPARE(listedSerials(), QStringList({"A-SERIAL", "B-SERIAL"}));
        usb->unplug(a);
        QCOMPARE(listedSerials(), QStringList{"B-SERIAL"});
        usb->plug(a);
        QCOMPARE(listedSerials(), QStringList({"A-SERIAL", "B-SERIAL"}));

        usb->unplug(a);
        QCOMPARE(listedSerials(), QStringList{"B-SERIAL"});
        Opened opened;
        QCOMPARE(opened.status, FT_STATUS(FT_OK));
        usb->unplug(b);
        ReadBuffers buffers;
        FT_PROGRAM_DATA read = buffers.record();
        QCOMPARE(FT_EE_Read(opened.handle, &read), FT_STATUS(FT_EEPROM_READ_FAILED));
        opened.close();
        QCOMPARE(listedSerials(), QStringList());
        QCOMPARE(Opened().status, FT_STATUS(FT_DEVICE_NOT_FOUND));
    }

    // A chip another program holds cannot be opened, and is not taken from it.
    void chipHeldByAnotherProgramDoesNotOpen()
    {
        EmulatedChip &chip = usb->plugNew(kFt232r, freshImage("A-SERIAL"));
        const int otherProgram = 0;
        QCOMPARE(chip.disconnectAndClaim(&otherProgram), 0);
        QCOMPARE(listedSerials(), QStringList{"A-SERIAL"});
        QCOMPARE(Opened().status, FT_STATUS(FT_DEVICE_NOT_OPENED));
        QCOMPARE(lastErrorText(), "unable to claim usb device. Make sure the default FTDI driver "
                                  "is not in use");
        QVERIFY(chip.driver() == "usbfs");
        QCOMPARE(vendorRequests(chip), 0);
    }

    void chipIdThatCannotBeReadIsExplained()
    {
        EmulatedChip &chip = usb->plugNew(kFt232r, freshImage("A-SERIAL"));
        Opened opened;
        QCOMPARE(opened.status, FT_STATUS(FT_OK));
        usb->unplug(chip);
        DWORD chipId = 0;
        QCOMPARE(FT_ReadChipId(opened.handle, &chipId), FT_STATUS(FT_IO_ERROR));
        QCOMPARE(lastErrorText(), "read of FTDIChip-ID failed");
    }

    // Each chip lists the path of its port, under hubs too, and keeps it
    // while others come and go and when it is plugged in again.
    void portPathsFollowThePorts()
    {
        usb->plugNew(kFt232r, freshImage("A-SERIAL"));
        EmulatedChip &underHub = usb->plugNewAt("1-2.3", kFt232r, freshImage("B-SERIAL"));
        usb->plugNew(kOtherVendor, freshImage("RECEIVER"));
        usb->plugNewAt("1-2.1", kFt232r, freshImage("C-SERIAL"));
        EmulatedChip &later = usb->plugNew(kFt232r, freshImage("D-SERIAL"));
        usb->plugNewAt("1-5.2.7", kFt2232h, freshImage("E-SERIAL"));
        const std::map<QString, QString> ports = {{"A-SERIAL", "1-1"}, {"B-SERIAL", "1-2.3"},
                                                  {"C-SERIAL", "1-2.1"}, {"D-SERIAL", "1-4"},
                                                  {"E-SERIAL", "1-5.2.7"}};
        QCOMPARE(listedPorts(), ports);

        usb->unplug(underHub);
        usb->unplug(later);
        usb->plug(underHub);
        std::map<QString, QString> without = ports;
        without.erase("D-SERIAL");
        QCOMPARE(listedPorts(), without);
    }

    // Each chip lists the IDs and the product string it showed when plugged in:
    // from its EEPROM, or with a blank EEPROM its model's own.
    // A chip plugged in or pulled is told through libusb's hotplug events:
    // nothing polls.
    void chipsComingAndGoingAreNotified()
    {
        Notifications told;
        QCOMPARE(told.status, FT_STATUS(FT_OK));
        EmulatedChip &chip = usb->plugNew(kFt232r, freshImage("A-SERIAL"));
        QTRY_VERIFY(told.received() >= 1);
        const int afterPlug = told.received();
        usb->unplug(chip);
        QTRY_VERIFY(told.received() > afterPlug);
    }

    void identityIsWhatTheChipShows()
    {
        ProgramRecord sensor;
        sensor.description = "Sensor Bridge";
        Image image = freshImage("A-SERIAL");
        FT_PROGRAM_DATA record = sensor.record();
        QCOMPARE(kestrova::d2xx::encodeImage(record, image), FT_STATUS(FT_OK));
        usb->plugNew(kFt232r, image);
        usb->plugNew(kFt2232h, Bytes(kestrova::d2xx::kImageSize, 0xFF));
        DWORD count = 0;
        QCOMPARE(countDevices(count), FT_STATUS(FT_OK));
        QStringList identities;
        for (DWORD index = 0; index < count; ++index) {
            DWORD usbId = 0;
            char description[FT_SERIAL_BUFFER_SIZE] = {};
            QCOMPARE(FT_GetDeviceUsbId(index, &usbId), FT_STATUS(FT_OK));
            QCOMPARE(descriptionAt(index, description), FT_STATUS(FT_OK));
            identities << QString("%1 %2").arg(usbId, 8, 16, QChar('0')).arg(description);
        }
        identities.sort();
        QCOMPARE(identities, QStringList({"04036001 Sensor Bridge", "04036010 Dual RS232-HS"}));
    }

    // The serial number is asked of the chip once while it stays plugged in,
    // not at every listing (the window's watcher lists every second); the
    // port path is never asked of it.
    void serialNumberIsReadOncePerPlug()
    {
        EmulatedChip &chip = usb->plugNew(kFt232r, freshImage("A-SERIAL"));
        chip.clearCounts();
        for (int listing = 0; listing < 5; ++listing)
            QCOMPARE(listedPorts(), (std::map<QString, QString>{{"A-SERIAL", "1-1"}}));
        // The language list, then the serial number string.
        QCOMPARE(chip.requests(Request::GetDescriptor), 2);
        QCOMPARE(chip.controlTransfers(), 2);

        usb->unplug(chip);
        QCOMPARE(listedPorts(), (std::map<QString, QString>()));
        usb->plug(chip);
        for (int listing = 0; listing < 5; ++listing)
            QCOMPARE(listedSerials(), QStringList{"A-SERIAL"});
        QCOMPARE(chip.requests(Request::GetDescriptor), 4);
    }

    void openExOpensTheChipListedSo_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("byPort"); // else by serial number
        QTest::addColumn<FT_STATUS>("status");
        QTest::addColumn<int>("chip"); // the one opened, of the three below

        QTest::newRow("serial number") << QByteArray("A-SERIAL") << false << FT_STATUS(FT_OK) << 0;
        QTest::newRow("port") << QByteArray("1-1") << true << FT_STATUS(FT_OK) << 0;
        QTest::newRow("a twin by its port under a hub") << QByteArray("1-2.2") << true
                                                        << FT_STATUS(FT_OK) << 2;
        QTest::newRow("a serial number two chips list") << QByteArray("TWIN") << false
                                                        << FT_STATUS(FT_INVALID_ARGS) << -1;
        QTest::newRow("a hub's port") << QByteArray("1-2") << true
                                      << FT_STATUS(FT_DEVICE_NOT_FOUND) << -1;
        QTest::newRow("a free port") << QByteArray("1-3") << true
                                     << FT_STATUS(FT_DEVICE_NOT_FOUND) << -1;
        QTest::newRow("no such serial number") << QByteArray("B-SERIAL") << false
                                               << FT_STATUS(FT_DEVICE_NOT_FOUND) << -1;
    }
    void openExOpensTheChipListedSo()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, byPort);
        QFETCH(FT_STATUS, status);
        QFETCH(int, chip);
        const std::vector<EmulatedChip *> chips = {
            &usb->plugNew(kFt232r, freshImage("A-SERIAL"), 0xA0000001),
            &usb->plugNewAt("1-2.1", kFt232r, freshImage("TWIN"), 0xA0000002),
            &usb->plugNewAt("1-2.2", kFt232r, freshImage("TWIN"), 0xA0000003)};

        FT_HANDLE handle = nullptr;
        QCOMPARE(openListedAs(text, byPort, handle), status);
        if (status == FT_OK) {
            DWORD chipId = 0;
            QCOMPARE(FT_ReadChipId(handle, &chipId), FT_STATUS(FT_OK));
            QCOMPARE(chipId, DWORD(chips[chip]->chipId()));
            QCOMPARE(FT_Close(handle), FT_STATUS(FT_OK));
        }
        for (int other = 0; other < int(chips.size()); ++other) {
            QCOMPARE(chips[other]->driverDetaches(), other == chip ? 1 : 0);
            QVERIFY(chips[other]->serialDriverBound());
        }
    }

    // Clones whose factory area is blank all read one chip ID through
    // libftdi1's ftdi_read_chipid, whichever their blank word.
    void blankFactoryAreasReadOneChipId_data()
    {
        QTest::addColumn<ushort>("word");
        QTest::addColumn<DWORD>("chipId");
        QTest::newRow("0x0000 words") << ushort(0x0000) << kBlankChipIds[0];
        QTest::newRow("0xFFFF words") << ushort(0xFFFF) << kBlankChipIds[1];
    }
    void blankFactoryAreasReadOneChipId()
    {
        QFETCH(ushort, word);
        QFETCH(DWORD, chipId);
        usb->plugNewAt("1-1", kFt232r, freshImage("CLONE-1"), FactoryArea::blank(word));
        usb->plugNewAt("1-2", kFt232r, freshImage("CLONE-2"), FactoryArea::blank(word));
        QCOMPARE(chipIdOnPort("1-1"), chipId);
        QCOMPARE(chipIdOnPort("1-2"), chipId);
    }

    // Meant for the thread sanitizer as well: chips on ports of their own,
    // under a hub too, each programmed from a thread of its own through its
    // own handle, all at once, while another thread lists as the watcher does.
    void chipsProgrammedFromThreadsAtOnce()
    {
        const QStringList ports = {"1-1", "1-2.1", "1-2.2", "1-3"};
        std::vector<EmulatedChip *> chips;
        for (const QString &port : ports)
            chips.push_back(&usb->plugNewAt(port.toStdString(), kFt232r, freshImage("OLD")));

        std::atomic<bool> listing{true};
        std::thread lister([&listing] {
            while (listing)
                listedSerials();
        });
        std::vector<FT_STATUS> results(ports.size(), FT_OTHER_ERROR);
        std::vector<std::thread> programmers;
        for (int chip = 0; chip < int(ports.size()); ++chip) {
            programmers.emplace_back([&results, &ports, chip] {
                results[chip] = programOnPort(ports[chip].toStdString(), recordFor(chip));
            });
        }
        for (std::thread &programmer : programmers)
            programmer.join();
        listing = false;
        lister.join();

        QCOMPARE(results, std::vector<FT_STATUS>(ports.size(), FT_OK));
        for (int chip = 0; chip < int(ports.size()); ++chip) {
            QVERIFY(chips[chip]->eeprom() == programmedOver(freshImage("OLD"), recordFor(chip)));
            QVERIFY(chips[chip]->serialDriverBound());
        }
    }

private:
    static ProgramRecord recordFor(int chip)
    {
        ProgramRecord record;
        record.serial = "PAR-" + std::to_string(chip);
        return record;
    }
};

QTEST_MAIN(TestUsbCalls)
#include "test_usb_calls.moc"
