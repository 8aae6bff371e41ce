// Where a production record lives, as a configuration file names it.
#pragma once

#include <QString>
#include <QStringList>

class QSqlDatabase;

namespace kestrova::record {

// A parsed record location:
//   - empty: the default SQLite file, production-record.sqlite in the user's
//     data folder (QStandardPaths::AppDataLocation, so the application name
//     must be set first);
//   - a file path: an SQLite file (a relative path is taken relative to a
//     given folder, normally the configuration file's);
//   - postgresql://[user[:password]@][host][:port]/dbname[?key=value&...]
//     (also postgres://): a PostgreSQL database. Several hosts, each with its
//     port or none, stand comma-separated (postgresql://db1:5432,db2/line4):
//     libpq tries them in turn. The host may be a Unix socket
//     folder, given percent-encoded (postgresql://%2Fvar%2Frun%2Fpostgresql/db)
//     or as ?host=/var/run/postgresql. The query keys host, port, user,
//     password and dbname override the URI's parts; other keys are passed to
//     libpq as connection options (sslmode, connect_timeout, ...). Unless the
//     URI sets them, a connection is given up after 3 s (connect_timeout), and
//     over TCP keepalives and tcp_user_timeout notice a server that is gone.
// A location that cannot be used is invalid and says why. No message, and no
// text a location returns but password(), holds the password.
class RecordLocation
{
public:
    enum class Backend { Sqlite, Postgres };

    static RecordLocation parse(const QString &text, const QString &relativeTo = QString());

    // The default SQLite file; empty when the system names no data folder.
    static QString defaultSqlitePath();

    bool isValid() const { return problem_.isEmpty(); }
    // Why the location cannot be used: one line naming it.
    QString problem() const { return problem_; }

    Backend backend() const { return backend_; }
    bool isDefault() const { return isDefault_; }
    // The SQLite file, absolute.
    QString sqlitePath() const { return sqlitePath_; }
    QString host() const { return host_; }
    int port() const { return port_; } // -1: libpq's default
    QString database() const { return database_; }
    QString user() const { return user_; }
    QString password() const { return password_; }
    QStringList connectOptions() const { return options_; }

    // The location for messages: the file path, or the URI without a password.
    QString display() const;

    // Equal when every field is: two locations that display alike may still
    // differ in their password or options.
    bool operator==(const RecordLocation &other) const;
    bool operator!=(const RecordLocation &other) const { return !(*this == other); }

    // The Qt SQL driver: QSQLITE or QPSQL.
    QString driverName() const;
    // Sets the database name, host, port, user, password and options of `db`
    // (a connection of driverName()), leaving SQLite's busy timeout and the
    // like to the caller.
    void applyTo(QSqlDatabase &db) const;

private:
    static RecordLocation invalid(const QString &text, const QString &reason);
    static RecordLocation sqlite(const QString &path, bool isDefault);
    static RecordLocation postgres(const QString &text);
    bool takeQueryItem(const QString &key, const QString &value);
    bool takeHostList(const QString &list);
    bool hasOption(const QString &key) const;
    void addDefaultOptions();

    Backend backend_ = Backend::Sqlite;
    bool isDefault_ = false;
    QString problem_;
    QString sqlitePath_;
    QString host_;
    QString hostList_; // as the URI gave several hosts, for display
    int port_ = -1;
    QString database_;
    QString user_;
    QString password_;
    QStringList options_;
};

} // namespace kestrova::record
