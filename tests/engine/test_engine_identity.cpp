// A unit's identity on USB: the IDs a configuration file gives its product,
// a chip a driver left with product ID 0, and the check on the bus after a
// reset, on a simulated bench whose chips each do what a chip may do on a
// reset (read their EEPROM again, keep what they read at power-up, or stay
// away), with a real SQLite record.
#include "configfixture.h"
#include "d2xx/ft232r_image.h"
#include "d2xx/simulatedbus.h"
#include "engine/busrecheck.h"
#include "engine/configfile.h"
#include "engine/programmingjob.h"
#include "record/productionrecord.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kestrova::d2xx;
using namespace kestrova::engine;
using kestrova::record::ProductionRecord;
using kestrova::record::RecordEntry;
using kestrova::record::RecordLocation;
using ResetBehaviour = SimulatedBus::ResetBehaviour;
using BusCheck = RecordEntry::BusCheck;

Q_DECLARE_METATYPE(ResetBehaviour)
Q_DECLARE_METATYPE(BusCheck)

namespace {

// A factory-fresh image that shows these IDs.
Image imageWithIds(const std::string &serial, std::uint16_t vendorId, std::uint16_t productId)
{
    std::string manufacturer = "Bench", description = "FT232R USB UART", serialNumber = serial;
    FT_PROGRAM_DATA data = factoryRecord();
    data.VendorId = vendorId;
    data.ProductId = productId;
    data.Manufacturer = manufacturer.data();
    data.Description = description.data();
    data.SerialNumber = serialNumber.data();
    Image image(kImageSize, 0);
    encodeImage(data, image);
    return image;
}

} // namespace

class TestEngineIdentity : public QObject
{
    Q_OBJECT

    // One bench, its record and the configuration file in use.
    struct Line {
        std::shared_ptr<SimulatedBus> bench = std::make_shared<SimulatedBus>();
        QTemporaryDir dir;
        ProductionRecord record{RecordLocation::parse(dir.filePath("ids.sqlite"))};
        QStringList log;

        Line()
        {
            installBus(bench);
            if (!record.open())
                qFatal("%s", qPrintable(record.error()));
        }
        ~Line() { installBus(nullptr); }

        QString config(const QByteArray &vendorId, const QByteArray &productId,
                       const QByteArray &resetAfter = QByteArray())
        {
            ConfigFixture file;
            file.manufacturer("Kestrova").description("Own Bridge").serialNumber("ID000001");
            file.maxPower(100).pnp(true).cbus();
            if (!vendorId.isNull())
                file.vendorId(vendorId);
            if (!productId.isNull())
                file.productId(productId);
            if (!resetAfter.isNull())
                file.set("Production", "ResetAfter", resetAfter);
            return file.writeTo(dir.filePath("ids.FTDIconf"));
        }

        JobOutcome program(const QString &configPath, const QString &serial, bool reset = false)
        {
            ProgrammingRequest request;
            request.settings = configfile::open(configPath).settings;
            request.settings.serialNumber = serial;
            request.place = Place::Bench;
            request.configPath = configPath;
            request.resetAfter = reset;
            request.comeBackTime = std::chrono::milliseconds(300);
            log.clear();
            ProgrammingJob job(request, {&record, {}},
                               [this](const QString &line) { log << line; });
            return job.run();
        }

        RecordEntry latestEntry()
        {
            return record.newestEntries({}, 0, 1).value_or(QList<RecordEntry>()).value(0);
        }
    };

    static std::pair<int, int> idsIn(const Image &image)
    {
        const DecodedImage decoded(image);
        return {decoded.data.VendorId, decoded.data.ProductId};
    }

private slots:
    void unitGetsTheIdsItsFileAsksFor_data();
    void unitGetsTheIdsItsFileAsksFor();
    void deskProgramsTheChipsOwnIds();
    void resetChecksTheNewIdentityOnTheBus_data();
    void resetChecksTheNewIdentityOnTheBus();
    void unconfirmedUnitIsCheckedAgainAtTheNextPlug();
};

void TestEngineIdentity::unitGetsTheIdsItsFileAsksFor_data()
{
    QTest::addColumn<int>("chipProductId"); // what the unit shows before
    QTest::addColumn<QByteArray>("vendorId");
    QTest::addColumn<QByteArray>("productId");
    QTest::addColumn<int>("programmedVendorId");
    QTest::addColumn<int>("programmedProductId");

    QTest::newRow("no keys") << 0x6001 << QByteArray() << QByteArray() << 0x0403 << 0x6001;
    QTest::newRow("chip's own") << 0x6001 << QByteArray("0x0403") << QByteArray("0x6001") << 0x0403
                                << 0x6001;
    QTest::newRow("product's own")
        << 0x6001 << QByteArray("0x1d50") << QByteArray("0x5A5A") << 0x1D50 << 0x5A5A;
    QTest::newRow("empty fields") << 0x6001 << QByteArray("0x") << QByteArray("0x") << 0x0403
                                  << 0x6001;
    QTest::newRow("not a number") << 0x6001 << QByteArray("0x1D50") << QByteArray("ACME") << 0x0403
                                  << 0x6001;
    // A file saved after reading a chip that a driver left with product 0
    // repairs the chips it programs, and the chip itself.
    QTest::newRow("product 0 repaired")
        << 0x0000 << QByteArray("0x0403") << QByteArray("0x0000") << 0x0403 << 0x6001;
    QTest::newRow("product 0 given own")
        << 0x0000 << QByteArray("0x1D50") << QByteArray("0x5A5A") << 0x1D50 << 0x5A5A;
}

void TestEngineIdentity::unitGetsTheIdsItsFileAsksFor()
{
    QFETCH(int, chipProductId);
    QFETCH(QByteArray, vendorId);
    QFETCH(QByteArray, productId);
    QFETCH(int, programmedVendorId);
    QFETCH(int, programmedProductId);
    Line line;
    line.bench->attach("unit", imageWithIds("FT-UNIT", 0x0403, std::uint16_t(chipProductId)));

    const JobOutcome outcome = line.program(line.config(vendorId, productId), "ID000001");
    QCOMPARE(outcome.device, JobOutcome::Device::Written);
    QCOMPARE(idsIn(line.bench->image("unit")),
             std::make_pair(programmedVendorId, programmedProductId));
    // Not asked for: nothing checked on the bus.
    QCOMPARE(line.latestEntry().busCheck, BusCheck::NotChecked);
}

// The form only shows the IDs: without a file in use a unit gets the chip's own.
void TestEngineIdentity::deskProgramsTheChipsOwnIds()
{
    Line line;
    line.bench->attach("unit", imageWithIds("FT-DESK", 0x1D50, 0x5A5A));
    ProgrammingRequest request;
    request.settings = configfile::open(line.config("0x1D50", "0x5A5A")).settings;
    QCOMPARE(request.settings.productId, QString("0x5A5A"));
    ProgrammingJob job(request, {&line.record, {}}, [](const QString &) {});
    QCOMPARE(job.run().device, JobOutcome::Device::Written);
    QCOMPARE(idsIn(line.bench->image("unit")), std::make_pair(0x0403, 0x6001));
}

void TestEngineIdentity::resetChecksTheNewIdentityOnTheBus_data()
{
    QTest::addColumn<ResetBehaviour>("behaviour");
    QTest::addColumn<bool>("askedByFile"); // ResetAfter=true, or --reset
    QTest::addColumn<BusCheck>("check");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("listed"); // serial numbers listed afterwards

    QTest::newRow("reads its EEPROM again")
        << ResetBehaviour::Reloads << false << BusCheck::Confirmed << QString()
        << QStringList{"ID000007"};
    QTest::newRow("reads its EEPROM again, file's ResetAfter")
        << ResetBehaviour::Reloads << true << BusCheck::Confirmed << QString()
        << QStringList{"ID000007"};
    QTest::newRow("keeps its identity")
        << ResetBehaviour::KeepsIdentity << false << BusCheck::NotConfirmed
        << QString("it came back as FT-UNIT \"FT232R USB UART\" (0403:6001), not with its new "
                   "identity")
        << QStringList{"FT-UNIT"};
    QTest::newRow("stays away") << ResetBehaviour::StaysAway << true << BusCheck::NotConfirmed
                                << QString("it did not come back on the bus within 1 s")
                                << QStringList();
}

// The check goes on the unit's entry; the operator sees it in the log and the
// outcome; the programming itself stays a success.
void TestEngineIdentity::resetChecksTheNewIdentityOnTheBus()
{
    QFETCH(ResetBehaviour, behaviour);
    QFETCH(bool, askedByFile);
    QFETCH(BusCheck, check);
    QFETCH(QString, reason);
    QFETCH(QStringList, listed);
    Line line;
    line.bench->attach("unit", freshImage("FT-UNIT"));
    line.bench->setResetBehaviour("unit", behaviour);
    const QString config =
        line.config("0x1D50", "0x5A5A", askedByFile ? QByteArray("true") : QByteArray("false"));

    const JobOutcome outcome = line.program(config, "ID000007", !askedByFile);
    QCOMPARE(outcome.device, JobOutcome::Device::Written);
    QCOMPARE(outcome.busCheck, check);
    QCOMPARE(outcome.busCheckReason, reason);
    QCOMPARE(line.log.last(), check == BusCheck::Confirmed
                                  ? QString("ID000007 confirmed on the bus")
                                  : "ID000007 not confirmed on the bus: " + reason);
    const RecordEntry entry = line.latestEntry();
    QCOMPARE(entry.outcome, QString("FT-UNIT -> Progam OK"));
    QCOMPARE(entry.result, RecordEntry::Result::Programmed);
    QCOMPARE(entry.busCheck, check);
    QCOMPARE(entry.busCheckReason, reason);
    QStringList serials;
    for (const std::string &serial : line.bench->listedSerials())
        serials << QString::fromStdString(serial);
    QCOMPARE(serials, listed);
}

// A chip that shows its EEPROM only at power-up is confirmed once plugged in
// again; the check settles the programming's own entry.
void TestEngineIdentity::unconfirmedUnitIsCheckedAgainAtTheNextPlug()
{
    Line line;
    line.bench->attach("unit", freshImage("FT-UNIT"));
    line.bench->setResetBehaviour("unit", ResetBehaviour::KeepsIdentity);
    const JobOutcome outcome = line.program(line.config("0x1D50", "0x5A5A"), "ID000009", true);
    QCOMPARE(outcome.busCheck, BusCheck::NotConfirmed);
    const qint64 entryId = line.latestEntry().id;

    // Still the old identity (no power-up yet): still not confirmed, and said so.
    QCOMPARE(recheckOnPlug(line.record, "FT-UNIT"),
             QString("ID000009 not confirmed on the bus: plugged in again at unit: it came back "
                     "as FT-UNIT \"FT232R USB UART\" (0403:6001), not with its new identity"));
    QCOMPARE(line.latestEntry().busCheck, BusCheck::NotConfirmed);

    const Image programmed = line.bench->image("unit");
    line.bench->detach("unit");
    line.bench->attach("unit", programmed);
    QCOMPARE(recheckOnPlug(line.record, "ID000009"),
             QString("ID000009 confirmed on the bus (plugged in again at unit)"));
    const RecordEntry entry = line.latestEntry();
    QCOMPARE(entry.id, entryId);
    QCOMPARE(entry.busCheck, BusCheck::Confirmed);
    QCOMPARE(entry.busCheckReason, QString("plugged in again at unit"));
    // Settled: the next plug has nothing to check.
    QCOMPARE(recheckOnPlug(line.record, "ID000009"), QString());
}

QTEST_GUILESS_MAIN(TestEngineIdentity)
#include "test_engine_identity.moc"
