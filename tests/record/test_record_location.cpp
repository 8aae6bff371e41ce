// Record locations as a configuration file names them: the default file,
// file paths, and PostgreSQL URIs in the forms libpq accepts.
#include "recordtest.h"

#include <QStandardPaths>

using namespace recordtest;

class TestRecordLocation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName("kestrova");
        qputenv("XDG_DATA_HOME", qPrintable(dataHome.path()));
    }

    void sqliteFiles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("relativeTo");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDefault");
        const QString defaultPath = dataHome.path() + "/kestrova/production-record.sqlite";
        QTest::newRow("empty: the default") << "" << "/srv/bench" << defaultPath << true;
        QTest::newRow("blank: the default") << "  " << "" << defaultPath << true;
        QTest::newRow("absolute") << "/srv/line1/record.sqlite" << "/srv/bench"
                                  << "/srv/line1/record.sqlite" << false;
        QTest::newRow("relative to the configuration's folder")
            << "records/line1.sqlite" << "/srv/bench" << "/srv/bench/records/line1.sqlite" << false;
        QTest::newRow("cleaned") << "/srv/./bench/../line1.sqlite" << "" << "/srv/line1.sqlite"
                                 << false;
    }
    void sqliteFiles()
    {
        QFETCH(QString, text);
        QFETCH(QString, relativeTo);
        QFETCH(QString, path);
        QFETCH(bool, isDefault);
        const RecordLocation location = RecordLocation::parse(text, relativeTo);
        QVERIFY2(location.isValid(), qPrintable(location.problem()));
        QCOMPARE(location.backend(), RecordLocation::Backend::Sqlite);
        QCOMPARE(location.sqlitePath(), path);
        QCOMPARE(location.isDefault(), isDefault);
        QCOMPARE(location.display(), path);
        QCOMPARE(location.driverName(), "QSQLITE");
    }

    void postgresUris_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("display");
        // Unless the URI sets them: a short connect timeout, and over TCP the
        // options that notice a server gone.
        const QStringList timeout = {"connect_timeout=3"};
        const QStringList tcp = {"keepalives=1", "keepalives_idle=10", "keepalives_interval=3",
                                 "keepalives_count=3", "tcp_user_timeout=10000"};
        QTest::newRow("host and database")
            << "postgresql://db.example/kestrova" << "db.example" << -1 << "" << ""
            << "kestrova" << timeout + tcp << "postgresql://db.example/kestrova";
        QTest::newRow("user, password, port, an option; the password never shown")
            << "postgres://qa:s%3Acr%40t@db.example:5433/line?sslmode=require" << "db.example"
            << 5433 << "qa" << "s:cr@t" << "line" << QStringList{"sslmode=require"} + timeout + tcp
            << "postgresql://qa@db.example:5433/line";
        QTest::newRow("several hosts, libpq's way")
            << "postgresql://qa:pw@db1:5432,db2,db3:5434/line" << "db1,db2,db3" << -1 << "qa"
            << "pw" << "line" << QStringList{"port=5432,,5434"} + timeout + tcp
            << "postgresql://qa@db1:5432,db2,db3:5434/line";
        QTest::newRow("TCP options of the URI's own")
            << "postgresql://db.example/line?keepalives_idle=60&tcp_user_timeout=0&connect_timeout=9"
            << "db.example" << -1 << "" << "" << "line"
            << QStringList{"keepalives_idle=60", "tcp_user_timeout=0", "connect_timeout=9",
                           "keepalives=1", "keepalives_interval=3", "keepalives_count=3"}
            << "postgresql://db.example/line";
        QTest::newRow("socket folder, percent-encoded")
            << "postgresql://%2Fvar%2Frun%2Fpostgresql/kestrova" << "/var/run/postgresql" << -1
            << "" << "" << "kestrova" << timeout
            << "postgresql:///kestrova?host=/var/run/postgresql";
        QTest::newRow("socket folder, percent-encoded, with user and port")
            << "postgresql://bench@%2ftmp%2Fpg:5432/rec" << "/tmp/pg" << 5432 << "bench" << ""
            << "rec" << timeout << "postgresql://bench@:5432/rec?host=/tmp/pg";
        QTest::newRow("socket folder as ?host=, port and timeout as keys")
            << "postgresql:///rec?host=/tmp/pg%20sock&port=6000&connect_timeout=2"
            << "/tmp/pg sock" << 6000 << "" << "" << "rec" << QStringList{"connect_timeout=2"}
            << "postgresql://:6000/rec?host=/tmp/pg sock";
        QTest::newRow("keys override the URI's parts")
            << "postgresql://u1@host/db1?dbname=db2&user=u2&password=pw"
            << "host" << -1 << "u2" << "pw" << "db2" << timeout + tcp
            << "postgresql://u2@host/db2";
    }
    void postgresUris()
    {
        QFETCH(QString, text);
        const RecordLocation location = RecordLocation::parse(text, "/srv/bench");
        QVERIFY2(location.isValid(), qPrintable(location.problem()));
        QCOMPARE(location.backend(), RecordLocation::Backend::Postgres);
        QTEST(location.host(), "host");
        QTEST(location.port(), "port");
        QTEST(location.user(), "user");
        QTEST(location.password(), "password");
        QTEST(location.database(), "database");
        QTEST(location.connectOptions(), "options");
        QTEST(location.display(), "display");
        QCOMPARE(location.driverName(), "QPSQL");
    }

    void unusableLocations_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no database") << "postgresql://host/" << "names no database";
        QTest::newRow("a path, not a database") << "postgresql://host/a/b" << "names no database";
        QTest::newRow("port not a number")
            << "postgresql://host/db?port=5x" << "\"5x\" is not a number";
        QTest::newRow("port out of range") << "postgresql://host/db?port=70000" << "not a number";
        QTest::newRow("space in the host") << "postgresql://ho st/db" << "Invalid hostname";
        QTest::newRow("another database") << "mysql://host/db" << "only file paths and postgresql";
    }
    void unusableLocations()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        const RecordLocation location = RecordLocation::parse(text);
        QVERIFY(!location.isValid());
        QVERIFY2(location.problem().startsWith(
                     QString("Production record location \"%1\" cannot be used: ").arg(text)),
                 qPrintable(location.problem()));
        QVERIFY2(location.problem().contains(reason), qPrintable(location.problem()));
    }

    // Locations are equal when every field is, not when they display alike.
    void comparedByValue_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("equal");
        QTest::newRow("one URI") << "postgresql://qa:pw@db/line" << "postgresql://qa:pw@db/line"
                                 << true;
        QTest::newRow("the same parts, written otherwise")
            << "postgresql://qa:pw@db/line" << "postgres://db/line?user=qa&password=pw" << true;
        QTest::newRow("another password") << "postgresql://qa:pw@db/line"
                                          << "postgresql://qa:other@db/line" << false;
        QTest::newRow("another option") << "postgresql://db/line?sslmode=require"
                                        << "postgresql://db/line" << false;
        QTest::newRow("one file") << "/srv/line/../record.sqlite" << "/srv/record.sqlite" << true;
        QTest::newRow("the default, and the same file named")
            << "" << dataHome.path() + "/kestrova/production-record.sqlite" << false;
    }
    void comparedByValue()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, equal);
        const RecordLocation a = RecordLocation::parse(first);
        const RecordLocation b = RecordLocation::parse(second);
        QCOMPARE(a == b, equal);
        QCOMPARE(a != b, !equal);
        QCOMPARE(b == a, equal);
    }

    // No message shows a password: not the problem of a location that cannot
    // be used (whose text is quoted, and QUrl's reason with it), nor what
    // names the location, nor the record's errors, nor what the export tool
    // prints.
    void passwordAppearsNowhere_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("secret"); // what must not be shown
        const QString nowhere = "host=" + dataHome.path() + "/no-server";
        QTest::newRow("port not a number")
            << "postgresql://qa:Sesame7@db.example/line?port=abc" << "Sesame7";
        QTest::newRow("no database") << "postgresql://qa:Sesame7@db.example/" << "Sesame7";
        QTest::newRow("host refused by QUrl") << "postgresql://qa:Sesame7@db example/line"
                                              << "Sesame7";
        QTest::newRow("port refused by QUrl") << "postgresql://qa:Sesame7@db.example:x1/line"
                                              << "Sesame7";
        QTest::newRow("password refused by QUrl") << "postgresql://qa:Ses%me7@db.example/line"
                                                  << "me7";
        QTest::newRow("unencoded '/' in the password")
            << "postgresql://qa:Ses/ame7@db.example/line" << "ame7";
        QTest::newRow("unencoded '@' and '#' in the password")
            << "postgresql://qa:S@s#me7@db.example/" << "me7";
        QTest::newRow("';' in the password") << "postgresql://qa:Ses;ame7@db.example/"
                                             << "ame7";
        QTest::newRow("no '@' after the password") << "postgresql://qa:Ses;ame7" << "ame7";
        QTest::newRow("password key, no database") << "postgresql://db.example/?password=Sesame7"
                                                   << "Sesame7";
        QTest::newRow("password key, encoded, port not a number")
            << "postgresql://db.example/line?pass%77ord=Ses%26ame7&port=x" << "ame7";
        QTest::newRow("another kind of database") << "mysql://qa:Sesame7@db.example/line"
                                                  << "Sesame7";
        QTest::newRow("valid, password in the user-info")
            << "postgresql://qa:Sesame7@/line?" + nowhere << "Sesame7";
        QTest::newRow("valid, password as a key")
            << "postgresql:///line?password=Sesame7&" + nowhere << "Sesame7";
        QTest::newRow("valid, over TCP") << "postgresql://qa:Sesame7@127.0.0.1:1/line"
                                         << "Sesame7";
    }
    void passwordAppearsNowhere()
    {
        QFETCH(QString, text);
        QFETCH(QString, secret);
        const RecordLocation location = RecordLocation::parse(text);
        ProductionRecord record(location);
        QStringList shown = {location.problem(), location.display(), record.location()};
        QVERIFY(!record.open());
        shown << record.error();
        QCOMPARE(record.isSerialOnRecord("KV1"), std::nullopt);
        shown << record.error();
        QProcess exporter;
        exporter.start(KESTROVA_CLI, {"export", "--record", text});
        QVERIFY(exporter.waitForFinished(60000));
        QVERIFY(exporter.exitCode() != 0);
        shown << QString::fromLocal8Bit(exporter.readAllStandardError() + exporter.readAll());
        for (const QString &message : std::as_const(shown))
            QVERIFY2(!message.contains(secret), qPrintable(message));
        qInfo("%s", qPrintable(record.error()));
    }

private:
    QTemporaryDir dataHome;
};

QTEST_GUILESS_MAIN(TestRecordLocation)
#include "test_record_location.moc"
