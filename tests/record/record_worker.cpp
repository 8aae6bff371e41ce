// A second bench for the record's tests, in a process of its own.
//
//   record_worker program LOCATION BENCH COUNT
//       programs COUNT devices in quick succession: begins a programming of
//       RC0000, RC0001, ... in turn for a new chip BENCH-<n> until one is
//       started, programs the device (a pause of a few milliseconds), records
//       the outcome, prints the number on a line of its own and takes the next
//       device (another pause). Two workers go for the same numbers at the
//       same moments, so the record's key decides between them again and
//       again; the numbers refused go to stderr as "refused N".
//   record_worker draw LOCATION BENCH COUNT
//       draws COUNT numbers in turn from the sequence PW0001 to PW9999 (see
//       workerplan.h) for new chips BENCH-<n>: of every five units the second is
//       refused before its device is written, the fourth fails after the
//       write began, the others are programmed. Prints "programmed N",
//       "failed N" or "released N" for each, and on stderr the time of
//       each draw in microseconds as "draw_us N,N,...".
//   record_worker lock FILE
//       holds the write lock of the SQLite file FILE, prints "locked", and
//       keeps it until its standard input closes.
//   record_worker open LOCATION
//       opens the record for writing and prints "opened", or the error.
#include "record/productionrecord.h"
#include "workerplan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <cstdio>

namespace {

using namespace kestrova::record;

// The time a bench spends programming a device, and again plugging the next
// one; a real bench takes far longer for each. (Without any pause, a bench
// that records back to back could keep an SQLite record from the other one:
// SQLite's lock goes to whoever tries at the right moment, not in turn.)
const int deviceMs = 3;

int failed(const QString &message)
{
    std::fprintf(stderr, "record_worker: %s\n", qPrintable(message));
    return 1;
}

int program(const QString &location, const QString &bench, int count)
{
    ProductionRecord record(RecordLocation::parse(location));
    if (!record.open())
        return failed(record.error());
    int refused = 0;
    for (int unit = 0, number = 0; unit < count; ++number) {
        const QString serial = QString("RC%1").arg(number, 4, 10, QChar('0'));
        const QString chip = QString("%1-%2").arg(bench).arg(unit);
        RecordEntry entry = RecordEntry::stamped(RecordEntry::Kind::Programming);
        entry.chipId = chip;
        entry.serialProgrammed = serial;
        entry.outcome = programmingStartedOutcome;
        const ProgrammingStart start = record.beginProgramming(entry, ClaimRule::Required);
        if (start.status == ProgrammingStart::Status::Failed)
            return failed(record.error());
        if (start.status == ProgrammingStart::Status::HeldByOtherChip) {
            ++refused;
            continue;
        }
        QThread::msleep(deviceMs);
        if (!record.finishProgramming(start.entryId, serial + " -> Progam OK", true,
                                      RecordEntry::Result::Programmed, QByteArray(128, '\x11'),
                                      QString()))
            return failed(record.error());
        std::printf("%s\n", qPrintable(serial));
        ++unit;
        QThread::msleep(deviceMs);
    }
    std::fprintf(stderr, "refused %d\n", refused);
    return 0;
}

// One unit with a number drawn: claimed and written (programmed or failed),
// or refused before the write and settled, as the engine settles it.
bool drawUnit(ProductionRecord &record, const QString &chip, int unit, qint64 &drawMicroseconds)
{
    const SerialPlan plan = recordworker::drawPlan();
    QElapsedTimer timer;
    timer.start();
    const PlanDraw drawn = record.drawPlanned(plan, &recordworker::drawnNumber);
    drawMicroseconds = timer.nsecsElapsed() / 1000;
    if (drawn.status != PlanDraw::Status::Drawn)
        return false;
    const char *fate = "released";
    if (unit % 5 != 1) {
        RecordEntry entry = RecordEntry::stamped(RecordEntry::Kind::Programming);
        entry.chipId = chip;
        entry.serialProgrammed = drawn.serial;
        entry.outcome = programmingStartedOutcome;
        const ProgrammingStart start = record.beginProgramming(entry, ClaimRule::Required);
        if (start.status != ProgrammingStart::Status::Started)
            return false;
        QThread::msleep(deviceMs);
        const bool programmed = unit % 5 != 3;
        if (!record.finishProgramming(start.entryId, drawn.serial + " -> done", programmed,
                                      programmed ? RecordEntry::Result::Programmed
                                                 : RecordEntry::Result::Failed,
                                      QByteArray(128, '\x11'), QString()))
            return false;
        fate = programmed ? "programmed" : "failed";
    }
    // A claimed number is used already; only one refused before the write is settled.
    if (unit % 5 == 1 && !record.settlePlanned(plan, drawn.serial))
        return false;
    std::printf("%s %s\n", fate, qPrintable(drawn.serial));
    return true;
}

int draw(const QString &location, const QString &bench, int count)
{
    ProductionRecord record(RecordLocation::parse(location));
    if (!record.open())
        return failed(record.error());
    QList<qint64> times;
    for (int unit = 0; unit < count; ++unit) {
        qint64 microseconds = 0;
        if (!drawUnit(record, QString("%1-%2").arg(bench).arg(unit), unit, microseconds))
            return failed(record.error());
        times << microseconds;
        QThread::msleep(deviceMs);
    }
    QStringList texts;
    for (const qint64 microseconds : std::as_const(times))
        texts << QString::number(microseconds);
    std::fprintf(stderr, "draw_us %s\n", qPrintable(texts.join(',')));
    return 0;
}

int holdLocked(const QString &file)
{
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "lock");
    db.setDatabaseName(file);
    QSqlQuery query(db);
    if (!db.open() || !query.exec("BEGIN EXCLUSIVE"))
        return failed("cannot lock " + file);
    std::printf("locked\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    query.exec("ROLLBACK");
    return 0;
}

int open(const QString &location)
{
    ProductionRecord record(RecordLocation::parse(location));
    std::printf("%s\n", record.open() ? "opened" : qPrintable(record.error()));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() == 4 && arguments[0] == "program")
        return program(arguments[1], arguments[2], arguments[3].toInt());
    if (arguments.size() == 4 && arguments[0] == "draw")
        return draw(arguments[1], arguments[2], arguments[3].toInt());
    if (arguments.size() == 2 && arguments[0] == "lock")
        return holdLocked(arguments[1]);
    if (arguments.size() == 2 && arguments[0] == "open")
        return open(arguments[1]);
    return failed(
        "usage: record_worker program|draw LOCATION BENCH COUNT | lock FILE | open LOCATION");
}
