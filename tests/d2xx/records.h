// Records to program that own their strings, the window's read buffers fenced
// by canary bytes, and a table of records that exercises every field.
#pragma once

#include "d2xx/ft232r_image.h"
#include "ftd2xx.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

// A record to program, with its own strings.
struct ProgramRecord {
    // Starts from factoryRecord. The strings are kept apart because FT_PROGRAM_DATA only points at
    // them.
    FT_PROGRAM_DATA data = kestrova::d2xx::factoryRecord();
    std::string manufacturer = "Bench";
    // Never compared: compareReadBack expects a ManufacturerId derived from the serial instead.
    std::string manufacturerId = "ignored";
    std::string description = "FT232R USB UART";
    std::string serial = "BN000001";

    // The record with its string pointers aimed at this object's strings.
    FT_PROGRAM_DATA record()
    {
        // The returned pointers aim into this object's strings. The record is only usable while
        // this object lives and its strings are not reassigned.
        FT_PROGRAM_DATA result = data;
        result.Manufacturer = manufacturer.data();
        result.ManufacturerId = manufacturerId.data();
        result.Description = description.data();
        result.SerialNumber = serial.data();
        return result;
    }
};
// Lets ProgramRecord be a QTest data column.
Q_DECLARE_METATYPE(ProgramRecord)

// The four buffers a caller hands to FT_EE_Read, sized like the window's,
// each fenced by canary bytes and filled with a sentinel.
class ReadBuffers {
public:
    // Indexes `buffers` in the same order as the sizes in the constructor.
    enum Which { Manufacturer, ManufacturerId, Description, Serial };

    ReadBuffers()
    {
        // Each buffer is laid out as kFence canaries, then its size in sentinel bytes, then kFence
        // canaries.
        const std::array<std::size_t, 4> sizes = {
            FT_MANUFACTURER_BUFFER_SIZE, FT_MANUFACTURER_ID_BUFFER_SIZE,
            FT_DESCRIPTION_BUFFER_SIZE, FT_SERIAL_NUMBER_BUFFER_SIZE};
        for (std::size_t which = 0; which < sizes.size(); ++which) {
            buffers[which].size = sizes[which];
            buffers[which].bytes.assign(sizes[which] + 2 * kFence, kCanary);
            std::fill_n(buffers[which].bytes.begin() + kFence, sizes[which], kSentinel);
        }
    }

    // A read record: the header set, the strings aimed at the buffers, the rest zero.
    FT_PROGRAM_DATA record()
    {
        // Zeroing first leaves every field that is not set here at 0. Only the header values and
        // the four string pointers differ.
        FT_PROGRAM_DATA data{};
        data.Signature2 = 0xFFFFFFFF;
        data.Version = 2;
        data.Manufacturer = inside(Manufacturer);
        data.ManufacturerId = inside(ManufacturerId);
        data.Description = inside(Description);
        data.SerialNumber = inside(Serial);
        return data;
    }

    // Stops at the first NUL, or after `size` bytes when there is none, so it never reads into the
    // trailing fence. A buffer that was never written comes back as `size` '~' characters.
    std::string text(Which which) const
    {
        const char *start = buffers[which].bytes.data() + kFence;
        return std::string(start, strnlen(start, buffers[which].size));
    }

    // Each buffer's 16 leading and 16 trailing bytes must still be '#'. A write past either end of
    // a buffer shows here.
    bool fencesIntact() const
    {
        for (const Guarded &buffer : buffers) {
            const auto intact = [](char byte) { return byte == kCanary; };
            if (!std::all_of(buffer.bytes.begin(), buffer.bytes.begin() + kFence, intact)
                || !std::all_of(buffer.bytes.end() - kFence, buffer.bytes.end(), intact))
                return false;
        }
        return true;
    }

    // True only when every byte inside every buffer is still '~', meaning the call wrote no string
    // at all.
    bool untouched() const
    {
        for (const Guarded &buffer : buffers) {
            if (!std::all_of(buffer.bytes.begin() + kFence, buffer.bytes.end() - kFence,
                             [](char byte) { return byte == kSentinel; }))
                return false;
        }
        return true;
    }

private:
    static constexpr std::size_t kFence = 16;
    static constexpr char kCanary = '#';
    static constexpr char kSentinel = '~';

    // bytes holds fence, inside and fence. size is the inside length only.
    struct Guarded {
        std::vector<char> bytes;
        std::size_t size = 0;
    };

    // First byte after the leading fence, which is the pointer handed to FT_EE_Read.
    char *inside(Which which) { return buffers[which].bytes.data() + kFence; }

    std::array<Guarded, 4> buffers;
};

// `text` as a buffer of `size` bytes would hold it.
inline std::string cutTo(const std::string &text, std::size_t size)
{
    // A buffer of `size` bytes keeps size − 1 characters plus the NUL. For example, "abcdef" with
    // size 4 gives "abc".
    return text.substr(0, size - 1);
}

// Adds a "record" column of records that together set every field, flag,
// inversion bit and CBUS code, with empty, full-length and over-long strings
// and odd MaxPower values.
inline void addRecordRows()
{
    QTest::addColumn<ProgramRecord>("record");

    QTest::newRow("factory defaults") << ProgramRecord();

    // Sets every FT232R flag and inversion, and the largest MaxPower of the rows.
    ProgramRecord allOn;
    FT_PROGRAM_DATA &on = allOn.data;
    on.MaxPower = 500;
    on.PnP = on.SelfPowered = on.RemoteWakeup = 1;
    on.UseExtOsc = on.HighDriveIOs = on.PullDownEnableR = on.SerNumEnableR = on.RIsD2XX = 1;
    on.InvertTXD = on.InvertRXD = on.InvertRTS = on.InvertCTS = 1;
    on.InvertDTR = on.InvertDSR = on.InvertDCD = on.InvertRI = 1;
    // Fields an FT232R does not have, which a read reports as 0.
    on.PullDownEnable = on.SerNumEnable = on.PullDownEnable5 = on.SerNumEnable5 = 1;
    on.PullDownEnable7 = on.SerNumEnable7 = on.PullDownEnable8 = on.SerNumEnable8 = 1;
    QTest::newRow("every flag on") << allOn;

    // Zeroes MaxPower, PnP, SerNumEnableR and all CBUS pins. Everything else keeps the factory
    // value.
    ProgramRecord allOff;
    FT_PROGRAM_DATA &off = allOff.data;
    off.MaxPower = 0;
    off.PnP = off.SerNumEnableR = 0;
    off.Cbus0 = off.Cbus1 = off.Cbus2 = off.Cbus3 = off.Cbus4 = 0;
    QTest::newRow("every flag off") << allOff;

    // Pointers to members let one loop make a row per inversion bit with only that bit set, so a
    // bit read back under the wrong name fails.
    const std::array<UCHAR FT_PROGRAM_DATA::*, 8> inversions = {
        &FT_PROGRAM_DATA::InvertTXD, &FT_PROGRAM_DATA::InvertRXD, &FT_PROGRAM_DATA::InvertRTS,
        &FT_PROGRAM_DATA::InvertCTS, &FT_PROGRAM_DATA::InvertDTR, &FT_PROGRAM_DATA::InvertDSR,
        &FT_PROGRAM_DATA::InvertDCD, &FT_PROGRAM_DATA::InvertRI};
    for (std::size_t bit = 0; bit < inversions.size(); ++bit) {
        ProgramRecord inverted;
        inverted.data.*inversions[bit] = 1;
        QTest::addRow("inversion bit %zu alone", bit) << inverted;
    }

    // Codes 0..13 go on Cbus0–3. Cbus4 takes code % 10, so codes 10..13 become 0..3 on that pin.
    for (UCHAR code = 0; code <= 13; ++code) {
        ProgramRecord cbus;
        cbus.data.Cbus0 = cbus.data.Cbus1 = cbus.data.Cbus2 = cbus.data.Cbus3 = code;
        cbus.data.Cbus4 = code % 10;
        QTest::addRow("CBUS code %d", code) << cbus;
    }
    // Different codes on each pin catch pins read back in the wrong place.
    ProgramRecord mixedCbus;
    mixedCbus.data.Cbus0 = 13;
    mixedCbus.data.Cbus1 = 0;
    mixedCbus.data.Cbus2 = 7;
    mixedCbus.data.Cbus3 = 12;
    mixedCbus.data.Cbus4 = 9;
    QTest::newRow("a different CBUS code on each pin") << mixedCbus;

    // With an empty serial, manufacturerIdFor gives "", so the expected ManufacturerId is empty as
    // well.
    ProgramRecord empty;
    empty.manufacturer = empty.description = empty.serial = "";
    QTest::newRow("empty strings") << empty;

    // 16 + 15 + 15 = 46 characters over the three strings. Each is cut to its own buffer on read.
    ProgramRecord full;
    full.manufacturer = "Manufacturer-16c";         // 16 > 11
    full.description = "Description 15c";           // fits 27
    full.serial = "SERIAL-0123456X";                // 15, the serial buffer's limit
    QTest::newRow("46 characters, cut on read") << full;

    ProgramRecord longDescription;
    longDescription.manufacturer = longDescription.serial = "";
    longDescription.description = std::string(46, 'D');
    QTest::newRow("one 46-character string") << longDescription;

    // Bytes above 0x7F are compared as raw bytes through bytesOf, with no text decoding.
    ProgramRecord latin1;
    latin1.manufacturer = "Gr\xFC\xDF";
    latin1.description = "\xA9 \xE9t\xE9 \xFF";
    QTest::newRow("Latin-1 letters above 0x7F") << latin1;

    // Odd values are read back rounded down to even: 1→0, 91→90, 499→498.
    for (WORD milliamps : {1, 91, 499}) {
        ProgramRecord odd;
        odd.data.MaxPower = milliamps;
        QTest::addRow("odd MaxPower %d", milliamps) << odd;
    }

    ProgramRecord ids;
    ids.data.VendorId = 0xABCD;
    ids.data.ProductId = 0x12EF;
    ids.data.USBVersion = 0x0110;
    QTest::newRow("other IDs and USB version") << ids;
}

// Comparing QByteArray makes QCOMPARE print both values on failure, byte for byte.
inline QByteArray bytesOf(const std::string &text)
{
    return QByteArray::fromStdString(text);
}

// The serial generator's prefix that a read reports as ManufacturerId.
inline std::string manufacturerIdFor(const std::string &serial)
{
    // Everything but the last six characters. "BN000001" gives "BN", "SERIAL-0123456X" gives
    // "SERIAL-01", and six characters or fewer give "".
    return serial.size() > 6 ? serial.substr(0, serial.size() - 6) : std::string();
}

// Checks a read record and its buffers against the record that was programmed.
inline void compareReadBack(const ProgramRecord &sent, const FT_PROGRAM_DATA &read,
                            const ReadBuffers &buffers)
{
    const FT_PROGRAM_DATA &want = sent.data;
    // Any nonzero flag written is expected to read back as 1.
    const auto flag = [](unsigned value) { return value ? 1 : 0; };
    QCOMPARE(read.VendorId, want.VendorId);
    QCOMPARE(read.ProductId, want.ProductId);
    // Halving and then doubling drops the low bit, so 91 is expected as 90.
    QCOMPARE(int(read.MaxPower), want.MaxPower / 2 * 2);
    QCOMPARE(int(read.PnP), flag(want.PnP));
    QCOMPARE(int(read.SelfPowered), flag(want.SelfPowered));
    QCOMPARE(int(read.RemoteWakeup), flag(want.RemoteWakeup));
    // Expected to read 1, and EndpointSize 64, whatever the record sent.
    QCOMPARE(int(read.USBVersionEnable), 1);
    QCOMPARE(read.USBVersion, want.USBVersion);
    QCOMPARE(int(read.UseExtOsc), flag(want.UseExtOsc));
    QCOMPARE(int(read.HighDriveIOs), flag(want.HighDriveIOs));
    QCOMPARE(int(read.EndpointSize), 64);
    QCOMPARE(int(read.PullDownEnableR), flag(want.PullDownEnableR));
    QCOMPARE(int(read.SerNumEnableR), flag(want.SerNumEnableR));
    QCOMPARE(int(read.RIsD2XX), flag(want.RIsD2XX));
    const QList<int> inversions = {read.InvertTXD, read.InvertRXD, read.InvertRTS,
                                           read.InvertCTS, read.InvertDTR, read.InvertDSR,
                                           read.InvertDCD, read.InvertRI};
    const QList<int> wantInversions = {
        flag(want.InvertTXD), flag(want.InvertRXD), flag(want.InvertRTS), flag(want.InvertCTS),
        flag(want.InvertDTR), flag(want.InvertDSR), flag(want.InvertDCD), flag(want.InvertRI)};
    QCOMPARE(inversions, wantInversions);
    const QList<int> cbus = {read.Cbus0, read.Cbus1, read.Cbus2, read.Cbus3, read.Cbus4};
    const QList<int> wantCbus = {want.Cbus0, want.Cbus1, want.Cbus2, want.Cbus3,
                                         want.Cbus4};
    QCOMPARE(cbus, wantCbus);
    const QList<int> otherFamilies = {
        read.PullDownEnable,  read.SerNumEnable,  read.USBVersionEnable5, read.USBVersion5,
        read.PullDownEnable5, read.SerNumEnable5, read.PullDownEnable7,   read.SerNumEnable7,
        read.PullDownEnable8, read.SerNumEnable8};
    // Fields of other chip families must read 0 even in the "every flag on" row, which sets them.
    QCOMPARE(otherFamilies, QList<int>(otherFamilies.size(), 0));

    QCOMPARE(bytesOf(buffers.text(ReadBuffers::Manufacturer)),
             bytesOf(cutTo(sent.manufacturer, FT_MANUFACTURER_BUFFER_SIZE)));
    // Derived from the sent serial, not from sent.manufacturerId.
    QCOMPARE(bytesOf(buffers.text(ReadBuffers::ManufacturerId)),
             bytesOf(cutTo(manufacturerIdFor(sent.serial), FT_MANUFACTURER_ID_BUFFER_SIZE)));
    QCOMPARE(bytesOf(buffers.text(ReadBuffers::Description)),
             bytesOf(cutTo(sent.description, FT_DESCRIPTION_BUFFER_SIZE)));
    QCOMPARE(bytesOf(buffers.text(ReadBuffers::Serial)),
             bytesOf(cutTo(sent.serial, FT_SERIAL_NUMBER_BUFFER_SIZE)));
    QVERIFY(buffers.fencesIntact());
}

// Opens the device on `port` through a handle of its own, programs `record`
// and reads it back, as a station programs each of its devices: the first
// failure, or FT_OK.
inline FT_STATUS programOnPort(const std::string &port, ProgramRecord record)
{
    FT_HANDLE handle = nullptr;
    // const_cast because FT_OpenEx takes a non-const pointer. The port string is only passed in,
    // not changed here.
    FT_STATUS status = FT_OpenEx(const_cast<char *>(port.c_str()), FT_OPEN_BY_LOCATION, &handle);
    if (status != FT_OK)
        return status;
    // `record` is a by-value copy that lives until return, so the string pointers stay valid
    // through FT_EE_Program.
    FT_PROGRAM_DATA data = record.record();
    status = FT_EE_Program(handle, &data);
    ReadBuffers buffers;
    FT_PROGRAM_DATA read = buffers.record();
    // The read only runs when programming succeeded. Otherwise the programming status is returned.
    if (status == FT_OK)
        status = FT_EE_Read(handle, &read);
    // The serial is compared uncut, so a serial that the read buffer shortens counts as a failure.
    if (status == FT_OK && buffers.text(ReadBuffers::Serial) != record.serial)
        status = FT_OTHER_ERROR;
    // The handle is always closed. The first failure takes precedence, and only when all steps
    // succeeded is the close status returned.
    const FT_STATUS closed = FT_Close(handle);
    return status == FT_OK ? closed : status;
}
