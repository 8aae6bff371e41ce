#include "recordlocation.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

namespace kestrova::record {

namespace {

const char *const defaultFileName = "production-record.sqlite";
// A server that does not answer is given up after this many seconds, so that
// a bench never waits long for an unreachable record.
const char *const defaultConnectTimeout = "connect_timeout=3";
// Over TCP, a server that is gone (powered off, cut off by the network)
// leaves a connection that looks open: keepalive probes notice it while the
// connection is idle, and tcp_user_timeout (ms) when data sent is never
// acknowledged.
const QStringList defaultTcpOptions = {"keepalives=1", "keepalives_idle=10",
                                       "keepalives_interval=3", "keepalives_count=3",
                                       "tcp_user_timeout=10000"};

bool isPostgresUri(const QString &text)
{
    return text.startsWith("postgresql://", Qt::CaseInsensitive)
           || text.startsWith("postgres://", Qt::CaseInsensitive);
}

// QUrl refuses a percent-encoded host, which libpq reads as a socket folder
// (postgresql://%2Fvar%2Frun%2Fpostgresql/db). Such a host is cut out of the
// URI, decoded and returned; the URI keeps a placeholder host.
QString takeEncodedHost(QString &uri)
{
    static const QRegularExpression encodedHost("^([a-z]+://(?:[^@/?#]*@)?)(%[^:/?#]*)",
                                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = encodedHost.match(uri);
    if (!match.hasMatch())
        return QString();
    uri.replace(match.capturedStart(2), match.capturedLength(2), "localhost");
    return QUrl::fromPercentEncoding(match.captured(2).toUtf8());
}

// libpq takes several hosts, each with its port or none, separated by commas
// (postgresql://db1:5432,db2:5433/line4), which QUrl refuses. Such a list is
// cut out of the URI and returned; the URI keeps a placeholder host.
QString cutHostList(QString &uri)
{
    static const QRegularExpression hostList("^([a-z]+://(?:[^@/?#]*@)?)([^@/?#]*,[^/?#]*)",
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = hostList.match(uri);
    if (!match.hasMatch())
        return QString();
    uri.replace(match.capturedStart(2), match.capturedLength(2), "localhost");
    return match.captured(2);
}

// The text of a location for messages, with "***" for a password: that of the
// user-info (from its first ':' to the last '@' of the text, so that a
// password holding '@', '/', '?', '#' or ';' unencoded is covered whole; with
// no '@' at all, from that ':' to the end unless a port number follows it,
// since the text may be cut short inside the password) and the value of any
// query key that decodes to "password" (up to the next '&', as the URI's
// query is split).
QString withoutPassword(const QString &text)
{
    static const QRegularExpression userInfoPassword(
        "^([a-z][a-z0-9+.-]*://[^:@/]*:)(?:.*@|(?![0-9]*(?:[/?#,]|$)).*)",
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QString shown = text;
    const QRegularExpressionMatch password = userInfoPassword.match(shown);
    if (password.hasMatch())
        shown.replace(0, password.capturedLength(),
                      password.captured(1) + (password.captured().endsWith('@') ? "***@" : "***"));
    const qsizetype queryStart = shown.indexOf('?');
    if (queryStart < 0)
        return shown;
    QStringList items = shown.mid(queryStart + 1).split('&');
    for (QString &item : items) {
        const QString key = item.section('=', 0, 0);
        if (QUrl::fromPercentEncoding(key.toUtf8()).compare("password", Qt::CaseInsensitive) == 0)
            item = key + "=***";
    }
    return shown.left(queryStart + 1) + items.join('&');
}

// Why QUrl refuses a URI, without what its message quotes: the whole URI
// ("; source was ...") and the character it stumbled on, which may be one of
// a password.
QString refusalOf(const QUrl &url)
{
    return url.errorString().section("; source was", 0, 0).section(" (", 0, 0);
}

} // namespace

RecordLocation RecordLocation::parse(const QString &text, const QString &relativeTo)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        const QString path = defaultSqlitePath();
        if (path.isEmpty())
            return invalid(trimmed, "the system names no data folder for the default record");
        return sqlite(path, true);
    }
    if (isPostgresUri(trimmed))
        return postgres(trimmed);
    if (trimmed.contains("://"))
        return invalid(trimmed, "only file paths and postgresql:// URIs are understood");
    const QDir base(relativeTo.isEmpty() ? QDir::currentPath() : relativeTo);
    return sqlite(QDir::cleanPath(base.absoluteFilePath(trimmed)), false);
}

QString RecordLocation::defaultSqlitePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return folder.isEmpty() ? QString() : folder + '/' + defaultFileName;
}

RecordLocation RecordLocation::invalid(const QString &text, const QString &reason)
{
    RecordLocation location;
    location.problem_ = QString("Production record location \"%1\" cannot be used: %2.")
                            .arg(withoutPassword(text), reason);
    return location;
}

RecordLocation RecordLocation::sqlite(const QString &path, bool isDefault)
{
    RecordLocation location;
    location.sqlitePath_ = path;
    location.isDefault_ = isDefault;
    return location;
}

RecordLocation RecordLocation::postgres(const QString &text)
{
    QString uri = text;
    const QString hostList = cutHostList(uri);
    const QString encodedHost = takeEncodedHost(uri);
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid())
        return invalid(text, refusalOf(url));

    RecordLocation location;
    location.backend_ = Backend::Postgres;
    location.host_ = encodedHost.isEmpty() ? url.host(QUrl::FullyDecoded) : encodedHost;
    location.port_ = url.port();
    if (!hostList.isEmpty() && !location.takeHostList(hostList))
        return invalid(text, "a port of the host list is not a number");
    location.user_ = url.userName(QUrl::FullyDecoded);
    location.password_ = url.password(QUrl::FullyDecoded);
    location.database_ = url.path(QUrl::FullyDecoded).mid(1);
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (!location.takeQueryItem(key, value))
            return invalid(text, QString("the port \"%1\" is not a number").arg(value));
    }
    if (location.database_.isEmpty() || location.database_.contains('/'))
        return invalid(text, "the URI names no database (postgresql://host/dbname)");
    location.addDefaultOptions();
    return location;
}

// Several hosts: libpq takes their names, and their ports (an empty one for
// the default), as comma-separated lists.
bool RecordLocation::takeHostList(const QString &list)
{
    QStringList hosts;
    QStringList ports;
    for (const QString &host : list.split(',')) {
        hosts << host.section(':', 0, 0);
        const QString port = host.section(':', 1);
        bool ok = port.isEmpty();
        if (!ok) {
            const int number = port.toInt(&ok);
            ok = ok && number > 0 && number < 65536;
        }
        if (!ok)
            return false;
        ports << port;
    }
    hostList_ = list;
    host_ = hosts.join(',');
    if (!ports.join(QString()).isEmpty())
        options_ << "port=" + ports.join(',');
    return true;
}

bool RecordLocation::hasOption(const QString &key) const
{
    for (const QString &option : options_) {
        if (option.section('=', 0, 0) == key)
            return true;
    }
    return false;
}

// The bounds on a connection that the URI leaves unset. A socket folder
// needs no TCP options; any other host, or none (libpq then reads PGHOST),
// may be reached over TCP.
void RecordLocation::addDefaultOptions()
{
    QStringList defaults = {defaultConnectTimeout};
    if (!host_.startsWith('/'))
        defaults << defaultTcpOptions;
    for (const QString &option : std::as_const(defaults)) {
        if (!hasOption(option.section('=', 0, 0)))
            options_ << option;
    }
}

// One key of the URI's query; false for a port that is not a number.
bool RecordLocation::takeQueryItem(const QString &key, const QString &value)
{
    if (key == "host")
        host_ = value;
    else if (key == "port") {
        bool ok = false;
        port_ = value.toInt(&ok);
        return ok && port_ > 0 && port_ < 65536;
    } else if (key == "user")
        user_ = value;
    else if (key == "password")
        password_ = value;
    else if (key == "dbname")
        database_ = value;
    else
        options_ << key + '=' + value;
    return true;
}

QString RecordLocation::display() const
{
    if (backend_ == Backend::Sqlite)
        return QDir::toNativeSeparators(sqlitePath_);
    const bool socketFolder = host_.startsWith('/');
    QString shown = "postgresql://";
    if (!user_.isEmpty())
        shown += user_ + '@';
    if (!hostList_.isEmpty())
        shown += hostList_;
    else if (!socketFolder)
        shown += host_;
    if (port_ > 0)
        shown += ':' + QString::number(port_);
    shown += '/' + database_;
    if (socketFolder)
        shown += "?host=" + host_;
    return shown;
}

bool RecordLocation::operator==(const RecordLocation &other) const
{
    return backend_ == other.backend_ && isDefault_ == other.isDefault_
           && problem_ == other.problem_ && sqlitePath_ == other.sqlitePath_
           && host_ == other.host_ && port_ == other.port_ && database_ == other.database_
           && user_ == other.user_ && password_ == other.password_ && options_ == other.options_;
}

QString RecordLocation::driverName() const
{
    return backend_ == Backend::Sqlite ? "QSQLITE" : "QPSQL";
}

void RecordLocation::applyTo(QSqlDatabase &db) const
{
    if (backend_ == Backend::Sqlite) {
        db.setDatabaseName(sqlitePath_);
        return;
    }
    db.setDatabaseName(database_);
    db.setHostName(host_);
    db.setPort(port_);
    db.setUserName(user_);
    db.setPassword(password_);
    db.setConnectOptions(options_.join(';'));
}

} // namespace kestrova::record
