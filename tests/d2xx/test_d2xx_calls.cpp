// The D2XX-style calls over the simulated bench: the sequences the window
// runs, every injected failure reaching the caller, verification of what was
// programmed, bad arguments and handle misuse, how the bus is chosen, port
// paths and opening by serial number or port, each thread's last failure
// text, and threads working on their own devices at once.
#include "d2xx/benchdir.h"
#include "d2xx/ft232r_image.h"
#include "d2xx/simulatedbus.h"
#include "listing.h"
#include "records.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

using namespace kestrova::d2xx;

// Registers Call with Qt's meta-type system so it can serve as a QTest data column through
// addColumn<Call> and QFETCH.
Q_DECLARE_METATYPE(kestrova::d2xx::Call)

namespace {

// A bus with one device whose serial number is longer than any listing buffer.
class LongSerialBus : public Bus {
public:
    // The serial number is 100 characters, 50 'L' then 50 'X'. A listing buffer keeps only the
    // first 63 of them: all 50 'L' and 13 'X'.
    static inline const std::string serial = std::string(50, 'L') + std::string(50, 'X');
    FT_STATUS countDevices(DWORD &count) override
    {
        count = 1;
        return FT_OK;
    }
    FT_STATUS serialNumber(DWORD, std::string &text) override
    {
        text = serial;
        return FT_OK;
    }
    // Every open fails, so only counting and serial numbers can be exercised on this bus.
    FT_STATUS open(DWORD, std::unique_ptr<Device> &) override { return FT_DEVICE_NOT_OPENED; }
};

// A bus whose count fails, explaining why with `reason` (none when it is
// null), and whose serial number query explains a failure but succeeds.
class ExplainingBus : public Bus {
public:
    // When this is null, countDevices fails without explaining itself. That is how the test shows
    // a reasonless failure emptying the thread's text.
    const char *reason = nullptr;

    FT_STATUS countDevices(DWORD &) override
    {
        if (reason)
            explainFailure(reason);
        return FT_IO_ERROR;
    }
    FT_STATUS serialNumber(DWORD, std::string &serial) override
    {
        // Explains a failure but still returns FT_OK. This shows that a succeeding call leaves the
        // thread's last failure text as it was.
        explainFailure("a retry that worked");
        serial = "S";
        return FT_OK;
    }
    FT_STATUS open(DWORD, std::unique_ptr<Device> &) override { return FT_DEVICE_NOT_OPENED; }
};

// A bus of devices on ports "p0", "p1", ... whose writes each wait until every
// device of the bus is writing, so that their programmings only succeed when
// they run at the same time. A wait that lasts far longer than any write
// takes ends the rendezvous and fails.
class RendezvousBus : public Bus {
public:
    // The number of devices listed, which is also how many writers allWriting waits for.
    explicit RendezvousBus(DWORD deviceCount) : devices(deviceCount) {}

    FT_STATUS countDevices(DWORD &count) override
    {
        count = devices;
        return FT_OK;
    }
    FT_STATUS serialNumber(DWORD index, std::string &serial) override
    {
        serial = "S" + std::to_string(index);
        return FT_OK;
    }
    FT_STATUS portPath(DWORD index, std::string &path) override
    {
        path = "p" + std::to_string(index);
        return FT_OK;
    }
    FT_STATUS open(DWORD, std::unique_ptr<Device> &device) override
    {
        // Each open hands out a new Writer that shares this bus's rendezvous state but holds its
        // own image.
        device = std::make_unique<Writer>(*this);
        return FT_OK;
    }

private:
    // A device whose image lives in memory and starts as freshImage("S"). Only its writes touch
    // the shared rendezvous.
    class Writer : public Device {
    public:
        explicit Writer(RendezvousBus &owner) : bus(owner), stored(freshImage("S")) {}
        bool isFT232R() const override { return true; }
        FT_STATUS readImage(Image &image) override
        {
            image = stored;
            return FT_OK;
        }
        FT_STATUS writeImage(const Image &image) override
        {
            // The image is stored only once every device has arrived in allWriting. On a timeout
            // the write fails and the stored image stays unchanged.
            if (!bus.allWriting())
                return FT_IO_ERROR;
            stored = image;
            return FT_OK;
        }
        // Chip IDs are not offered here, since only programming is exercised on this bus.
        FT_STATUS readChipId(DWORD &) override { return FT_NOT_SUPPORTED; }

    private:
        RendezvousBus &bus;
        Image stored;
    };

    // Counts this writer in, wakes the others, then waits for the count to reach the device
    // number. For example, with 3 devices the first two wait; the third raises writing to 3, and
    // notify_all lets all three return true. wait_for with a predicate returns the predicate's
    // value, so a wait that reaches 30 seconds returns false. writing is never lowered, so once
    // the count is reached, later writes pass at once.
    bool allWriting()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++writing;
        arrived.notify_all();
        return arrived.wait_for(lock, std::chrono::seconds(30),
                                [this] { return writing >= devices; });
    }

    const DWORD devices;
    std::mutex mutex;
    std::condition_variable arrived;
    // Writers that have arrived so far, guarded by mutex.
    DWORD writing = 0;
};

// Stores the bytes as the whole file, replacing any earlier contents. The tests use it to seed
// bench directories, including with wrong-sized images.
void writeFile(const QString &path, const Image &bytes)
{
    std::ofstream file(path.toStdString(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Converts to a QList so QCOMPARE can compare the whole call sequence and print each record
// through the toString below.
QList<CallRecord> callsOf(const SimulatedBus &bench)
{
    const std::vector<CallRecord> calls = bench.calls();
    return QList<CallRecord>(calls.begin(), calls.end());
}

// True if any recorded call, on any device, is of this kind.
bool calledAny(const SimulatedBus &bench, Call call)
{
    for (const CallRecord &record : bench.calls()) {
        if (record.call == call)
            return true;
    }
    return false;
}

} // namespace

namespace QTest {
// Lets QTest print a CallRecord when a comparison fails, as its call's name followed by its
// device. The names are indexed by the enumerator's value, so their order must follow Call's.
// QTest frees the qstrdup copy.
template <>
char *toString(const CallRecord &record)
{
    static const char *const names[] = {"Count",  "SerialByIndex", "Open",
                                        "Read",   "Program",       "Close",
                                        "ChipId", "PortByIndex",   "IdentityByIndex"};
    return qstrdup(QByteArray(names[int(record.call)]).append(' ').append(record.device.c_str()));
}
} // namespace QTest

class TestCalls : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test: a fresh bench holding one FT232R named "dev" with serial number SER-1
    // becomes the active bus. Calls made before a test therefore never show in its records.
    void init()
    {
        bench = std::make_shared<SimulatedBus>();
        installBus(bench);
        bench->attach("dev", freshImage("SER-1"));
    }
    // Uninstalls the bench so that no test's bus outlives it.
    void cleanup() { installBus(nullptr); }

    // A count, an open by position, a record read and a close, in the order the window uses them.
    void readRunsTheWindowsSequence()
    {
        DWORD count = 0;
        QCOMPARE(countDevices(count), FT_STATUS(FT_OK));
        QCOMPARE(count, DWORD(1));
        const FT_HANDLE handle = openFirst();
        ReadBuffers buffers;
        FT_PROGRAM_DATA read = buffers.record();
        QCOMPARE(FT_EE_Read(handle, &read), FT_STATUS(FT_OK));
        QCOMPARE(FT_Close(handle), FT_STATUS(FT_OK));

        // What a fresh image decodes to: the factory record with the bench's strings and the
        // serial number SER-1.
        compareReadBack(ProgramRecord{factoryRecord(), "Bench", "", "FT232R USB UART",
                                      "SER-1"},
                        read, buffers);
        // The count reaches the bench with no device, since it names none. The other calls name
        // "dev". No serial number query appears because only counting was asked for.
        QCOMPARE(callsOf(*bench), QList<CallRecord>({{Call::Count, ""},
                                                      {Call::Open, "dev"},
                                                      {Call::Read, "dev"},
                                                      {Call::Close, "dev"}}));
        // The close really released the device on the bench.
        QCOMPARE(bench->openDevices(), 0);
    }

    void programmedRecordReadsBack_data() { addRecordRows(); }
    // Programs each row's record and reads it back through the same handle, without closing in
    // between.
    void programmedRecordReadsBack()
    {
        QFETCH(ProgramRecord, record);
        const FT_HANDLE handle = openFirst();
        FT_PROGRAM_DATA data = record.record();
        QCOMPARE(FT_EE_Program(handle, &data), FT_STATUS(FT_OK));
        ReadBuffers buffers;
        FT_PROGRAM_DATA read = buffers.record();
        QCOMPARE(FT_EE_Read(handle, &read), FT_STATUS(FT_OK));
        FT_Close(handle);

        compareReadBack(record, read, buffers);
        // The listing still reports the serial number the device showed when attached; only a new
        // attach would update it.
        QCOMPARE(bench->listedSerials(), std::vector<std::string>({"SER-1"})); // until replugged
    }

    // One row per kind of bench call, each with a status the bench does not otherwise produce at
    // that point.
    void injectedFailureReachesTheCaller_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<FT_STATUS>("status");
        QTest::newRow("count") << Call::Count << FT_STATUS(FT_IO_ERROR);
        QTest::newRow("serial by index") << Call::SerialByIndex << FT_STATUS(FT_OTHER_ERROR);
        QTest::newRow("open") << Call::Open << FT_STATUS(FT_DEVICE_NOT_OPENED);
        QTest::newRow("read") << Call::Read << FT_STATUS(FT_EEPROM_READ_FAILED);
        QTest::newRow("program") << Call::Program << FT_STATUS(FT_EEPROM_WRITE_FAILED);
        QTest::newRow("close") << Call::Close << FT_STATUS(FT_IO_ERROR);
        QTest::newRow("chip ID") << Call::ChipId << FT_STATUS(FT_IO_ERROR);
        QTest::newRow("port by index") << Call::PortByIndex << FT_STATUS(FT_OTHER_ERROR);
        QTest::newRow("identity by index") << Call::IdentityByIndex << FT_STATUS(FT_IO_ERROR);
        QTest::newRow("cycle port") << Call::CyclePort << FT_STATUS(FT_IO_ERROR);
    }
    void injectedFailureReachesTheCaller()
    {
        QFETCH(Call, call);
        QFETCH(FT_STATUS, status);
        const Image before = bench->image("dev");
        // Arms the next two calls of this kind to fail with the row's status. runOnce is then run
        // three times to show that the count is exact.
        bench->failNext(call, 2, status);
        QCOMPARE(runOnce(call), status);
        QCOMPARE(runOnce(call), status);
        // A failing call leaves no device open and the stored image unchanged, even when it is a
        // program or close.
        QCOMPARE(bench->openDevices(), 0);
        QCOMPARE(bench->image("dev"), before);
        QCOMPARE(runOnce(call), FT_STATUS(FT_OK)); // the two failures are used up
    }

    // A product's own IDs are a vendor and a product, both or neither.
    void productIdsAreTakenWholeOrNotAtAll()
    {
        // Both start at 1, so a get that wrote nothing, or only one half, would show.
        DWORD vendor = 1, product = 1;
        QCOMPARE(FT_SetVIDPID(0x1D50, 0x5A5A), FT_STATUS(FT_OK));
        QCOMPARE(FT_GetVIDPID(&vendor, &product), FT_STATUS(FT_OK));
        QCOMPARE(std::make_pair(vendor, product), std::make_pair(DWORD(0x1D50), DWORD(0x5A5A)));
        // Each pair has one half above 16 bits, or one half zero while the other is set. Each must
        // be refused and must leave the earlier 0x1D50/0x5A5A pair in place.
        for (const auto &[badVendor, badProduct] :
             {std::make_pair(0x10000u, 0x5A5Au), std::make_pair(0x1D50u, 0x10000u),
              std::make_pair(0u, 0x5A5Au), std::make_pair(0x1D50u, 0u)}) {
            QCOMPARE(FT_SetVIDPID(badVendor, badProduct), FT_STATUS(FT_INVALID_PARAMETER));
            QCOMPARE(FT_GetVIDPID(&vendor, &product), FT_STATUS(FT_OK));
            QCOMPARE(vendor, DWORD(0x1D50)); // kept as they were
        }
        // Zero for both is the one accepted way to clear them, and the get then reports 0 and 0.
        QCOMPARE(FT_SetVIDPID(0, 0), FT_STATUS(FT_OK));
        QCOMPARE(FT_GetVIDPID(&vendor, &product), FT_STATUS(FT_OK));
        QCOMPARE(std::make_pair(vendor, product), std::make_pair(DWORD(0), DWORD(0)));
        QCOMPARE(FT_GetVIDPID(nullptr, &product), FT_STATUS(FT_INVALID_PARAMETER));
        // Cycling a port needs a real handle, and null is refused before any bus call.
        QCOMPARE(FT_CyclePort(nullptr), FT_STATUS(FT_INVALID_HANDLE));
    }

    // A failed open must not leave a handle or an open device behind.
    void failingOpenOpensNothing()
    {
        bench->failNext(Call::Open, 1, FT_DEVICE_NOT_OPENED);
        FT_HANDLE handle = nullptr;
        QCOMPARE(FT_Open(0, &handle), FT_STATUS(FT_DEVICE_NOT_OPENED));
        // The failed open is recorded without a device name, and no close follows it.
        QCOMPARE(callsOf(*bench), QList<CallRecord>({{Call::Open, ""}}));
        QCOMPARE(bench->openDevices(), 0);
    }

    // With writes corrupted on "dev", the stored bytes differ from the ones written. Programming
    // detects this by verifying and reports a write failure rather than FT_OK.
    void writeThatDoesNotReadBackIsReported()
    {
        bench->corruptWrites("dev", true);
        const FT_HANDLE handle = openFirst();
        ProgramRecord record;
        record.serial = "SER-2";
        FT_PROGRAM_DATA data = record.record();
        QCOMPARE(FT_EE_Program(handle, &data), FT_STATUS(FT_EEPROM_WRITE_FAILED));
        FT_Close(handle);
    }

    // A 47-character description is rejected while the record is checked, before the device is
    // read or written.
    void refusedRecordTouchesNoDevice()
    {
        const Image before = bench->image("dev");
        const FT_HANDLE handle = openFirst();
        // Clears the open from the records so that only what programming caused remains, followed
        // by the close.
        bench->clearCalls();
        ProgramRecord record;
        record.description = std::string(47, 'D');
        FT_PROGRAM_DATA data = record.record();
        QCOMPARE(FT_EE_Program(handle, &data), FT_STATUS(FT_INVALID_PARAMETER));
        FT_Close(handle);
        QCOMPARE(callsOf(*bench), QList<CallRecord>({{Call::Close, "dev"}}));
        QCOMPARE(bench->image("dev"), before);
    }

    // The false argument attaches a device that is not an FT232R. Every EEPROM and chip-ID call is
    // refused on it, while open and close still work.
    void otherChipsAreNotSupported()
    {
        bench->detach("dev");
        bench->attach("ft2232", freshImage("DUAL"), false);
        const Image before = bench->image("ft2232");
        const FT_HANDLE handle = openFirst();
        ReadBuffers buffers;
        FT_PROGRAM_DATA read = buffers.record();
        QCOMPARE(FT_EE_Read(handle, &read), FT_STATUS(FT_NOT_SUPPORTED));
        // The refused read left the caller's string buffers unwritten.
        QVERIFY(buffers.untouched());
        ProgramRecord record;
        FT_PROGRAM_DATA data = record.record();
        QCOMPARE(FT_EE_Program(handle, &data), FT_STATUS(FT_NOT_SUPPORTED));
        DWORD chipId = 0;
        QCOMPARE(FT_ReadChipId(handle, &chipId), FT_STATUS(FT_NOT_SUPPORTED));
        UCHAR image[FT_EEPROM_IMAGE_SIZE];
        QCOMPARE(FT_EE_ReadImage(handle, image, sizeof image), FT_STATUS(FT_NOT_SUPPORTED));
        QCOMPARE(FT_Close(handle), FT_STATUS(FT_OK));
        QCOMPARE(bench->image("ft2232"), before);
    }

    // Three kinds of handle are refused by every handle call: null, a pointer that was never
    // returned by an open, and a handle already closed.
    void misusedHandlesAreRefused()
    {
        ReadBuffers buffers;
        FT_PROGRAM_DATA read = buffers.record();
        DWORD chipId = 0;
        UCHAR image[FT_EEPROM_IMAGE_SIZE];
        const auto refusedAll = [&](FT_HANDLE bad) {
            QCOMPARE(FT_EE_Read(bad, &read), FT_STATUS(FT_INVALID_HANDLE));
            QCOMPARE(FT_EE_Program(bad, &read), FT_STATUS(FT_INVALID_HANDLE));
            QCOMPARE(FT_ReadChipId(bad, &chipId), FT_STATUS(FT_INVALID_HANDLE));
            QCOMPARE(FT_EE_ReadImage(bad, image, sizeof image), FT_STATUS(FT_INVALID_HANDLE));
            QCOMPARE(FT_Close(bad), FT_STATUS(FT_INVALID_HANDLE));
        };
        int notAHandle = 0;
        // notAHandle is a live stack address, so refusing it shows handles are checked against
        // those handed out, not just tested for null.
        for (FT_HANDLE bad : {FT_HANDLE(nullptr), FT_HANDLE(&notAHandle)})
            refusedAll(bad);

        const FT_HANDLE closed = openFirst();
        QCOMPARE(FT_Close(closed), FT_STATUS(FT_OK));
        refusedAll(closed);
        QVERIFY(buffers.untouched());
        QCOMPARE(bench->openDevices(), 0);
        // Only the real open and its one close reach the bench; the refused calls made none.
        QCOMPARE(callsOf(*bench), QList<CallRecord>({{Call::Open, "dev"}, {Call::Close, "dev"}}));
    }

    // Each argument error is refused with FT_INVALID_PARAMETER before anything reaches the bench
    // or writes the caller's buffers.
    void badArgumentsAreRefused()
    {
        char serial[FT_SERIAL_BUFFER_SIZE];
        DWORD count = 0;
        QCOMPARE(FT_ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY),
                 FT_STATUS(FT_INVALID_PARAMETER));
        QCOMPARE(serialAt(0, nullptr), FT_STATUS(FT_INVALID_PARAMETER));
        // Flag combinations the listing does not accept, with serial and count buffers that are
        // otherwise valid.
        for (DWORD flags : {0u, FT_LIST_BY_INDEX, FT_LIST_BY_INDEX | 8u, FT_LIST_NUMBER_ONLY | 1u,
                            0x20000000u /* list all */}) {
            QCOMPARE(FT_ListDevices(&count, serial, flags), FT_STATUS(FT_INVALID_PARAMETER));
        }
        QCOMPARE(FT_Open(0, nullptr), FT_STATUS(FT_INVALID_PARAMETER));
        // None of the refused calls reached the bench, not even a count.
        QVERIFY(bench->calls().empty());

        const FT_HANDLE handle = openFirst();
        QCOMPARE(FT_EE_Read(handle, nullptr), FT_STATUS(FT_INVALID_PARAMETER));
        QCOMPARE(FT_EE_Program(handle, nullptr), FT_STATUS(FT_INVALID_PARAMETER));
        QCOMPARE(FT_ReadChipId(handle, nullptr), FT_STATUS(FT_INVALID_PARAMETER));
        // One byte larger, so that asking for one byte too many still points at writable memory
        // and only the size is wrong.
        UCHAR image[FT_EEPROM_IMAGE_SIZE + 1];
        QCOMPARE(FT_EE_ReadImage(handle, nullptr, FT_EEPROM_IMAGE_SIZE),
                 FT_STATUS(FT_INVALID_PARAMETER));
        for (DWORD size : {FT_EEPROM_IMAGE_SIZE - 1, FT_EEPROM_IMAGE_SIZE + 1})
            QCOMPARE(FT_EE_ReadImage(handle, image, size), FT_STATUS(FT_INVALID_PARAMETER));
        // Each lambda spoils one header field of a record. The record is refused both for reading
        // and for programming.
        const std::initializer_list<void (*)(FT_PROGRAM_DATA &)> wrongHeaders = {
            [](FT_PROGRAM_DATA &data) { data.Signature1 = 1; },
            [](FT_PROGRAM_DATA &data) { data.Signature2 = 0; },
            [](FT_PROGRAM_DATA &data) { data.Version = 1; }};
        for (auto breakHeader : wrongHeaders) {
            ReadBuffers buffers;
            FT_PROGRAM_DATA read = buffers.record();
            breakHeader(read);
            QCOMPARE(FT_EE_Read(handle, &read), FT_STATUS(FT_INVALID_PARAMETER));
            QVERIFY(buffers.untouched());
            ProgramRecord record;
            FT_PROGRAM_DATA data = record.record();
            breakHeader(data);
            QCOMPARE(FT_EE_Program(handle, &data), FT_STATUS(FT_INVALID_PARAMETER));
        }
        FT_Close(handle);
        // Across all the refused calls, no record read or program reached the device.
        QVERIFY(!calledAny(*bench, Call::Read));
        QVERIFY(!calledAny(*bench, Call::Program));
    }

    void chipIdsTellChipsApart()
    {
        // A second device with the same serial number, so only the chip ID can tell the two apart.
        bench->attach("other", freshImage("SER-1")); // the same serial number
        const auto chipIdAt = [](int position) {
            FT_HANDLE handle = nullptr;
            DWORD chipId = 0;
            // qFatal aborts the whole run, so a missing chip ID cannot let the comparisons
            // continue with zero.
            if (FT_Open(position, &handle) != FT_OK || FT_ReadChipId(handle, &chipId) != FT_OK)
                qFatal("no chip ID at %d", position);
            FT_Close(handle);
            return chipId;
        };
        DWORD count = 0;
        // Refreshes the listing so that positions 0 and 1 name "dev" and "other".
        countDevices(count);
        const DWORD dev = chipIdAt(0), other = chipIdAt(1);
        // A chip ID comes from the bench's value for the device's name, here "dev".
        QCOMPARE(dev, benchChipId("dev"));
        QVERIFY(dev != other);

        // Reprogrammed and plugged in anew, it is still the same chip.
        bench->attach("dev", freshImage("SER-NEW"));
        QCOMPARE(chipIdAt(0), dev);
    }

    // Rows the raw read must return unchanged: a fresh image, an all-0xFF one, and a fresh image
    // with one bit of its checksum flipped.
    void rawImageIsReadOnceAndFollowsProgramming_data()
    {
        QTest::addColumn<Image>("image");
        QTest::newRow("factory-fresh") << freshImage("SER-1");
        QTest::newRow("blank") << Image(kImageSize, 0xFF);
        Image badChecksum = freshImage("SER-1");
        badChecksum[0x7E] ^= 0x01;
        QTest::newRow("bad checksum") << badChecksum;
    }
    // The raw read returns the stored bytes whether or not they decode, and the read bytes follow
    // any later programming.
    void rawImageIsReadOnceAndFollowsProgramming()
    {
        QFETCH(Image, image);
        bench->attach("dev", image);
        const FT_HANDLE handle = openFirst();
        Image before(kImageSize);
        QCOMPARE(FT_EE_ReadImage(handle, before.data(), DWORD(before.size())), FT_STATUS(FT_OK));
        QCOMPARE(before, image); // as it is, also when it cannot be decoded

        // Programming starts from the image just read, then verifies its write.
        ProgramRecord record;
        FT_PROGRAM_DATA data = record.record();
        QCOMPARE(FT_EE_Program(handle, &data), FT_STATUS(FT_OK));
        Image after(kImageSize);
        QCOMPARE(FT_EE_ReadImage(handle, after.data(), DWORD(after.size())), FT_STATUS(FT_OK));
        QCOMPARE(after, bench->image("dev"));
        // The default record differs from each row's image, so the program really changed the
        // bytes.
        QVERIFY(after != before);
        FT_Close(handle);
        // Only one Read follows the Program. The second raw read is answered from the bytes
        // already read rather than by asking the device again.
        QCOMPARE(callsOf(*bench), QList<CallRecord>({{Call::Open, "dev"},
                                                      {Call::Read, "dev"},
                                                      {Call::Program, "dev"},
                                                      {Call::Read, "dev"},
                                                      {Call::Close, "dev"}}));
    }

    // A raw image goes back byte for byte, undecodable ones included, and is
    // verified; a wrong size is refused before the device is touched.
    void rawImageIsWrittenBackAsItIs()
    {
        // Programs first so that writing the original back is a visible change.
        const Image original = bench->image("dev");
        const FT_HANDLE handle = openFirst();
        ProgramRecord record;
        FT_PROGRAM_DATA data = record.record();
        QCOMPARE(FT_EE_Program(handle, &data), FT_STATUS(FT_OK));
        QVERIFY(bench->image("dev") != original);

        Image odd = original;
        odd[0x7E] ^= 0x01; // a checksum that does not fit
        QCOMPARE(FT_EE_WriteImage(handle, odd.data(), DWORD(odd.size())), FT_STATUS(FT_OK));
        QCOMPARE(bench->image("dev"), odd);
        // A size one byte short and a null buffer are both refused. The stored image stays as the
        // earlier raw write left it.
        QCOMPARE(FT_EE_WriteImage(handle, original.data(), DWORD(original.size() - 1)),
                 FT_STATUS(FT_INVALID_PARAMETER));
        QCOMPARE(FT_EE_WriteImage(handle, nullptr, DWORD(original.size())),
                 FT_STATUS(FT_INVALID_PARAMETER));
        QCOMPARE(bench->image("dev"), odd);

        // Raw writes are verified too: a stored copy that differs from the bytes sent is reported
        // as a write failure.
        bench->corruptWrites("dev", true);
        QCOMPARE(FT_EE_WriteImage(handle, original.data(), DWORD(original.size())),
                 FT_STATUS(FT_EEPROM_WRITE_FAILED));
        FT_Close(handle);
    }

    // After a failed program the device's contents are unknown. The handle therefore drops its
    // copy of the image, and the next raw read asks the device.
    void failedWriteForgetsTheImage()
    {
        const FT_HANDLE handle = openFirst();
        Image image(kImageSize);
        QCOMPARE(FT_EE_ReadImage(handle, image.data(), DWORD(image.size())), FT_STATUS(FT_OK));
        // Only this one program fails; the raw read before it succeeded and filled the handle's
        // copy.
        bench->failNext(Call::Program, 1, FT_IO_ERROR);
        ProgramRecord record;
        FT_PROGRAM_DATA data = record.record();
        QCOMPARE(FT_EE_Program(handle, &data), FT_STATUS(FT_IO_ERROR));
        bench->clearCalls();

        // The device may hold anything now: it is asked again.
        QCOMPARE(FT_EE_ReadImage(handle, image.data(), DWORD(image.size())), FT_STATUS(FT_OK));
        QCOMPARE(image, bench->image("dev"));
        FT_Close(handle);
        // The raw read after the failure reached the device as a Read.
        QCOMPARE(callsOf(*bench),
                 QList<CallRecord>({{Call::Read, "dev"}, {Call::Close, "dev"}}));
    }

    // The bench holds one device, so position 1 is the first past the list. An int of -1 is past
    // it too, however it converts.
    void positionsPastTheListAreNotFound()
    {
        char serial[FT_SERIAL_BUFFER_SIZE];
        QCOMPARE(serialAt(1, serial), FT_STATUS(FT_DEVICE_NOT_FOUND));
        FT_HANDLE handle = nullptr;
        QCOMPARE(FT_Open(1, &handle), FT_STATUS(FT_DEVICE_NOT_FOUND));
        QCOMPARE(FT_Open(-1, &handle), FT_STATUS(FT_DEVICE_NOT_FOUND));
        QCOMPARE(bench->openDevices(), 0);
    }

    // The bench's 100-character serial number meets a buffer with 8 spare bytes past
    // FT_SERIAL_BUFFER_SIZE, all preset to '#'.
    void longSerialIsCutToTheListingBuffer()
    {
        installBus(std::make_shared<LongSerialBus>());
        char buffer[FT_SERIAL_BUFFER_SIZE + 8];
        std::fill(std::begin(buffer), std::end(buffer), '#');
        QCOMPARE(serialAt(0, buffer), FT_STATUS(FT_OK));
        // The copy holds the first 63 characters and its terminator, so QByteArray stops at the
        // cut.
        QCOMPARE(QByteArray(buffer), QByteArray::fromStdString(LongSerialBus::serial.substr(0, 63)));
        // Nothing past FT_SERIAL_BUFFER_SIZE was written, so the call never writes beyond a buffer
        // of that size.
        QVERIFY(std::all_of(buffer + FT_SERIAL_BUFFER_SIZE, std::end(buffer),
                            [](char byte) { return byte == '#'; }));
    }

    // A handle keeps working on the bus it was opened from after another bus is installed. The
    // close releases the device on the old bench.
    void handleKeepsTheBusItWasOpenedOn()
    {
        const FT_HANDLE handle = openFirst();
        installBus(std::make_shared<SimulatedBus>());
        ReadBuffers buffers;
        FT_PROGRAM_DATA read = buffers.record();
        QCOMPARE(FT_EE_Read(handle, &read), FT_STATUS(FT_OK));
        QCOMPARE(FT_Close(handle), FT_STATUS(FT_OK));
        QCOMPARE(bench->openDevices(), 0);
    }

    // A bench over a directory lists each .eeprom file as a device, in name order: a.eeprom at 0
    // and b.eeprom at 1.
    void benchDirectoryThroughTheFiveCalls()
    {
        QTemporaryDir directory;
        writeFile(directory.filePath("a.eeprom"), freshImage("A-1"));
        // 100 bytes is not an image size, so this device has no serial number to list and no
        // record to read.
        writeFile(directory.filePath("b.eeprom"), Image(100, 0x11));
        auto overDirectory = std::make_shared<SimulatedBus>(directory.path().toStdString());
        installBus(overDirectory);

        DWORD count = 0;
        QCOMPARE(countDevices(count), FT_STATUS(FT_OK));
        QCOMPARE(count, DWORD(2));
        char serial[FT_SERIAL_BUFFER_SIZE];
        QCOMPARE(serialAt(0, serial), FT_STATUS(FT_OK));
        QCOMPARE(QByteArray(serial), QByteArray("A-1"));
        QCOMPARE(serialAt(1, serial), FT_STATUS(FT_OK));
        QCOMPARE(QByteArray(serial), QByteArray()); // nothing to read a serial number from

        // The wrong-sized image cannot be read, but programming writes a whole new one.
        FT_HANDLE handle = nullptr;
        QCOMPARE(FT_Open(1, &handle), FT_STATUS(FT_OK));
        ReadBuffers buffers;
        FT_PROGRAM_DATA read = buffers.record();
        QCOMPARE(FT_EE_Read(handle, &read), FT_STATUS(FT_EEPROM_READ_FAILED));
        ProgramRecord record;
        record.serial = "B-2";
        FT_PROGRAM_DATA data = record.record();
        QCOMPARE(FT_EE_Program(handle, &data), FT_STATUS(FT_OK));
        QCOMPARE(FT_EE_Read(handle, &read), FT_STATUS(FT_OK));
        FT_Close(handle);
        compareReadBack(record, read, buffers);
        // Programming replaced the 100-byte file with a whole image of kImageSize bytes.
        QCOMPARE(overDirectory->image("b.eeprom").size(), kImageSize);
        QCOMPARE(overDirectory->openDevices(), 0);
    }

    // Installing no bus picks the default: a bench over the directory named by KESTROVA_BENCH if
    // it is set and not empty, and otherwise a bus that is not a SimulatedBus.
    void kestrovaBenchChoosesTheDefaultBus()
    {
        QTemporaryDir directory;
        writeFile(directory.filePath("only.eeprom"), freshImage("FROM-ENV"));
        qputenv("KESTROVA_BENCH", directory.path().toLocal8Bit());
        installBus(nullptr);
        char serial[FT_SERIAL_BUFFER_SIZE];
        DWORD count = 0;
        QCOMPARE(countDevices(count), FT_STATUS(FT_OK));
        QCOMPARE(count, DWORD(1));
        QCOMPARE(serialAt(0, serial), FT_STATUS(FT_OK));
        QCOMPARE(QByteArray(serial), QByteArray("FROM-ENV"));

        for (const QByteArray &unset : {QByteArray(), QByteArray("")}) {
            // The first pass removes the variable; the second sets it empty. The variable is left
            // empty afterwards.
            unset.isNull() ? qunsetenv("KESTROVA_BENCH") : qputenv("KESTROVA_BENCH", unset);
            installBus(nullptr);
            QVERIFY(!dynamic_cast<SimulatedBus *>(activeBus().get())); // the USB bus
        }
    }

    // A device's port path is its name without a trailing ".eeprom", listed in name order. A name
    // without that ending, like "hub", is kept whole.
    void portPathsAreTheNamesWithoutTheirEnding_data()
    {
        QTest::addColumn<bool>("overDirectory");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("ports"); // in listing order

        QTest::newRow("in memory") << false << QStringList{"port2.eeprom", "port1.eeprom", "hub"}
                                   << QStringList{"hub", "port1", "port2"};
        const QString longName = QString(70, 'L') + ".eeprom";
        // Over a directory, a 70-character name is cut to FT_SERIAL_BUFFER_SIZE - 1 characters. It
        // lists first because 'L' sorts before 'p'.
        QTest::newRow("over a directory, a long name cut")
            << true << QStringList{"port2.eeprom", longName, "port1.eeprom"}
            << QStringList{QString(FT_SERIAL_BUFFER_SIZE - 1, 'L'), "port1", "port2"};
    }
    void portPathsAreTheNamesWithoutTheirEnding()
    {
        QFETCH(bool, overDirectory);
        QFETCH(QStringList, names);
        QFETCH(QStringList, ports);
        QTemporaryDir directory;
        // The temporary directory is made for both rows but only backs the bench in the directory
        // row.
        auto onBench = overDirectory ? std::make_shared<SimulatedBus>(directory.path().toStdString())
                                     : std::make_shared<SimulatedBus>();
        installBus(onBench);
        for (const QString &name : names)
            onBench->attach(name.toStdString(), freshImage("SER"));

        DWORD count = 0;
        QCOMPARE(countDevices(count), FT_STATUS(FT_OK));
        QStringList listed;
        // Port paths are read by position up to the count just taken, so they follow the listing
        // order.
        for (DWORD index = 0; index < count; ++index) {
            char port[FT_SERIAL_BUFFER_SIZE];
            QCOMPARE(portAt(index, port), FT_STATUS(FT_OK));
            listed << QString::fromLatin1(port);
        }
        QCOMPARE(listed, ports);
        char port[FT_SERIAL_BUFFER_SIZE];
        // The position equal to the count is the first past the list, and a null buffer is refused
        // even at a valid position.
        QCOMPARE(portAt(count, port), FT_STATUS(FT_DEVICE_NOT_FOUND));
        QCOMPARE(portAt(0, nullptr), FT_STATUS(FT_INVALID_PARAMETER));
    }

    // A device lists what its image showed when it appeared: its IDs and its
    // description, or an FT232R's own for a malformed image; a programming
    // changes them only at the next plug, as on a real bus.
    void identityIsWhatTheImageShowed()
    {
        ProgramRecord other;
        other.data.VendorId = 0x1234;
        other.data.ProductId = 0x5678;
        other.description = "Sensor Bridge";
        Image image = freshImage("SER");
        FT_PROGRAM_DATA record = other.record();
        // Writes the other product's IDs and description into an FT232R image, which "dev" then
        // shows when attached.
        QCOMPARE(kestrova::d2xx::encodeImage(record, image), FT_STATUS(FT_OK));
        bench->attach("dev", image);
        // An erased all-0xFF image cannot be decoded, so this device lists the FT232R's own
        // identity.
        bench->attach("erased", Image(kestrova::d2xx::kImageSize, 0xFF));
        const auto identityAt = [](DWORD index) {
            DWORD usbId = 0;
            char description[FT_SERIAL_BUFFER_SIZE] = {};
            if (FT_GetDeviceUsbId(index, &usbId) != FT_OK
                || descriptionAt(index, description) != FT_OK)
                return QString("(not listed)");
            return QString("%1 %2").arg(usbId, 8, 16, QChar('0')).arg(description);
        };
        DWORD count = 0;
        QCOMPARE(countDevices(count), FT_STATUS(FT_OK));
        // The USB ID carries the vendor in its upper 16 bits and the product in its lower 16.
        // Vendor 0x1234 and product 0x5678 give 0x12345678.
        QCOMPARE(identityAt(0), "12345678 Sensor Bridge");
        QCOMPARE(identityAt(1), "04036001 FT232R USB UART");
        QCOMPARE(FT_GetDeviceUsbId(0, nullptr), FT_STATUS(FT_INVALID_PARAMETER));
        // count is passed as the output only because any DWORD will do. The index equal to the
        // count is past the list.
        QCOMPARE(FT_GetDeviceUsbId(count, &count), FT_STATUS(FT_DEVICE_NOT_FOUND));

        // Programming the default record does not change the listed identity until the device is
        // attached again.
        QCOMPARE(programOnPort("dev", ProgramRecord()), FT_STATUS(FT_OK));
        QCOMPARE(countDevices(count), FT_STATUS(FT_OK));
        QCOMPARE(identityAt(0), "12345678 Sensor Bridge");
        // Reattaching with its own current image counts as a replug, so the listing now shows the
        // programmed FT232R identity.
        bench->attach("dev", bench->image("dev")); // plugged in again
        QCOMPARE(countDevices(count), FT_STATUS(FT_OK));
        QCOMPARE(identityAt(0), "04036001 FT232R USB UART");
    }

    // Each row opens by serial number or by port. Matching is on the whole text and the letter
    // case, and a serial number that two devices list is ambiguous.
    void openExOpensTheDeviceListedSo_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("byPort"); // else by serial number
        QTest::addColumn<FT_STATUS>("status");
        QTest::addColumn<QString>("opened"); // the device's name

        const FT_STATUS ok = FT_OK, notFound = FT_DEVICE_NOT_FOUND;
        QTest::newRow("serial number") << QByteArray("SER-2") << false << ok << "port2.eeprom";
        QTest::newRow("port") << QByteArray("port2") << true << ok << "port2.eeprom";
        QTest::newRow("port of a name without the ending") << QByteArray("dev") << true << ok
                                                            << "dev";
        QTest::newRow("a twin by its port") << QByteArray("twin-b") << true << ok << "twin-b";
        QTest::newRow("a serial number two devices list")
            << QByteArray("TWIN") << false << FT_STATUS(FT_INVALID_ARGS) << "";
        QTest::newRow("the start of a serial number") << QByteArray("SER") << false << notFound
                                                      << "";
        QTest::newRow("in other letter case") << QByteArray("ser-2") << false << notFound << "";
        QTest::newRow("a file name is not a port") << QByteArray("port2.eeprom") << true
                                                   << notFound << "";
        QTest::newRow("a serial number is not a port") << QByteArray("SER-2") << true << notFound
                                                       << "";
    }
    void openExOpensTheDeviceListedSo()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, byPort);
        QFETCH(FT_STATUS, status);
        QFETCH(QString, opened);
        // Besides "dev" with SER-1: a device named with the .eeprom ending, and two twins sharing
        // the serial number TWIN.
        bench->attach("port2.eeprom", freshImage("SER-2"));
        bench->attach("twin-a", freshImage("TWIN"));
        bench->attach("twin-b", freshImage("TWIN"));

        FT_HANDLE handle = nullptr;
        QCOMPARE(FT_OpenEx(text.data(), byPort ? FT_OPEN_BY_LOCATION : FT_OPEN_BY_SERIAL_NUMBER,
                           &handle),
                 status);
        const QList<CallRecord> calls = callsOf(*bench);
        // Every open starts with its own count, so the listing it searches is current.
        QCOMPARE(calls.first(), (CallRecord{Call::Count, ""})); // a fresh listing
        if (status == FT_OK) {
            QCOMPARE(calls.last(), (CallRecord{Call::Open, opened.toStdString()}));
            DWORD chipId = 0;
            QCOMPARE(FT_ReadChipId(handle, &chipId), FT_STATUS(FT_OK));
            // The chip ID comes from the device's name, so it shows which device was opened.
            QCOMPARE(chipId, benchChipId(opened.toStdString()));
            QCOMPARE(FT_Close(handle), FT_STATUS(FT_OK));
        } else {
            // A refused or unmatched open never reaches a device.
            QVERIFY(!calledAny(*bench, Call::Open));
        }
        QCOMPARE(bench->openDevices(), 0);
    }

    // Null or empty text, a null handle output, and flags other than exactly one of the two
    // accepted kinds are each refused.
    void openExRefusesBadArguments()
    {
        FT_HANDLE handle = nullptr;
        char serial[] = "SER-1";
        char empty[] = "";
        QCOMPARE(FT_OpenEx(nullptr, FT_OPEN_BY_SERIAL_NUMBER, &handle),
                 FT_STATUS(FT_INVALID_PARAMETER));
        for (DWORD by : {FT_OPEN_BY_SERIAL_NUMBER, FT_OPEN_BY_LOCATION})
            QCOMPARE(FT_OpenEx(empty, by, &handle), FT_STATUS(FT_INVALID_PARAMETER));
        QCOMPARE(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, nullptr),
                 FT_STATUS(FT_INVALID_PARAMETER));
        // No flags, the flag the comment marks as "by description", both accepted kinds together,
        // or a listing flag mixed in are all refused.
        for (DWORD flags : {0u, 2u /* by description */,
                            FT_OPEN_BY_SERIAL_NUMBER | FT_OPEN_BY_LOCATION,
                            FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER})
            QCOMPARE(FT_OpenEx(serial, flags, &handle), FT_STATUS(FT_INVALID_PARAMETER));
        // Refusals reach no bus call and leave the caller's handle as it was.
        QVERIFY(bench->calls().empty());
        QCOMPARE(handle, FT_HANDLE(nullptr));
    }

    // A device whose serial number cannot be read might list the one asked
    // for too, so nothing is opened by serial number; by port it is not asked.
    void openExBySerialStopsAtAnUnreadableSerialNumber()
    {
        // "dev" is listed before port2.eeprom, so the armed failure hits the first serial number
        // query.
        bench->attach("port2.eeprom", freshImage("SER-2"));
        char serial[] = "SER-2";
        char port[] = "port2";
        FT_HANDLE handle = nullptr;
        bench->failNext(Call::SerialByIndex, 1, FT_IO_ERROR); // "dev", listed first
        QCOMPARE(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_STATUS(FT_IO_ERROR));
        QVERIFY(!calledAny(*bench, Call::Open));

        // Opening by port asks no serial numbers, so the armed failure does not stop it.
        bench->failNext(Call::SerialByIndex, 1, FT_IO_ERROR);
        QCOMPARE(FT_OpenEx(port, FT_OPEN_BY_LOCATION, &handle), FT_STATUS(FT_OK));
        QCOMPARE(FT_Close(handle), FT_STATUS(FT_OK));
        QCOMPARE(bench->openDevices(), 0);
    }

    // The open's own count finds b.eeprom, although it was written after the last count, which saw
    // one device.
    void openExFindsADevicePluggedAfterTheLastCount()
    {
        QTemporaryDir directory;
        writeFile(directory.filePath("a.eeprom"), freshImage("A-1"));
        auto overDirectory = std::make_shared<SimulatedBus>(directory.path().toStdString());
        installBus(overDirectory);
        DWORD count = 0;
        QCOMPARE(countDevices(count), FT_STATUS(FT_OK));
        QCOMPARE(count, DWORD(1));

        writeFile(directory.filePath("b.eeprom"), freshImage("B-1"));
        char serial[] = "B-1";
        FT_HANDLE handle = nullptr;
        QCOMPARE(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_STATUS(FT_OK));
        DWORD chipId = 0;
        QCOMPARE(FT_ReadChipId(handle, &chipId), FT_STATUS(FT_OK));
        QCOMPARE(chipId, benchChipId("b.eeprom"));
        QCOMPARE(FT_Close(handle), FT_STATUS(FT_OK));
    }

    // Clones with a blank factory area all read the same chip ID.
    // A device plugged in or unplugged is told without polling: in memory at
    // once, over a directory when its file comes or goes (not a temporary
    // file); after the caller stops, nothing more.
    void devicesComingAndGoingAreNotified()
    {
        {
            Notifications told;
            QCOMPARE(told.status, FT_STATUS(FT_OK));
            bench->attach("dev2", freshImage("SER-2"));
            bench->detach("dev2");
            QCOMPARE(told.received(), 2);
        }
        // Attached after the registration above ended, this device must not be reported.
        bench->attach("dev3", freshImage("SER-3"));

        QTemporaryDir directory;
        installBus(std::make_shared<SimulatedBus>(directory.path().toStdString()));
        Notifications told;
        QCOMPARE(told.status, FT_STATUS(FT_OK));
        // A temporary-looking file is written first. Only the dev.eeprom file counts, so the first
        // notification is for it.
        std::ofstream(directory.filePath(".scratch.tmp").toStdString()) << "x";
        QVERIFY(kestrova::d2xx::benchdir::replaceFile(
            directory.filePath("dev.eeprom").toStdString(), freshImage("SER-D")));
        // Directory changes are reported from elsewhere, so QTRY_COMPARE polls until the count
        // arrives or the timeout passes.
        QTRY_COMPARE(told.received(), 1);
        QVERIFY(QFile::remove(directory.filePath("dev.eeprom")));
        QTRY_COMPARE(told.received(), 2);
    }

    // Two devices attached with the same given chip ID both read that ID, while "dev" keeps its
    // name's.
    void chipIdCanBeGivenAtAttach()
    {
        bench->attach("clone1", freshImage("C-1"), true, kBlankChipIds[1]);
        bench->attach("clone2", freshImage("C-2"), true, kBlankChipIds[1]);
        QCOMPARE(chipIdListedAs("C-1"), kBlankChipIds[1]);
        QCOMPARE(chipIdListedAs("C-2"), kBlankChipIds[1]);
        QCOMPARE(chipIdListedAs("SER-1"), benchChipId("dev"));

        // Plugged in again without one, it has the chip ID of its name.
        bench->attach("clone1", freshImage("C-1"));
        QCOMPARE(chipIdListedAs("C-1"), benchChipId("clone1"));
    }

    // Each thread keeps the text of its own last failure: a call that
    // succeeds leaves it, one that fails without a reason empties it.
    void lastFailureTextIsTheThreadsOwn()
    {
        // A bus that fails counts with a settable reason and explains a failure while still
        // succeeding on serial numbers.
        auto explaining = std::make_shared<ExplainingBus>();
        installBus(explaining);
        DWORD count = 0;
        explaining->reason = "the bus is down";
        QCOMPARE(countDevices(count), FT_STATUS(FT_IO_ERROR));
        QCOMPARE(lastErrorText(), "the bus is down");
        char serial[FT_SERIAL_BUFFER_SIZE];
        QCOMPARE(serialAt(0, serial), FT_STATUS(FT_OK)); // explains, but succeeds
        QCOMPARE(lastErrorText(), "the bus is down");

        QByteArray otherThreads;
        // The thread changes the shared reason before its own count. It is joined at once, so the
        // two threads never run together.
        std::thread([&] {
            explaining->reason = "elsewhere";
            countDevices(count);
            otherThreads = lastErrorText();
        }).join();
        // The other thread saw its own failure text, while this thread's text is still its own
        // earlier one.
        QCOMPARE(otherThreads, "elsewhere");
        QCOMPARE(lastErrorText(), "the bus is down");

        // A 5-byte buffer takes the first 4 characters and a terminator.
        char small[5];
        QCOMPARE(FT_GetLastErrorText(small, sizeof small), FT_STATUS(FT_OK));
        QCOMPARE(QByteArray(small), QByteArray("the "));
        // A null buffer or a zero size is refused, and the stored text stays as it was.
        QCOMPARE(FT_GetLastErrorText(nullptr, sizeof small), FT_STATUS(FT_INVALID_PARAMETER));
        QCOMPARE(FT_GetLastErrorText(small, 0), FT_STATUS(FT_INVALID_PARAMETER));
        QCOMPARE(lastErrorText(), "the bus is down");

        // Refused arguments, a reason given outside any call, the bench: no text.
        QCOMPARE(FT_Open(0, nullptr), FT_STATUS(FT_INVALID_PARAMETER));
        QCOMPARE(lastErrorText(), "");
        // The count sets the text again. The direct serialNumber call is made outside any call and
        // explains without setting it. The count without a reason then empties it.
        countDevices(count);
        std::string unused;
        explaining->serialNumber(0, unused);
        explaining->reason = nullptr;
        QCOMPARE(countDevices(count), FT_STATUS(FT_IO_ERROR));
        QCOMPARE(lastErrorText(), "");
        // After text is set again, the bench's injected failure carries no reason, so the text is
        // emptied.
        explaining->reason = "the bus is down";
        countDevices(count);
        installBus(bench);
        bench->failNext(Call::Count, 1, FT_IO_ERROR);
        QCOMPARE(countDevices(count), FT_STATUS(FT_IO_ERROR));
        QCOMPARE(lastErrorText(), "");
    }

    // Meant for the thread sanitizer as well: threads each program the device
    // on their own port through their own handle, while another one lists.
    void threadsProgramTheirOwnDevicesAtOnce_data()
    {
        QTest::addColumn<bool>("overDirectory");
        QTest::newRow("in memory") << false;
        QTest::newRow("over a directory") << true;
    }
    // Four threads program port0 to port3 through their own handles, while a lister thread keeps
    // counting and asking serial numbers until they finish.
    void threadsProgramTheirOwnDevicesAtOnce()
    {
        QFETCH(bool, overDirectory);
        QTemporaryDir directory;
        auto shared = overDirectory ? std::make_shared<SimulatedBus>(directory.path().toStdString())
                                    : std::make_shared<SimulatedBus>();
        installBus(shared);
        const int devices = 4;
        for (int device = 0; device < devices; ++device)
            shared->attach(portName(device) + ".eeprom", freshImage("OLD"));

        // The lister ignores failures. It only adds concurrent listing for the programmers to run
        // against.
        std::atomic<bool> listing{true};
        std::thread lister([&] {
            while (listing) {
                DWORD count = 0;
                char serial[FT_SERIAL_BUFFER_SIZE];
                if (countDevices(count) == FT_OK) {
                    for (DWORD index = 0; index < count; ++index)
                        serialAt(index, serial);
                }
            }
        });
        const std::vector<FT_STATUS> results = programEachOnItsPort(devices);
        listing = false;
        // The lister stops only after every programmer has joined, so it runs across all the
        // programmings.
        lister.join();

        QCOMPARE(results, std::vector<FT_STATUS>(devices, FT_OK));
        // Each port's image holds the serial number its own thread programmed, so no thread wrote
        // another's device.
        for (int device = 0; device < devices; ++device) {
            const Image image = shared->image(portName(device) + ".eeprom");
            QCOMPARE(bytesOf(serialOf(image)), bytesOf(serialFor(device)));
        }
        QCOMPARE(shared->openDevices(), 0);
    }

    // Programmings through different handles do not wait for each other: on
    // this bus they succeed only when they all write at the same time.
    void programmingsOnDifferentHandlesOverlap()
    {
        // The rendezvous bus needs all three writes to overlap. A programming that waited for
        // another's would stall its rendezvous until the 30-second timeout and fail.
        const int devices = 3;
        installBus(std::make_shared<RendezvousBus>(devices));
        // The prefix "p" names the ports the rendezvous bus lists, p0 to p2.
        QCOMPARE(programEachOnItsPort(devices, "p"),
                 std::vector<FT_STATUS>(devices, FT_OK));
    }

private:
    // Port names as the tests attach them, e.g. device 2 with the default prefix gives "port2".
    static std::string portName(int device, const std::string &prefix = "port")
    {
        return prefix + std::to_string(device);
    }
    static std::string serialFor(int device) { return "NEW-" + std::to_string(device); }

    // Programs each device, on the port named `prefix` and its number, from
    // a thread of its own, all at once; the status of each.
    static std::vector<FT_STATUS> programEachOnItsPort(int devices,
                                                       const std::string &prefix = "port")
    {
        // Slots start as FT_OTHER_ERROR, so a thread that never stored its status shows as a
        // failure. Each thread writes only its own slot.
        std::vector<FT_STATUS> results(devices, FT_OTHER_ERROR);
        std::vector<std::thread> programmers;
        for (int device = 0; device < devices; ++device) {
            // results is shared by reference and is safe to use because every thread is joined
            // before return. prefix is copied into each thread.
            programmers.emplace_back([&results, device, prefix] {
                ProgramRecord record;
                record.serial = serialFor(device);
                results[device] = programOnPort(portName(device, prefix), record);
            });
        }
        for (std::thread &programmer : programmers)
            programmer.join();
        return results;
    }

    // The chip ID of the device listed with this serial number.
    static DWORD chipIdListedAs(const std::string &serial)
    {
        FT_HANDLE handle = nullptr;
        DWORD chipId = 0;
        if (FT_OpenEx(const_cast<char *>(serial.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &handle)
                != FT_OK
            || FT_ReadChipId(handle, &chipId) != FT_OK)
            qFatal("no chip ID for %s", serial.c_str());
        FT_Close(handle);
        return chipId;
    }

    // Opens position 0 or aborts the run, so tests can rely on a valid handle.
    FT_HANDLE openFirst()
    {
        FT_HANDLE handle = nullptr;
        if (FT_Open(0, &handle) != FT_OK)
            qFatal("device 0 did not open");
        return handle;
    }

    // Makes the five-call use that reaches the bench as `call`, opening and
    // closing around it as needed.
    FT_STATUS runOnce(Call call)
    {
        DWORD count = 0;
        char serial[FT_SERIAL_BUFFER_SIZE];
        switch (call) {
        case Call::Count:
            return countDevices(count);
        case Call::SerialByIndex:
            return serialAt(0, serial);
        case Call::PortByIndex:
            return portAt(0, serial);
        case Call::IdentityByIndex: {
            DWORD usbId = 0;
            return FT_GetDeviceUsbId(0, &usbId);
        }
        case Call::Open: {
            FT_HANDLE handle = nullptr;
            const FT_STATUS status = FT_Open(0, &handle);
            if (status == FT_OK)
                FT_Close(handle);
            return status;
        }
        case Call::Read: {
            const FT_HANDLE handle = openFirst();
            ReadBuffers buffers;
            FT_PROGRAM_DATA read = buffers.record();
            const FT_STATUS status = FT_EE_Read(handle, &read);
            FT_Close(handle);
            return status;
        }
        case Call::Program: {
            const FT_HANDLE handle = openFirst();
            ProgramRecord record;
            record.serial = "SER-2";
            FT_PROGRAM_DATA data = record.record();
            const FT_STATUS status = FT_EE_Program(handle, &data);
            FT_Close(handle);
            if (status == FT_OK)
                bench->attach("dev", freshImage("SER-1")); // back to the starting image
            return status;
        }
        case Call::Close:
            // The handle is opened just to be closed, so the close's status is returned.
            return FT_Close(openFirst());
        case Call::CyclePort: {
            const FT_HANDLE handle = openFirst();
            const FT_STATUS status = FT_CyclePort(handle);
            FT_Close(handle);
            return status;
        }
        case Call::ChipId: {
            const FT_HANDLE handle = openFirst();
            DWORD chipId = 0;
            const FT_STATUS status = FT_ReadChipId(handle, &chipId);
            FT_Close(handle);
            return status;
        }
        }
        // Reached only for a Call value that none of the cases above handles.
        return FT_OTHER_ERROR;
    }

    // The bench of the current test, rebuilt in init. Tests that install another bus still see
    // this one here.
    std::shared_ptr<SimulatedBus> bench;
};

// Runs the tests without a GUI application. The moc include is needed because TestCalls declares
// Q_OBJECT in this source file.
QTEST_GUILESS_MAIN(TestCalls)
#include "test_d2xx_calls.moc"
