// Drawing a serial number from a sequence on a shared production record:
// four processes (record_worker draw) draw at once, each unit claimed and
// written, refused before the write, or failed after it, on an SQLite file
// on disk and on PostgreSQL over a Unix socket. Prints the median time of a
// draw, and the duplicates and lost numbers found (both are to be 0).
//
//   bench_draws RECORD_WORKER DIR [--smoke]
#include "pgserver.h"
#include "record/productionrecord.h"
#include "workerplan.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace kestrova::record;

const int processes = 4;

struct Figures {
    std::vector<double> drawMs;
    int units = 0;
    int duplicates = 0;
    qint64 lost = 0;
};

// Reads one worker's lines: its numbers written, and its draw times.
bool collect(QProcess &worker, QSet<QString> &written, Figures &figures)
{
    if (!worker.waitForFinished(600000) || worker.exitCode() != 0) {
        std::fprintf(stderr, "bench_draws: %s\n", worker.readAllStandardError().constData());
        return false;
    }
    for (const QString &line : QString::fromLatin1(worker.readAllStandardOutput()).split('\n')) {
        if (line.isEmpty())
            continue;
        ++figures.units;
        if (line.startsWith("released"))
            continue;
        const QString serial = line.section(' ', 1);
        figures.duplicates += written.contains(serial);
        written.insert(serial);
    }
    const QString times = QString::fromLatin1(worker.readAllStandardError()).section(' ', 1);
    for (const QString &microseconds : times.trimmed().split(',', Qt::SkipEmptyParts))
        figures.drawMs.push_back(microseconds.toDouble() / 1000.0);
    return true;
}

bool bench(const QString &workerPath, const QString &backend, const QString &location, int units)
{
    ProductionRecord record(RecordLocation::parse(location));
    if (!record.open()) {
        std::fprintf(stderr, "bench_draws: %s\n", qPrintable(record.error()));
        return false;
    }
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int bench = 0; bench < processes; ++bench) {
        workers.push_back(std::make_unique<QProcess>());
        workers.back()->start(workerPath, {"draw", location, QString("bench%1").arg(bench),
                                           QString::number(units)});
    }
    Figures figures;
    QSet<QString> written;
    for (const auto &worker : workers) {
        if (!collect(*worker, written, figures))
            return false;
    }
    const std::optional<PlanCounts> counts = record.planCounts(recordworker::drawPlan());
    if (!counts) {
        std::fprintf(stderr, "bench_draws: %s\n", qPrintable(record.error()));
        return false;
    }
    // Every counter drawn is written or given back and left: 9999 - used are left.
    figures.lost = 9999 - counts->used - counts->left;
    std::sort(figures.drawMs.begin(), figures.drawMs.end());
    const std::vector<double> &ms = figures.drawMs;
    std::printf("%-26s draw a number, %d processes at once   median %7.3f ms   p95 %7.3f ms   "
                "max %7.3f ms   (%d units, %d duplicates, %lld numbers lost)\n",
                qPrintable(backend), processes, ms[ms.size() / 2], ms[ms.size() * 95 / 100],
                ms.back(), figures.units, figures.duplicates, figures.lost);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool smoke = arguments.removeAll("--smoke") > 0;
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: bench_draws RECORD_WORKER DIR [--smoke]\n");
        return 2;
    }
    const int units = smoke ? 5 : 200;
    PgServer server(true);
    if (!server.start() || !server.createDatabase("draws")) {
        std::fprintf(stderr, "bench_draws: %s\n", qPrintable(server.error()));
        return 1;
    }
    const bool ran =
        bench(arguments[0], "SQLite file", arguments[1] + "/draws.sqlite", units)
        && bench(arguments[0], "PostgreSQL (Unix socket)", server.uri("draws"), units);
    return ran ? 0 : 1;
}
