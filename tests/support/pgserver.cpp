/*
 * Runs a private PostgreSQL server for a test or benchmark. The constructor fixes the temporary
 * folder and the binary folder and at once starts a detached watchdog tied to this process's PID.
 * start() checks the folder, runs initdb once, then pg_ctl start; stop() shuts the server down
 * fast and keeps the cluster. running_ and initialised_ record what has been done, so repeated
 * calls only do the missing steps. Every tool goes through runTool(), which runs the server's
 * tools as nobody when the process is root and leaves the output and the server log's tail in
 * error_.
 */
#include "pgserver.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The superuser name given to initdb -U and used by createdb and uri().
const char *const superuser = "kestrova";
// Each tool, initdb and a waiting pg_ctl included, gets up to two minutes.
const int toolTimeoutMs = 120000;

// The folder of pg_ctl: the newest Debian version, else PATH's.
QString findBinDir()
{
    QStringList versions = QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Numeric mode sorts "9" before "16", where plain text order would put "16" first, so the
    // reverse walk below tries 16 first.
    QCollator numeric;
    numeric.setNumericMode(true);
    std::sort(versions.begin(), versions.end(), numeric);
    // Newest version first; a version folder without an executable pg_ctl is skipped.
    for (auto version = versions.crbegin(); version != versions.crend(); ++version) {
        const QString bin = "/usr/lib/postgresql/" + *version + "/bin";
        if (QFileInfo(bin + "/pg_ctl").isExecutable())
            return bin;
    }
    const QString onPath = QStandardPaths::findExecutable("pg_ctl");
    // Empty when no server is found at all; prepareFolder() reports it.
    return onPath.isEmpty() ? QString() : QFileInfo(onPath).absolutePath();
}

bool isRoot()
{
    return ::geteuid() == 0;
}

// The processes whose parent is `parent`, from /proc.
QList<pid_t> childrenOf(pid_t parent)
{
    QList<pid_t> children;
    const QStringList processes = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &process : processes) {
        QFile stat("/proc/" + process + "/stat");
        // A process can end between the listing and the open; it is skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        // Cuts after the last ')' and its space, so fields[1] is the parent PID even for a name
        // holding ") ": "12 (a) b) S 45 ..." gives "S 45 ...", fields[1] = "45".
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == parent)
            children << process.toInt();
    }
    return children;
}

} // namespace

PgServer::PgServer(bool durable)
    : durable_(durable), folder_(QDir::tempPath() + "/kestrova-pg-XXXXXX"), binDir_(findBinDir())
{
    // The watchdog removes the folder it is given, so it starts only once the folder exists.
    if (folder_.isValid())
        startWatchdog();
}

PgServer::~PgServer()
{
    // Only a server this object started is stopped; a failed stop can only be warned about here.
    if (running_ && !stop())
        qWarning("PgServer: %s", qPrintable(error_));
}

bool PgServer::start()
{
    if (running_)
        return true;
    // initdb runs only until it succeeds once; a start() after stop() reuses the data folder.
    if (!prepareFolder() || (!initialised_ && !initCluster()))
        return false;
    // -k puts the socket in the folder and an empty listen_addresses opens no TCP port; pg_ctl
    // splits this one -o string at spaces, which is why prepareFolder() refuses a folder holding a
    // space.
    QString options = QString("-k %1 -c listen_addresses=''").arg(socketDir());
    if (!durable_)
        options += " -F";
    // -w with -t 60 makes pg_ctl wait up to 60 s until the server accepts connections.
    running_ = runTool("pg_ctl",
                       {"-D", dataDir(), "-l", socketDir() + "/server.log", "-w", "-t", "60", "-o",
                        options, "start"},
                       true);
    return running_;
}

bool PgServer::stop()
{
    if (!running_)
        return true;
    // running_ stays true when the stop fails, so the destructor tries again.
    running_ = !runTool("pg_ctl", {"-D", dataDir(), "-m", "fast", "-w", "stop"}, true);
    return !running_;
}

bool PgServer::suspend()
{
    return signalServer(SIGSTOP);
}

bool PgServer::resume()
{
    return signalServer(SIGCONT);
}

// Signals the postmaster first, so that it starts no new process meanwhile,
// then each of its processes.
bool PgServer::signalServer(int signal)
{
    QFile pidFile(dataDir() + "/postmaster.pid");
    // The first line of postmaster.pid holds the postmaster's PID; 0 when the file cannot be read.
    const pid_t postmaster = pidFile.open(QIODevice::ReadOnly) ? pidFile.readLine().toInt() : 0;
    // Only the postmaster's signal is checked; its children are signalled as found in /proc.
    if (!running_ || postmaster <= 0 || ::kill(postmaster, signal) != 0) {
        error_ = "cannot signal the server: it does not run";
        return false;
    }
    for (const pid_t child : childrenOf(postmaster))
        ::kill(child, signal);
    return true;
}

bool PgServer::createDatabase(const QString &name)
{
    return runTool("createdb", {"-h", socketDir(), "-U", superuser, name}, false);
}

QString PgServer::uri(const QString &database) const
{
    // No host before the slash; libpq reads the host parameter, a folder path, as a Unix socket
    // folder.
    return QString("postgresql://%1@/%2?host=%3").arg(superuser, database, socketDir());
}

QString PgServer::dataDir() const
{
    return folder_.path() + "/data";
}

// The folder must suit a socket (pg_ctl splits options at spaces, and a socket
// path is short) and, as root, belong to the server's user.
bool PgServer::prepareFolder()
{
    if (!folder_.isValid()) {
        error_ = "cannot create a temporary folder: " + folder_.errorString();
        return false;
    }
    if (binDir_.isEmpty()) {
        error_ = "no PostgreSQL server found (Debian: apt-get install postgresql)";
        return false;
    }
    // The socket file is named after port 5432, PostgreSQL's default; sun_path also holds the
    // closing NUL, hence >=.
    const QString socketPath = socketDir() + "/.s.PGSQL.5432";
    if (socketDir().contains(' ')
        || socketPath.toLocal8Bit().size() >= int(sizeof(sockaddr_un::sun_path))) {
        error_ = "the temporary folder " + socketDir()
                 + " has a space in it or is too long for a socket; set TMPDIR to a short path";
        return false;
    }
    // PostgreSQL refuses to run as root, so the folder goes to nobody:nogroup, letting the server,
    // started as nobody, create its data and socket there.
    if (isRoot()) {
        const passwd *nobody = ::getpwnam("nobody");
        const group *nogroup = ::getgrnam("nogroup");
        if (!nobody || !nogroup
            || ::chown(QFile::encodeName(socketDir()).constData(), nobody->pw_uid, nogroup->gr_gid)
                   != 0) {
            error_ = "cannot hand " + socketDir() + " to the user nobody";
            return false;
        }
    }
    return true;
}

bool PgServer::initCluster()
{
    // Trust authentication lets clients connect as the superuser with no password; --no-sync skips
    // flushing the new cluster to disk.
    initialised_ = runTool("initdb",
                           {"-D", dataDir(), "-U", superuser, "--auth=trust", "--no-sync",
                            "--encoding=UTF8", "--locale=C", "--no-instructions"},
                           true);
    return initialised_;
}

// Runs a PostgreSQL tool, as nobody when `asServerUser` and we are root; false
// with error() (the tool's output and the server log's end) when it fails.
bool PgServer::runTool(const QString &tool, const QStringList &arguments, bool asServerUser)
{
    QString program = binDir_ + '/' + tool;
    QStringList programArguments = arguments;
    if (asServerUser && isRoot()) {
        // setpriv switches to nobody and nogroup and drops supplementary groups before starting
        // the tool; everything after "--" reaches the tool unchanged.
        programArguments =
            QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", program}
            + arguments;
        program = "setpriv";
    }
    QProcess process;
    process.setWorkingDirectory(socketDir());
    // Merged channels let readAll() below return standard output and standard error together for
    // the message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, programArguments);
    // A tool that does not start, times out, crashes or exits nonzero counts as failed.
    const bool finished = process.waitForStarted() && process.waitForFinished(toolTimeoutMs);
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    error_ =
        QString("%1 failed (%2): %3%4")
            .arg(tool,
                 finished ? QString("exit code %1").arg(process.exitCode()) : process.errorString(),
                 QString::fromLocal8Bit(process.readAll()).trimmed(), logTail());
    // A tool that timed out is killed instead of left running.
    if (!finished)
        process.kill();
    return false;
}

QString PgServer::logTail() const
{
    QFile log(socketDir() + "/server.log");
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    // Only the last 2000 bytes of the log.
    return "\nserver log:\n" + QString::fromLocal8Bit(log.readAll().right(2000)).trimmed();
}

// A process of its own session (beyond a kill of the test's process group)
// that waits for this process to end, then stops the server if it still runs
// (SIGINT: fast shutdown; SIGCONT first, for a server left suspended) and
// removes the folder.
void PgServer::startWatchdog()
{
    // The script polls once a second with kill -0; when postmaster.pid is gone (no server started,
    // or stopped cleanly) it only removes the folder, otherwise it waits for the server to exit
    // before removing it.
    static const char *const script =
        "while kill -0 \"$1\" 2>/dev/null; do sleep 1; done\n"
        "server=$(head -n 1 \"$2/data/postmaster.pid\" 2>/dev/null)\n"
        "if [ -n \"$server\" ] && kill -CONT \"$server\" 2>/dev/null; then\n"
        "  pkill -CONT -P \"$server\"\n"
        "  kill -INT \"$server\"\n"
        "  while kill -0 \"$server\" 2>/dev/null; do sleep 0.2; done\n"
        "fi\n"
        "rm -rf \"$2\"\n";
    QProcess watchdog;
    // setsid puts the shell in a session of its own; $0 is "pgserver-watchdog", $1 this process's
    // PID, $2 the folder.
    watchdog.setProgram("setsid");
    watchdog.setArguments({"sh", "-c", script, "pgserver-watchdog",
                           QString::number(QCoreApplication::applicationPid()), socketDir()});
    // Null devices keep the detached watchdog off the test's terminal and pipes.
    watchdog.setStandardInputFile(QProcess::nullDevice());
    watchdog.setStandardOutputFile(QProcess::nullDevice());
    watchdog.setStandardErrorFile(QProcess::nullDevice());
    watchdog.startDetached();
}
