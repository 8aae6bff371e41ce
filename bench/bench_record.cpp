// What the production record adds to one programming: the claim on the
// serial number and the committed entry with the two 128-byte images, on an
// SQLite file on disk and on PostgreSQL over a Unix socket (a throwaway
// server that flushes its commits to disk, as a production server does). Also
// the two look-ups the window makes per device: is a number on record (the
// generator), was it programmed (the flash prompt).
//
//   bench_record [--smoke] [DIR]   (DIR: a folder on the disk to measure;
//                                   --smoke: a few rounds, every figure still printed)
#include "pgserver.h"
#include "record/productionrecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace kestrova::record;

struct Samples {
    std::vector<double> claim, entry, programming, onRecord, programmed;
};

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

void print(const QString &backend, const char *what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-26s %-34s median %7.3f ms   p95 %7.3f ms   max %7.3f ms\n", qPrintable(backend),
                what, ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
}

RecordEntry programmingOf(int unit, const QString &serial, const QString &chip)
{
    RecordEntry entry = RecordEntry::stamped(RecordEntry::Kind::Programming);
    entry.configPath = "/bench/sample.FTDIconf";
    entry.configSha256 = QString(64, 'a');
    entry.chipId = chip;
    entry.serialBefore = QString("FT%1").arg(unit, 6, 16, QChar('0'));
    entry.serialProgrammed = serial;
    entry.outcome = serial + " -> Progam OK";
    entry.programmed = true;
    entry.imageBefore = QByteArray(128, char(0x5a));
    entry.imageAfter = QByteArray(128, char(0xa5));
    return entry;
}

// One programming's record calls per round; false when a call fails.
bool measure(ProductionRecord &record, int rounds, Samples &samples)
{
    QElapsedTimer timer;
    for (int unit = 0; unit < rounds; ++unit) {
        const QString serial = QString("KV%1").arg(unit, 6, 16, QChar('0'));
        const QString chip = QString("0x%1").arg(0x10000000 + unit, 8, 16, QChar('0'));
        timer.start();
        if (record.claimSerial(serial, chip).status != Claim::Status::Granted)
            return false;
        samples.claim.push_back(elapsedMs(timer));
        timer.start();
        if (!record.addEntry(programmingOf(unit, serial, chip)))
            return false;
        samples.entry.push_back(elapsedMs(timer));
        samples.programming.push_back(samples.claim.back() + samples.entry.back());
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

bool bench(const QString &backend, const QString &location, int rounds)
{
    ProductionRecord record(RecordLocation::parse(location));
    Samples samples;
    if (!record.open() || !measure(record, rounds, samples)) {
        std::fprintf(stderr, "bench_record: %s\n", qPrintable(record.error()));
        return false;
    }
    print(backend, "one programming (claim + entry)", samples.programming);
    print(backend, "  the claim", samples.claim);
    print(backend, "  the entry with two images", samples.entry);
    print(backend, "look-up: number on record?", samples.onRecord);
    print(backend, "look-up: number programmed?", samples.programmed);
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

    PgServer server(true);
    if (!server.start() || !server.createDatabase("bench")) {
        std::fprintf(stderr, "bench_record: %s\n", qPrintable(server.error()));
        return 1;
    }
    const bool ok = bench("SQLite file", scratch.filePath("record.sqlite"), rounds)
                    && bench("PostgreSQL (Unix socket)", server.uri("bench"), rounds);
    return ok ? 0 : 1;
}
