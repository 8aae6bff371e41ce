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
//   record_worker lock FILE
//       holds the write lock of the SQLite file FILE, prints "locked", and
//       keeps it until its standard input closes.
//   record_worker open LOCATION
//       opens the record for writing and prints "opened", or the error.
#include "record/productionrecord.h"

#include <QCoreApplication>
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
    if (arguments.size() == 2 && arguments[0] == "lock")
        return holdLocked(arguments[1]);
    if (arguments.size() == 2 && arguments[0] == "open")
        return open(arguments[1]);
    return failed("usage: record_worker program LOCATION BENCH COUNT | lock FILE | open LOCATION");
}
