// A throwaway CUPS server for the label tests and benchmark.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Runs cupsd in the foreground with its whole configuration, spool and
// state in a temporary folder, listening on a Unix socket there only, and
// points this process's libcups at it (CUPS_SERVER; set before the first
// CUPS call of any thread). Its queues hand each job to a small backend of
// the fixture's own that writes the job's data, as sent, to a file per job:
// CUPS skips a raw queue's job on a file: device (no filter would write
// it), and label printers take their data unfiltered.
//
// cupsd gets SIGTERM when the test process ends, however it ends; the
// destructor stops it and removes the folder.
class CupsServer
{
public:
    CupsServer();
    ~CupsServer();
    CupsServer(const CupsServer &) = delete;
    CupsServer &operator=(const CupsServer &) = delete;

    // Whether cupsd, lpadmin and lpstat are installed (a test skips otherwise).
    static bool installed();

    // Starts cupsd and waits until it answers; false with error() otherwise.
    bool start();
    // Adds an enabled raw queue named `name` whose jobs land in jobFolder(name).
    bool addQueue(const QString &name);
    QString jobFolder(const QString &queue) const;
    // The data of the queue's next job not taken yet, waiting up to
    // `timeoutMs` for it; empty when none came.
    QByteArray takeJob(const QString &queue, int timeoutMs = 10000);
    QString error() const { return error_; }

private:
    bool writeConfiguration();
    bool runTool(const QString &tool, const QStringList &arguments);
    QString path(const QString &name) const { return folder_.filePath(name); }

    QTemporaryDir folder_;
    QProcess cupsd_;
    QString error_;
};
