/*
 * Runs a private cupsd for one test, with everything it needs inside a temporary folder. The
 * constructor opens that folder to other users. start() writes the configuration, points libcups
 * at the folder's socket, launches cupsd and polls lpstat until the scheduler answers. addQueue()
 * makes a per-queue folder and registers a raw queue whose capture backend writes there. takeJob()
 * polls that folder for finished job files. error_ holds the message of the last step that failed,
 * and the destructor stops cupsd before QTemporaryDir removes the folder.
 */
#include "cupsserver.h"

#include "writefile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace {

// Tools such as cupsd and lpadmin often live in sbin folders that a user's PATH lacks, so tool()
// falls back to these.
const QStringList adminFolders = {"/usr/sbin", "/sbin", "/usr/bin"};
// The real server binaries (filters and the like) cupsd may look for.
const QStringList serverBinParts = {"filter", "daemon", "cgi-bin", "notifier", "monitor", "driver"};

// The program's full path, from PATH first and then from adminFolders; empty when neither has it.
QString tool(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, adminFolders) : found;
}

// The backend: with no arguments it lists itself (as cupsd asks every
// backend); with a job it writes the job's file, or its standard input,
// to the device URI's folder, renamed into place once whole.
const char *const captureBackend = R"(#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct capture "Unknown" "Capture to a file"'; exit 0; fi
out="${DEVICE_URI#capture:}/job-$1"
if [ -n "$6" ]; then cat "$6" > "$out.part" || exit 1; else cat > "$out.part" || exit 1; fi
mv "$out.part" "$out"
)";

} // namespace

CupsServer::CupsServer()
{
    // The server's own user (lp, when started by root) reaches the folder.
    QFile::setPermissions(folder_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                              | QFile::ReadGroup | QFile::ExeGroup
                                              | QFile::ReadOther | QFile::ExeOther);
}

CupsServer::~CupsServer()
{
    // Nothing to stop when start() never launched cupsd or it has already ended.
    if (cupsd_.state() == QProcess::NotRunning)
        return;
    // SIGTERM first, up to 5 s to exit, then SIGKILL and up to 2 s more to reap it.
    cupsd_.terminate();
    if (!cupsd_.waitForFinished(5000))
        cupsd_.kill();
    cupsd_.waitForFinished(2000);
}

bool CupsServer::installed()
{
    // All three are needed: start() runs cupsd and lpstat, and addQueue() runs lpadmin.
    return !tool("cupsd").isEmpty() && !tool("lpadmin").isEmpty() && !tool("lpstat").isEmpty();
}

bool CupsServer::writeConfiguration()
{
    for (const char *folder : {"spool", "cache", "state", "log", "tmp", "jobs", "bin/backend"})
        QDir(folder_.path()).mkpath(folder);
    QFile::setPermissions(path("tmp"), QFileDevice::Permissions(0x7777));
    // ServerBin names the bin folder below, so cupsd reaches the system's filters, cgi programs
    // and the like through these links, while its backends come only from bin/backend.
    for (const QString &part : serverBinParts)
        QFile::link("/usr/lib/cups/" + part, path("bin/" + part));
    writeFile(path("bin/backend/capture"), captureBackend);
    // cupsd runs a backend as an executable, so the script needs its execute bits.
    QFile::setPermissions(path("bin/backend/capture"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // Listen takes the socket path, so cupsd opens no TCP port; the location and default policy
    // let any client through with no authentication, so lpadmin needs no credentials.
    writeFile(path("cupsd.conf"), QString("Listen %1\n"
                                          "LogLevel warn\n"
                                          "Browsing No\n"
                                          "WebInterface No\n"
                                          "DefaultAuthType None\n"
                                          "<Location />\n  Order allow,deny\n  Allow all\n"
                                          "</Location>\n"
                                          "<Policy default>\n  <Limit All>\n"
                                          "    Order deny,allow\n  </Limit>\n</Policy>\n")
                                      .arg(path("cups.sock"))
                                      .toUtf8());
    // Every folder cupsd writes to lies in the temporary folder; only DataDir stays on the
    // system's shared data.
    writeFile(path("cups-files.conf"), QString("ServerRoot %1\n"
                                               "ServerBin %1/bin\n"
                                               "RequestRoot %1/spool\n"
                                               "CacheDir %1/cache\n"
                                               "StateDir %1/state\n"
                                               "TempDir %1/tmp\n"
                                               "ErrorLog %1/log/error_log\n"
                                               "AccessLog %1/log/access_log\n"
                                               "PageLog %1/log/page_log\n"
                                               "DataDir /usr/share/cups\n")
                                           .arg(folder_.path())
                                           .toUtf8());
    return true;
}

bool CupsServer::start()
{
    if (!folder_.isValid() || !writeConfiguration()) {
        error_ = "no temporary folder for cupsd";
        return false;
    }
    // Set before any CUPS call of this process; lpstat and lpadmin, started later through
    // QProcess, inherit it and so talk to this server too.
    qputenv("CUPS_SERVER", path("cups.sock").toUtf8());
    cupsd_.setProcessChannelMode(QProcess::ForwardedChannels);
    // Runs in the child before exec: the kernel sends cupsd SIGTERM when its parent dies, even
    // without the destructor.
    cupsd_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // -f keeps cupsd in the foreground, so cupsd_ tracks the server process itself; -c and -s name
    // the two files written above.
    cupsd_.start(tool("cupsd"), {"-f", "-c", path("cupsd.conf"), "-s", path("cups-files.conf")});
    if (!cupsd_.waitForStarted()) {
        error_ = "cupsd does not start: " + cupsd_.errorString();
        return false;
    }
    // Each round first checks that cupsd still runs, then asks lpstat -r, whose output contains
    // "is running" once the scheduler answers; 50 ms pass between rounds, and one lpstat may take
    // up to 2 s.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // A cupsd that has ended ends the wait at once instead of after the full 10 s.
        if (cupsd_.state() == QProcess::NotRunning) {
            error_ = "cupsd ended at once; see " + path("log/error_log");
            return false;
        }
        QProcess lpstat;
        lpstat.start(tool("lpstat"), {"-r"});
        if (lpstat.waitForFinished(2000) && lpstat.exitCode() == 0
            && lpstat.readAllStandardOutput().contains("is running"))
            return true;
        QThread::msleep(50);
    }
    error_ = "cupsd does not answer within 10 s";
    return false;
}

bool CupsServer::runTool(const QString &name, const QStringList &arguments)
{
    QProcess process;
    process.start(tool(name), arguments);
    // A timeout and a nonzero exit both fail; the message is the command line and the tool's
    // trimmed standard error.
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        error_ = name + " " + arguments.join(' ') + ": "
                 + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

QString CupsServer::jobFolder(const QString &queue) const
{
    // One folder per queue, so takeJob() on one queue never returns another queue's job.
    return path("jobs/" + queue);
}

bool CupsServer::addQueue(const QString &name)
{
    // Created before the queue exists, so the backend finds it for the first job.
    QDir().mkpath(jobFolder(name));
    QFile::setPermissions(jobFolder(name), QFileDevice::Permissions(0x7777));
    // -E enables the queue and lets it accept jobs; -m raw installs no driver, so the capture
    // backend gets each job's data as sent.
    return runTool("lpadmin", {"-p", name, "-v", "capture:" + jobFolder(name), "-E", "-m", "raw"});
}

QByteArray CupsServer::takeJob(const QString &queue, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const QDir folder(jobFolder(queue));
    // A do-while scans the folder at least once, even with a timeoutMs of 0.
    do {
        // Sorted by name, not by job number: "job-10" comes before "job-9".
        const QStringList jobs = folder.entryList({"job-*"}, QDir::Files, QDir::Name);
        for (const QString &job : jobs) {
            // The backend writes job-N.part and renames it only once it is whole, so a
            // half-written job is never returned.
            if (job.endsWith(".part"))
                continue;
            QFile file(folder.filePath(job));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray data = file.readAll();
            // Removing the file is what makes the next call return the next job instead of this
            // one again.
            file.remove();
            return data;
        }
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return QByteArray();
}
