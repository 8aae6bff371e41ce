// The main window's form as the user meets it: every widget in its place with
// its text and limits, the window frame, the CBUS lists, the keyboard order,
// the tool tips, and the controller's slots as the meta-object lists them.
#include "bench.h"
#include "d2xx/ft232r_image.h"
#include "guitest.h"
#include "mainwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolBar>
#include <QtTest>

#include <iterator>
#include <memory>

using guitest::child;

namespace {

// One widget of the form: where it sits, what it shows and its limits.
struct FormWidget {
    // Object name of the widget, looked up under the main window; it also tags the data row, so a
    // failure names the widget.
    const char *name;
    // Compared with the exact meta-object class name, so a subclass of the expected class fails.
    const char *className;
    // Object name of the QGridLayout that must hold the widget as a direct item; a widget nested
    // in a further layout is not found there.
    const char *grid;
    // Position and span as QGridLayout::getItemPosition reports them, spans counting rows and
    // columns (1 for a single cell).
    int row, column, rowSpan, columnSpan;
    const char *text;  // label, button or check box text, or group title
    // Checked for every widget; the list and both hex ID fields are the only entries expected
    // disabled.
    bool enabled;
    int maxLength;     // line edits without a mask; -1 when not checked
    // Line edits only. Qt reports a mask without its "; " suffix when the
    // blank is a space; the blank shows in the display text instead.
    const char *mask;
};

// Drives widgetTable, one row per entry by index, and formHasNoOtherWidgets, which demands that
// the widgets placed in the central widget and its groups match these names exactly, so a widget
// added to or removed from the form needs its entry here. The mask is Qt input-mask syntax: a
// literal 0 and x, then four required hex digits forced to upper case, which is why those fields
// read "0x" when empty.
const FormWidget formWidgets[] = {
    {"groupBox_4", "QGroupBox", "gridLayout_5", 0, 0, 3, 1, "Device List", true, -1, ""},
    {"groupBox_3", "QGroupBox", "gridLayout_5", 0, 1, 5, 1, "Allgemein", true, -1, ""},
    {"groupBox", "QGroupBox", "gridLayout_5", 0, 2, 1, 1, "Invert", true, -1, ""},
    {"groupBox_2", "QGroupBox", "gridLayout_5", 0, 3, 1, 1, "CBUS", true, -1, ""},
    {"logPTE", "QPlainTextEdit", "gridLayout_5", 1, 2, 4, 2, "", true, -1, ""},
    {"updateBUT", "QPushButton", "gridLayout_5", 3, 0, 1, 1, "Read EEProm", true, -1, ""},
    {"programBUT", "QPushButton", "gridLayout_5", 4, 0, 1, 1, "Write EEProm", true, -1, ""},

    {"listWidget", "QListWidget", "gridLayout_4", 0, 0, 1, 1, "", false, -1, ""},

    {"TXDchb", "QCheckBox", "gridLayout", 0, 0, 1, 1, "TXD", true, -1, ""},
    {"RXDchb", "QCheckBox", "gridLayout", 1, 0, 1, 1, "RXD", true, -1, ""},
    {"RTSchb", "QCheckBox", "gridLayout", 2, 0, 1, 1, "RTS", true, -1, ""},
    {"CTSchb", "QCheckBox", "gridLayout", 3, 0, 1, 1, "CTS", true, -1, ""},
    {"DTRchb", "QCheckBox", "gridLayout", 4, 0, 1, 1, "DTR", true, -1, ""},
    {"DSRchb", "QCheckBox", "gridLayout", 5, 0, 1, 1, "DSR", true, -1, ""},
    {"DCDchb", "QCheckBox", "gridLayout", 6, 0, 1, 1, "DCD", true, -1, ""},
    {"RIchb", "QCheckBox", "gridLayout", 7, 0, 1, 1, "RI", true, -1, ""},

    {"label_5", "QLabel", "gridLayout_2", 0, 0, 1, 1, "CBus0", true, -1, ""},
    {"cbus0cb", "QComboBox", "gridLayout_2", 0, 1, 1, 1, "", true, -1, ""},
    {"label_6", "QLabel", "gridLayout_2", 1, 0, 1, 1, "CBus1", true, -1, ""},
    {"cbus1cb", "QComboBox", "gridLayout_2", 1, 1, 1, 1, "", true, -1, ""},
    {"label_7", "QLabel", "gridLayout_2", 2, 0, 1, 1, "CBus2", true, -1, ""},
    {"cbus2cb", "QComboBox", "gridLayout_2", 2, 1, 1, 1, "", true, -1, ""},
    {"label_8", "QLabel", "gridLayout_2", 3, 0, 1, 1, "CBus3", true, -1, ""},
    {"cbus3cb", "QComboBox", "gridLayout_2", 3, 1, 1, 1, "", true, -1, ""},
    {"label_9", "QLabel", "gridLayout_2", 4, 0, 1, 1, "CBus4", true, -1, ""},
    {"cbus4cb", "QComboBox", "gridLayout_2", 4, 1, 1, 1, "", true, -1, ""},

    {"label_10", "QLabel", "gridLayout_3", 0, 0, 1, 1, "Vendor ID", true, -1, ""},
    {"vendoridle", "QLineEdit", "gridLayout_3", 0, 1, 1, 2, "", false, -1, "\\0\\x>HHHH"},
    {"label_11", "QLabel", "gridLayout_3", 1, 0, 1, 1, "Produkt ID", true, -1, ""},
    {"produktidle", "QLineEdit", "gridLayout_3", 1, 1, 1, 2, "", false, -1, "\\0\\x>HHHH"},
    {"label", "QLabel", "gridLayout_3", 2, 0, 1, 1, "Manufacturer", true, -1, ""},
    {"manufacturerle", "QLineEdit", "gridLayout_3", 2, 1, 1, 2, "", true, 11, ""},
    {"label_2", "QLabel", "gridLayout_3", 3, 0, 1, 1, "Description", true, -1, ""},
    {"des", "QLineEdit", "gridLayout_3", 3, 1, 1, 2, "", true, 27, ""},
    {"label_3", "QLabel", "gridLayout_3", 4, 0, 1, 1, "Serial No.", true, -1, ""},
    {"serialle", "QLineEdit", "gridLayout_3", 4, 1, 1, 1, "", true, 15, ""},
    {"genserialchb", "QCheckBox", "gridLayout_3", 4, 2, 1, 1, "Gen..", true, -1, ""},
    {"label_4", "QLabel", "gridLayout_3", 5, 0, 1, 1, "ID", true, -1, ""},
    {"manidle", "QLineEdit", "gridLayout_3", 5, 1, 1, 2, "", true, 15, ""},
    {"label_12", "QLabel", "gridLayout_3", 6, 0, 1, 1, "Max Power", true, -1, ""},
    {"maxpowersb", "QSpinBox", "gridLayout_3", 6, 1, 1, 2, "", true, -1, ""},
    {"pnpchb", "QCheckBox", "gridLayout_3", 7, 0, 1, 3, "PnP", true, -1, ""},
    {"pulldownenablechb", "QCheckBox", "gridLayout_3", 8, 0, 1, 3, "Pull Down Enable", true, -1, ""},
    {"selfpoweredchb", "QCheckBox", "gridLayout_3", 9, 0, 1, 3, "Self Powered", true, -1, ""},
    {"remotewkaeupchb", "QCheckBox", "gridLayout_3", 10, 0, 1, 3, "Remote Wakeup Capable", true, -1, ""},
    {"highcurrentiochb", "QCheckBox", "gridLayout_3", 11, 0, 1, 3,
     "High Current IO's (12mA instead of 4mA)", true, -1, ""},
    {"extoscchb", "QCheckBox", "gridLayout_3", 12, 0, 1, 3, "Use External Oscillator", true, -1, ""},
    {"driverchb", "QCheckBox", "gridLayout_3", 13, 0, 1, 3, "Using D2XX driver", true, -1, ""},
};

// Compared item for item with each CBUS list, so order matters: TXDEN at index 0 is the default
// selection and RXF/TXE/RD/WR is the last, index 13.
const QStringList cbusFunctions = {
    "TXDEN", "PWREN#", "RXLED#", "TXLED#", "TX_RX_LED#", "SLEEP#", "CLK48",
    "CLK24", "CLK12", "CLK6", "IO_MODE", "BIT_WR", "BIT_RD", "RXF/TXE/RD/WR",
};

// What a widget shows as its caption; empty for widgets without one.
QString caption(const QWidget *widget)
{
    // QAbstractButton covers both push buttons and check boxes, whose captions come from text().
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    // A group box's caption is its title; list, combo box, line edit, spin box and log reach the
    // empty string, matching "" in the table.
    if (auto *group = qobject_cast<const QGroupBox *>(widget))
        return group->title();
    return QString();
}

// The form's widgets that sit directly in the central widget or in a group.
QStringList placedWidgetNames(const QMainWindow &window)
{
    // Collects names one level deep only: direct children of the central widget plus direct
    // children of its group boxes.
    QStringList names;
    // The central widget is scanned itself, so the group boxes, the log and both buttons are
    // collected from it.
    QList<const QWidget *> containers = {window.centralWidget()};
    for (const QObject *object : window.centralWidget()->children())
        if (auto *group = qobject_cast<const QGroupBox *>(object))
            containers << group;
    // Layouts are children too but not widgets, so isWidgetType drops them; a spin box's inner
    // editor is its own child and never reached.
    for (const QWidget *container : containers)
        for (const QObject *object : container->children())
            if (object->isWidgetType())
                names << object->objectName();
    return names;
}

// The expected Tab chain, 29 names, starting at TXDchb. The disabled list and hex ID fields cannot
// take focus, and labels and groups take none, so none of them appear.
QStringList focusOrder()
{
    return {"TXDchb", "RXDchb", "RTSchb", "CTSchb", "DTRchb", "DSRchb", "DCDchb", "RIchb",
            "cbus0cb", "cbus1cb", "cbus2cb", "cbus3cb", "cbus4cb",
            "logPTE", "programBUT", "updateBUT",
            "manufacturerle", "des", "serialle", "manidle", "maxpowersb",
            "pnpchb", "selfpoweredchb", "remotewkaeupchb", "highcurrentiochb", "extoscchb",
            "driverchb", "pulldownenablechb", "genserialchb"};
}

QString focusName()
{
    QWidget *focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QStringLiteral("<none>");
}

// Red text in a tool tip document, as the user sees it.
bool isRed(const QTextCharFormat &format)
{
    // Only pure red matches; any other shade or the default foreground counts as not red.
    return format.foreground().color() == QColor(0xff, 0, 0);
}

} // namespace

// Each test function, and each data row, runs against a new bench and a new shown window created
// in init and dropped in cleanup, so no widget state carries over between tests.
class TestForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Adds one row per formWidgets entry, tagged with the widget's name and carrying its index.
    void widgetTable_data();
    void widgetTable();
    // Compares the set of placed widget names with the table in both directions, so extra, missing
    // and duplicate widgets all fail.
    void formHasNoOtherWidgets();
    void gridSpacingAndStretch();
    void windowFrame();
    void fullSerialNumberFitsTheDeviceList_data();
    void fullSerialNumberFitsTheDeviceList();
    void initialStateAndFieldSettings();
    void maxPowerTakesTheChipsSteps_data();
    void maxPowerTakesTheChipsSteps();
    void typedAndSetTextsAreCut_data();
    void typedAndSetTextsAreCut();
    void hexFieldsShowUpperCase_data();
    void hexFieldsShowUpperCase();
    void cbusListsHoldTheFunctions();
    void tabWalksTheFormInCreationOrder();
    void toolTips_data();
    void toolTips();
    void onlyFiveWidgetsHaveToolTips();
    void slotsInMetaObjectOrder();

private:
    // Converts the Latin-1 name and searches the current window.
    template <class T>
    T *widget(const char *name) const { return child<T>(window.get(), QString::fromLatin1(name)); }

    // Held by pointer so init can build it anew each time and cleanup can control when it goes.
    std::unique_ptr<InstalledBench> bench;
    std::unique_ptr<MainWindow> window;
};

void TestForm::init()
{
    // The bench is set up before the window is built, so the window starts against the simulated
    // devices.
    bench = std::make_unique<InstalledBench>();
    window = std::make_unique<MainWindow>();
    window->show();
    // Sizes, scroll bars and the viewport width are checked later, and they only settle once the
    // window is shown and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestForm::cleanup()
{
    // Reverse order of init: the window goes before the bench it was built against.
    window.reset();
    bench.reset();
}

void TestForm::widgetTable_data()
{
    QTest::addColumn<int>("index");
    // The cast avoids a signed/unsigned comparison with std::size.
    for (int i = 0; i < int(std::size(formWidgets)); ++i)
        QTest::newRow(formWidgets[i].name) << i;
}

void TestForm::widgetTable()
{
    QFETCH(int, index);
    const FormWidget &expected = formWidgets[index];
    auto *w = widget<QWidget>(expected.name);
    auto *grid = widget<QGridLayout>(expected.grid);

    QCOMPARE(QByteArray(w->metaObject()->className()), QByteArray(expected.className));
    // indexOf is -1 when the widget is not a direct item of this grid, for example when it sits in
    // another grid.
    const int at = grid->indexOf(w);
    QVERIFY2(at >= 0, "not in its grid");
    int row, column, rowSpan, columnSpan;
    grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
    QCOMPARE(row, expected.row);
    QCOMPARE(column, expected.column);
    QCOMPARE(rowSpan, expected.rowSpan);
    QCOMPARE(columnSpan, expected.columnSpan);
    // Every item uses the default alignment, filling its cell.
    QCOMPARE(grid->itemAt(at)->alignment(), Qt::Alignment());

    QCOMPARE(caption(w), QString::fromUtf8(expected.text));
    QCOMPARE(w->isEnabled(), expected.enabled);
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        // Masks are checked for every line edit, the empty string meaning no mask.
        QCOMPARE(edit->inputMask(), QString::fromLatin1(expected.mask));
        // A negative maxLength in the table skips the length check, as for the two masked fields.
        if (expected.maxLength >= 0)
            QCOMPARE(edit->maxLength(), expected.maxLength);
    }
}

void TestForm::formHasNoOtherWidgets()
{
    QStringList expected;
    for (const FormWidget &entry : formWidgets)
        expected << QString::fromLatin1(entry.name);
    QStringList actual = placedWidgetNames(*window);
    // Sorted on both sides, so the order of creation does not matter, only the names.
    expected.sort();
    actual.sort();
    QCOMPARE(actual, expected);
}

void TestForm::gridSpacingAndStretch()
{
    // Spacing, uniform margin and column count of each grid; the device list's grid has neither
    // spacing nor margin.
    const struct { const char *name; int spacing; int margin; int columns; } grids[] = {
        {"gridLayout_5", 6, 11, 4}, {"gridLayout_4", 0, 0, 1}, {"gridLayout", 6, 11, 1},
        {"gridLayout_2", 6, 11, 2}, {"gridLayout_3", 6, 11, 3},
    };
    for (const auto &g : grids) {
        auto *grid = widget<QGridLayout>(g.name);
        QCOMPARE(grid->spacing(), g.spacing);
        QCOMPARE(grid->contentsMargins(), QMargins(g.margin, g.margin, g.margin, g.margin));
        QCOMPARE(grid->columnCount(), g.columns);
        // Only the CBUS lists' column stretches; every other share comes from size policies.
        const bool cbusGrid = QByteArray(g.name) == "gridLayout_2";
        // In gridLayout_2 column 0 holds the labels and column 1 the combo boxes, so only column 1
        // gets stretch 1.
        for (int c = 0; c < grid->columnCount(); ++c)
            QCOMPARE(grid->columnStretch(c), cbusGrid && c == 1 ? 1 : 0);
        for (int r = 0; r < grid->rowCount(); ++r)
            QCOMPARE(grid->rowStretch(r), 0);
    }
}

void TestForm::windowFrame()
{
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Kestrova"));
    // The form asks for 613 x 456. Where the platform's fonts and style need
    // more room for the widgets than that (Fusion with a 9 pt font does), the
    // window may grow to what its layout needs and no further: its largest
    // size is never below its smallest.
    const QSize designed = QSize(613, 456).expandedTo(window->minimumSizeHint());
    // Maximum equal to the size pins the window, so the resize to 2000 x 2000 below leaves it
    // unchanged.
    QCOMPARE(window->maximumSize(), designed);
    QCOMPARE(window->size(), designed);
    window->resize(2000, 2000);
    QCOMPARE(window->size(), designed);
    // The icon must offer a 72 x 72 pixmap among its sizes.
    QVERIFY(window->windowIcon().availableSizes().contains(QSize(72, 72)));

    QCOMPARE(window->centralWidget()->objectName(), QStringLiteral("centralWidget"));
    QCOMPARE(QByteArray(window->centralWidget()->metaObject()->className()), QByteArray("QWidget"));

    QMenuBar *menu = window->menuBar();
    QCOMPARE(menu->objectName(), QStringLiteral("menuBar"));
    QVERIFY(menu->actions().isEmpty());
    QCOMPARE(window->statusBar()->objectName(), QStringLiteral("statusBar"));
    QVERIFY(window->statusBar()->currentMessage().isEmpty());

    auto *bar = widget<QToolBar>("mainToolBar");
    QVERIFY(!bar->isMovable());
    QVERIFY(!bar->isFloatable());
    QCOMPARE(bar->allowedAreas(), Qt::AllToolBarAreas);
    QCOMPARE(bar->iconSize(), QSize(20, 20));
    QCOMPARE(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QCOMPARE(window->toolBarArea(bar), Qt::TopToolBarArea);

    // The tool bar's actions must appear in exactly this order.
    const QList<QAction *> expected = {widget<QAction>("actionSave"), widget<QAction>("actionOpen"),
                                       widget<QAction>("actionRecord"),
                                       widget<QAction>("actionStation"),
                                       widget<QAction>("actionAbout")};
    QCOMPARE(bar->actions(), expected);
    // Texts run parallel to expected, index for index.
    const QStringList texts = {"Save Config", "Open Config", "Production Record", "Station",
                               "About"};
    for (int i = 0; i < expected.size(); ++i) {
        QAction *action = expected[i];
        QCOMPARE(action->text(), texts[i]);
        // Each action belongs to the window itself, not to the tool bar.
        QCOMPARE(action->parent(), window.get());
        QVERIFY(action->shortcuts().isEmpty());
        QVERIFY(!action->isCheckable());
        QVERIFY2(!action->icon().isNull(), "the controller gives each action a standard icon");
    }
}

void TestForm::fullSerialNumberFitsTheDeviceList_data()
{
    QTest::addColumn<QString>("serial");
    // Each serial is 15 characters, the most the serial field takes.
    QTest::newRow("digits") << "FT0001AA0000123";
    // D is one of the widest hex digits in most fonts, making this the widest plausible serial.
    QTest::newRow("wide hex digits") << "KVDDDDDDDDDDDDD";
    QTest::newRow("generated") << "RC1F09A2B3C4D5E";
}

void TestForm::fullSerialNumberFitsTheDeviceList()
{
    QFETCH(QString, serial);
    auto *list = widget<QListWidget>("listWidget");
    // A shorter entry next to the full one shows the column is measured by its longest item.
    list->addItems({serial, serial.left(8)});
    // Lets the list lay out its items and decide on its scroll bar before both are read.
    QCoreApplication::processEvents();
    // The viewport must be at least as wide as the widest item needs, so nothing is cut.
    QVERIFY(list->viewport()->width() >= list->sizeHintForColumn(0));
    QVERIFY(!list->horizontalScrollBar()->isVisible());
    list->clear();
}

void TestForm::initialStateAndFieldSettings()
{
    for (QLineEdit *edit : window->centralWidget()->findChildren<QLineEdit *>()) {
        if (edit->objectName().startsWith("qt_"))
            continue; // the spin box's own editor
        // Unmasked fields start empty; a masked field's text keeps the mask's literal "0x".
        QCOMPARE(edit->text(), edit->inputMask().isEmpty() ? QString() : QStringLiteral("0x"));
    }
    // The display text shows each unfilled mask position as a blank space: "0x" plus four spaces.
    QCOMPARE(widget<QLineEdit>("vendoridle")->displayText(), QStringLiteral("0x    "));
    for (QCheckBox *box : window->centralWidget()->findChildren<QCheckBox *>())
        QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
    QCOMPARE(widget<QListWidget>("listWidget")->count(), 0);

    auto *log = widget<QPlainTextEdit>("logPTE");
    QVERIFY(log->toPlainText().isEmpty());
    QVERIFY(!log->backgroundVisible());
    QVERIFY(!log->isReadOnly());
    // A block count of 0 means the log keeps every line.
    QCOMPARE(log->maximumBlockCount(), 0);

    auto *power = widget<QSpinBox>("maxpowersb");
    QCOMPARE(power->value(), 0);
    QCOMPARE(power->minimum(), 0);
    QCOMPARE(power->maximum(), 500);
    // Steps of 2 match the chip's 2 mA storage, tested below.
    QCOMPARE(power->singleStep(), 2);
    // Above the maximum the spin box clamps: 600 becomes 500.
    power->setValue(600);
    QCOMPARE(power->value(), 500);

    for (const char *name : {"updateBUT", "programBUT"}) {
        auto *button = widget<QPushButton>(name);
        QVERIFY(!button->isDefault());
        QVERIFY(!button->isCheckable());
    }
}

// The chip stores Max Power in 2 mA steps: a value typed between them shows
// as the one programmed once the field is left, and the log says so.
void TestForm::maxPowerTakesTheChipsSteps_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("programmed");
    QTest::addColumn<QStringList>("notes");
    // The expected log note, word for word; odd values round up, so 91 gives 92, 1 gives 2 and 499
    // gives 500.
    const auto note = [](int typed, int stored) {
        return QStringList{QString("Max Power %1 mA: the chip stores it in steps of 2 mA, %2 mA "
                                   "will be programmed.")
                               .arg(typed)
                               .arg(stored)};
    };
    QTest::newRow("odd") << "91" << 92 << note(91, 92);
    QTest::newRow("1 mA") << "1" << 2 << note(1, 2);
    QTest::newRow("odd below the most") << "499" << 500 << note(499, 500);
    // Even values and 0 need no rounding, so no note is logged.
    QTest::newRow("even") << "90" << 90 << QStringList();
    QTest::newRow("none") << "0" << 0 << QStringList();
}

void TestForm::maxPowerTakesTheChipsSteps()
{
    QFETCH(QString, typed);
    QFETCH(int, programmed);
    QFETCH(QStringList, notes);
    (*bench)->attach("A", kestrova::d2xx::freshImage("FT000001"));
    // The button acts only once a device is listed, so the test waits for the attached device
    // first.
    QTRY_COMPARE(guitest::listedDevices(window.get()), QStringList{"FT000001"});
    window->activateWindow();
    // Key clicks and focus changes reach only the active window.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // Reading first loads the device's values into the form, so the write below programs a full
    // image.
    QTest::mouseClick(widget<QPushButton>("updateBUT"), Qt::LeftButton);
    QCOMPARE(guitest::logLines(window.get()), QStringList({"Open Device", "Read Deviceinfo"}));
    // Cleared so only the write's lines are compared below.
    widget<QPlainTextEdit>("logPTE")->clear();

    auto *power = widget<QSpinBox>("maxpowersb");
    power->setFocus();
    // Selecting all makes the typed text replace the value read from the device instead of adding
    // to it.
    power->selectAll();
    QTest::keyClicks(power, typed);
    guitest::writeEEProm(window.get()); // the click takes the focus from the field
    QCOMPARE(power->value(), programmed);
    // The rounding note comes before the open and program lines, so it is logged before writing
    // starts.
    QCOMPARE(guitest::logLines(window.get()),
             notes + QStringList({"Open Device: FT000001", "FT000001 -> Progam OK"}));
    // Decodes the image now held by simulated device "A"; status must be FT_OK before its fields
    // count.
    kestrova::d2xx::DecodedImage stored((*bench)->image("A"));
    QCOMPARE(stored.status, FT_OK);
    // The stored value is the rounded one, e.g. 92 when 91 was typed.
    QCOMPARE(int(stored.data.MaxPower), programmed);
}

void TestForm::typedAndSetTextsAreCut_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("limit");
    QTest::newRow("manufacturer") << "manufacturerle" << 11;
    QTest::newRow("description") << "des" << 27;
    QTest::newRow("serial number") << "serialle" << 15;
    QTest::newRow("manufacturer ID") << "manidle" << 15;
}

void TestForm::typedAndSetTextsAreCut()
{
    QFETCH(QString, field);
    QFETCH(int, limit);
    // 42 characters, longer than any field's limit.
    const QString longText = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdef");
    auto *edit = child<QLineEdit>(window.get(), field);

    QTest::keyClicks(edit, longText);
    // Typing stops at the limit: manufacturerle, limit 11, holds "ABCDEFGHIJK".
    QCOMPARE(edit->text(), longText.left(limit));

    // Text set by code is cut too: mid(3) starts at "D", so limit 11 leaves "DEFGHIJKLMN".
    edit->setText(longText.mid(3));
    QCOMPARE(edit->text(), longText.mid(3).left(limit));
}

void TestForm::hexFieldsShowUpperCase_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("vendor ID") << "vendoridle";
    QTest::newRow("product ID") << "produktidle";
}

void TestForm::hexFieldsShowUpperCase()
{
    QFETCH(QString, field);
    auto *edit = child<QLineEdit>(window.get(), field);

    // The mask's ">" turns lower-case hex digits into upper case on entry.
    edit->setText("0x04af");
    QCOMPARE(edit->text(), QStringLiteral("0x04AF"));
    QCOMPARE(edit->displayText(), QStringLiteral("0x04AF"));

    edit->setText("0xbeef");
    QCOMPARE(edit->text(), QStringLiteral("0xBEEF"));

    // Clearing leaves the mask's literal "0x"; the four hex positions show as spaces.
    edit->clear();
    QCOMPARE(edit->text(), QStringLiteral("0x"));
    QCOMPARE(edit->displayText(), QStringLiteral("0x    "));
}

void TestForm::cbusListsHoldTheFunctions()
{
    // Five CBUS pins, with lists named cbus0cb to cbus4cb.
    for (int pin = 0; pin < 5; ++pin) {
        auto *list = child<QComboBox>(window.get(), QStringLiteral("cbus%1cb").arg(pin));
        QVERIFY(!list->isEditable());
        QStringList entries;
        for (int i = 0; i < list->count(); ++i)
            entries << list->itemText(i);
        QCOMPARE(entries, cbusFunctions);
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(list->currentText(), QStringLiteral("TXDEN"));

        // Selection by exact text; the last function sits at index 13.
        list->setCurrentText("RXF/TXE/RD/WR");
        QCOMPARE(list->currentIndex(), 13);
    }
}

void TestForm::tabWalksTheFormInCreationOrder()
{
    // Tab moves focus only within the active window.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    const QStringList expected = focusOrder();
    // The walk starts at the first check box, as the chain's first name.
    widget<QWidget>("TXDchb")->setFocus(Qt::TabFocusReason);

    // Starting with the first name and taking one step per expected name, a full round records 30
    // names, ending where it began.
    QStringList visited = {focusName()};
    for (int step = 1; step <= expected.size(); ++step) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        if (auto *log = qobject_cast<QPlainTextEdit *>(focus)) {
            // In the editable log Tab types a tab and keeps the focus, so the
            // link to the next widget is checked backwards from there.
            QTest::keyClick(log, Qt::Key_Tab);
            QCOMPARE(focusName(), log->objectName());
            // The Tab typed into the log stays in its text, since the log is editable.
            QCOMPARE(log->toPlainText(), QStringLiteral("\t"));
            // expected.value(step) is the name after the log in the chain.
            auto *next = child<QWidget>(window.get(), expected.value(step));
            next->setFocus(Qt::TabFocusReason);
            // Shift+Tab from the next widget must return to the log, proving the link from the log
            // to it.
            QTest::keyClick(next, Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(focusName(), log->objectName());
            // Focus goes back to the next widget so it is what this step records.
            next->setFocus(Qt::TabFocusReason);
        } else {
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        visited << focusName();
    }
    // One full round: the walk returns to the first check box.
    QCOMPARE(visited, expected + QStringList{expected.first()});
}

void TestForm::toolTips_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("warning");
    QTest::newRow("self powered")
        << "selfpoweredchb" << "Self Powered"
        << "If the device requires no current from the USB port then enter 0 in the Max Power "
           "field.  If this is a hybrid device that requires power drawn from the port then "
           "enter the value within the max power field."
        << "";
    QTest::newRow("remote wakeup") << "remotewkaeupchb" << "USB Remote Wakeup"
                                   << "Resume a PC from the USB suspend (sleep) state." << "";
    QTest::newRow("high current")
        << "highcurrentiochb" << "High Current I/O's"
        << "Setting this option will enable the high output drive level. The UART IO pins will "
           "drive out at 12mA instead of their normal 4mA."
        << "";
    QTest::newRow("external oscillator")
        << "extoscchb" << "External Oscillator"
        << "If you have an external oscillator fitted to your design that you wish to use then "
           "check this box."
        << "Warning: Setting this bit without an external oscillator fitted to your design will "
           "render the chip unusable.";
    QTest::newRow("driver") << "driverchb" << "D2XX Driver"
                            << "If checked this will load the D2XX driver rather than the "
                               "virtual com port driver."
                            << "";
}

void TestForm::toolTips()
{
    QFETCH(QString, name);
    QFETCH(QString, heading);
    QFETCH(QString, body);
    QFETCH(QString, warning);
    auto *box = child<QCheckBox>(window.get(), name);
    // The tip must be rich text, since the heading and warning formats below come from its HTML.
    QVERIFY(Qt::mightBeRichText(box->toolTip()));
    QVERIFY(box->whatsThis().isEmpty());

    // Parsing the HTML gives one text block per paragraph, so plain text is the paragraphs joined
    // by newlines.
    QTextDocument tip;
    tip.setHtml(box->toolTip());
    QStringList paragraphs = {heading, body};
    if (!warning.isEmpty())
        paragraphs << warning;
    QCOMPARE(tip.toPlainText(), paragraphs.join('\n'));

    // Heading bold, body plain, both in the form editor's default font.
    const QTextBlock first = tip.firstBlock();
    // The first fragment of the first block carries the heading's format.
    const QTextCharFormat headingFormat = first.begin().fragment().charFormat();
    // The first fragment of the second block carries the body's format.
    const QTextCharFormat bodyFormat = first.next().begin().fragment().charFormat();
    QVERIFY(headingFormat.fontWeight() >= QFont::DemiBold);
    QVERIFY(bodyFormat.fontWeight() < QFont::DemiBold);
    // Only the first listed font family is compared.
    QCOMPARE(bodyFormat.fontFamilies().toStringList().value(0), QStringLiteral("MS Shell Dlg 2"));
    QVERIFY(!isRed(headingFormat) && !isRed(bodyFormat));
    if (warning.isEmpty())
        return;

    // The warning line: "Warning:" bold and red, the rest red and not bold.
    QTextBlock::iterator part = first.next().next().begin();
    const QTextFragment label = part.fragment();
    const QTextFragment rest = (++part).fragment();
    QCOMPARE(label.text(), QStringLiteral("Warning:"));
    QVERIFY(isRed(label.charFormat()));
    QVERIFY(label.charFormat().fontWeight() >= QFont::DemiBold);
    QVERIFY(isRed(rest.charFormat()));
    QVERIFY(rest.charFormat().fontWeight() < QFont::DemiBold);
}

void TestForm::onlyFiveWidgetsHaveToolTips()
{
    QStringList withTip;
    // The tool bar's buttons and the status bar's labels carry tips of their own.
    for (QWidget *w : window->findChildren<QWidget *>())
        if (!w->toolTip().isEmpty() && !qobject_cast<QToolBar *>(w->parentWidget())
            && !qobject_cast<QStatusBar *>(w->parentWidget()))
            withTip << w->objectName();
    // Sorted so the comparison does not depend on the order findChildren returns.
    withTip.sort();
    QCOMPARE(withTip, QStringList({"driverchb", "extoscchb", "highcurrentiochb",
                                   "remotewkaeupchb", "selfpoweredchb"}));
}

void TestForm::slotsInMetaObjectOrder()
{
    const QMetaObject *meta = window->metaObject();
    QStringList slotNames;
    // Starting at methodOffset skips everything inherited from QMainWindow and its bases, leaving
    // only MainWindow's own methods.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        // The window may declare no signals of its own.
        QVERIFY2(method.methodType() != QMetaMethod::Signal, method.methodSignature().constData());
        if (method.methodType() != QMetaMethod::Slot)
            continue;
        // Each slot must be declared private.
        QCOMPARE(method.access(), QMetaMethod::Private);
        slotNames << QString::fromLatin1(method.methodSignature());
    }
    // Compared in meta-object order, which follows declaration order, with full signatures
    // including argument types.
    QCOMPARE(slotNames, QStringList({"autoID(bool)", "ftdiDevChange(QStringList)", "saveConfFile()",
                                     "openConfFile()", "writeFTDIEE()", "update()"}));
}

// Supplies main() for the test; it creates the application object the widget tests need before
// running each slot.
QTEST_MAIN(TestForm)
#include "test_form.moc"
