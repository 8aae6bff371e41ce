// What the production record adds to one programming: beginning it (the
// claim on the serial number and the entry with the image before, committed
// together) and finishing it (the outcome and the image after), on an SQLite
// file on disk and on PostgreSQL over a Unix socket (a throwaway server that
// flushes its commits to disk, as a production server does). Also the
// look-ups the window makes per device: is a number on record (the
// generator), was it programmed (the flash prompt), and which number does a
// chip hold, on a record of 1,000,000 claims. And one programming again while
// another program holds a read transaction open on the record (an export, a
// backup, `sqlite3 .dump`): the same figure means no reader holds a bench up.
//
//   bench_record [--smoke] [DIR]   (DIR: a folder on the disk to measure;
//                                   --smoke: a few rounds, every figure still printed)
#include "pgserver.h"
#include "record/productionrecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace kestrova::record;

struct Samples {
    std::vector<double> begin, finish, programming, onRecord, programmed, heldBy;
};

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

void print(const QString &backend, const QString &what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-26s %-44s median %7.3f ms   p95 %7.3f ms   max %7.3f ms\n",
                qPrintable(backend), qPrintable(what), ms[ms.size() / 2],
                ms[ms.size() * 95 / 100], ms.back());
}

RecordEntry programmingOf(int unit, const QString &serial, const QString &chip)
{
    RecordEntry entry = RecordEntry::stamped(RecordEntry::Kind::Programming);
    entry.configPath = "/bench/sample.FTDIconf";
    entry.configSha256 = QString(64, 'a');
    entry.chipId = chip;
    entry.serialBefore = QString("FT%1").arg(unit, 6, 16, QChar('0'));
    entry.serialProgrammed = serial;
    entry.outcome = programmingStartedOutcome;
    entry.imageBefore = QByteArray(128, char(0x5a));
    return entry;
}

QString chipOf(int unit)
{
    return QString("0x%1").arg(0x10000000 + unit, 8, 16, QChar('0'));
}

// One programming's record calls per round, of units `first` on; false when
// a call fails.
bool measure(ProductionRecord &record, int first, int rounds, Samples &samples)
{
    QElapsedTimer timer;
    for (int unit = first; unit < first + rounds; ++unit) {
        const QString serial = QString("KV%1").arg(unit, 6, 16, QChar('0'));
        const QString chip = chipOf(unit);
        timer.start();
        const ProgrammingStart start =
            record.beginProgramming(programmingOf(unit, serial, chip), ClaimRule::Required);
        if (start.status != ProgrammingStart::Status::Started)
            return false;
        samples.begin.push_back(elapsedMs(timer));
        timer.start();
        if (!record.finishProgramming(start.entryId, serial + " -> Progam OK", true,
                                      RecordEntry::Result::Programmed,
                                      QByteArray(128, char(0xa5)), QString()))
            return false;
        samples.finish.push_back(elapsedMs(timer));
        samples.programming.push_back(samples.begin.back() + samples.finish.back());
        timer.start();
        if (!record.isSerialOnRecord(serial + "x"))
            return false;
        samples.onRecord.push_back(elapsedMs(timer));
        timer.start();
        if (!record.isSerialProgrammed(serial))
            return false;
        samples.programmed.push_back(elapsedMs(timer));
    }
    return true;
}

// A connection of the benchmark's that holds a read transaction open on the
// record, having read every entry, until it is destroyed.
class Reader
{
public:
    explicit Reader(const RecordLocation &location)
        : db(QSqlDatabase::addDatabase(location.driverName(), "bench-reader"))
    {
        location.applyTo(db);
        QSqlQuery query(db);
        reading = db.open() && query.exec("BEGIN")
                  && query.exec("SELECT COUNT(*) FROM record_entries") && query.next();
        error = reading ? QString() : query.lastError().text() + db.lastError().text();
    }
    ~Reader()
    {
        QSqlQuery(db).exec("ROLLBACK");
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("bench-reader");
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool reading = false;
    QString error;

private:
    QSqlDatabase db;
};

// Adds `count` programmed claims, each of a chip of its own, in one
// transaction on a connection of the benchmark's; false with `error`.
bool addClaims(const RecordLocation &location, int count, QString &error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(location.driverName(), "bench-claims");
    location.applyTo(db);
    bool added = db.open() && db.transaction();
    QSqlQuery query(db);
    added = added
            && query.exec(QString("INSERT INTO record_claims (serial, chip_id, time_ms, station,"
                                  " programmed) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL"
                                  " SELECT i + 1 FROM n WHERE i < %1)"
                                  " SELECT 'HB' || i, 'chip' || i, i, 'bench', 1 FROM n")
                              .arg(count))
            && db.commit();
    error = added ? QString() : query.lastError().text() + db.lastError().text();
    query = QSqlQuery();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("bench-claims");
    return added;
}

// The number held by a chip picked at random from `claims` claims.
bool measureHeldBy(ProductionRecord &record, int claims, int rounds, Samples &samples)
{
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        const QString chip = QString("chip%1").arg(QRandomGenerator::global()->bounded(claims) + 1);
        timer.start();
        if (!record.serialHeldBy(chip))
            return false;
        samples.heldBy.push_back(elapsedMs(timer));
    }
    return true;
}

bool bench(const QString &backend, const QString &location, int rounds, int claims)
{
    ProductionRecord record(RecordLocation::parse(location));
    Samples samples;
    QString error;
    if (!record.open() || !measure(record, 0, rounds, samples)) {
        std::fprintf(stderr, "bench_record: %s\n", qPrintable(record.error()));
        return false;
    }
    Samples read;
    {
        const Reader reader(record.recordLocation());
        if (!reader.reading || !measure(record, rounds, rounds, read)) {
            std::fprintf(stderr, "bench_record: %s\n",
                         qPrintable(reader.reading ? record.error() : reader.error));
            return false;
        }
    }
    if (!addClaims(record.recordLocation(), claims, error)
        || !measureHeldBy(record, claims, rounds, samples)) {
        std::fprintf(stderr, "bench_record: %s\n",
                     qPrintable(error.isEmpty() ? record.error() : error));
        return false;
    }
    print(backend, "one programming (begin + finish)", samples.programming);
    print(backend, "  the same, a reader holding a transaction", read.programming);
    print(backend, "  begin: claim + entry, image before", samples.begin);
    print(backend, "  finish: outcome + image after", samples.finish);
    print(backend, "look-up: number on record?", samples.onRecord);
    print(backend, "look-up: number programmed?", samples.programmed);
    print(backend, QString("look-up: number of a chip (%1 claims)").arg(claims), samples.heldBy);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool smoke = arguments.removeAll("--smoke") > 0;
    if (arguments.size() > 1 || (!arguments.isEmpty() && arguments.first().startsWith('-'))) {
        std::fprintf(stderr, "usage: bench_record [--smoke] [DIR]\n");
        return 2;
    }
    // A fresh record file each run, so that every claim and entry is written.
    const QString dir = arguments.isEmpty() ? QDir::tempPath() : arguments.first();
    QTemporaryDir scratch(dir + "/bench-record-XXXXXX");
    if (!scratch.isValid()) {
        std::fprintf(stderr, "bench_record: cannot create a folder in %s\n", qPrintable(dir));
        return 1;
    }
    const int rounds = smoke ? 3 : 300;
    const int claims = smoke ? 1000 : 1000000;

    PgServer server(true);
    if (!server.start() || !server.createDatabase("bench")) {
        std::fprintf(stderr, "bench_record: %s\n", qPrintable(server.error()));
        return 1;
    }
    const bool ok = bench("SQLite file", scratch.filePath("record.sqlite"), rounds, claims)
                    && bench("PostgreSQL (Unix socket)", server.uri("bench"), rounds, claims);
    return ok ? 0 : 1;
}
