// The window's bench with serial numbers from the record ([Production]
// Serials=list): the form shows the number the next unit is to get, the
// status bar the numbers left, and a used-up list refuses the unit.
#include "bench.h"
#include "d2xx/ft232r_image.h"
#include "guitest.h"
#include "mainwindow.h"
#include "writefile.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrova::d2xx;
using guitest::child;

class TestPlannedSerials : public QObject
{
    Q_OBJECT

private slots:
    void listNumbersUnitsToItsEnd()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("numbers.txt"), "W-1\nW-2\n");
        const QString config = writeFile(
            dir.filePath("line.FTDIconf"),
            "[General]\nManufacturer=Kestrova\nDescription=Planned Bridge\nManufacturerId=KV\n"
            "SerialNumber=KV000001\nMaxPower=100\n[CBUS]\nCBus0=TXLED#\nCBus1=RXLED#\n"
            "CBus2=TXDEN\nCBus3=PWREN#\nCBus4=SLEEP#\n[Production]\nRecord=line.sqlite\n"
            "Generate=true\nSerials=list\nSerialList=numbers.txt\n");
        InstalledBench bench;
        MainWindow window(nullptr, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.openConfiguration(config);

        auto *serial = child<QLineEdit>(&window, "serialle");
        auto *state = child<QLabel>(&window, "benchStateLabel");
        QTRY_COMPARE(serial->text(), "W-1");
        QVERIFY(state->text().endsWith(" \u00B7 2 serial numbers left"));
        QVERIFY(!serial->isEnabled());
        QVERIFY(!child<QCheckBox>(&window, "genserialchb")->isEnabled());
        QVERIFY(!child<QCheckBox>(&window, "genserialchb")->isChecked());

        std::string attached;
        const auto plugAndAnswerOk = [&](const std::string &device) {
            if (!attached.empty())
                bench->detach(std::exchange(attached, device));
            attached = device;
            bench->attach(device, freshImage("FT-" + device));
            QWidget *prompt = guitest::waitForModal(10000);
            QVERIFY(prompt);
            guitest::press(prompt, QMessageBox::Ok);
            guitest::waitForProgramming(&window);
        };
        plugAndAnswerOk("A");
        QCOMPARE(serialOf(bench->image("A")), "W-1");
        QTRY_COMPARE(serial->text(), "W-2");
        QVERIFY(state->text().endsWith(" \u00B7 1 serial number left"));
        plugAndAnswerOk("B");
        QCOMPARE(serialOf(bench->image("B")), "W-2");
        QTRY_VERIFY(state->text().endsWith(" \u00B7 0 serial numbers left"));
        QCOMPARE(serial->text(), QString());

        plugAndAnswerOk("C");
        QCOMPARE(serialOf(bench->image("C")), "FT-C");
        const QString usedUp = QString("No serial number is left in list %1! Can not proceed!!")
                                   .arg(dir.filePath("numbers.txt"));
        QCOMPARE(guitest::logLines(&window).last(), usedUp);
        QCOMPARE(child<QLabel>(&window, "unitOutcomeLabel")->text(), "NOT programmed: " + usedUp);
    }
};

QTEST_MAIN(TestPlannedSerials)
#include "test_planned_serials.moc"
