// The status bar tells when the devices are simulated and where they live
// (KESTROVA_BENCH), and names no folder in normal use. (The state of the
// bench and the unit at hand beside it are the production tests'.)
#include "bench.h"
#include "guitest.h"
#include "mainwindow.h"

#include <QDir>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What the status bar shows of the devices: its message and its visible
// labels, but for the bench's state and the unit at hand.
QString statusText(const MainWindow &window)
{
    QStatusBar *bar = window.statusBar();
    QStringList texts;
    if (!bar->currentMessage().isEmpty())
        texts << bar->currentMessage();
    for (const QLabel *label : bar->findChildren<QLabel *>()) {
        const QString name = label->objectName();
        if (label->isVisible() && !label->text().isEmpty() && name != "benchStateLabel"
            && name != "unitOutcomeLabel")
            texts << label->text();
    }
    return texts.join(" | ");
}

} // namespace

class TestBenchMode : public QObject
{
    Q_OBJECT

private slots:
    void init() { bench = std::make_unique<InstalledBench>(); }
    void cleanup()
    {
        qunsetenv("KESTROVA_BENCH");
        bench.reset();
    }

    void benchModeNamesTheFolder_data()
    {
        QTest::addColumn<QString>("benchDir");
        QTest::addColumn<QString>("shown");
        const QString absolute = QDir::temp().filePath("kestrova-bench");
        QTest::newRow("absolute") << absolute << absolute;
        QTest::newRow("relative") << "demo/bench" << QDir::current().absoluteFilePath("demo/bench");
    }
    void benchModeNamesTheFolder()
    {
        QFETCH(QString, benchDir);
        QFETCH(QString, shown);
        qputenv("KESTROVA_BENCH", QFile::encodeName(benchDir));
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString expected = "Simulated devices: " + QDir::toNativeSeparators(shown);
        QCOMPARE(statusText(window), expected);

        // A status tip (hovering a tool button) does not hide it.
        window.statusBar()->showMessage("Open a configuration file");
        QCOMPARE(statusText(window), "Open a configuration file | " + expected);
    }

    // The label elides a long folder instead of widening the window.
    void longFolderLeavesTheWindowsSize()
    {
        qunsetenv("KESTROVA_BENCH");
        MainWindow normal;
        const QString longFolder = QDir::temp().filePath(QString(400, 'f'));
        qputenv("KESTROVA_BENCH", QFile::encodeName(longFolder));
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.minimumSizeHint().width(), normal.minimumSizeHint().width());
        QCOMPARE(window.width(), normal.maximumWidth());
        QVERIFY(statusText(window).endsWith(longFolder)); // the whole text stays available
    }

    void normalUseNamesNoFolder()
    {
        qunsetenv("KESTROVA_BENCH");
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(statusText(window), QString());
    }

private:
    std::unique_ptr<InstalledBench> bench;
};

QTEST_MAIN(TestBenchMode)
#include "test_benchmode.moc"
