// Configuration files through the real window: "Save Config" and "Open Config"
// answered in Qt's own file dialog, real files in a temporary folder.
#include "bench.h"
#include "configfixture.h"
#include "guitest.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <optional>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

using guitest::child;
using Access = MainWindowTestAccess;

namespace {

// The 27 stored fields: section on disk, key, widget of the form.
struct Field {
    // The INI group the key is written under on disk, e.g. "General"; the save test asserts
    // exactly three groups and their key counts.
    QString section;
    // The key as written on disk; rawIni looks keys up case-sensitively, so "SerialNumber" and
    // "serialnumber" are different keys to these checks.
    QString key;
    // Object name found with child<QWidget>; a trailing "chb" is what marks a check box for
    // checkBoxNames and for the true/false check on disk.
    QString widget;
};

// Drives formState, checkBoxNames and the per-key disk checks; the rows hold 14 General, 8
// IO-Inversion and 5 CBUS keys, the counts the save test asserts.
const QList<Field> fields = {
    {"General", "VendorID", "vendoridle"},
    {"General", "ProduktID", "produktidle"},
    {"General", "Manufacturer", "manufacturerle"},
    {"General", "Description", "des"},
    {"General", "SerialNumber", "serialle"},
    {"General", "ManufacturerId", "manidle"},
    {"General", "MaxPower", "maxpowersb"},
    {"General", "PnP", "pnpchb"},
    {"General", "PullDownEnable", "pulldownenablechb"},
    {"General", "SelfPowered", "selfpoweredchb"},
    {"General", "RemoteWakeUp", "remotewkaeupchb"},
    {"General", "HighCurrent", "highcurrentiochb"},
    {"General", "ExtOsc", "extoscchb"},
    {"General", "D2XXDriver", "driverchb"},
    {"IO-Inversion", "RXD", "RXDchb"},
    {"IO-Inversion", "TXD", "TXDchb"},
    {"IO-Inversion", "RTS", "RTSchb"},
    {"IO-Inversion", "CTS", "CTSchb"},
    {"IO-Inversion", "DTR", "DTRchb"},
    {"IO-Inversion", "DSR", "DSRchb"},
    {"IO-Inversion", "DCD", "DCDchb"},
    {"IO-Inversion", "RI", "RIchb"},
    {"CBUS", "CBus0", "cbus0cb"},
    {"CBUS", "CBus1", "cbus1cb"},
    {"CBUS", "CBus2", "cbus2cb"},
    {"CBUS", "CBus3", "cbus3cb"},
    {"CBUS", "CBus4", "cbus4cb"},
};

// Picks check boxes by the "chb" suffix alone, in table order: 7 General boxes plus the 8
// inversion boxes, 15 in all.
QStringList checkBoxNames()
{
    QStringList names;
    for (const Field &f : fields) {
        if (f.widget.endsWith("chb"))
            names << f.widget;
    }
    return names;
}

// A widget's value as the form shows it: text, spin value, checked state, or
// the CBUS entry's index (-1 for none).
QVariant valueOf(QWidget *widget)
{
    // The first cast that succeeds decides the kind, so the QVariant holds a QString, an int or a
    // bool to match what setValueOf and the expected maps use.
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    if (auto *spin = qobject_cast<QSpinBox *>(widget))
        return spin->value();
    if (auto *check = qobject_cast<QCheckBox *>(widget))
        return check->isChecked();
    // Every widget left over is treated as a combo box, which in the table means only the five
    // CBUS entries; currentIndex() is -1 when nothing is selected.
    return qobject_cast<QComboBox *>(widget)->currentIndex();
}

// Mirror of valueOf: the QVariant is converted to the widget's kind, and a combo index of -1
// clears the selection, which is how a missing CBUS entry is staged.
void setValueOf(QWidget *widget, const QVariant &value)
{
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        edit->setText(value.toString());
    else if (auto *spin = qobject_cast<QSpinBox *>(widget))
        spin->setValue(value.toInt());
    else if (auto *check = qobject_cast<QCheckBox *>(widget))
        check->setChecked(value.toBool());
    else
        qobject_cast<QComboBox *>(widget)->setCurrentIndex(value.toInt());
}

// Every stored field of the form, by widget name.
QVariantMap formState(MainWindow &w)
{
    // Keyed by widget name so COMPARE_MAPS can report which field differs.
    QVariantMap state;
    // Reads all 27 stored fields; widgets outside the table, such as the serial generator box, are
    // not part of the snapshot.
    for (const Field &f : fields)
        state[f.widget] = valueOf(child<QWidget>(&w, f.widget));
    return state;
}

// Puts into each named widget a value other than the one given, so that a
// load that leaves a widget alone cannot pass for one that set it.
void spoil(MainWindow &w, const QVariantMap &notThese)
{
    // Only the keys present in the map are spoiled, so a row naming a few fields leaves the rest
    // of the form as the last load put it.
    for (auto it = notThese.cbegin(); it != notThese.cend(); ++it) {
        QWidget *widget = child<QWidget>(&w, it.key());
        const QVariant avoid = it.value();
        // Each branch picks between two fixed values so the result always differs from the one to
        // avoid: a line edit holding "0xEEEE" as target gets "0xDDDD", a spin avoiding 250 gets
        // 100, a check box is inverted, and a combo avoiding index 3 gets 4.
        if (qobject_cast<QLineEdit *>(widget))
            setValueOf(widget, avoid.toString() == "0xEEEE" ? "0xDDDD" : "0xEEEE");
        else if (qobject_cast<QSpinBox *>(widget))
            setValueOf(widget, avoid.toInt() == 250 ? 100 : 250);
        else if (qobject_cast<QCheckBox *>(widget))
            setValueOf(widget, !avoid.toBool());
        else
            setValueOf(widget, avoid.toInt() == 4 ? 6 : 4);
    }
}

// Clicks "Read EEProm" with no device attached, which puts a line in the log.
void logSomething(MainWindow &w)
{
    // The Rig's bench is empty, so the read has no device to reach and the window logs a line
    // instead.
    QTest::mouseClick(child<QPushButton>(&w, "updateBUT"), Qt::LeftButton);
    // QVERIFY in a helper only returns from this helper on failure; the failure is still recorded
    // against the running test.
    QVERIFY(!child<QPlainTextEdit>(&w, "logPTE")->toPlainText().isEmpty());
}

QString logText(MainWindow &w)
{
    // The whole log as one string, so tests can compare it exactly, including lines appended after
    // a snapshot.
    return child<QPlainTextEdit>(&w, "logPTE")->toPlainText();
}

// Saves through "Save Config", typing `path` into the file dialog. A question
// whether to replace an existing file is answered with `replace`; when it is
// declined, the dialog is then cancelled. Returns whether the question came.
bool saveAs(MainWindow &w, const QString &path,
            QMessageBox::StandardButton replace = QMessageBox::Yes)
{
    // Set from inside the watcher when any modal other than the file dialog appears, i.e. the
    // replace question.
    bool asked = false;
    // The handler gets the file dialog; the watcher it creates lives only while the name is typed
    // and accepted, so it catches a question raised by accepting.
    guitest::answerNextModal([&](QWidget *dialog) {
        guitest::ModalWatcher question([&](QWidget *modal) {
            // The file dialog itself is also modal; skipping it keeps the watcher from pressing a
            // button on the dialog being filled in.
            if (modal == dialog)
                return;
            asked = true;
            // Answers the question with the requested button, Yes by default.
            guitest::press(modal, replace);
        });
        // Typing a full path lets the dialog resolve folder and name in one step.
        guitest::typeFileNameAndAccept(dialog, path);
        // Still visible means the replace question was declined; escaping then cancels the save
        // dialog, as the helper's contract says.
        if (dialog->isVisible())
            guitest::escape(dialog);
    });
    // The action opens the modal the handler above was queued for, so the handler must be
    // registered first.
    guitest::trigger(&w, "actionSave");
    // False for a path that did not exist, which the save test asserts with QVERIFY(!saveAs(...)).
    return asked;
}

// A run in progress, as a dialog that changes nothing is to leave it.
struct RunInProgress {
    // The form snapshot taken after the run's edits, not the file's values.
    QVariantMap form;
    // The programmed serial list, including the entry the run appended.
    QStringList flashed;
    // The log after the run's line, so a later check can require exactly one more line.
    QString log;
    // Read from the window after opening, so a cancel or a bad file must leave it equal to this.
    QString configFile; // the file last saved or opened
};

// Opens `path` (a configuration file), then programs "a device", edits the
// form and puts a line in the log, as an operator's run goes on.
RunInProgress startRun(MainWindow &w, const QString &path)
{
    // Opening first resets form, list and log to the file; everything below then moves the window
    // away from the file so a silent reload would show.
    guitest::openConfiguration(&w, path);
    // Stands for a device programmed during the run; the list now holds the file's serial plus
    // this one.
    Access::flashedIDs(w).append("BM000002");
    child<QLineEdit>(&w, "des")->setText("Edited");
    // Index -1 clears CBus2, a value the example file does not hold.
    child<QComboBox>(&w, "cbus2cb")->setCurrentIndex(-1);
    logSomething(w);
    // Snapshot taken after all edits, so it reflects the run rather than the file.
    return {formState(w), Access::flashedIDs(w), logText(w), Access::lastConfigFile(w)};
}

QByteArray readFile(const QString &path)
{
    // A missing or unreadable file yields an empty array, the same as an empty file; the
    // unwritable test relies on that for a target that is never created.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The raw "key=value" lines of an INI file, by section and key.
QMap<QString, QMap<QString, QString>> rawIni(const QString &path)
{
    // Sorted maps: the key order of the result is alphabetical whatever order the file used.
    QMap<QString, QMap<QString, QString>> sections;
    // Empty until the first header, so lines before any "[...]" land under the empty section name.
    QString section;
    // Works on the raw bytes, so values are seen exactly as written, not as QSettings would decode
    // them.
    for (const QByteArray &rawLine : readFile(path).split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        // A line such as "[CBUS]" becomes section "CBUS"; anything else without '=' is ignored.
        if (line.startsWith('[') && line.endsWith(']'))
            section = line.mid(1, line.size() - 2);
        else if (line.contains('='))
            sections[section][line.section('=', 0, 0)] = line.section('=', 1);
    }
    return sections;
}

// A configuration file as sections of "key=value" lines, for writing by hand.
using IniText = QList<QPair<QString, QStringList>>;

// Writes sections in list order, each header, its lines and a blank line, so a test can build
// files whose layout it controls.
QByteArray render(const IniText &ini)
{
    QByteArray text;
    for (const auto &[section, lines] : ini) {
        text += "[" + section.toUtf8() + "]\n";
        for (const QString &line : lines)
            text += line.toUtf8() + "\n";
        text += "\n";
    }
    return text;
}

// The example configuration file exactly as documented for operators.
const QByteArray exampleFile = R"([General]
D2XXDriver=false
Description=Sensor Bridge
ExtOsc=false
HighCurrent=false
Manufacturer=Bench Maker
ManufacturerId=BM
MaxPower=90
PnP=true
ProduktID=0x6001
PullDownEnable=false
RemoteWakeUp=true
SelfPowered=false
SerialNumber=BM3F09A1
VendorID=0x0403

[CBUS]
CBus0=TXLED#
CBus1=RXLED#
CBus2=TXDEN
CBus3=PWREN#
CBus4=SLEEP#

[IO-Inversion]
CTS=false
DCD=false
DSR=false
DTR=false
RI=false
RTS=false
RXD=false
TXD=false
)";

// The form the example file must produce; the CBUS entries are combo indices, e.g. "TXLED#" as
// index 3, the same pairing the CBus1 row of the odd-values test asserts.
const QVariantMap exampleForm = {
    {"vendoridle", "0x0403"},      {"produktidle", "0x6001"},
    {"manufacturerle", "Bench Maker"}, {"des", "Sensor Bridge"},
    {"serialle", "BM3F09A1"},      {"manidle", "BM"},
    {"maxpowersb", 90},            {"pnpchb", true},
    {"pulldownenablechb", false},  {"selfpoweredchb", false},
    {"remotewkaeupchb", true},     {"highcurrentiochb", false},
    {"extoscchb", false},          {"driverchb", false},
    {"RXDchb", false},             {"TXDchb", false},
    {"RTSchb", false},             {"CTSchb", false},
    {"DTRchb", false},             {"DSRchb", false},
    {"DCDchb", false},             {"RIchb", false},
    {"cbus0cb", 3},                {"cbus1cb", 2},
    {"cbus2cb", 0},                {"cbus3cb", 1},
    {"cbus4cb", 5},
};

} // namespace

// Each test builds its own Rig and uses fresh paths from one temporary folder shared by all cases.
class TestConfig : public QObject
{
    Q_OBJECT

    // An empty bench, so that the window's watcher never reaches real USB.
    // Created before the window and destroyed after it.
    struct Rig {
        // Declared before the window, so C++ constructs it first and destroys it last.
        InstalledBench bench;
        MainWindow w{nullptr, 20};
        // Shown at once so the window's dialogs and visibility-dependent widgets behave as for an
        // operator.
        Rig() { w.show(); }
    };

    // Removed with everything in it when the test object is destroyed; only initTestCase checks it
    // was created.
    QTemporaryDir dir;
    // Grows for the whole run, so no two cases ever share a file name.
    int fileCount = 0;

    // A path of its own for each case: QSettings caches files by path.
    QString freshPath(const QString &suffix = ".FTDIconf")
    {
        // The first call gives "case1.FTDIconf"; a later freshPath("") gives e.g. "case2", used as
        // a folder name or a base path.
        return dir.filePath(QString("case%1%2").arg(++fileCount).arg(suffix));
    }

private slots:
    // Every path below lives in this folder, so nothing can run without it.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Each slot with a _data companion runs once per row of its table, with a fresh Rig per row.
    void saveThenOpenRestoresEveryField_data();
    void saveThenOpenRestoresEveryField();
    void exampleFileLoads();
    void oddValuesLoadAsDocumented_data();
    void oddValuesLoadAsDocumented();
    void maxPowerBetweenTheChipsStepsOpens_data();
    void maxPowerBetweenTheChipsStepsOpens();
    void openWhileGenCheckedShowsANewNumber();
    void savingKeepsForeignKeysAndSections();
    void fileNamingAPasswordIsTheOwnersOnly_data();
    void fileNamingAPasswordIsTheOwnersOnly();
    void unwritableTargetIsLoggedAndFilenameKept_data();
    void unwritableTargetIsLoggedAndFilenameKept();
    void cancelEndsTheFileUseButKeepsTheRun_data();
    void cancelEndsTheFileUseButKeepsTheRun();
    void fileThatIsNoConfigurationChangesNothing_data();
    void fileThatIsNoConfigurationChangesNothing();
    void dialogsStartInTheLastFilesFolder();
    void genIsKeptInTheFile();
    void programStartsWithAFileArmed();
    void saveAppendsExtensionOnlyWhenNoneTyped_data();
    void saveAppendsExtensionOnlyWhenNoneTyped();
    void appendedExtensionStillAsksBeforeReplacing_data();
    void appendedExtensionStillAsksBeforeReplacing();
};

// One row per check box with only that box checked, so that two keys swapped
// or stored under a wrong name show up, plus all and none checked.
void TestConfig::saveThenOpenRestoresEveryField_data()
{
    // The list holds the object names of the boxes to check; all others are set unchecked.
    QTest::addColumn<QStringList>("checked");
    QTest::newRow("none checked") << QStringList();
    // All 15 boxes at once.
    QTest::newRow("all checked") << checkBoxNames();
    // 15 more rows, so the table has 17 in all.
    for (const QString &name : checkBoxNames())
        QTest::newRow(qPrintable("only " + name)) << QStringList{name};
}

// Checks the round trip in both directions: what save writes on disk and what open brings back
// into a spoiled form.
void TestConfig::saveThenOpenRestoresEveryField()
{
    QFETCH(QStringList, checked);
    Rig rig;
    MainWindow &w = rig.w;

    // Texts at the fields' full lengths, with the characters INI treats
    // specially and characters outside Latin-1.
    QVariantMap saved = {
        {"vendoridle", "0x1A2B"},
        {"produktidle", "0xC3D4"},
        {"manufacturerle", "Ωm;a=b,\"c\""},
        {"des", "Sensor #1; \"Brücke\" = 測定\\x"},
        {"serialle", "AB;CD=EF,GH\"I#J"},
        {"manidle", "[Präfix]\\n ; #"},
        {"maxpowersb", 322},
        {"cbus0cb", 13},
        {"cbus1cb", 3},
        {"cbus2cb", 10},
        {"cbus3cb", 7},
        {"cbus4cb", 9},
    };
    // Each box gets an explicit bool so the saved map covers all 27 fields.
    for (const QString &name : checkBoxNames())
        saved[name] = checked.contains(name);
    // QVariantMap iterates in key order; the fields are independent, so the order of setting does
    // not matter.
    for (auto it = saved.cbegin(); it != saved.cend(); ++it)
        setValueOf(child<QWidget>(&w, it.key()), it.value());
    // A value cut or clamped by the widget would fail here, before anything is saved.
    COMPARE_MAPS(formState(w), saved); // every text fits its field

    // A known list before saving, to prove saving leaves it alone.
    Access::flashedIDs(w) = {"EARLIER1", "EARLIER2"};
    logSomething(w);
    const QString log = logText(w);

    const QString path = freshPath();
    // A fresh path never exists, so no replace question may come.
    QVERIFY(!saveAs(w, path));
    // Saving makes the saved file the one in use.
    QCOMPARE(Access::filename(w), path);
    QCOMPARE(Access::flashedIDs(w), QStringList({"EARLIER1", "EARLIER2"}));
    QCOMPARE(logText(w), log);
    // Saving changes neither the form nor the log nor the list.
    COMPARE_MAPS(formState(w), saved);

    // On disk: each key in its section; booleans as true/false, the power in
    // digits, CBUS functions by their text.
    const auto ini = rawIni(path);
    // Exactly these three sections, listed alphabetically because rawIni returns a sorted map.
    QCOMPARE(ini.keys(), QStringList({"CBUS", "General", "IO-Inversion"}));
    for (const Field &f : fields) {
        QVERIFY2(ini[f.section].contains(f.key), qPrintable(f.section + "/" + f.key));
        if (f.widget.endsWith("chb"))
            QCOMPARE(ini[f.section][f.key], saved[f.widget].toBool() ? "true" : "false");
    }
    // Exact counts rule out extra or duplicated keys beside the 27 checked above.
    QCOMPARE(ini["General"].size(), 14);
    QCOMPARE(ini["IO-Inversion"].size(), 8);
    QCOMPARE(ini["CBUS"].size(), 5);
    QCOMPARE(ini["General"]["MaxPower"], "322");
    // The saved CBUS values are entry texts, e.g. index 13 written as "RXF/TXE/RD/WR".
    QCOMPARE(ini["CBUS"]["CBus0"], "RXF/TXE/RD/WR");
    QCOMPARE(ini["CBUS"]["CBus1"], "TXLED#");
    QCOMPARE(ini["CBUS"]["CBus2"], "IO_MODE");
    QCOMPARE(ini["CBUS"]["CBus3"], "CLK24");
    QCOMPARE(ini["CBUS"]["CBus4"], "CLK6");

    // Spoiling every field and logging first means each field and the empty log below can only
    // come from the open.
    spoil(w, saved);
    logSomething(w);
    guitest::openConfiguration(&w, path);

    COMPARE_MAPS(formState(w), saved);
    // Opening restarts the programmed list from the file's serial alone, dropping the earlier
    // entries.
    QCOMPARE(Access::flashedIDs(w), QStringList{saved["serialle"].toString()});
    // Opening a configuration clears the log.
    QCOMPARE(logText(w), QString());
    QCOMPARE(Access::filename(w), path);
}

void TestConfig::exampleFileLoads()
{
    Rig rig;
    MainWindow &w = rig.w;
    const QString path = freshPath();
    writeFile(path, exampleFile);

    // Every field differs from the expected value, so an untouched widget cannot match.
    spoil(w, exampleForm);
    Access::flashedIDs(w) = {"EARLIER1"};
    logSomething(w);

    guitest::openConfiguration(&w, path);

    COMPARE_MAPS(formState(w), exampleForm);
    // The earlier entry is replaced by the file's serial.
    QCOMPARE(Access::flashedIDs(w), QStringList{"BM3F09A1"});
    QCOMPARE(logText(w), QString());
    QCOMPARE(Access::filename(w), path);
    QCOMPARE(Access::lastConfigFile(w), path);
    // Byte-for-byte equal, proving the open did not rewrite or reorder the file.
    QCOMPARE(readFile(path), exampleFile); // opening writes nothing
}

// Each row changes the base file (edits "Section/Key=value", "-Section/Key"
// drops a key, "-Section" a whole section) and names the fields to check.
void TestConfig::oddValuesLoadAsDocumented_data()
{
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QVariantMap>("expected");

    // Values beyond the spin range are held at its ends rather than refused.
    QTest::newRow("MaxPower 600 is held to 500") << QStringList{"General/MaxPower=600"}
                                                 << QVariantMap{{"maxpowersb", 500}};
    QTest::newRow("MaxPower -5 is held to 0") << QStringList{"General/MaxPower=-5"}
                                              << QVariantMap{{"maxpowersb", 0}};
    QTest::newRow("MaxPower abc gives 0") << QStringList{"General/MaxPower=abc"}
                                          << QVariantMap{{"maxpowersb", 0}};
    // The rows show which spellings read as true: "1", "TRUE" and "yes" do, while "0", "False" and
    // empty read as false.
    QTest::newRow("PnP 1") << QStringList{"General/PnP=1"} << QVariantMap{{"pnpchb", true}};
    QTest::newRow("PnP TRUE") << QStringList{"General/PnP=TRUE"} << QVariantMap{{"pnpchb", true}};
    QTest::newRow("PnP yes") << QStringList{"General/PnP=yes"} << QVariantMap{{"pnpchb", true}};
    QTest::newRow("PnP 0") << QStringList{"General/PnP=0"} << QVariantMap{{"pnpchb", false}};
    QTest::newRow("PnP False") << QStringList{"General/PnP=False"}
                               << QVariantMap{{"pnpchb", false}};
    QTest::newRow("PnP empty") << QStringList{"General/PnP="} << QVariantMap{{"pnpchb", false}};
    QTest::newRow("CBus1 TXLED#") << QStringList{"CBUS/CBus1=TXLED#"}
                                  << QVariantMap{{"cbus1cb", 3}};
    // Entry texts match case-sensitively, so a lower-case spelling selects nothing (index -1).
    QTest::newRow("CBus1 txled# matches no entry") << QStringList{"CBUS/CBus1=txled#"}
                                                   << QVariantMap{{"cbus1cb", -1}};
    QTest::newRow("CBus0 RXF/TXE/RD/WR") << QStringList{"CBUS/CBus0=RXF/TXE/RD/WR"}
                                         << QVariantMap{{"cbus0cb", 13}};
    QTest::newRow("CBus2 empty") << QStringList{"CBUS/CBus2="} << QVariantMap{{"cbus2cb", -1}};
    // A number is not taken as an index; only an entry's text selects it.
    QTest::newRow("CBus3 by index is no entry") << QStringList{"CBUS/CBus3=3"}
                                                << QVariantMap{{"cbus3cb", -1}};
    // The field keeps its first 15 characters.
    QTest::newRow("20-character serial is cut to 15")
        << QStringList{"General/SerialNumber=ABCDEFGHIJKLMNOPQRST"}
        << QVariantMap{{"serialle", "ABCDEFGHIJKLMNO"}};
    QTest::newRow("missing serial") << QStringList{"-General/SerialNumber"}
                                    << QVariantMap{{"serialle", ""}};
    QTest::newRow("missing Manufacturer") << QStringList{"-General/Manufacturer"}
                                          << QVariantMap{{"manufacturerle", ""}};
    QTest::newRow("missing CBus4") << QStringList{"-CBUS/CBus4"} << QVariantMap{{"cbus4cb", -1}};
    // The base file has every inversion set, so all eight reading false shows the section's
    // absence; the other listed fields show the rest of the file still loads.
    QTest::newRow("missing IO-Inversion section")
        << QStringList{"-IO-Inversion"}
        << QVariantMap{{"RXDchb", false},  {"TXDchb", false},  {"RTSchb", false},
                       {"CTSchb", false},  {"DTRchb", false},  {"DSRchb", false},
                       {"DCDchb", false},  {"RIchb", false},   {"remotewkaeupchb", true},
                       {"serialle", "BM3F09A1"}, {"cbus0cb", 3}};
    QTest::newRow("non-Latin-1 texts")
        << QStringList{"General/Description=Прибор 測定 ✓", "General/SerialNumber=Серия№7",
                       "General/Manufacturer=Łódź Ωmega"}
        << QVariantMap{{"des", "Прибор 測定 ✓"}, {"serialle", "Серия№7"},
                       {"manufacturerle", "Łódź Ωmega"}};
    // The cut counts characters, not UTF-8 bytes: "Ωμέγα-Αλφα-" is 11 characters.
    QTest::newRow("long non-Latin-1 Manufacturer is cut to 11")
        << QStringList{"General/Manufacturer=Ωμέγα-Αλφα-Βήτα"}
        << QVariantMap{{"manufacturerle", "Ωμέγα-Αλφα-"}};
}

void TestConfig::oddValuesLoadAsDocumented()
{
    QFETCH(QStringList, edits);
    QFETCH(QVariantMap, expected);

    // The example with every inversion set, so a dropped section shows.
    IniText ini = {
        {"General",
         {"D2XXDriver=true", "Description=Sensor Bridge", "ExtOsc=true", "HighCurrent=true",
          "Manufacturer=Bench Maker", "ManufacturerId=BM", "MaxPower=90", "PnP=true",
          "ProduktID=0x6001", "PullDownEnable=true", "RemoteWakeUp=true", "SelfPowered=true",
          "SerialNumber=BM3F09A1", "VendorID=0x0403"}},
        {"CBUS", {"CBus0=TXLED#", "CBus1=RXLED#", "CBus2=TXDEN", "CBus3=PWREN#", "CBus4=SLEEP#"}},
        {"IO-Inversion",
         {"CTS=true", "DCD=true", "DSR=true", "DTR=true", "RI=true", "RTS=true", "RXD=true",
          "TXD=true"}},
    };
    // Example: "General/MaxPower=600" yields section "General", key "MaxPower" and line
    // "MaxPower=600"; "-General/SerialNumber" drops that line; "-IO-Inversion" has an empty key
    // and drops the section.
    for (const QString &edit : edits) {
        const bool drop = edit.startsWith('-');
        // For a drop the whole rest names the target; otherwise the part before the first '='
        // does, so values may contain '='.
        const QString target = drop ? edit.mid(1) : edit.section('=', 0, 0);
        const QString section = target.section('/', 0, 0);
        const QString key = target.section('/', 1);
        auto it = std::find_if(ini.begin(), ini.end(),
                               [&](const auto &entry) { return entry.first == section; });
        // A row naming a section the base lacks fails here rather than testing an unchanged file.
        QVERIFY(it != ini.end());
        // No key after the section name means the whole section goes.
        if (drop && key.isEmpty()) {
            ini.erase(it);
            continue;
        }
        QStringList &lines = it->second;
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const QString &l) {
            return l.section('=', 0, 0) == key;
        });
        // Same guard for a misspelt key.
        QVERIFY(line != lines.end());
        if (drop)
            lines.erase(line);
        else
            *line = key + "=" + edit.section('=', 1);
    }

    Rig rig;
    MainWindow &w = rig.w;
    const QString path = freshPath();
    writeFile(path, render(ini));
    // Only the fields the row checks are spoiled; the others keep the window's start values until
    // the open.
    spoil(w, expected);

    guitest::openConfiguration(&w, path);

    // Only the row's fields are compared, since the others follow the base file.
    QVariantMap shown;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        shown[it.key()] = valueOf(child<QWidget>(&w, it.key()));
    COMPARE_MAPS(shown, expected);
    // The programmed list starts from the serial number as the field holds it.
    QCOMPARE(Access::flashedIDs(w), QStringList{child<QLineEdit>(&w, "serialle")->text()});
    QCOMPARE(Access::filename(w), path);
}

// A file's Max Power between the chip's 2 mA steps still opens: the form
// shows what will be programmed, and the log, cleared by the opening, says so.
// One beyond the range is held at its end without a word, as ever.
void TestConfig::maxPowerBetweenTheChipsStepsOpens_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("log");
    // Odd values are rounded up to the next even one and logged, e.g. 91 shows 92.
    QTest::newRow("odd") << QByteArray("91") << 92
                         << "Max Power 91 mA: the chip stores it in steps of 2 mA, 92 mA will "
                            "be programmed.";
    QTest::newRow("odd below the most")
        << QByteArray("499") << 500
        << "Max Power 499 mA: the chip stores it in steps of 2 mA, 500 mA will be programmed.";
    // 501 is first held at the top of the range, 500, which is even, so nothing is logged.
    QTest::newRow("odd beyond the most") << QByteArray("501") << 500 << QString();
    QTest::newRow("even") << QByteArray("90") << 90 << QString();
}

void TestConfig::maxPowerBetweenTheChipsStepsOpens()
{
    QFETCH(QByteArray, written);
    QFETCH(int, shown);
    QFETCH(QString, log);
    Rig rig;
    const QString path = freshPath();
    // Only the MaxPower line of the example changes.
    writeFile(path, QByteArray(exampleFile).replace("MaxPower=90", "MaxPower=" + written));
    // A line logged before opening must be gone afterwards, even in rows that expect an empty log.
    logSomething(rig.w);

    guitest::openConfiguration(&rig.w, path);

    QCOMPARE(child<QSpinBox>(&rig.w, "maxpowersb")->value(), shown);
    QCOMPARE(logText(rig.w), log);
    QCOMPARE(Access::filename(rig.w), path);
}

void TestConfig::openWhileGenCheckedShowsANewNumber()
{
    Rig rig;
    MainWindow &w = rig.w;
    auto *serial = child<QLineEdit>(&w, "serialle");
    auto *gen = child<QCheckBox>(&w, "genserialchb");
    const QString path = freshPath();
    writeFile(path, exampleFile);

    // The generated serial visibly takes this ID, so a change to the file's "BM" shows after
    // opening.
    child<QLineEdit>(&w, "manidle")->setText("XY");
    QTest::mouseClick(gen, Qt::LeftButton);
    QVERIFY(gen->isChecked());
    // While generating, the serial field is not editable.
    QVERIFY(!serial->isEnabled());
    QVERIFY(serial->text().startsWith("XY"));

    guitest::openConfiguration(&w, path);

    // The file's number is taken as used: a fresh one with the file's ID.
    QVERIFY2(QRegularExpression("^BM[0-9A-F]{6}$").match(serial->text()).hasMatch()
                 && serial->text() != "BM3F09A1",
             qPrintable(serial->text()));
    QVERIFY(!serial->isEnabled());
    QVERIFY(gen->isChecked());
    // The file's serial is still recorded as programmed, which is why a new one is generated.
    QCOMPARE(Access::flashedIDs(w), QStringList{"BM3F09A1"});
}

void TestConfig::savingKeepsForeignKeysAndSections()
{
    Rig rig;
    MainWindow &w = rig.w;
    const QString path = freshPath();
    QByteArray text = exampleFile;
    // An extra key in a known section, so General ends with 15 keys.
    text.replace("[General]\n", "[General]\nOperator=Alice\n");
    // A section the window knows nothing of, with two keys.
    text += "\n[Station]\nLine=4\nTester=rig-7\n";
    writeFile(path, text);

    guitest::openConfiguration(&w, path);
    child<QLineEdit>(&w, "serialle")->setText("BM000777");
    child<QCheckBox>(&w, "TXDchb")->setChecked(true);
    // The path exists, so the replace question must come; Yes is the default answer.
    QVERIFY(saveAs(w, path)); // the dialog asks before replacing; answered Yes

    const auto ini = rawIni(path);
    // The foreign section comes back with both keys and their values unchanged.
    QCOMPARE(ini["Station"], (QMap<QString, QString>{{"Line", "4"}, {"Tester", "rig-7"}}));
    QCOMPARE(ini["General"]["Operator"], "Alice");
    QCOMPARE(ini["General"]["SerialNumber"], "BM000777");
    QCOMPARE(ini["IO-Inversion"]["TXD"], "true");
    // 14 known keys plus the foreign one.
    QCOMPARE(ini["General"].size(), 15);
    QCOMPARE(Access::filename(w), path);
}

// A record URI with a password is saved into a file that only its owner can
// read, also over a file that others could read; a file without one is
// created as any other.
void TestConfig::fileNamingAPasswordIsTheOwnersOnly_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<bool>("replacing"); // a file readable by others (0644)
    QTest::addColumn<bool>("secret");
    const QString uri = "postgresql://clerk%1@/line?host=/nonexistent%2";
    QTest::newRow("password in the URI") << uri.arg(":s3cret", "") << false << true;
    QTest::newRow("password as a query key") << uri.arg("", "&password=s3cret") << false << true;
    // A file made 0644 first must still end up 0600.
    QTest::newRow("over a readable file") << uri.arg(":s3cret", "") << true << true;
    QTest::newRow("no password") << uri.arg("", "") << false << false;
}

void TestConfig::fileNamingAPasswordIsTheOwnersOnly()
{
    QFETCH(QString, record);
    QFETCH(bool, replacing);
    QFETCH(bool, secret);
    const QString opened = freshPath();
    // The record is what makes the saved copy secret or not.
    writeFile(opened, exampleFile + "\n[Production]\nRecord=" + record.toUtf8() + "\n");
    const QString target = freshPath();
    if (replacing) {
        writeFile(target, exampleFile);
        // Owner read/write, group and others read: mode 0644.
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner
                                                  | QFile::ReadGroup | QFile::ReadOther));
    }
    // umask has no read-only call; setting it returns the old mask, which the next line restores.
    const mode_t mask = umask(022);
    umask(mask);

    Rig rig;
    guitest::openConfiguration(&rig.w, opened);
    QCOMPARE(Access::filename(rig.w), opened);
    // The replace question comes only when the target already existed.
    QCOMPARE(saveAs(rig.w, target), replacing);

    // The record must survive the save as text, whatever the file's mode.
    const QSettings file(target, QSettings::IniFormat);
    QCOMPARE(file.value("Production/Record").toString(), record);
    struct stat saved {};
    QCOMPARE(stat(QFile::encodeName(target).constData(), &saved), 0);
    // Secret files must be exactly 0600; others get the default creation mode, e.g. 0666 & ~022 =
    // 0644.
    QCOMPARE(saved.st_mode & 0777, secret ? 0600u : 0666u & ~mask);
}

void TestConfig::unwritableTargetIsLoggedAndFilenameKept_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("inside a regular file") << "inside file";
    QTest::newRow("read-only folder") << "read-only folder";
    QTest::newRow("read-only file") << "read-only file";
}

void TestConfig::unwritableTargetIsLoggedAndFilenameKept()
{
    QFETCH(QString, kind);
    const QString base = freshPath("");
    QString target;
    // The base is a regular file, so a path beneath it cannot be created at all.
    if (kind == "inside file") {
        writeFile(base, "not a folder");
        target = base + "/bench.FTDIconf";
    } else {
        // Root ignores these mode bits, so the save would succeed and prove nothing.
        if (geteuid() == 0)
            QSKIP("permissions do not bind the superuser; test_config_unprivileged runs this");
        QVERIFY(QDir().mkdir(base));
        target = base + "/bench.FTDIconf";
        // Pre-filled so any overwrite of the read-only file shows in the comparison below.
        if (kind == "read-only file")
            ConfigFixture().serialNumber("KEEP").writeTo(target);
        // Read and search for the owner only, no write: on the folder it blocks creating the file,
        // on the file it blocks replacing it.
        QVERIFY(QFile::setPermissions(kind == "read-only file" ? target : base,
                                      QFile::ReadOwner | QFile::ExeOwner));
    }
    // Writable again afterwards, so that the temporary folder can be removed.
    const auto restore = qScopeGuard([&] {
        // Runs on every exit, including a failed check; for the "inside file" case the target does
        // not exist and that call just fails.
        for (const QString &path : {base, target})
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    // Empty when the target does not exist, per readFile.
    const QByteArray before = readFile(target);

    Rig rig;
    MainWindow &w = rig.w;
    const QString good = freshPath();
    // A successful save first, so there is a file in use that the failed save must keep.
    saveAs(w, good);
    QCOMPARE(Access::filename(w), good);
    Access::flashedIDs(w) = {"BM000001"};

    // Yes in case the read-only file raises the replace question.
    saveAs(w, target, QMessageBox::Yes);

    // The log holds only this line: the earlier successful save left it empty.
    QCOMPARE(logText(w), "Save FAILED! Can not write " + target);
    QCOMPARE(Access::filename(w), good);
    QCOMPARE(Access::lastConfigFile(w), good);
    QCOMPARE(Access::flashedIDs(w), QStringList{"BM000001"});
    // Unchanged bytes show the failed save wrote nothing.
    QCOMPARE(readFile(target), before);
}

void TestConfig::cancelEndsTheFileUseButKeepsTheRun_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("cancelButton");
    // Escape and the Cancel button are two routes to the same rejection, each tested for both
    // dialogs.
    QTest::newRow("save, Escape") << "actionSave" << false;
    QTest::newRow("save, Cancel button") << "actionSave" << true;
    QTest::newRow("open, Escape") << "actionOpen" << false;
    QTest::newRow("open, Cancel button") << "actionOpen" << true;
}

// A cancelled dialog ends the use of the file (no more flash prompts), says
// so, and changes nothing else: the operator's edits, the run's programmed
// serial numbers and the record in use stay.
void TestConfig::cancelEndsTheFileUseButKeepsTheRun()
{
    QFETCH(QString, action);
    QFETCH(bool, cancelButton);
    Rig rig;
    MainWindow &w = rig.w;
    const QString path = freshPath();
    writeFile(path, exampleFile);
    const RunInProgress run = startRun(w, path);

    // The handler only rejects; neither route selects a file.
    guitest::answerNextModal([cancelButton](QWidget *dialog) {
        if (cancelButton) {
            // Looked up by object name inside the dialog, which requires Qt's own widget-based
            // file dialog.
            auto *buttons = child<QDialogButtonBox>(dialog, "buttonBox");
            QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        } else {
            guitest::escape(dialog);
        }
    });
    guitest::trigger(&w, action);

    // No dialog may be left open after the rejection.
    QVERIFY(!QApplication::activeModalWidget());
    COMPARE_MAPS(formState(w), run.form);
    QCOMPARE(Access::flashedIDs(w), run.flashed);
    // Exactly one more line, naming the cancelled dialog and the record shown by recordChoice.
    QCOMPARE(logText(w), run.log + QString("\nBench disarmed: the %1 dialog was cancelled. No "
                                            "device is offered until a configuration file is "
                                            "opened or saved; Write EEProm goes on record %2.")
                                        .arg(action == "actionOpen" ? "Open" : "Save",
                                             Access::recordChoice(w).display()));
    // No file is in use any more, while the last file stays known, e.g. for the dialogs' start
    // folder.
    QCOMPARE(Access::filename(w), QString());
    QCOMPARE(Access::lastConfigFile(w), run.configFile);
    // Cancelling never touches the file on disk.
    QCOMPARE(readFile(path), exampleFile);
}

void TestConfig::fileThatIsNoConfigurationChangesNothing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("logged");
    // 64 KiB from a fixed seed, so the same bytes come every run.
    QByteArray garbage(64 * 1024, '\0');
    std::mt19937 random(6);
    for (char &byte : garbage)
        byte = char(random() & 0xFF);
    const QString notConfiguration = "Open FAILED! %1 is not a configuration file";
    QTest::newRow("binary garbage") << garbage << true << notConfiguration;
    QTest::newRow("empty") << QByteArray() << true << notConfiguration;
    // INI that parses, but with only a lower-case key and a foreign section, so no known key is
    // present.
    QTest::newRow("other INI keys")
        << QByteArray("[General]\nserialnumber=lower-case key\n[Station]\nLine=4\n") << true
        << notConfiguration;
    // Valid content made unreadable, so the read failure is what is tested, not the content.
    QTest::newRow("unreadable") << exampleFile << false << "Open FAILED! Can not read %1";
}

void TestConfig::fileThatIsNoConfigurationChangesNothing()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, readable);
    QFETCH(QString, logged);
    // Only the unreadable row depends on permissions.
    if (!readable && geteuid() == 0)
        QSKIP("permissions do not bind the superuser; test_config_unprivileged runs this");
    Rig rig;
    MainWindow &w = rig.w;
    const QString good = freshPath();
    writeFile(good, exampleFile);
    // A real file in use, with edits, so the failed open has state it must keep.
    const RunInProgress run = startRun(w, good);

    const QString bad = freshPath();
    writeFile(bad, text);
    // Write-only for the owner: the file exists but cannot be read.
    if (!readable)
        QVERIFY(QFile::setPermissions(bad, QFile::WriteOwner));
    guitest::openConfiguration(&w, bad);

    COMPARE_MAPS(formState(w), run.form);
    QCOMPARE(Access::flashedIDs(w), run.flashed);
    // One line added, with the bad path filled into the row's message.
    QCOMPARE(logText(w), run.log + "\n" + logged.arg(bad));
    // The good file stays in use after the failed open.
    QCOMPARE(Access::filename(w), good);
    QCOMPARE(Access::lastConfigFile(w), run.configFile);
}

// The file dialogs start in the folder of the file last saved or opened, a
// cancelled dialog included, in this run and the next; before any, in the
// home folder, never in the program's own.
void TestConfig::dialogsStartInTheLastFilesFolder()
{
    // Clears the user-scope INI settings named kestrova/kestrova, so no folder remembered from an
    // earlier run decides the first dialog.
    QSettings(QSettings::IniFormat, QSettings::UserScope, "kestrova", "kestrova").clear();
    // Held in an optional so the window can be destroyed and rebuilt below, as the next run of the
    // program.
    std::optional<Rig> rig(std::in_place);
    MainWindow *w = &rig->w;
    QString started;
    // Records where the dialog started, then cancels it, so each check costs only one cancelled
    // dialog.
    const auto cancelNoting = [&started](QWidget *dialog) {
        started = qobject_cast<QFileDialog *>(dialog)->directory().absolutePath();
        guitest::escape(dialog);
    };
    guitest::answerNextModal(cancelNoting);
    guitest::trigger(w, "actionOpen");
    QCOMPARE(started, QDir::home().absolutePath());

    const QString saveFolder = freshPath("");
    QVERIFY(QDir().mkdir(saveFolder));
    // Saved into a new folder, which every dialog after it must start in.
    saveAs(*w, saveFolder + "/line4");
    // Open after save, save after a cancelled open, and open again: a cancel does not move the
    // start folder.
    for (const char *action : {"actionOpen", "actionSave", "actionOpen"}) {
        guitest::answerNextModal(cancelNoting);
        guitest::trigger(w, action);
        QCOMPARE(started, saveFolder);
    }

    const QString openFolder = freshPath("");
    QVERIFY(QDir().mkdir(openFolder));
    writeFile(openFolder + "/line5.FTDIconf", exampleFile);
    // Opening a file in another folder moves the start folder there.
    guitest::openConfiguration(w, openFolder + "/line5.FTDIconf");
    guitest::answerNextModal(cancelNoting);
    guitest::trigger(w, "actionSave");
    QCOMPARE(started, openFolder);

    // The window and bench are destroyed before a new pair is built, so the folder must come back
    // from stored state.
    rig.reset(); // the next run
    rig.emplace();
    guitest::answerNextModal(cancelNoting);
    guitest::trigger(&rig->w, "actionOpen");
    QCOMPARE(started, openFolder);
}

// "Gen.." is kept in the file it is saved into and comes back with it; a file
// saved with it off does not name it, and one that does not name it leaves
// the box as it is.
void TestConfig::genIsKeptInTheFile()
{
    const QString path = freshPath();
    {
        Rig rig;
        writeFile(path, exampleFile);
        guitest::openConfiguration(&rig.w, path);
        QTest::mouseClick(child<QCheckBox>(&rig.w, "genserialchb"), Qt::LeftButton);
        saveAs(rig.w, path);
    }
    // Checked directly in the file: the flag is stored as Production/Generate.
    QCOMPARE(QSettings(path, QSettings::IniFormat).value("Production/Generate").toString(),
             "true");
    Rig rig;
    auto *gen = child<QCheckBox>(&rig.w, "genserialchb");
    guitest::openConfiguration(&rig.w, path);
    QVERIFY(gen->isChecked());
    // With generation on, the form shows a new number instead of the file's.
    QVERIFY(child<QLineEdit>(&rig.w, "serialle")->text() != "BM3F09A1");

    QTest::mouseClick(gen, Qt::LeftButton);
    saveAs(rig.w, path);
    // Saved with the box off, the key is absent, not "false".
    QVERIFY(!QSettings(path, QSettings::IniFormat).contains("Production/Generate"));
    QTest::mouseClick(gen, Qt::LeftButton);
    const QString silent = freshPath();
    writeFile(silent, exampleFile);
    guitest::openConfiguration(&rig.w, silent);
    // The example file has no Generate key, so the box stays checked as it was.
    QVERIFY(gen->isChecked());
}

// `kestrova FILE` starts with that configuration open and its bench armed:
// the bench opens the record the file names at once.
void TestConfig::programStartsWithAFileArmed()
{
    // The record file does not exist yet; its appearance is the only sign the started program used
    // it.
    const QString record = freshPath("") + ".sqlite";
    const QString path = freshPath();
    writeFile(path, exampleFile + "\n[Production]\nRecord=" + record.toUtf8() + "\n");
    QProcess program;
    // Runs the real program given by KESTROVA_APP with the file as its one argument.
    program.start(KESTROVA_APP, {path});
    // The program keeps running; the guard ends it even when a check fails.
    const auto end = qScopeGuard([&program] {
        program.kill();
        program.waitForFinished();
    });
    // Polls for up to 20 seconds while the program starts up.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);

    QProcess help;
    help.start(KESTROVA_APP, {"--help"});
    QVERIFY(help.waitForFinished(20000));
    // The usage text must name the optional FILE argument.
    QVERIFY2(help.readAllStandardOutput().contains("[FILE]"), "kestrova --help names FILE");
}

void TestConfig::saveAppendsExtensionOnlyWhenNoneTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    // Only a name without any extension gets ".FTDIconf" added.
    QTest::newRow("no extension") << "bench" << "bench.FTDIconf";
    QTest::newRow("own extension") << "bench.FTDIconf" << "bench.FTDIconf";
    // Any other extension is kept as typed.
    QTest::newRow("other extension") << "bench.ini" << "bench.ini";
}

void TestConfig::saveAppendsExtensionOnlyWhenNoneTyped()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);
    const QString folder = freshPath("");
    QVERIFY(QDir().mkdir(folder));
    Rig rig;
    MainWindow &w = rig.w;

    saveAs(w, folder + "/" + typed);

    // Exactly one file, so no second copy under another name.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{written});
    QCOMPARE(Access::filename(w), folder + "/" + written);
    // All 14 General keys prove a full configuration was written under that name.
    QCOMPARE(rawIni(folder + "/" + written)["General"].size(), 14);
}

// The extension is added before the dialog looks for an existing file, so
// typing "bench" over an existing "bench.FTDIconf" still asks first.
void TestConfig::appendedExtensionStillAsksBeforeReplacing_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("declined") << false;
    QTest::newRow("accepted") << true;
}

void TestConfig::appendedExtensionStillAsksBeforeReplacing()
{
    QFETCH(bool, replace);
    const QString folder = freshPath("");
    QVERIFY(QDir().mkdir(folder));
    const QString existing = folder + "/bench.FTDIconf";
    writeFile(existing, exampleFile);
    Rig rig;
    MainWindow &w = rig.w;
    // A serial different from the example's, so a replaced file shows it.
    child<QLineEdit>(&w, "serialle")->setText("NEW00001");

    // "bench" becomes "bench.FTDIconf", which exists, so the question must come for both rows.
    QVERIFY(saveAs(w, folder + "/bench", replace ? QMessageBox::Yes : QMessageBox::No));

    // Neither answer creates a second file named "bench".
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"bench.FTDIconf"});
    if (replace) {
        QCOMPARE(rawIni(existing)["General"]["SerialNumber"], "NEW00001");
        QCOMPARE(Access::filename(w), existing);
    } else {
        QCOMPARE(readFile(existing), exampleFile);
        // Declining ends in a cancelled dialog, so no file is in use.
        QCOMPARE(Access::filename(w), QString());
        // Nothing was saved or opened in this window, so there is no last file either.
        QVERIFY(Access::lastConfigFile(w).isEmpty());
    }
}

// Builds the application object main needs and runs every private slot of TestConfig.
QTEST_MAIN(TestConfig)
#include "test_config.moc"
