// Configuration files and the production record they name, without a window:
// the record is the one the file names exactly as written, never another one
// in its place, and a file saved elsewhere names the same record.
#include "configfixture.h"
#include "engine/configfile.h"
#include "engine/recordchoice.h"
#include "d2xx/simulatedbus.h"
#include "writefile.h"

#include <memory>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrova::engine;
using kestrova::record::RecordLocation;

namespace {

// The device settings of every file here; the tables add the [Production]
// section as written, in forms a builder would not write.
ConfigFixture settings()
{
    return ConfigFixture().serialNumber("KV000001").manufacturerId("KV");
}
const QByteArray settingsText = settings().text();

// The settings and a record named as given.
QByteArray namingRecord(const QByteArray &record)
{
    return settings().record(record).text();
}

} // namespace

class TestEngineConfig : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    int files = 0;

    QString writeFile(const QByteArray &text, const QString &folder = QString())
    {
        return ::writeFile(QDir(folder.isEmpty() ? dir.path() : folder)
                               .filePath(QString("c%1.FTDIconf").arg(++files)),
                           text);
    }

    RecordChoice choiceOf(const QString &path)
    {
        const OpenedConfig opened = configfile::open(path);
        if (!opened.file)
            qFatal("%s", qPrintable(opened.failure));
        return RecordChoice::forConfig(path, opened.record);
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // QSettings reads an unquoted value with a comma as a list, and group and
    // key names case-sensitively; the record is the one the line names.
    void recordIsTakenAsWritten_data()
    {
        QTest::addColumn<QByteArray>("production");
        QTest::addColumn<QString>("location");
        const QString folder = QDir::cleanPath(dir.path());
        QTest::newRow("path with a comma")
            << QByteArray("[Production]\nRecord=/srv/line4,main.sqlite\n")
            << "/srv/line4,main.sqlite";
        QTest::newRow("relative path with commas")
            << QByteArray("[Production]\nRecord=a,b,c.sqlite\n") << folder + "/a,b,c.sqlite";
        QTest::newRow("libpq multi-host URI")
            << QByteArray("[Production]\nRecord=postgresql://db1:5432,db2:5433/line4\n")
            << "postgresql://db1:5432,db2:5433/line4";
        QTest::newRow("quoted, with a comma")
            << QByteArray("[Production]\nRecord=\"/srv/x,y.sqlite\"\n") << "/srv/x,y.sqlite";
        QTest::newRow("group and key in other letter case")
            << QByteArray("[production]\nrecord=/srv/lower.sqlite\n") << "/srv/lower.sqlite";
        QTest::newRow("blanks around the value")
            << QByteArray("[Production]\nRecord = /srv/line4.sqlite \n") << "/srv/line4.sqlite";
        QTest::newRow("path with a semicolon")
            << QByteArray("[Production]\nRecord=/x/semi;colon.sqlite\n") << "/x/semi;colon.sqlite";
        QTest::newRow("relative path with a semicolon and a comma")
            << QByteArray("[Production]\nRecord=a;b,c.sqlite\n") << folder + "/a;b,c.sqlite";
        QTest::newRow("quoted, with a semicolon")
            << QByteArray("[Production]\nRecord=\"/srv/x;y.sqlite\"\n") << "/srv/x;y.sqlite";
        QTest::newRow("quoted, with an escaped backslash")
            << QByteArray("[Production]\nRecord=\"/srv/x\\\\y.sqlite\"\n") << "/srv/x\\y.sqlite";
    }
    void recordIsTakenAsWritten()
    {
        QFETCH(QByteArray, production);
        QFETCH(QString, location);
        const RecordChoice choice = choiceOf(writeFile(settingsText + production));
        QVERIFY(choice.isNamed());
        QVERIFY2(choice.problem().isEmpty(), qPrintable(choice.problem()));
        QCOMPARE(choice.location().display(), location);
    }

    // A password holding ';' is read whole, however it is written, and no
    // part of it is shown, whether the record can be used or not.
    void passwordWithSemicolon_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("password"); // as read; empty when the record is unusable
        QTest::newRow("in the user-info")
            << QByteArray("postgresql://qa:Ses;ame7@db/line4") << "Ses;ame7";
        QTest::newRow("ending the user-info")
            << QByteArray("postgresql://qa:Sesame7;@db/line4") << "Sesame7;";
        QTest::newRow("as a key") << QByteArray("postgresql://db/line4?password=Ses;ame7")
                                  << "Ses;ame7";
        QTest::newRow("quoted") << QByteArray("\"postgresql://qa:Ses;ame7@db/line4\"")
                                << "Ses;ame7";
        QTest::newRow("no database") << QByteArray("postgresql://qa:Ses;ame7@db/") << "";
        QTest::newRow("no '@' after it") << QByteArray("postgresql://qa:Ses;ame7") << "";
    }
    void passwordWithSemicolon()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, password);
        const RecordChoice choice = choiceOf(writeFile(namingRecord(record)));
        QCOMPARE(choice.problem().isEmpty(), !password.isEmpty());
        if (!password.isEmpty())
            QCOMPARE(choice.location().password(), password);
        for (const QString &shown : {choice.display(), choice.location().display()}) {
            for (const char *part : {"Ses", "ame7"})
                QVERIFY2(!shown.contains(part), qPrintable(shown));
        }
    }

    // A record that is named but cannot be used is refused with the reason;
    // the default record never takes its place.
    void unusableRecordIsNeverReplaced_data()
    {
        QTest::addColumn<QByteArray>("production");
        QTest::addColumn<QString>("problem");
        QTest::newRow("empty") << QByteArray("[Production]\nRecord=\n") << "is empty";
        QTest::newRow("named twice")
            << QByteArray("[Production]\nRecord=/a.sqlite\n[production]\nRecord=/b.sqlite\n")
            << "more than one";
        QTest::newRow("not a location")
            << QByteArray("[Production]\nRecord=mysql://db/line4\n") << "cannot be used";
    }
    void unusableRecordIsNeverReplaced()
    {
        QFETCH(QByteArray, production);
        QFETCH(QString, problem);
        const RecordChoice choice = choiceOf(writeFile(settingsText + production));
        QVERIFY2(choice.problem().contains(problem), qPrintable(choice.problem()));
        QVERIFY(choice != RecordChoice::forDesk());
        QCOMPARE(choice.display(), choice.problem());
    }

    // Saved into another folder, a file names the record in use: a relative
    // path as written where it names the same file from there, else the
    // absolute path; a URI as written. A Record in other letter case is
    // replaced, not doubled.
    void savedFileNamesTheRecordInUse_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("sameFolder");
        QTest::addColumn<QString>("written");
        const QString folder = QDir::cleanPath(dir.path());
        QTest::newRow("relative, same folder")
            << QByteArray("line.sqlite") << true << "line.sqlite";
        QTest::newRow("relative, other folder")
            << QByteArray("line.sqlite") << false << folder + "/line.sqlite";
        QTest::newRow("absolute") << QByteArray("/srv/l,4.sqlite") << false << "/srv/l,4.sqlite";
        QTest::newRow("with a semicolon")
            << QByteArray("/srv/l;4.sqlite") << false << "/srv/l;4.sqlite";
        QTest::newRow("URI with a password")
            << QByteArray("postgresql://u:s3cret@db/line4?sslmode=require") << false
            << "postgresql://u:s3cret@db/line4?sslmode=require";
    }
    void savedFileNamesTheRecordInUse()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, sameFolder);
        QFETCH(QString, written);
        const RecordChoice inUse = choiceOf(writeFile(namingRecord(record)));
        QTemporaryDir other;
        const QString target =
            writeFile(settingsText + "[production]\nRECORD=/elsewhere.sqlite\n[Extra]\nKeep=1\n",
                      sameFolder ? QString() : other.path());
        {
            QSettings file(target, QSettings::IniFormat);
            configfile::write(file, configfile::read(file));
            configfile::writeRecordSetting(file, inUse.textFor(target));
            file.sync();
            QCOMPARE(file.status(), QSettings::NoError);
        }
        QSettings reread(target, QSettings::IniFormat);
        QCOMPARE(configfile::recordSetting(reread).text, written);
        QCOMPARE(reread.value("Extra/Keep").toString(), "1");
        QCOMPARE(choiceOf(target), inUse);
    }

    // Two locations that differ only in what their display leaves out (the
    // password, an option) are two records.
    void choicesAreComparedByValue()
    {
        const auto uri = [this](const QByteArray &text) {
            return choiceOf(writeFile(namingRecord(text)));
        };
        const RecordChoice plain = uri("postgresql://u:one@db/line4");
        QCOMPARE(plain.display(), uri("postgresql://u:two@db/line4").display());
        QVERIFY(plain != uri("postgresql://u:two@db/line4"));
        QVERIFY(plain != uri("postgresql://u:one@db/line4?sslmode=require"));
        QVERIFY(plain == uri("postgresql://u:one@db/line4"));
        QVERIFY(RecordChoice::forDesk() == choiceOf(writeFile(settingsText)));
    }

    // [Station] Positions: each entry "NAME:PORT", or a port that names
    // itself; a list that cannot be used says why, and names no position.
    // Bench device names count as ports on the simulated bench only.
    void positionsAreParsed_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("onBench");
        QTest::addColumn<QString>("positions"); // "name=port ..."
        QTest::addColumn<QString>("problem");   // a part of it; empty: none
        QTest::newRow("named") << QByteArray("A:1-4.1,B:1-4.2") << false << "A=1-4.1 B=1-4.2"
                               << "";
        QTest::newRow("unnamed and blanks") << QByteArray("1-4.1, Front : 1-4.2.3") << false
                                            << "1-4.1=1-4.1 Front=1-4.2.3" << "";
        QTest::newRow("one, quoted") << QByteArray("\"A:1-1,B:1-2\"") << false
                                     << "A=1-1 B=1-2" << "";
        QTest::newRow("bench names on the bench") << QByteArray("Left:port1,dev02") << true
                                                  << "Left=port1 dev02=dev02" << "";
        QTest::newRow("bench names on USB") << QByteArray("Left:port1") << false << ""
                                            << "\"port1\" is not a port path";
        QTest::newRow("empty") << QByteArray("") << false << "" << "no position is listed";
        QTest::newRow("empty entry") << QByteArray("A:1-1,,B:1-2") << false << ""
                                     << "an entry is empty";
        QTest::newRow("trailing comma") << QByteArray("A:1-1,") << false << ""
                                        << "an entry is empty";
        QTest::newRow("no port") << QByteArray("A:") << false << "" << "\"\" is not a port path";
        QTest::newRow("no name") << QByteArray(":1-1") << false << "" << "has no name";
        QTest::newRow("device path") << QByteArray("A:/dev/ttyUSB0") << true << ""
                                     << "is not a port path";
        QTest::newRow("half a path") << QByteArray("A:1-") << false << ""
                                     << "is not a port path";
        QTest::newRow("name twice") << QByteArray("A:1-1,A:1-2") << false << ""
                                    << "repeats a name or a port";
        QTest::newRow("port twice") << QByteArray("A:1-1,B:1-1") << false << ""
                                    << "repeats a name or a port";
    }
    void positionsAreParsed()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, onBench);
        QFETCH(QString, positions);
        QFETCH(QString, problem);
        if (onBench)
            kestrova::d2xx::installBus(std::make_shared<kestrova::d2xx::SimulatedBus>());
        const OpenedConfig opened =
            configfile::open(writeFile(settingsText + "[Station]\nPositions=" + value + "\n"));
        kestrova::d2xx::installBus(nullptr);
        QVERIFY(opened.positions);
        QStringList named;
        for (const StationPosition &position : opened.positions->positions)
            named << position.name + '=' + position.port;
        QCOMPARE(named.join(' '), positions);
        QVERIFY2(problem.isEmpty() ? opened.positions->problem.isEmpty()
                                   : opened.positions->problem.startsWith(
                                         "[Station] Positions cannot be used: ")
                                         && opened.positions->problem.contains(problem),
                 qPrintable(opened.positions->problem));
        QVERIFY(!configfile::open(writeFile(settingsText)).positions);
    }
};

QTEST_GUILESS_MAIN(TestEngineConfig)
#include "test_engine_config.moc"
