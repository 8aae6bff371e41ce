// The seam through which tests read and set the main window's private state.
#pragma once

#include "aboutwidget.h"
#include "ftdidevthread.h"
#include "mainwindow.h"
#include "engine/devicewatcher.h"

#include <QCoreApplication>
#include <QTest>

struct MainWindowTestAccess {
    static QStringList &flashedIDs(MainWindow &w) { return w.FlashedIDs; }
    static QString &filename(MainWindow &w) { return w.filename; }
    static QString &activeID(MainWindow &w) { return w.activeID; }
    // The engine's outcome of the window's last read.
    static const kestrova::engine::JobOutcome &lastRead(MainWindow &w) { return w.lastRead; }
    // The configuration file last saved or opened; empty before the first.
    static QString lastConfigFile(MainWindow &w) { return w.lastConfigFile; }
    // The polling watcher, where the device layer has no plug notifications.
    static FTDIDevThread *devThread(MainWindow &w) { return w.devThread; }
    // The bench's worker, whose signals carry the engine's results.
    static const kestrova::engine::ProductionWorker *benchWorker(MainWindow &w)
    {
        return w.bench->worker();
    }
    static AboutWidget *about(MainWindow &w) { return w.about; }
    static const kestrova::engine::RecordChoice &recordChoice(MainWindow &w)
    {
        return w.recordChoice;
    }
    static void setUuidSource(MainWindow &w, std::function<QUuid()> source)
    {
        w.newUuid = std::move(source);
    }
    static QString generateID(MainWindow &w) { return w.generateID(); }
    // Takes the device lock if it is free within `timeoutMs`, as a watcher
    // would; false when it stays held (by the GUI thread itself, say).
    static bool tryTakeDeviceLock(MainWindow &, int timeoutMs)
    {
        return kestrova::engine::DeviceLock::shared().tryTake(timeoutMs);
    }
    // Waits until the devices plugged or unplugged so far have been listed,
    // the lists handled and the offers they asked the bench for decided and
    // handled: a prompt that was going to come has come by then. For a
    // window that hears of devices by notification, where no poll comes.
    static void settleDevices(MainWindow &w)
    {
        // A listing that keeps failing shows in what the test checks next.
        if (!QTest::qWaitFor([&w] { return !w.watcher->listingPending(); }))
            qWarning("a device listing is still pending");
        w.watcher->deviceThread().run([] {});
        QCoreApplication::processEvents();
        QMetaObject::invokeMethod(w.bench->worker(), [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
    }
    // The window hears of no device coming or going from now on.
    static void stopHearingOfDevices(MainWindow &w) { w.watcher->stop(); }
    static void takeDeviceLock(MainWindow &) { kestrova::engine::DeviceLock::shared().take(); }
    static void freeDeviceLock(MainWindow &) { kestrova::engine::DeviceLock::shared().free(); }
};
