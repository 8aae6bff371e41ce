// The SQLite record as a file: the default record created on first use in
// the user's data folder, files that are not records, a file another program
// holds locked or reads, the modes of its files, its damage found in the
// background, and opening for reading only.
#include "recordtest.h"
#include "record/integritycheck.h"

#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QSqlQuery>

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

mode_t modeOf(const QString &path)
{
    struct stat file;
    return ::stat(QFile::encodeName(path).constData(), &file) == 0 ? file.st_mode & 07777 : 0;
}

// Runs `statements` on a connection of the test's own to the SQLite file at
// `path`, as another program would; false (with a warning) when one fails.
bool runSql(const QString &path, const QStringList &statements)
{
    bool ran = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "other-program");
        db.setDatabaseName(path);
        QSqlQuery query(db);
        for (const QString &statement : statements) {
            if (!db.open() || !query.exec(statement)) {
                qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
                ran = false;
                break;
            }
        }
    }
    QSqlDatabase::removeDatabase("other-program");
    return ran;
}

// Copies the SQLite file at `from` to `to` as a crash in the middle of a
// transaction with a rollback journal would leave it: the database and its
// hot journal.
bool copyCutOff(const QString &from, const QString &to)
{
    bool copied = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "cut-off");
        db.setDatabaseName(from);
        QSqlQuery query(db);
        // A cache too small for the transaction: SQLite syncs the journal (which
        // makes it a valid one) and writes pages into the database before the
        // commit.
        copied = db.open() && query.exec("PRAGMA journal_mode = DELETE")
                 && query.exec("PRAGMA cache_size = 10") && query.exec("BEGIN IMMEDIATE")
                 && query.exec("UPDATE record_entries SET note = 'cut off'")
                 && query.exec("CREATE TABLE filler (bytes BLOB)")
                 && query.exec("INSERT INTO filler WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL"
                               " SELECT i + 1 FROM n WHERE i < 200) SELECT randomblob(4000) FROM n")
                 && QFile::copy(from, to) && QFile::copy(from + "-journal", to + "-journal");
        query.exec("ROLLBACK");
    }
    QSqlDatabase::removeDatabase("cut-off");
    return copied;
}

// What `record_worker open` prints for the record at `path`, run as a user
// who owns neither the record nor its folder when the test runs as root.
QString openedByOtherUser(const QString &path)
{
    QProcess worker;
    if (::geteuid() == 0)
        worker.start("setpriv", {"--reuid=nobody", "--regid=65534", "--clear-groups", "--",
                                 KESTROVA_RECORD_WORKER, "open", path});
    else
        worker.start(KESTROVA_RECORD_WORKER, {"open", path});
    worker.waitForFinished(30000);
    return QString::fromLocal8Bit(worker.readAllStandardOutput()).trimmed();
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
        QTest::newRow("another program's database")
            << otherProgramsDatabase()
            << "cannot be opened: the database holds other tables and no production record.";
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

    // Another program holds the record's write lock: every write gives up
    // after the busy timeout with one line and says "unknown", not "no";
    // opening and reading go on (the write-ahead log). Once the lock is gone,
    // the same record object writes again.
    void lockedFileGivesUpThenRecovers()
    {
        const QString path = folder.filePath("locked.sqlite");
        auto record = openRecord(path);
        QVERIFY(record);
        QVERIFY(record->addEntry(programming("KV000001", "0xA")));

        const std::unique_ptr<QProcess> locker = startWorker({"lock", path});
        QVERIFY(locker->waitForReadyRead(10000));
        QCOMPARE(locker->readLine(), "locked\n");

        const QString locked =
            "Production record " + path + " cannot be written: database is locked";
        ProductionRecord other(RecordLocation::parse(path));
        QVERIFY2(other.open(), qPrintable(other.error()));
        QCOMPARE(claimOf(*record, "KV000002", "0xB"), "failed: " + locked);
        QCOMPARE(record->error(), locked);
        const auto entries = other.newestEntries({}, 0, 10);
        QVERIFY2(entries, qPrintable(other.error()));
        QCOMPARE(entries->size(), 1);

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
        const QString lineFolder = base.filePath("line4");
        QVERIFY(base.isValid() && QDir().mkdir(lineFolder));
        QVERIFY(::chmod(QFile::encodeName(base.path()), 0755) == 0);
        QVERIFY(::chown(QFile::encodeName(lineFolder), 0, shared) == 0);
        QVERIFY(::chmod(QFile::encodeName(lineFolder), 02775) == 0);
        const QString path = lineFolder + "/record.sqlite";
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

    // Paths that are no regular file are refused as they are, not taken for
    // an empty database (SQLite would write the record to /dev/null, and wait
    // on a FIFO for a writer).
    void nonRegularFileIsRefused_data()
    {
        QTest::addColumn<QString>("path");
        const QString fifo = folder.filePath("fifo");
        QVERIFY(::mkfifo(QFile::encodeName(fifo), 0600) == 0);
        QTest::newRow("/dev/null") << "/dev/null";
        QTest::newRow("a folder") << folder.path();
        QTest::newRow("a FIFO") << fifo;
    }
    void nonRegularFileIsRefused()
    {
        QFETCH(QString, path);
        for (const auto access :
             {ProductionRecord::Access::ReadWrite, ProductionRecord::Access::ReadOnly}) {
            ProductionRecord record(RecordLocation::parse(path));
            QVERIFY(!record.open(access));
            QCOMPARE(record.error(),
                     "Production record " + path + " cannot be opened: it is not a regular file.");
        }
        for (const char *suffix : {"-wal", "-shm", "-journal"})
            QVERIFY(!QFile::exists(path + suffix));
    }

    // A record that cannot be written is refused when it is opened, with the
    // reason, not at the first unit.
    void unwritableRecordIsRefusedWhenOpened_data()
    {
        QTest::addColumn<bool>("folderWritable");
        QTest::addColumn<int>("fileMode"); // 0: no record yet
        QTest::addColumn<QString>("reason");
        const QString folderReadOnly = "its folder <folder> cannot be written.";
        QTest::newRow("folder read-only, no record") << false << 0 << folderReadOnly;
        QTest::newRow("folder read-only, record writable") << false << 0666 << folderReadOnly;
        QTest::newRow("record read-only") << true << 0444 << "the file cannot be written.";
    }
    void unwritableRecordIsRefusedWhenOpened()
    {
        QFETCH(bool, folderWritable);
        QFETCH(int, fileMode);
        QFETCH(QString, reason);
        QTemporaryDir base(QDir::tempPath() + "/kestrova-read-only-XXXXXX");
        const QString line = base.filePath("line4");
        QVERIFY(base.isValid() && QDir().mkdir(line));
        QVERIFY(::chmod(QFile::encodeName(base.path()), 0755) == 0);
        const QString path = line + "/record.sqlite";
        if (fileMode != 0) {
            QVERIFY(openRecord(path));
            QVERIFY(::chmod(QFile::encodeName(path), mode_t(fileMode)) == 0);
        }
        QVERIFY(::chmod(QFile::encodeName(line), folderWritable ? 0777 : 0555) == 0);
        QCOMPARE(openedByOtherUser(path),
                 "Production record " + path
                     + " cannot be opened: " + reason.replace("<folder>", line));
        QVERIFY(::chmod(QFile::encodeName(line), 0755) == 0);
    }

    // A program reading the record, however long it holds its transaction
    // (an export, a backup, sqlite3), holds no bench up.
    void readerHoldsNoBenchUp()
    {
        const QString path = folder.filePath("read-at-length.sqlite");
        auto record = openRecord(path);
        QVERIFY(record);
        QVERIFY(record->addEntry(programming("KV000001", "0xA")));
        {
            QSqlDatabase reader = QSqlDatabase::addDatabase("QSQLITE", "reader");
            reader.setDatabaseName(path);
            QSqlQuery query(reader);
            const auto entriesSeen = [&query] {
                return query.exec("SELECT COUNT(*) FROM record_entries") && query.next()
                           ? query.value(0).toInt()
                           : -1;
            };
            QVERIFY(reader.open() && query.exec("BEGIN"));
            QCOMPARE(entriesSeen(), 1);

            RecordEntry entry = programming("KV000002", "0xB");
            entry.outcome = programmingStartedOutcome;
            entry.programmed = false;
            entry.imageAfter.clear();
            const ProgrammingStart start = record->beginProgramming(entry, ClaimRule::Required);
            QVERIFY2(start.status == ProgrammingStart::Status::Started,
                     qPrintable(record->error()));
            QVERIFY2(record->finishProgramming(start.entryId, "KV000002 -> Progam OK", true,
                                               RecordEntry::Result::Programmed,
                                               QByteArray(128, char(0x11)), QString()),
                     qPrintable(record->error()));
            QCOMPARE(entriesSeen(), 1); // the record as the reader's transaction began
            QVERIFY(query.exec("COMMIT"));
            QCOMPARE(entriesSeen(), 2);
        }
        QSqlDatabase::removeDatabase("reader");
    }

    // The record, its log and the log's index: for the group in a folder the
    // group may write, for their owner alone elsewhere; never for others,
    // whatever the umask, also when an older record was readable by all (its
    // journal, of no more use, is removed).
    void recordFilesAreClosedToOthers_data()
    {
        QTest::addColumn<bool>("shared");
        QTest::addColumn<int>("before"); // the mode of an older record; 0: none
        QTest::addColumn<int>("expected");
        QTest::newRow("new record, own folder") << false << 0 << 0600;
        QTest::newRow("new record, group's folder") << true << 0 << 0660;
        QTest::newRow("older record readable by all") << false << 0644 << 0600;
    }
    void recordFilesAreClosedToOthers()
    {
        QFETCH(bool, shared);
        QFETCH(int, before);
        QFETCH(int, expected);
        const Umask umask(0);
        QTemporaryDir base;
        QVERIFY(::chmod(QFile::encodeName(base.path()), shared ? 02775 : 0755) == 0);
        const QString path = base.filePath("record.sqlite");
        if (before != 0) { // with the journal an older Kestrova kept, pages of old transactions
            QVERIFY(openRecord(path));
            QVERIFY(::chmod(QFile::encodeName(path), mode_t(before)) == 0);
            QVERIFY(writeFile(path + "-journal", QByteArray(512, 0)));
        }
        auto record = openRecord(path);
        QVERIFY(record);
        QVERIFY(record->addEntry(programming("KV000001", "0xA")));
        for (const char *suffix : {"", "-wal", "-shm"}) {
            const QString file = path + suffix;
            QVERIFY2(QFile::exists(file), qPrintable(file));
            QCOMPARE(QString::number(modeOf(file), 8), QString::number(expected, 8));
        }
        QVERIFY(!QFile::exists(path + "-journal"));
    }

    // A record damaged on the disk (one byte of the index of claims, which
    // then grants a number held by another chip) is found in the background
    // once opened; from then on every call fails and says so, and so does
    // opening it again.
    void damagedRecordIsRefusedOnceFound()
    {
        const QString path = folder.filePath("damaged.sqlite");
        QVERIFY(makeDamagedRecord(path));

        auto record = openRecord(path);
        QVERIFY(record);
        const QString damaged = "Production record " + path + " is damaged: ";
        QTRY_VERIFY(!record->isSerialOnRecord("KV000009").has_value());
        QVERIFY2(record->error().startsWith(damaged), qPrintable(record->error()));
        const QString claim = claimOf(*record, "KV000001", "0xB");
        QVERIFY2(claim.startsWith("failed: " + damaged), qPrintable(claim));
        ProductionRecord again(RecordLocation::parse(path));
        QVERIFY(!again.open());
        QVERIFY2(again.error().startsWith(damaged), qPrintable(again.error()));
    }

    // A record that stays open (a station running for weeks) is checked
    // again each day, not at every call.
    void openRecordIsCheckedAgainEachDay()
    {
        const QString path = folder.filePath("daily.sqlite");
        auto record = openRecord(path);
        QVERIFY(record);
        QCOMPARE(claimOf(*record, "KV000001", "0xA"), "granted");
        integrity::waitForChecks(); // the check when it was opened found it whole
        QVERIFY(damageClaimsIndex(path, "KV000001"));
        QVERIFY(record->isSerialOnRecord("KV000002").has_value());
        integrity::waitForChecks();
        QVERIFY(record->isSerialOnRecord("KV000002").has_value()); // checked less than a day ago

        const auto dayLong =
            qScopeGuard([] { integrity::setCheckInterval(std::chrono::hours(24)); });
        integrity::setCheckInterval(std::chrono::milliseconds(0)); // the day is over
        record->isSerialOnRecord("KV000002");
        integrity::waitForChecks();
        QCOMPARE(record->isSerialOnRecord("KV000002"), std::nullopt);
        QVERIFY2(record->error().startsWith("Production record " + path + " is damaged: "),
                 qPrintable(record->error()));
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

    // A record of an older Kestrova (a rollback journal), left by a crash in
    // the middle of a transaction: a reader cannot roll the transaction back,
    // and says so; once a bench has opened the record, it reads it.
    void readerNeedsCutOffTransactionRolledBack()
    {
        const QString crashed = folder.filePath("crashed.sqlite");
        {
            auto record = openRecord(crashed);
            QVERIFY(record && record->addEntry(programming("KV000001", "0xA")));
        }
        integrity::waitForChecks(); // its connection would keep the log from changing
        const QString path = folder.filePath("cut-off.sqlite");
        QVERIFY(copyCutOff(crashed, path));
        QVERIFY(QFile::exists(path + "-journal"));

        ProductionRecord reader(RecordLocation::parse(path));
        QVERIFY(!reader.open(ProductionRecord::Access::ReadOnly));
        QCOMPARE(reader.error(),
                 "Production record " + path
                     + " cannot be opened: a transaction that was cut off (a crash, a power cut) "
                       "must be rolled back first, which only a program that may write the "
                       "record and its folder can do; a bench that opens the record does it");
        QVERIFY(openRecord(path));
        QVERIFY2(reader.open(ProductionRecord::Access::ReadOnly), qPrintable(reader.error()));
        QList<RecordEntry> entries;
        QVERIFY(reader.forEachEntry({}, collectInto(entries)));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().note, QString());
    }

private:
    // Another program's SQLite database, with a write-ahead log.
    QByteArray otherProgramsDatabase()
    {
        const QString path = folder.filePath("other-program.sqlite");
        if (!runSql(path, {"PRAGMA journal_mode = WAL", "CREATE TABLE parts (name TEXT)",
                           "INSERT INTO parts VALUES ('R1')"}))
            return {};
        return contentsOf(path);
    }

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
