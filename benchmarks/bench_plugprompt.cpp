// Plug-to-prompt latency: the real main window watches a bench folder
// (KESTROVA_BENCH), hearing of devices from the device layer's plug
// notifications (inotify on the folder; it polls once a second only where
// there are none), after the demo configuration (copied into that folder,
// where its production record then lives) has been opened through its Open
// dialog and Gen.. checked. A device file is plugged in at a random moment;
// the time until the flash prompt is shown is taken, the prompt is answered
// with Ok (which programs the device with a serial number of its own), and
// the device is unplugged again before the next one.
//
//   bench_plugprompt DIR [PLUGS]     (DIR: an empty folder)
#include "d2xx/benchdir.h"
#include "d2xx/simulatedbus.h"
#include "guitest.h"
#include "mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Notes the moment a flash prompt is shown and answers it with Ok.
class PromptWatcher : public QObject
{
public:
    explicit PromptWatcher(const QElapsedTimer &started) : clock(started) {}
    qint64 shownAtNs = -1;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(object);
        if (box && event->type() == QEvent::Show && shownAtNs < 0) {
            shownAtNs = clock.nsecsElapsed();
            QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
        }
        return false;
    }

private:
    const QElapsedTimer &clock;
};

int listedDevices(const MainWindow &window)
{
    return guitest::child<QListWidget>(&window, "listWidget")->count();
}

QString logText(const MainWindow &window)
{
    return guitest::child<QPlainTextEdit>(&window, "logPTE")->toPlainText();
}

// Plugs one device and returns the milliseconds until its prompt, or -1. The
// device is unplugged once the Ok has programmed it.
double plugAndTime(const MainWindow &window, const QString &dir, int plug, PromptWatcher &watcher,
                   const QElapsedTimer &clock)
{
    const std::string file = QDir(dir).filePath(QString("plug%1.eeprom").arg(plug)).toStdString();
    const std::string serial = "PLUG" + std::to_string(plug);
    kestrova::d2xx::benchdir::replaceFile(file, kestrova::d2xx::freshImage(serial));
    const qint64 pluggedAtNs = clock.nsecsElapsed();
    watcher.shownAtNs = -1;
    const bool prompted = QTest::qWaitFor([&] { return watcher.shownAtNs >= 0; }, 5000);
    const QString programmed = QString::fromStdString(serial) + " -> Progam OK";
    // A programming that never comes shows in the count the figures end with.
    if (prompted)
        static_cast<void>(
            QTest::qWaitFor([&] { return logText(window).contains(programmed); }, 5000));
    std::remove(file.c_str());
    return prompted ? (watcher.shownAtNs - pluggedAtNs) / 1e6 : -1;
}

void printFigures(std::vector<double> ms, int programmed)
{
    std::sort(ms.begin(), ms.end());
    std::printf("plug-to-prompt over %zu plugs: median %.0f ms   min %.0f ms   max %.0f ms"
                "   (%d programmed)\n",
                ms.size(), ms[ms.size() / 2], ms.front(), ms.back(), programmed);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_plugprompt DIR [PLUGS]\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const int plugs = argc > 2 ? std::atoi(argv[2]) : 20;
    qputenv("KESTROVA_BENCH", QFile::encodeName(dir));
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    const QString config = QDir(dir).filePath("sample.FTDIconf");
    if (!QFile::copy(KESTROVA_SAMPLE_CONFIG, config)) {
        std::fprintf(stderr, "bench_plugprompt: cannot copy the sample configuration\n");
        return 1;
    }
    guitest::openConfiguration(&window, config);
    guitest::child<QCheckBox>(&window, "genserialchb")->click();

    QElapsedTimer clock;
    clock.start();
    PromptWatcher watcher(clock);
    app.installEventFilter(&watcher);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> phaseMs(0, 999);
    std::vector<double> latencies;
    for (int plug = 0; plug < plugs; ++plug) {
        QTest::qWait(phaseMs(random));
        const double ms = plugAndTime(window, dir, plug, watcher, clock);
        if (ms < 0) {
            std::fprintf(stderr, "bench_plugprompt: no prompt for plug %d\n", plug);
            return 1;
        }
        latencies.push_back(ms);
        if (!QTest::qWaitFor([&] { return listedDevices(window) == 0; }, 5000)) {
            std::fprintf(stderr, "bench_plugprompt: plug %d was never seen unplugged\n", plug);
            return 1;
        }
    }
    printFigures(latencies, static_cast<int>(logText(window).count(" -> Progam OK")));
    return 0;
}
