// The simulated bench: devices over a directory (appearing, disappearing,
// name order, latched serials, atomic rewrites), unplugged devices, the
// factory image, and use from two threads at once.
#include "d2xx/ft232r_image.h"
#include "d2xx/simulatedbus.h"
#include "records.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fstream>
#include <thread>

#include <sys/stat.h>

using namespace kestrova::d2xx;

namespace {

// Truncates before writing, so the file holds exactly the given image, rewritten in place under
// the same inode.
void writeFile(const QString &path, const Image &bytes)
{
    std::ofstream file(path.toStdString(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads the whole file as raw bytes; if the file cannot be opened, the begin iterator already
// equals the end one and the image is empty.
Image readFile(const QString &path)
{
    std::ifstream file(path.toStdString(), std::ios::binary);
    return Image(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Yields 0 when stat fails. The atomic-write test uses it to tell a file renamed over the old one
// from one rewritten in place.
ino_t inodeOf(const QString &path)
{
    struct stat status {};
    return ::stat(path.toLocal8Bit().constData(), &status) == 0 ? status.st_ino : 0;
}

// Keeps the order listedSerials gives. The tests expect each call to reflect the directory as it
// is at that moment, in name order.
QStringList serialsOf(const SimulatedBus &bench)
{
    QStringList serials;
    for (const std::string &serial : bench.listedSerials())
        serials << QString::fromStdString(serial);
    return serials;
}

// Counts before opening because positions refer to the last count. qFatal ends the whole run,
// since callers dereference the returned device without checking it.
std::unique_ptr<Device> openAt(SimulatedBus &bench, DWORD index)
{
    DWORD count = 0;
    std::unique_ptr<Device> device;
    if (bench.countDevices(count) != FT_OK || bench.open(index, device) != FT_OK)
        qFatal("the bench did not open device %u", unsigned(index));
    return device;
}

} // namespace

class TestSimulatedBus : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function; replacing the pointer destroys the previous QTemporaryDir,
    // which removes the old directory with its files.
    void init()
    {
        directory = std::make_unique<QTemporaryDir>();
        QVERIFY(directory->isValid());
    }

    // Only regular files ending exactly in ".eeprom" count. The ".bak", ".txt" and hidden
    // temporary files and the directory named d.eeprom are all skipped, leaving two. Index 0 is
    // SER-A although b was written first, and index 2 lies past the count.
    void directoryListsEepromFilesInNameOrder()
    {
        writeFile(pathOf("b.eeprom"), freshImage("SER-B"));
        writeFile(pathOf("a.eeprom"), freshImage("SER-A"));
        writeFile(pathOf("c.eeprom.bak"), freshImage("NOT-1"));
        writeFile(pathOf("notes.txt"), freshImage("NOT-2"));
        writeFile(pathOf(".a.eeprom.Xy12Zq.tmp"), freshImage("NOT-3"));
        QVERIFY(QDir(directory->path()).mkdir("d.eeprom"));
        SimulatedBus bench(directory->path().toStdString());

        DWORD count = 0;
        QCOMPARE(bench.countDevices(count), FT_STATUS(FT_OK));
        QCOMPARE(count, DWORD(2));
        std::string serial;
        QCOMPARE(bench.serialNumber(0, serial), FT_STATUS(FT_OK));
        QCOMPARE(bytesOf(serial), QByteArray("SER-A"));
        QCOMPARE(bench.serialNumber(1, serial), FT_STATUS(FT_OK));
        QCOMPARE(bytesOf(serial), QByteArray("SER-B"));
        QCOMPARE(bench.serialNumber(2, serial), FT_STATUS(FT_DEVICE_NOT_FOUND));
    }

    // Files are picked up and dropped without reopening the bench; w sorts before x, so W1 comes
    // first.
    void directoryFollowsFilesComingAndGoing()
    {
        SimulatedBus bench(directory->path().toStdString());
        QCOMPARE(serialsOf(bench), QStringList());
        writeFile(pathOf("x.eeprom"), freshImage("X1"));
        QCOMPARE(serialsOf(bench), QStringList({"X1"}));
        writeFile(pathOf("w.eeprom"), freshImage("W1"));
        QCOMPARE(serialsOf(bench), QStringList({"W1", "X1"}));
        QVERIFY(QFile::remove(pathOf("x.eeprom")));
        QCOMPARE(serialsOf(bench), QStringList({"W1"}));
    }

    // Positions refer to the last count, as on a USB bus: a file that appears
    // between the count and the queries shows only at the next count.
    void positionsHoldUntilTheNextCount()
    {
        writeFile(pathOf("b.eeprom"), freshImage("SER-B"));
        SimulatedBus bench(directory->path().toStdString());
        DWORD count = 0;
        QCOMPARE(bench.countDevices(count), FT_STATUS(FT_OK));
        QCOMPARE(count, DWORD(1));

        // a.eeprom sorts before b.eeprom, but index 0 still means SER-B because the count at the
        // line above saw only one file.
        writeFile(pathOf("a.eeprom"), freshImage("SER-A"));
        std::string serial;
        QCOMPARE(bench.serialNumber(0, serial), FT_STATUS(FT_OK));
        QCOMPARE(bytesOf(serial), QByteArray("SER-B"));
        // Index 1 is past the last count of 1, even though two files now exist.
        QCOMPARE(bench.serialNumber(1, serial), FT_STATUS(FT_DEVICE_NOT_FOUND));

        // The recount takes in a.eeprom, shifting SER-B to index 1.
        QCOMPARE(bench.countDevices(count), FT_STATUS(FT_OK));
        QCOMPARE(count, DWORD(2));
        QCOMPARE(bench.serialNumber(0, serial), FT_STATUS(FT_OK));
        QCOMPARE(bytesOf(serial), QByteArray("SER-A"));
    }

    void missingDirectoryHasNoDevices()
    {
        SimulatedBus bench(pathOf("absent").toStdString());
        // Starts at 7 to show countDevices sets 0 rather than leaving the value untouched.
        DWORD count = 7;
        QCOMPARE(bench.countDevices(count), FT_STATUS(FT_OK));
        QCOMPARE(count, DWORD(0));
    }

    void serialStaysLatchedUntilTheFileIsRemoved()
    {
        writeFile(pathOf("a.eeprom"), freshImage("OLD"));
        SimulatedBus bench(directory->path().toStdString());
        QCOMPARE(serialsOf(bench), QStringList({"OLD"}));

        // An outside rewrite of the file does not change the serial already listed for it.
        writeFile(pathOf("a.eeprom"), freshImage("EDITED"));
        QCOMPARE(serialsOf(bench), QStringList({"OLD"}));
        std::unique_ptr<Device> device = openAt(bench, 0);
        // Programming through the device changes the file but not the listed serial, as the next
        // two checks show.
        QCOMPARE(device->writeImage(freshImage("PROGRAMMED")), FT_STATUS(FT_OK));
        bench.close(std::move(device));
        QCOMPARE(serialsOf(bench), QStringList({"OLD"}));
        QCOMPARE(bytesOf(serialOf(readFile(pathOf("a.eeprom")))), QByteArray("PROGRAMMED"));

        // Unplugged and plugged in again: now it shows what it carries.
        QVERIFY(QFile::rename(pathOf("a.eeprom"), pathOf("a.away")));
        // This listing must see the file gone; only then is the latched serial dropped and read
        // anew when the file returns.
        QCOMPARE(serialsOf(bench), QStringList());
        QVERIFY(QFile::rename(pathOf("a.away"), pathOf("a.eeprom")));
        QCOMPARE(serialsOf(bench), QStringList({"PROGRAMMED"}));
    }

    void programmingReplacesTheFileAtomically()
    {
        const Image first = freshImage("FIRST");
        const Image second = freshImage("SECOND");
        writeFile(pathOf("a.eeprom"), first);
        SimulatedBus bench(directory->path().toStdString());
        std::unique_ptr<Device> device = openAt(bench, 0);
        // Taken before programming, so the check below can see that the path now refers to a
        // different file.
        const ino_t before = inodeOf(pathOf("a.eeprom"));
        QCOMPARE(device->writeImage(second), FT_STATUS(FT_OK));
        QVERIFY(inodeOf(pathOf("a.eeprom")) != before); // renamed over, not rewritten in place

        // A reader that must only ever see one whole image or the other.
        std::atomic<bool> writing{true};
        std::atomic<int> mixedReads{0};
        std::thread reader([&] {
            // Polls until the writing rounds end; an empty or cut-short read also counts as mixed.
            while (writing) {
                const Image seen = readFile(pathOf("a.eeprom"));
                if (seen != first && seen != second)
                    ++mixedReads;
            }
        });
        // Round 0 writes second and odd rounds write first; the last round, 199, is odd, so the
        // file ends holding first.
        for (int round = 0; round < 200; ++round)
            QCOMPARE(device->writeImage(round % 2 ? first : second), FT_STATUS(FT_OK));
        writing = false;
        reader.join();
        bench.close(std::move(device));

        QCOMPARE(mixedReads.load(), 0);
        QCOMPARE(readFile(pathOf("a.eeprom")), first);
        // Hidden is included because temporary names may start with a dot, as
        // ".a.eeprom.Xy12Zq.tmp" does above.
        QCOMPARE(QDir(directory->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"a.eeprom"})); // no temporary file left behind
    }

    void unpluggedDeviceAnswersNotFound()
    {
        // With no directory, devices exist only in memory and are named by attach.
        SimulatedBus bench;
        bench.attach("a", freshImage("A1"));
        std::unique_ptr<Device> device = openAt(bench, 0);
        // Detached while the device is still open.
        bench.detach("a");
        Image image;
        QCOMPARE(device->readImage(image), FT_STATUS(FT_DEVICE_NOT_FOUND));

        // Another device under the same name is not the one that was opened.
        bench.attach("a", freshImage("A2"));
        // The handle stays bound to the detached device, so the new "a" does not answer it.
        QCOMPARE(device->readImage(image), FT_STATUS(FT_DEVICE_NOT_FOUND));
        QCOMPARE(device->writeImage(freshImage("A3")), FT_STATUS(FT_DEVICE_NOT_FOUND));
        // The refused write left the new device's image as A2.
        QCOMPARE(bytesOf(serialOf(bench.image("a"))), QByteArray("A2"));
        bench.close(std::move(device));
        // Closing a handle whose device was detached still brings the open count back to 0.
        QCOMPARE(bench.openDevices(), 0);
    }

    void unpluggedFileIsNotWrittenBack()
    {
        writeFile(pathOf("a.eeprom"), freshImage("A1"));
        SimulatedBus bench(directory->path().toStdString());
        std::unique_ptr<Device> device = openAt(bench, 0);
        QVERIFY(QFile::remove(pathOf("a.eeprom")));
        // Refused rather than recreating the removed file.
        QCOMPARE(device->writeImage(freshImage("A2")), FT_STATUS(FT_DEVICE_NOT_FOUND));
        QVERIFY(!QFile::exists(pathOf("a.eeprom")));
        bench.close(std::move(device));
    }

    void attachAndDetachOverADirectoryAreFiles()
    {
        SimulatedBus bench(directory->path().toStdString());
        // Over a directory, attach writes a file of that name and detach deletes it.
        bench.attach("k.eeprom", freshImage("K1"));
        QCOMPARE(bytesOf(serialOf(readFile(pathOf("k.eeprom")))), QByteArray("K1"));
        QCOMPARE(serialsOf(bench), QStringList({"K1"}));
        bench.detach("k.eeprom");
        QVERIFY(!QFile::exists(pathOf("k.eeprom")));
        QCOMPARE(serialsOf(bench), QStringList());
    }

    void freshImageIsAFactoryFreshFT232R()
    {
        ReadBuffers buffers;
        FT_PROGRAM_DATA read = buffers.record();
        // Decodes a fresh image through the record whose text buffers ReadBuffers provides.
        QCOMPARE(decodeImage(freshImage("FT12AB34"), read), FT_STATUS(FT_OK));
        QCOMPARE(read.VendorId, WORD(0x0403));
        QCOMPARE(read.ProductId, WORD(0x6001));
        QCOMPARE(bytesOf(buffers.text(ReadBuffers::Manufacturer)), QByteArray("Bench"));
        QCOMPARE(bytesOf(buffers.text(ReadBuffers::Description)), QByteArray("FT232R USB UART"));
        QCOMPARE(bytesOf(buffers.text(ReadBuffers::Serial)), QByteArray("FT12AB34"));
        QCOMPARE(read.MaxPower, WORD(90));
        QCOMPARE(read.SelfPowered, WORD(0));
        QCOMPARE(read.SerNumEnableR, UCHAR(1));
        QCOMPARE(read.PnP, WORD(1));
        QCOMPARE(read.RIsD2XX, UCHAR(0));
        QCOMPARE(QList<int>({read.Cbus0, read.Cbus1, read.Cbus2, read.Cbus3, read.Cbus4}),
                 QList<int>({3, 2, 0, 1, 5}));
        // A 27-character serial is refused: freshImage returns an empty image.
        QVERIFY(freshImage(std::string(27, 'S')).empty());
    }

    // Meant for the thread sanitizer: a watcher-like thread enumerates while
    // this one plugs, unplugs, reads and programs.
    void twoThreadsShareTheBench_data()
    {
        QTest::addColumn<bool>("overDirectory");
        QTest::newRow("in memory") << false;
        QTest::newRow("over a directory") << true;
    }
    void twoThreadsShareTheBench()
    {
        QFETCH(bool, overDirectory);
        // One owner for either row, reached through a reference so the watcher's lambda and this
        // thread use the same bench.
        auto owned = overDirectory ? std::make_unique<SimulatedBus>(directory->path().toStdString())
                                   : std::make_unique<SimulatedBus>();
        SimulatedBus &bench = *owned;
        bench.attach("a.eeprom", freshImage("A1"));

        std::atomic<bool> running{true};
        // Statuses from serialNumber are ignored: b.eeprom may be detached between the count and
        // the query.
        std::thread watcher([&] {
            while (running) {
                DWORD count = 0;
                std::string serial;
                if (bench.countDevices(count) == FT_OK) {
                    for (DWORD index = 0; index < count; ++index)
                        bench.serialNumber(index, serial);
                }
            }
        });
        for (int round = 0; round < 100; ++round) {
            bench.attach("b.eeprom", freshImage("B1"));
            std::unique_ptr<Device> device;
            // Index 0 is a.eeprom in any count, since it sorts before b.eeprom.
            QCOMPARE(bench.open(0, device), FT_STATUS(FT_OK));
            Image image;
            QCOMPARE(device->readImage(image), FT_STATUS(FT_OK));
            // Writes back the image just read, so each round leaves the bench as it found it.
            QCOMPARE(device->writeImage(image), FT_STATUS(FT_OK));
            bench.close(std::move(device));
            bench.detach("b.eeprom");
        }
        running = false;
        watcher.join();
        // After the loop only a.eeprom remains, and no handle is left open.
        QCOMPARE(serialsOf(bench), QStringList({"A1"}));
        QCOMPARE(bench.openDevices(), 0);
    }

    // The folder's timing file: milliseconds per EEPROM word, read and write;
    // without it, or for a key it leaves out, none.
    void timingFileSetsTheDelays_data()
    {
        QTest::addColumn<QByteArray>("text"); // none: no file
        QTest::addColumn<int>("readUs");
        QTest::addColumn<int>("writeUs");
        // An empty text means no timing file is written, so both delays are 0.
        QTest::newRow("no file") << QByteArray() << 0 << 0;
        // Milliseconds per word become microseconds: 2.5 gives 2500.
        QTest::newRow("both") << QByteArray("read=1\nwrite=2.5\n") << 1000 << 2500;
        // The stray line is skipped and the missing read key gives 0.
        QTest::newRow("write only, a stray line") << QByteArray("noise\nwrite=0.25") << 0 << 250;
    }
    void timingFileSetsTheDelays()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, readUs);
        QFETCH(int, writeUs);
        if (!text.isEmpty())
            writeFile(pathOf("timing"), Image(text.begin(), text.end()));
        const SimulatedBus::Timing timing = timingOf(directory->path().toStdString());
        QCOMPARE(int(timing.read.count()), readUs);
        QCOMPARE(int(timing.write.count()), writeUs);
    }

    // A device taking its time does not hold the bench up: the bus lists
    // its devices while the read is under way, as a USB bus does.
    void slowDeviceLeavesTheBenchFree()
    {
        SimulatedBus bench;
        bench.attach("slow.eeprom", freshImage("S1"));
        // 20 ms per word read and no delay per word written.
        bench.setTiming({std::chrono::milliseconds(20), std::chrono::microseconds(0)});
        std::unique_ptr<Device> device = openAt(bench, 0);
        std::atomic<bool> readDone{false};
        std::thread reader([&] {
            Image image;
            // 64 words at 20 ms each take 1280 ms.
            device->readImage(image); // 64 words: over a second
            readDone = true;
        });
        // After 100 ms the read has about 1.2 s left, so countDevices must return without waiting
        // for it.
        QTest::qWait(100); // the read is under way
        DWORD count = 0;
        QCOMPARE(bench.countDevices(count), FT_STATUS(FT_OK));
        QVERIFY(!readDone);
        // Joined before close so the device is not closed while the reader thread still uses it.
        reader.join();
        bench.close(std::move(device));
    }

private:
    // Only valid after init has created the directory for the running test.
    QString pathOf(const QString &name) const { return directory->filePath(name); }

    std::unique_ptr<QTemporaryDir> directory; // a fresh one for each test
};

// Runs the tests without a GUI application; the moc include serves the Q_OBJECT class defined in
// this file.
QTEST_GUILESS_MAIN(TestSimulatedBus)
#include "test_d2xx_simulatedbus.moc"
