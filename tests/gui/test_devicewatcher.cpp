// How the window hears of devices: from the engine's DeviceWatcher, fed by the
// device layer's plug notifications, or, where there are none, from the
// polling watcher thread.
#include "bench.h"
#include "guitest.h"
#include "mainwindowtestaccess.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using kestrova::d2xx::Bus;
using kestrova::d2xx::Device;
using kestrova::d2xx::freshImage;
using kestrova::d2xx::SimulatedBus;

namespace {

// A poll that never comes within a test: what is listed came by notification.
const int hourMs = 60 * 60 * 1000;
const int pollMs = 10;
// Long enough for a listing to have happened, had it been allowed to.
const int quietMs = 300;

// The simulated bench without plug notifications, as a bus that cannot tell.
class SilentBus : public Bus
{
public:
    explicit SilentBus(std::shared_ptr<SimulatedBus> simulated) : bench(std::move(simulated)) {}
    FT_STATUS countDevices(DWORD &count) override { return bench->countDevices(count); }
    FT_STATUS serialNumber(DWORD index, std::string &serial) override
    {
        return bench->serialNumber(index, serial);
    }
    FT_STATUS open(DWORD index, std::unique_ptr<Device> &device) override
    {
        return bench->open(index, device);
    }
    void close(std::unique_ptr<Device> device) override { bench->close(std::move(device)); }

private:
    std::shared_ptr<SimulatedBus> bench;
};

} // namespace

class TestDeviceWatcher : public QObject
{
    Q_OBJECT

private slots:
    // Plugs and unplugs reach the window with no poll to carry them; the
    // devices attached at the start are listed too.
    void plugNotificationsReachTheWindow()
    {
        InstalledBench bench;
        bench->attach("a", freshImage("AT-START"));
        MainWindow window(nullptr, hourMs);
        QTRY_COMPARE(guitest::listedDevices(&window), QStringList{"AT-START"});
        QVERIFY(!MainWindowTestAccess::devThread(window)); // no polling

        bench->attach("b", freshImage("PLUGGED"));
        QTRY_COMPARE(guitest::listedDevices(&window), QStringList({"AT-START", "PLUGGED"}));
        bench->detach("a");
        bench->detach("b");
        QTRY_COMPARE(guitest::listedDevices(&window), QStringList());
    }

    // A notification is listed under the device lock: a device plugged in
    // while another thread holds it is listed once the lock is free.
    void listingWaitsForTheDeviceLock()
    {
        InstalledBench bench;
        MainWindow window(nullptr, hourMs);
        MainWindowTestAccess::settleDevices(window); // hearing of devices
        MainWindowTestAccess::takeDeviceLock(window);
        bench->attach("a", freshImage("WAITING"));
        QTest::qWait(quietMs);
        const QStringList whileHeld = guitest::listedDevices(&window);
        MainWindowTestAccess::freeDeviceLock(window);
        QCOMPARE(whileHeld, QStringList());
        QTRY_COMPARE(guitest::listedDevices(&window), QStringList{"WAITING"});
    }

    // A listing that fails, in its count or at a device, is tried again:
    // no further notice may come to bring the device in.
    void failedListingIsTriedAgain()
    {
        using kestrova::d2xx::Call;
        for (const Call failing : {Call::Count, Call::SerialByIndex}) {
            InstalledBench bench;
            MainWindow window(nullptr, hourMs);
            MainWindowTestAccess::settleDevices(window);
            bench->failNext(failing, 1, FT_IO_ERROR);
            bench->attach("a", freshImage("RETRIED"));
            QTRY_COMPARE(guitest::listedDevices(&window), QStringList{"RETRIED"});
            QCOMPARE(callsOf(*bench.bench, Call::Count), 3); // at the start, failed or partial, again
        }
    }

    // Without notifications the watcher thread polls, and reading still works.
    void withoutNotificationsTheWatcherThreadPolls()
    {
        FreshUserData userData;
        auto simulated = std::make_shared<SimulatedBus>();
        kestrova::d2xx::installBus(std::make_shared<SilentBus>(simulated));
        {
            MainWindow window(nullptr, pollMs);
            QTRY_VERIFY(MainWindowTestAccess::devThread(window));
            simulated->attach("a", freshImage("POLLED"));
            QTRY_COMPARE(guitest::listedDevices(&window), QStringList{"POLLED"});
            QTest::mouseClick(guitest::child<QPushButton>(&window, "updateBUT"), Qt::LeftButton);
            QCOMPARE(guitest::logLines(&window), QStringList({"Open Device", "Read Deviceinfo"}));
            QCOMPARE(guitest::child<QLineEdit>(&window, "serialle")->text(), "POLLED");
        }
        kestrova::d2xx::installBus(nullptr);
    }
};

QTEST_MAIN(TestDeviceWatcher)
#include "test_devicewatcher.moc"
