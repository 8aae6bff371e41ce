// The longest stall of the window's event loop while its production record
// is in trouble: the real main window on a simulated bench, a configuration
// naming the record, and an operator who opens it, plugs a device in and
// presses Write EEProm, once with each fault:
//   - reachable     a PostgreSQL server that answers (the reference);
//   - stopped       the server is shut down;
//   - hung          the server's processes are stopped (SIGSTOP): nothing answers;
//   - unreachable   a host that takes the connection and never answers;
//   - sqlite locked another program holds the SQLite record locked.
// The stall is measured as stallmeter.h tells.
//
//   bench_stall RECORD_WORKER [--smoke]
#include "bench.h"
#include "configfixture.h"
#include "guitest.h"
#include "mainwindow.h"
#include "pgserver.h"
#include "record/productionrecord.h"
#include "stallmeter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Runs the event loop for `ms`.
void idle(int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (!waited.hasExpired(ms))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QString writeConfig(const QTemporaryDir &dir, const QString &record)
{
    return ConfigFixture()
        .serialNumber("ST000001")
        .manufacturerId("ST")
        .cbus()
        .record(record.toUtf8())
        .writeTo(dir.filePath("stall.FTDIconf"));
}

struct Run {
    double stallMs;
    QString lastLine;
};

// Opens the configuration, plugs a device in, presses Write EEProm and waits
// for its outcome: the longest stall meanwhile, and how the write ended.
Run operate(const QString &record, int settleMs)
{
    QTemporaryDir dir;
    InstalledBench bench;
    MainWindow window(nullptr, 50);
    window.show();
    StallMeter meter;
    meter.start();
    guitest::openConfiguration(&window, writeConfig(dir, record));
    idle(settleMs);
    bench->attach("dev1", kestrova::d2xx::freshImage("ST-DEV1"));
    idle(settleMs); // the watcher lists it, the bench decides whether to offer it
    QTest::mouseClick(guitest::child<QPushButton>(&window, "programBUT"), Qt::LeftButton);
    guitest::waitForProgramming(&window);
    idle(settleMs);
    const double stallMs = meter.stop();
    return {stallMs, guitest::logLines(&window).value(guitest::logLines(&window).size() - 1)};
}

void report(const char *fault, const Run &run)
{
    std::printf("%-14s longest stall %6.1f ms   Write EEProm: %s\n", fault, run.stallMs,
                qPrintable(run.lastLine.left(90)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("kestrova");
    if (argc < 2)
        qFatal("usage: bench_stall RECORD_WORKER [--smoke]");
    const QString recordWorker = argv[1];
    const bool smoke = argc > 2 && QByteArray(argv[2]) == "--smoke";
    const int settleMs = smoke ? 200 : 1500;
    // Prompts are not part of the measure: each is answered with Abort.
    guitest::ModalWatcher prompts([](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            box->button(QMessageBox::Abort)->click();
    });

    PgServer server;
    if (!server.start() || !server.createDatabase("stall"))
        qFatal("%s", qPrintable(server.error()));
    std::printf("(goal: under 250 ms for every fault)\n");
    const auto run = [settleMs](const char *fault, const QString &record) {
        report(fault, operate(record, settleMs));
    };
    run("reachable", server.uri("stall"));
    server.suspend();
    run("hung", server.uri("stall"));
    server.resume();
    server.stop();
    run("stopped", server.uri("stall"));

    QTcpServer silent; // takes connections and never answers
    silent.listen(QHostAddress::LocalHost);
    run("unreachable",
        QString("postgresql://kestrova@127.0.0.1:%1/stall").arg(silent.serverPort()));

    QTemporaryDir dir;
    const QString sqlite = dir.filePath("locked.sqlite");
    {
        kestrova::record::ProductionRecord create(kestrova::record::RecordLocation::parse(sqlite));
        create.open();
    }
    QProcess locker;
    locker.start(recordWorker, {"lock", sqlite});
    if (!locker.waitForReadyRead(10000))
        qFatal("the SQLite record could not be locked");
    run("sqlite locked", sqlite);
    locker.closeWriteChannel();
    locker.waitForFinished();
    return 0;
}
