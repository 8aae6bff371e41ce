// A throwaway PostgreSQL server for tests and benchmarks.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Creates a cluster in a temporary folder with Debian's postgresql binaries
// (the newest of /usr/lib/postgresql/*/bin, else those on PATH) and runs it on
// a Unix socket in that folder only: no TCP port, trust authentication, one
// superuser. As root (PostgreSQL refuses to run as root) the folder belongs to
// nobody and the server runs as nobody through setpriv.
//
// The destructor stops the server and removes the folder (resume() a
// suspended server first). A watchdog process
// does the same should the test process end without it (a crash, a kill), so
// that no server outlives the process that started it.
class PgServer
{
public:
    // `durable`: the server flushes its commits to disk, as a production server
    // does (for benchmarks); by default it does not (-F), which keeps tests fast.
    explicit PgServer(bool durable = false);
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // Creates the cluster on first use and starts the server, waiting until it
    // accepts connections; false with error() when a step fails.
    bool start();
    // Stops the server (fast shutdown), keeping its data for start().
    bool stop();
    bool isRunning() const { return running_; }
    // Stops the server's processes (SIGSTOP) as a server that hangs: its
    // connections stay open and nothing answers; resume() continues them
    // (SIGCONT). False with error() when they cannot be signalled.
    bool suspend();
    bool resume();
    QString error() const { return error_; }

    bool createDatabase(const QString &name);
    // The URI of `database`, as Kestrova reads one: postgresql://USER@/DB?host=SOCKETDIR
    QString uri(const QString &database) const;
    QString socketDir() const { return folder_.path(); }

private:
    bool prepareFolder();
    bool initCluster();
    bool runTool(const QString &tool, const QStringList &arguments, bool asServerUser);
    void startWatchdog();
    bool signalServer(int signal);
    QString dataDir() const;
    QString logTail() const;

    bool durable_;
    QTemporaryDir folder_;
    QString binDir_;
    bool initialised_ = false;
    bool running_ = false;
    QString error_;
};
