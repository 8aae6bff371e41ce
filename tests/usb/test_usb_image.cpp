// kestrova-cli's raw images, erase, verify and dry run as a process against
// emulated chips over libusb: an image read and written back byte for byte,
// images refused before anything is written, an erase on record, and a
// device compared with configurations without a write.
#include "cliprocess.h"
#include "configfixture.h"
#include "d2xx/ft232r_image.h"
#include "d2xx/simulatedbus.h"
#include "emulatedusb.h"
#include "engine/imagefile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrova::d2xx;
using namespace kestrova::usbemu;

namespace {

CliRun cli(const QStringList &arguments)
{
    return runCli(KESTROVA_CLI, arguments);
}

QString serialIn(const EmulatedChip &chip)
{
    return QString::fromLatin1(serialOf(chip.eeprom()));
}

Image withChecksum(Image image)
{
    const std::uint16_t checksum = imageChecksum(image);
    image[0x7E] = std::uint8_t(checksum);
    image[0x7F] = std::uint8_t(checksum >> 8);
    return image;
}

// A chip's image with bytes that no setting describes: the byte after the
// CBUS nibbles and the string area after the PnP trailer.
Image imageWithUndescribedBytes(const std::string &serial)
{
    Image image = freshImage(serial);
    image[0x17] = 0x5A;
    image[0x70] = 0xC3;
    image[0x7D] = 0x01;
    return withChecksum(image);
}

QByteArray bytesOf(const Image &image)
{
    return QByteArray(reinterpret_cast<const char *>(image.data()), qsizetype(image.size()));
}

QJsonArray exported(const QString &record)
{
    const CliRun run = cli({"export", "--record", record, "--format", "json"});
    return QJsonDocument::fromJson(run.output).array();
}

} // namespace

class TestUsbImage : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString writeFile(const QString &name, const QByteArray &contents)
    {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            return QString();
        return file.fileName();
    }

    // The settings a chip is programmed with before it is compared.
    ConfigFixture baseConfig()
    {
        return ConfigFixture()
            .manufacturer("Kestrova")
            .description("Fixture Bridge")
            .serialNumber("UV000001")
            .manufacturerId("UV")
            .maxPower(100)
            .pnp(true)
            .inversions({})
            .cbus()
            .record("verify.sqlite");
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void imageRoundTripsByteForByte();
    void imageNumberIsClaimed();
    void refusedImagesWriteNothing_data();
    void refusedImagesWriteNothing();
    void wrongChecksumWrittenWhenFixed();
    void eraseBlanksTheEepromOnRecord();
    void verifyAndDryRunCompare_data();
    void verifyAndDryRunCompare();
};

// Read as a dump and as bytes, and written back over an erased chip, the
// image is the chip's own byte for byte, bytes no setting describes included.
void TestUsbImage::imageRoundTripsByteForByte()
{
    EmulatedUsb usb;
    const Image original = imageWithUndescribedBytes("IMG-A");
    EmulatedChip &chip = usb.plugNewAt("1-1", kFt232r, original);
    const QString record = dir.filePath("roundtrip.sqlite");

    const CliRun binary = cli({"read", "--port", "1-1", "--format", "bin"});
    QCOMPARE(binary.exitCode, 0);
    QCOMPARE(binary.output, bytesOf(original));
    const CliRun dump = cli({"read", "--port", "1-1", "--format", "hex"});
    QCOMPARE(dump.exitCode, 0);
    const QStringList lines = dump.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 8);
    for (int line = 0; line < 8; ++line)
        QCOMPARE(lines.at(line).section(' ', 0, 0),
                 QString("%1:").arg(line * 16, 2, 16, QChar('0')));
    QCOMPARE(lines.at(1).section(' ', 8, 8), "5a"); // 0x17
    QCOMPARE(lines.at(7).section(' ', 1, 1), "c3"); // 0x70

    // A dump keeps a note on where it came from, and may have been retyped in capitals.
    const QByteArray noted = "# unit at 1-1\n\n" + dump.output.toUpper();
    for (const QByteArray &file : {noted, binary.output}) {
        const QString path = writeFile("roundtrip.image", file);
        QCOMPARE(cli({"erase", "--yes", "--port", "1-1", "--record", record}).exitCode, 0);
        QVERIFY(chip.eeprom() != original);
        const CliRun written =
            cli({"program", "--image", path, "--port", "1-1", "--record", record});
        QVERIFY2(written.exitCode == 0, qPrintable(written.err));
        QVERIFY(written.out.endsWith("Serial No. programmed: IMG-A\n"));
        QVERIFY(chip.eeprom() == original);
    }
    // On record as programmings of the image file, each with the number it carries.
    const QJsonArray entries = exported(record);
    QCOMPARE(entries.size(), 4);
    for (const int at : {1, 3}) {
        const QJsonObject entry = entries.at(at).toObject();
        QCOMPARE(entry.value("kind").toString(), "programming");
        QCOMPARE(entry.value("result").toString(), "programmed");
        QCOMPARE(entry.value("serial_programmed").toString(), "IMG-A");
        QCOMPARE(entry.value("config_path").toString(), dir.filePath("roundtrip.image"));
        QCOMPARE(entry.value("image_after").toString(), QString(bytesOf(original).toHex()));
    }
}

// The number an image carries is claimed for the chip it is written to: the
// same image is refused to another chip.
void TestUsbImage::imageNumberIsClaimed()
{
    EmulatedUsb usb;
    EmulatedChip &first = usb.plugNewAt("1-1", kFt232r, freshImage("IMG-C"));
    const QString record = dir.filePath("claim.sqlite");
    const QString path = writeFile("claim.bin", cli({"read", "--format", "bin"}).output);
    CliRun run = cli({"program", "--image", path, "--record", record});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    usb.unplug(first);
    EmulatedChip &second = usb.plugNewAt("1-2", kFt232r, freshImage("IMG-D"));
    run = cli({"program", "--image", path, "--record", record});
    QCOMPARE(run.exitCode, 4);
    const QString firstId = "0x" + QString("%1").arg(first.chipId(), 8, 16, QChar('0')).toUpper();
    QVERIFY2(run.err.contains("Serial No. IMG-C is on record for chip " + firstId),
             qPrintable(run.err));
    QCOMPARE(second.requests(Request::WriteEeprom), 0);
    QCOMPARE(serialIn(second), QString("IMG-D"));
}

void TestUsbImage::refusedImagesWriteNothing_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("refusal");
    Image wrongChecksum = freshImage("IMG-R");
    wrongChecksum[0x09] = 0x64; // another Max Power, the checksum left as it was
    const QByteArray dump = kestrova::engine::hexDump(bytesOf(freshImage("IMG-R")));
    QList<QByteArray> lines = dump.split('\n');

    QTest::newRow("wrong checksum") << bytesOf(wrongChecksum) << "its bytes make";
    QTest::newRow("127 bytes") << bytesOf(freshImage("IMG-R")).left(127)
                               << "is not an EEPROM image";
    QTest::newRow("empty") << QByteArray() << "0 bytes, not the 128 of an image";
    QTest::newRow("dump without its last line")
        << lines.mid(0, 7).join('\n') << "112 bytes, not the 128 of an image";
    QTest::newRow("dump with a line more")
        << dump + "80: " + QByteArray("00 ").repeated(16) << "line 9: beyond the 128 bytes";
    QTest::newRow("dump with a bad byte")
        << QByteArray(dump).replace(4, 2, "zz") << "line 1: not a byte: zz";
    QTest::newRow("dump lines out of order")
        << lines.at(1) + '\n' + lines.at(0) + '\n' + lines.mid(2).join('\n')
        << "line 1: address 10 where 00 is due";
    QTest::newRow("dump with 15 bytes in a line")
        << QByteArray(dump).replace(lines.at(0), lines.at(0).left(lines.at(0).size() - 3))
        << "line 1: 15 bytes, not 16";
    QTest::newRow("a configuration file")
        << QByteArray("[General]\nMaxPower=100\n") << "line 1: not an address and 16 bytes";
}

// An image that is not one, or whose checksum is wrong, is refused with a
// usage status before the device is touched.
void TestUsbImage::refusedImagesWriteNothing()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, refusal);
    EmulatedUsb usb;
    const Image original = freshImage("IMG-R");
    EmulatedChip &chip = usb.plugNewAt("1-1", kFt232r, original);
    const QString path = writeFile("refused.image", contents);
    const CliRun run =
        cli({"program", "--image", path, "--record", dir.filePath("refused.sqlite")});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith("kestrova-cli: " + path) && run.err.contains(refusal),
             qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(chip.requests(Request::WriteEeprom), 0);
    QVERIFY(chip.eeprom() == original);
}

void TestUsbImage::wrongChecksumWrittenWhenFixed()
{
    EmulatedUsb usb;
    EmulatedChip &chip = usb.plugNewAt("1-1", kFt232r, freshImage("IMG-F"));
    Image changed = freshImage("IMG-F");
    changed[0x09] = 0x64;
    const QString path = writeFile("fixed.bin", bytesOf(changed));
    const CliRun run = cli(
        {"program", "--image", path, "--fix-checksum", "--record", dir.filePath("fixed.sqlite")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const Image fixed = withChecksum(changed);
    const auto checksumOf = [](const Image &image) {
        return "0x"
               + QString("%1").arg(image[0x7E] | image[0x7F] << 8, 4, 16, QChar('0')).toUpper();
    };
    QCOMPARE(run.err, "kestrova-cli: " + path + " carries checksum " + checksumOf(changed)
                          + ", its bytes make " + checksumOf(fixed) + ": written with "
                          + checksumOf(fixed) + "\n");
    QVERIFY(chip.eeprom() == fixed);
}

// Erase writes nothing without --yes; with it the EEPROM reads blank, and the
// erase is on record as a write of the restore kind, its image after blank.
// The chip keeps its number on record: programmed again, it gets it back,
// and the entry says why it listed none.
void TestUsbImage::eraseBlanksTheEepromOnRecord()
{
    EmulatedUsb usb;
    EmulatedChip &chip = usb.plugNewAt("1-3", kFt232r, imageWithUndescribedBytes("IMG-E"));
    const QString config =
        baseConfig().record("erase.sqlite").writeTo(dir.filePath("erase.FTDIconf"));
    CliRun run = cli({"program", "--config", config});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Plugged in again, it lists what its EEPROM holds.
    const auto replug = [&] {
        usb.unplug(chip);
        usb.plug(chip);
    };
    replug();
    const Bytes programmed = chip.eeprom();
    const int writes = chip.requests(Request::WriteEeprom);

    run = cli({"erase", "--port", "1-3", "--config", config});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("give --yes to confirm; nothing was written"), qPrintable(run.err));
    QCOMPARE(chip.requests(Request::WriteEeprom), writes);
    QVERIFY(chip.eeprom() == programmed);

    run = cli({"erase", "--yes", "--port", "1-3", "--config", config, "--json"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QJsonObject outcome = QJsonDocument::fromJson(run.output).object();
    QCOMPARE(outcome.value("outcome").toString(), "UV000001 -> Erase OK");
    QCOMPARE(outcome.value("erased").toBool(), true);
    QVERIFY(chip.eeprom() == Bytes(kImageSize, 0xFF));
    QCOMPARE(cli({"read", "--port", "1-3", "--format", "bin"}).output, QByteArray(128, char(0xFF)));
    replug();

    // An erased device carries none of a configuration's settings.
    run = cli({"verify", "--config", config});
    QCOMPARE(run.exitCode, 5);
    QCOMPARE(run.err, "kestrova-cli: the device's EEPROM is blank: it holds none of the "
                      "settings\n");

    run = cli({"program", "--config", config, "--generate"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(run.out.endsWith("Serial No. programmed: UV000001\n"));
    const QJsonArray entries = exported(dir.filePath("erase.sqlite"));
    QCOMPARE(entries.size(), 3);
    const QJsonObject erase = entries.at(1).toObject();
    QCOMPARE(erase.value("kind").toString(), "restore");
    QCOMPARE(erase.value("outcome").toString(), "UV000001 -> Erase OK");
    QCOMPARE(erase.value("image_before").toString(), QString(bytesOf(programmed).toHex()));
    QCOMPARE(erase.value("image_after").toString(), QString(QByteArray(128, char(0xFF)).toHex()));
    QCOMPARE(erase.value("result").toString(), QString());
    const QJsonObject again = entries.at(2).toObject();
    QCOMPARE(again.value("result").toString(), "programmed");
    QVERIFY2(again.value("note").toString().contains("was erased; it is on record with Serial "
                                                     "No. UV000001"),
             qPrintable(again.value("note").toString()));
}

void TestUsbImage::verifyAndDryRunCompare_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("difference"); // setting, on the device, in the file

    QTest::newRow("the same settings")
        << QByteArray() << QByteArray() << QByteArray() << QStringList();
    // Each unit gets its own number: it is not a setting to compare.
    QTest::newRow("another serial number") << QByteArray("General") << QByteArray("SerialNumber")
                                           << QByteArray("UV0000FF") << QStringList();
    QTest::newRow("max power") << QByteArray("General") << QByteArray("MaxPower")
                               << QByteArray("200") << QStringList({"MaxPower", "100", "200"});
    QTest::newRow("description") << QByteArray("General") << QByteArray("Description")
                                 << QByteArray("Other Bridge")
                                 << QStringList(
                                        {"Description", "\"Fixture Bridge\"", "\"Other Bridge\""});
    QTest::newRow("plug and play") << QByteArray("General") << QByteArray("PnP")
                                   << QByteArray("false") << QStringList({"PnP", "true", "false"});
    QTest::newRow("an inversion") << QByteArray("IO-Inversion") << QByteArray("TXD")
                                  << QByteArray("true")
                                  << QStringList({"IO-Inversion/TXD", "false", "true"});
    QTest::newRow("a CBUS pin") << QByteArray("CBUS") << QByteArray("CBus4") << QByteArray("CLK12")
                                << QStringList({"CBus4", "SLEEP#", "CLK12"});
}

// A chip programmed with one configuration, compared with another that
// differs in one setting (or in none): verify lists the setting and says so
// in its status, the dry run shows the same change; neither writes.
void TestUsbImage::verifyAndDryRunCompare()
{
    QFETCH(QByteArray, group);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QStringList, difference);
    EmulatedUsb usb;
    EmulatedChip &chip = usb.plugNewAt("1-4", kFt232r, freshImage("IMG-V"));
    CliRun run = cli({"program", "--config", baseConfig().writeTo(dir.filePath("base.FTDIconf"))});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const int writes = chip.requests(Request::WriteEeprom);
    ConfigFixture other = baseConfig();
    if (!key.isEmpty())
        other.set(group, key, value);
    const QString config = other.writeTo(dir.filePath("other.FTDIconf"));
    const bool agree = difference.isEmpty();

    run = cli({"verify", "--config", config, "--port", "1-4"});
    QCOMPARE(run.exitCode, agree ? 0 : 5);
    QCOMPARE(run.out, agree ? QString() : difference.join('\t') + '\n');
    QCOMPARE(run.err, QString());

    run = cli({"verify", "--config", config, "--json"});
    QCOMPARE(run.exitCode, agree ? 0 : 5);
    const QJsonObject json = QJsonDocument::fromJson(run.output).object();
    QCOMPARE(json.value("agree").toBool(), agree);
    const QJsonArray differences = json.value("differences").toArray();
    QCOMPARE(differences.size(), agree ? 0 : 1);
    if (!agree)
        QCOMPARE(differences.at(0).toObject().value("setting").toString(), difference.at(0));

    run = cli({"program", "--config", config, "--dry-run"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, agree ? QString("Dry run, nothing written: no setting would change.\n")
                            : difference.at(0) + ' ' + difference.at(1) + " \u2192 "
                                  + difference.at(2)
                                  + "\nDry run, nothing written: 1 setting would change.\n");
    QCOMPARE(chip.requests(Request::WriteEeprom), writes);
}

QTEST_GUILESS_MAIN(TestUsbImage)
#include "test_usb_image.moc"
