// The SQLite record as a file: the default record created on first use in
// the user's data folder, files that are not records, a file another program
// holds locked, and opening for reading only.
#include "recordtest.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace recordtest;

namespace {

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, 0);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// A record_worker, as the bench `bench`, that programs `units` devices as
// `user`, with `group` its only group.
std::unique_ptr<QProcess> startWorkerAs(const QString &user, gid_t group, const QString &bench,
                                        const QString &path, int units)
{
    auto worker = std::make_unique<QProcess>();
    const QString gid = QString::number(group);
    worker->start("setpriv", {"--reuid=" + user, "--regid=" + gid, "--groups=" + gid, "--",
                              KESTROVA_RECORD_WORKER, "program", path, bench,
                              QString::number(units)});
    return worker;
}

// The numbers a worker programmed; fails the test unless it programmed `units`.
QStringList numbersOf(QProcess &worker, int units)
{
    const bool finished = worker.waitForFinished(120000);
    const QString errors = QString::fromLocal8Bit(worker.readAllStandardError()).trimmed();
    const QStringList numbers =
        QString::fromLatin1(worker.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (!finished || worker.exitStatus() != QProcess::NormalExit || worker.exitCode() != 0
        || numbers.size() != units)
        QTest::qFail(qPrintable(worker.arguments().value(0) + ": " + errors), __FILE__, __LINE__);
    return numbers;
}

// Sets the process's umask for a scope.
class Umask
{
public:
    explicit Umask(mode_t mask) : before(::umask(mask)) {}
    ~Umask() { ::umask(before); }

private:
    const mode_t before;
};

} // namespace

class TestRecordSqlite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName("kestrova");
        QVERIFY(folder.isValid());
    }

    // No configuration names a record: the program's own file in the user's
    // data folder, made with its folder on first use, kept for the next run.
    void defaultRecordIsCreatedOnFirstUse()
    {
        QTemporaryDir dataHome;
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
        const QString path = dataHome.path() + "/kestrova/production-record.sqlite";

        ProductionRecord reader(RecordLocation::parse(""));
        QVERIFY(!reader.open(ProductionRecord::Access::ReadOnly));
        QCOMPARE(reader.error(), "Production record " + path + " does not exist.");
        QVERIFY(!QFile::exists(path));
        {
            auto record = openRecord("");
            QVERIFY(record);
            QCOMPARE(record->location(), path);
            QVERIFY(QFile::exists(path));
            QCOMPARE(claimOf(*record, "KV000001", "0xA"), "granted");
        }
        auto record = openRecord("");
        QVERIFY(record);
        QCOMPARE(claimOf(*record, "KV000001", "0xB"), "held by 0xA");
    }

    // A file that is not a record is refused with one line and left alone.
    void foreignFileIsRefusedAndKept_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("reason");
        QTest::newRow("garbage") << randomBytes(8192) << "file is not a database";
        QTest::newRow("a text file")
            << QByteArray("Production, line 1\n").repeated(300) << "file is not a database";
        QTest::newRow("a record with its table list overwritten")
            << recordWithGarbageAfterHeader() << "malformed";
    }
    void foreignFileIsRefusedAndKept()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, reason);
        const QString path = folder.filePath(QTest::currentDataTag() + QString(".sqlite"));
        QVERIFY(writeFile(path, contents));
        for (const auto access :
             {ProductionRecord::Access::ReadWrite, ProductionRecord::Access::ReadOnly}) {
            ProductionRecord record(RecordLocation::parse(path));
            QVERIFY(!record.open(access));
            QVERIFY2(record.error().startsWith("Production record " + path + " cannot be "),
                     qPrintable(record.error()));
            QVERIFY2(record.error().contains(reason), qPrintable(record.error()));
            QCOMPARE(claimOf(record, "KV000001", "0xA").left(7), "failed:");
        }
        QCOMPARE(contentsOf(path), contents);
    }

    // A record in a folder that does not exist (a share not mounted) is
    // refused; the folder is not made, so no second record appears there.
    void missingFolderIsNotCreated()
    {
        const QString path = folder.filePath("unmounted/record.sqlite");
        ProductionRecord record(RecordLocation::parse(path));
        QVERIFY(!record.open());
        QVERIFY2(record.error().startsWith("Production record " + path + " cannot be opened: "),
                 qPrintable(record.error()));
        QVERIFY(!QFile::exists(folder.filePath("unmounted")));
    }

    // Another program holds the file locked: opening and every call give up
    // after the busy timeout with one line and say "unknown", not "no"; once
    // the lock is gone, the same record object works again.
    void lockedFileGivesUpThenRecovers()
    {
        const QString path = folder.filePath("locked.sqlite");
        auto record = openRecord(path);
        QVERIFY(record);
        QVERIFY(record->addEntry(programming("KV000001", "0xA")));

        const std::unique_ptr<QProcess> locker = startWorker({"lock", path});
        QVERIFY(locker->waitForReadyRead(10000));
        QCOMPARE(locker->readLine(), "locked\n");

        const QString locked = "Production record " + path + " cannot be %1: database is locked";
        ProductionRecord other(RecordLocation::parse(path));
        QVERIFY(!other.open());
        QCOMPARE(other.error(), locked.arg("opened"));
        QCOMPARE(claimOf(*record, "KV000002", "0xB"), "failed: " + locked.arg("written"));
        QCOMPARE(record->isSerialProgrammed("KV000001"), std::nullopt);
        QCOMPARE(record->error(), locked.arg("read"));

        locker->closeWriteChannel();
        QVERIFY(locker->waitForFinished(10000));
        QCOMPARE(claimOf(*record, "KV000002", "0xB"), "granted");
        QCOMPARE(claimOf(other, "KV000002", "0xC"), "held by 0xB");
    }

    // Two users share a record through their group: a setgid folder that
    // the group may write, each user's umask keeping the files they create
    // from the group. The first user creates the record; then both program
    // at once.
    void recordSharedByAGroupOfUsers()
    {
        if (::geteuid() != 0)
            QSKIP("needs root, to run benches as the users nobody and daemon");
        const group *users = ::getgrnam("users");
        const gid_t shared = users ? users->gr_gid : 100;
        QTemporaryDir base(QDir::tempPath() + "/kestrova-shared-XXXXXX");
        const QString folder = base.filePath("line4");
        QVERIFY(base.isValid() && QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(base.path()), 0755) == 0);
        QVERIFY(::chown(QFile::encodeName(folder), 0, shared) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder), 02775) == 0);
        const QString path = folder + "/record.sqlite";
        const Umask umask(022);

        QStringList numbers = numbersOf(*startWorkerAs("nobody", shared, "first", path, 5), 5);
        const auto daemon = startWorkerAs("daemon", shared, "daemon", path, 20);
        const auto nobody = startWorkerAs("nobody", shared, "nobody", path, 20);
        numbers << numbersOf(*daemon, 20) << numbersOf(*nobody, 20);
        QCOMPARE(QSet<QString>(numbers.cbegin(), numbers.cend()).size(), 45);

        ProductionRecord record(RecordLocation::parse(path));
        QVERIFY2(record.open(ProductionRecord::Access::ReadOnly), qPrintable(record.error()));
        int programmed = 0;
        QVERIFY(record.forEachEntry({}, [&](const RecordEntry &entry) {
            programmed += entry.programmed ? 1 : 0;
        }));
        QCOMPARE(programmed, 45);
    }

    // The export opens the record for reading only: it never creates,
    // upgrades or writes one.
    void readOnlyNeverWrites()
    {
        const QString empty = folder.filePath("empty.sqlite");
        QVERIFY(writeFile(empty, {}));
        ProductionRecord emptyRecord(RecordLocation::parse(empty));
        QVERIFY(!emptyRecord.open(ProductionRecord::Access::ReadOnly));
        QCOMPARE(emptyRecord.error(), "Production record " + empty + " has not been created yet.");
        QCOMPARE(QFileInfo(empty).size(), 0);

        const QString path = folder.filePath("read-only.sqlite");
        openRecord(path);
        const QByteArray before = contentsOf(path);
        ProductionRecord reader(RecordLocation::parse(path));
        QVERIFY(reader.open(ProductionRecord::Access::ReadOnly));
        QCOMPARE(claimOf(reader, "KV000001", "0xA"),
                 "failed: Production record " + path + " is open for reading only.");
        QVERIFY(!reader.addEntry(programming("KV000001", "0xA")));
        QCOMPARE(reader.isSerialOnRecord("KV000001"), false);
        QCOMPARE(contentsOf(path), before);
    }

private:
    // A real record's bytes with all of its first page but the file header
    // (the list of its tables) overwritten.
    QByteArray recordWithGarbageAfterHeader()
    {
        const QString path = folder.filePath("to-be-damaged.sqlite");
        openRecord(path);
        QByteArray bytes = contentsOf(path);
        const int headerSize = 100, pageSize = 4096;
        bytes.replace(headerSize, pageSize - headerSize, randomBytes(pageSize - headerSize));
        return bytes;
    }

    QTemporaryDir folder;
};

QTEST_GUILESS_MAIN(TestRecordSqlite)
#include "test_record_sqlite.moc"
