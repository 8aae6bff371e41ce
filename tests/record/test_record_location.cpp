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
        const QStringList timeout = {"connect_timeout=5"};
        QTest::newRow("host and database")
            << "postgresql://db.example/kestrova" << "db.example" << -1 << "" << ""
            << "kestrova" << timeout << "postgresql://db.example/kestrova";
        QTest::newRow("user, password, port, an option; the password never shown")
            << "postgres://qa:s%3Acr%40t@db.example:5433/line?sslmode=require" << "db.example"
            << 5433 << "qa" << "s:cr@t" << "line" << QStringList{"sslmode=require", timeout[0]}
            << "postgresql://qa@db.example:5433/line";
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
            << "host" << -1 << "u2" << "pw" << "db2" << timeout << "postgresql://u2@host/db2";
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

    // Locations are equal when every part is, not when they display alike.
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

private:
    QTemporaryDir dataHome;
};

QTEST_GUILESS_MAIN(TestRecordLocation)
#include "test_record_location.moc"
