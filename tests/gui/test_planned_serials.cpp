// The window's bench with serial numbers from the record ([Production]
// Serials=list): the form shows the number the next unit is to get, the
// status bar the numbers left, and a used-up list refuses the unit.
#include "bench.h"
#include "d2xx/ft232r_image.h"
#include "guitest.h"
#include "mainwindow.h"
#include "stationwindow.h"
#include "writefile.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <set>

using namespace kestrova::d2xx;
using guitest::child;

// Each slot builds its own temporary directory, bench and window, so the slots share no state and
// can run in any order.
class TestPlannedSerials : public QObject
{
    Q_OBJECT

private slots:
    // A list of two numbers traced unit by unit: the form shows W-1 with 2 left, unit A takes W-1
    // and the form moves to W-2 with 1 left, unit B takes W-2 leaving 0 and an empty field, and
    // unit C is refused.
    void listNumbersUnitsToItsEnd()
    {
        QTemporaryDir dir;
        // The configuration names this file only as numbers.txt; the refusal message later names
        // it by its full path in the directory.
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
        // Polled rather than read at once, so the check waits until the opened plan has put the
        // first listed number into the field.
        QTRY_COMPARE(serial->text(), "W-1");
        QVERIFY(state->text().endsWith(" \u00B7 2 serial numbers left"));
        // With a list plan the serial field and the generate check box are disabled and unchecked,
        // even though the file says Generate=true.
        QVERIFY(!serial->isEnabled());
        QVERIFY(!child<QCheckBox>(&window, "genserialchb")->isEnabled());
        QVERIFY(!child<QCheckBox>(&window, "genserialchb")->isChecked());

        std::string attached;
        // Detaches the unit plugged before, so only one unit is on the bench at a time, then waits
        // for the new-device prompt, answers Ok and waits until programming ends.
        const auto plugAndAnswerOk = [&](const std::string &device) {
            if (!attached.empty())
                bench->detach(std::exchange(attached, device));
            attached = device;
            bench->attach(device, freshImage("FT-" + device));
            QWidget *prompt = guitest::waitForModal(10000);
            // A null prompt means none appeared, which fails the test here.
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
        // Once both numbers are used the field is left empty.
        QCOMPARE(serial->text(), QString());

        // The prompt still comes and is answered Ok, but the unit is refused: its image keeps the
        // FT-C serial it was attached with, and the last log line and the outcome label carry the
        // same message.
        plugAndAnswerOk("C");
        QCOMPARE(serialOf(bench->image("C")), "FT-C");
        const QString usedUp = QString("No serial number is left in list %1! Can not proceed!!")
                                   .arg(dir.filePath("numbers.txt"));
        QCOMPARE(guitest::logLines(&window).last(), usedUp);
        QCOMPARE(child<QLabel>(&window, "unitOutcomeLabel")->text(), "NOT programmed: " + usedUp);
    }

    // A configuration saved elsewhere goes on with the same plan: its list
    // by its absolute path.
    void savedElsewhereKeepsThePlan()
    {
        // SerialList is relative in the file; after a save into another directory the saved copy
        // holds the list's absolute path, so the window still counts 2 numbers left.
        QTemporaryDir dir;
        writeFile(dir.filePath("numbers.txt"), "S-1\nS-2\n");
        const QString config = writeFile(
            dir.filePath("line.FTDIconf"),
            "[General]\nManufacturer=Kestrova\nDescription=Planned Bridge\nManufacturerId=KV\n"
            "MaxPower=100\n[CBUS]\nCBus0=TXLED#\nCBus1=RXLED#\nCBus2=TXDEN\nCBus3=PWREN#\n"
            "CBus4=SLEEP#\n[Production]\nRecord=line.sqlite\nSerials=list\n"
            "SerialList=numbers.txt\n");
        InstalledBench bench;
        MainWindow window(nullptr, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.openConfiguration(config);
        QTRY_COMPARE(child<QLineEdit>(&window, "serialle")->text(), "S-1");

        QVERIFY(QDir(dir.path()).mkdir("elsewhere"));
        const QString saved = dir.filePath("elsewhere/copy.FTDIconf");
        // The Save dialog is modal, so its answer is registered before the action is triggered.
        guitest::answerNextModal(
            [saved](QWidget *dialog) { guitest::typeFileNameAndAccept(dialog, saved); });
        guitest::trigger(&window, "actionSave");
        QTRY_VERIFY(QFile::exists(saved));
        const QSettings file(saved, QSettings::IniFormat);
        QCOMPARE(file.value("Production/Serials").toString(), "list");
        QCOMPARE(file.value("Production/SerialList").toString(), dir.filePath("numbers.txt"));
        QVERIFY(child<QLabel>(&window, "benchStateLabel")->text().contains("copy.FTDIconf"));
        QTRY_VERIFY(
            child<QLabel>(&window, "benchStateLabel")->text().endsWith("2 serial numbers left"));
    }

    // Each unit keeps its own number: the prompt names it, and the unit gets
    // the file's settings with it.
    void keepNamesTheUnitsOwnNumber()
    {
        // Serials=keep: no number is drawn, and the prompt names the serial the unit already
        // holds.
        QTemporaryDir dir;
        const QString config = writeFile(
            dir.filePath("keep.FTDIconf"),
            "[General]\nManufacturer=Kestrova\nDescription=Kept Bridge\nManufacturerId=KV\n"
            "SerialNumber=KV000001\nMaxPower=100\n[CBUS]\nCBus0=TXLED#\nCBus1=RXLED#\n"
            "CBus2=TXDEN\nCBus3=PWREN#\nCBus4=SLEEP#\n[Production]\nRecord=keep.sqlite\n"
            "Serials=keep\n");
        InstalledBench bench;
        MainWindow window(nullptr, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.openConfiguration(config);
        bench->attach("A", freshImage("OWN-1"));
        QWidget *prompt = guitest::waitForModal(10000);
        QVERIFY(prompt);
        QVERIFY(child<QLabel>(prompt, "promptUnitLabel")
                    ->text()
                    .startsWith("Serial No. to program: OWN-1\n"));
        guitest::press(prompt, QMessageBox::Ok);
        guitest::waitForProgramming(&window);
        QCOMPARE(serialOf(bench->image("A")), "OWN-1");
        // The serial is unchanged yet the image differs from a fresh one with that serial, so the
        // file's other settings were written.
        QVERIFY(bench->image("A") != freshImage("OWN-1"));
        QCOMPARE(child<QLabel>(&window, "unitOutcomeLabel")->text(), "Programmed: OWN-1");
    }

    // A station's units at once draw one number each; the header shows the
    // plan and what is left, and a unit past its end is refused.
    void stationDrawsFromASequence()
    {
        // A sequence ending at 2 with three-digit numbering; the header shows {prefix} as ST, the
        // file's ManufacturerId, so the plan yields ST001 and ST002.
        QTemporaryDir dir;
        const QString config = writeFile(
            dir.filePath("station.FTDIconf"),
            "[General]\nManufacturer=Kestrova\nDescription=Planned Bridge\nManufacturerId=ST\n"
            "MaxPower=100\n[CBUS]\nCBus0=TXLED#\nCBus1=RXLED#\nCBus2=TXDEN\nCBus3=PWREN#\n"
            "CBus4=SLEEP#\n[Production]\nRecord=station.sqlite\nSerials=sequence\n"
            "SerialFormat={prefix}{n:3}\nSerialLast=2\n");
        InstalledBench bench;
        StationWindow window(config);
        window.show();
        // The header label holds rich text; it is turned into plain text so the comparison ignores
        // markup.
        const auto header = [&window] {
            QTextDocument document;
            document.setHtml(child<QLabel>(&window, "serialsLabel")->text());
            return document.toPlainText();
        };
        QTRY_COMPARE(header(), "Serials: sequence ST{n:3} 001-002 \u2013 2 serial numbers left");
        bench->attach("p1", freshImage("FT-p1"));
        bench->attach("p2", freshImage("FT-p2"));
        // Both units are on the bench together, and the header reaching 0 left shows each drew a
        // number.
        QTRY_COMPARE(header(), "Serials: sequence ST{n:3} 001-002 \u2013 0 serial numbers left");
        // Which unit got which number is not fixed, so the serials are first checked for the ST00
        // prefix and then compared as a set.
        QTRY_VERIFY(serialOf(bench->image("p1")).rfind("ST00", 0) == 0
                    && serialOf(bench->image("p2")).rfind("ST00", 0) == 0);
        const std::set<std::string> programmed = {serialOf(bench->image("p1")),
                                                  serialOf(bench->image("p2"))};
        QVERIFY(programmed == std::set<std::string>({"ST001", "ST002"}));
        // A third unit past the sequence's end is refused: the refused label shows 1 and the unit
        // keeps its FT-p3 serial.
        bench->attach("p3", freshImage("FT-p3"));
        QTRY_VERIFY(child<QLabel>(&window, "refusedLabel")->text().contains("1"));
        QCOMPARE(serialOf(bench->image("p3")), "FT-p3");
    }
};

// Creates the application and runs every private slot of the class in turn.
QTEST_MAIN(TestPlannedSerials)
#include "test_planned_serials.moc"
