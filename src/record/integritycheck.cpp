#include "integritycheck.h"

#include <QFile>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <sqlite3.h>
#include <sys/stat.h>

namespace kestrova::record::integrity {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The file, its size and its time of change, and those of its write-ahead
// log: a file replaced or written since has another stamp.
QString stampOf(const QString &path)
{
    QString stamp;
    for (const QString &file : {path, path + "-wal"}) {
        struct stat status;
        if (::stat(QFile::encodeName(file).constData(), &status) != 0) {
            stamp += "none;";
            continue;
        }
        stamp += QString("%1:%2:%3.%4;")
                     .arg(status.st_ino)
                     .arg(status.st_size)
                     .arg(status.st_mtim.tv_sec)
                     .arg(status.st_mtim.tv_nsec);
    }
    return stamp;
}

bool isDamage(int resultCode)
{
    const int primary = resultCode & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The first problem `PRAGMA integrity_check` finds on `db`, "" for none;
// nullopt when there is no verdict (the file could not be read, or the check
// was interrupted).
std::optional<QString> verdictOf(sqlite3 *db)
{
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt *statement = nullptr;
    int result = sqlite3_prepare_v2(db, "PRAGMA integrity_check(1)", -1, &statement, nullptr);
    if (result == SQLITE_OK)
        result = sqlite3_step(statement);
    std::optional<QString> verdict;
    if (result == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        const QString first = QString::fromUtf8(text);
        verdict = first == "ok" ? QString() : first;
    } else if (isDamage(result)) {
        verdict = QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
    return verdict;
}

// The checks of one process, one per file.
class Checks
{
public:
    ~Checks();
    QString damageOf(const QString &path);
    void setInterval(std::chrono::milliseconds interval);
    void waitForAll();

private:
    struct Check {
        std::optional<Clock::time_point> begun; // of the check that stands or runs
        bool running = false;
        QString damage;
        QString stamp; // of the file as the standing check found it
        sqlite3 *connection = nullptr; // of the running check, once open
        std::thread thread;
    };

    bool isDue(const Check &check, const QString &path) const;
    void start(Check &check, const QString &path);
    void run(const QString &path);
    bool share(const QString &path, sqlite3 *connection);
    void record(const QString &path, const QString &stamp, const std::optional<QString> &verdict);

    std::mutex mutex_;
    std::condition_variable ended_;
    std::map<QString, Check> checks_;
    std::chrono::milliseconds interval_ = 24h;
    bool ending_ = false;
};

Checks &checks()
{
    static Checks all;
    return all;
}

// Interrupts the checks still running; SQLite gives up within milliseconds.
Checks::~Checks()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        for (const auto &[path, check] : checks_) {
            if (check.connection)
                sqlite3_interrupt(check.connection);
        }
    }
    for (auto &[path, check] : checks_) {
        if (check.thread.joinable())
            check.thread.join();
    }
}

QString Checks::damageOf(const QString &path)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    Check &check = checks_[path];
    if (!ending_ && !check.running && isDue(check, path))
        start(check, path);
    return check.damage;
}

bool Checks::isDue(const Check &check, const QString &path) const
{
    if (!check.begun)
        return true;
    if (!check.damage.isEmpty())
        return stampOf(path) != check.stamp;
    return Clock::now() - *check.begun >= interval_;
}

void Checks::start(Check &check, const QString &path)
{
    if (check.thread.joinable())
        check.thread.join(); // it has finished: it is not running
    check.running = true;
    check.begun = Clock::now();
    check.thread = std::thread([this, path] { run(path); });
}

void Checks::run(const QString &path)
{
    const QString stamp = stampOf(path);
    sqlite3 *db = nullptr;
    std::optional<QString> verdict;
    // Open for writing, though it only reads: the last connection to close
    // moves the log into the database and removes it, which a reader cannot.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
            == SQLITE_OK
        && share(path, db))
        verdict = verdictOf(db);
    share(path, nullptr);
    sqlite3_close(db); // also after a failed open, which leaves a handle
    record(path, stamp, verdict);
}

// Lets the process's end interrupt the check on `connection` (none: the check
// is over); false when it has come already.
bool Checks::share(const QString &path, sqlite3 *connection)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    checks_[path].connection = connection;
    return !ending_;
}

void Checks::record(const QString &path, const QString &stamp,
                    const std::optional<QString> &verdict)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    Check &check = checks_[path];
    check.running = false;
    ended_.notify_all();
    if (!verdict) {
        check.begun.reset(); // the next call tries again
        return;
    }
    check.damage = *verdict;
    check.stamp = stamp;
}

void Checks::setInterval(std::chrono::milliseconds interval)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    interval_ = interval;
}

void Checks::waitForAll()
{
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [this] {
        return std::none_of(checks_.cbegin(), checks_.cend(),
                            [](const auto &entry) { return entry.second.running; });
    });
}

} // namespace

QString damageOf(const QString &path)
{
    return checks().damageOf(path);
}

void setCheckInterval(std::chrono::milliseconds interval)
{
    checks().setInterval(interval);
}

void waitForChecks()
{
    checks().waitForAll();
}

} // namespace kestrova::record::integrity
