// Serial numbers a line plans, on real records of both backends: numbers
// drawn at once by several benches, each once; numbers given back; a list
// in its order to its end; numbers held outside the plan skipped.
#include "recordtest.h"
#include "workerplan.h"

#include <QMap>
#include <QSet>

using namespace recordtest;
using recordworker::drawnNumber;
using recordworker::drawPlan;

namespace {

SerialPlan listPlan(const QStringList &numbers)
{
    SerialPlan plan;
    plan.kind = SerialPlan::Kind::List;
    plan.key = "list " + numbers.join('+');
    plan.description = "list numbers.txt";
    plan.first = 0;
    plan.last = numbers.size() - 1;
    plan.listed = numbers;
    return plan;
}

QString drawOf(ProductionRecord &record, const SerialPlan &plan, const NumberAt &numberAt = {})
{
    const PlanDraw drawn = record.drawPlanned(plan, numberAt);
    switch (drawn.status) {
    case PlanDraw::Status::Drawn:
        return drawn.serial;
    case PlanDraw::Status::UsedUp:
        return "used up";
    case PlanDraw::Status::Failed:
        break;
    }
    return "failed: " + record.error();
}

// Claims `serial` for `chip` as a programming does, before the device is written.
bool claimForUnit(ProductionRecord &record, const QString &serial, const QString &chip)
{
    RecordEntry entry = programming(serial, chip);
    entry.outcome = programmingStartedOutcome;
    return record.beginProgramming(entry, ClaimRule::Required).status
           == ProgrammingStart::Status::Started;
}

} // namespace

class TestRecordPlans : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(backends.startServer(), qPrintable(backends.serverError())); }

    // Four benches in processes of their own draw from one sequence at
    // once, with units refused before the write and units that fail after
    // it: no number is written twice, and no number is skipped but those
    // written to units that failed; numbers given back go to the next unit.
    void fourProcessesShareOneSequence_data() { Backends::addRows(); }
    void fourProcessesShareOneSequence()
    {
        QFETCH(QString, backend);
        const QString location = backends.freshLocation(backend);
        QVERIFY(openRecord(location)); // created once, not by four at once
        const int perBench = 40;
        std::vector<std::unique_ptr<QProcess>> workers;
        for (int bench = 0; bench < 4; ++bench)
            workers.push_back(startWorker(
                {"draw", location, QString("bench%1").arg(bench), QString::number(perBench)}));

        QMap<QString, QString> fates; // serial number -> programmed or failed
        int released = 0;
        for (const auto &worker : workers) {
            QVERIFY(worker->waitForFinished(600000));
            const QString errors = QString::fromLocal8Bit(worker->readAllStandardError()).trimmed();
            QVERIFY2(worker->exitStatus() == QProcess::NormalExit && worker->exitCode() == 0,
                     qPrintable(errors));
            const QStringList lines = QString::fromLatin1(worker->readAllStandardOutput())
                                          .split('\n', Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), perBench);
            for (const QString &line : lines) {
                const QString fate = line.section(' ', 0, 0);
                const QString serial = line.section(' ', 1);
                if (fate == "released") {
                    ++released;
                    continue;
                }
                QVERIFY2(!fates.contains(serial), qPrintable(serial + " written twice"));
                fates.insert(serial, fate);
            }
        }
        QCOMPARE(released, 4 * perBench / 5);
        QCOMPARE(fates.size(), 4 * perBench - released);

        // Every number drawn is written, or given back and left for the next
        // unit: none is lost.
        auto record = openRecord(location);
        QVERIFY(record);
        const PlanCounts counts = record->planCounts(drawPlan()).value();
        QCOMPARE(counts.used, qint64(fates.size()));
        QCOMPARE(counts.drawn, 0);
        QCOMPARE(counts.left, 9999 - counts.used);
        const qint64 drawnEver = counts.used + counts.released;
        QVERIFY(fates.lastKey() <= drawnNumber(drawnEver));
        for (qint64 counter = 1; counter <= drawnEver; ++counter) {
            if (!fates.contains(drawnNumber(counter))) {
                QCOMPARE(drawOf(*record, drawPlan(), &drawnNumber), drawnNumber(counter));
                break;
            }
        }
    }

    // A number drawn and never claimed is given back; one claimed is used
    // whatever the unit's outcome. A list goes in its order to its end, is
    // imported once, and a number a chip holds outside the plan is skipped.
    void listInOrderToItsEnd_data() { Backends::addRows(); }
    void listInOrderToItsEnd()
    {
        QFETCH(QString, backend);
        auto record = openRecord(backends.freshLocation(backend));
        QVERIFY(record);
        const SerialPlan plan = listPlan({"L1", "L2", "L3", "L4"});
        PlanCounts counts = record->planCounts(plan).value();
        QCOMPARE(counts.left, 4);
        QCOMPARE(counts.nextListed, "L1");

        QCOMPARE(drawOf(*record, plan), "L1");
        QCOMPARE(drawOf(*record, plan), "L2");      // L1 is drawn: another unit's
        QVERIFY(record->settlePlanned(plan, "L1")); // refused before the write
        QCOMPARE(record->planCounts(plan)->released, 1);
        QCOMPARE(drawOf(*record, plan), "L1");
        QVERIFY(claimForUnit(*record, "L1", "0xA"));
        QVERIFY(record->settlePlanned(plan, "L1"));
        QVERIFY(claimForUnit(*record, "L2", "0xB"));
        QVERIFY(record->settlePlanned(plan, "L2"));
        QCOMPARE(claimOf(*record, "L3", "0xC"), "granted"); // outside the plan

        SerialPlan reread = plan;
        reread.listed = QStringList{"X1"}; // the plan on record stands
        QCOMPARE(drawOf(*record, reread), "L4");
        counts = record->planCounts(plan).value();
        QCOMPARE(counts.used, 3);
        QCOMPARE(counts.drawn, 1);
        QCOMPARE(counts.left, 0);
        QVERIFY(claimForUnit(*record, "L4", "0xD"));
        QCOMPARE(drawOf(*record, plan), "used up");
        QCOMPARE(record->planCounts(plan)->nextCounter, std::nullopt);
    }

    // A sequence's range ends; a number drawn by a unit that never settled
    // it (a bench that crashed) goes to another unit after a while.
    void sequenceRangeEnds_data() { Backends::addRows(); }
    void sequenceRangeEnds()
    {
        QFETCH(QString, backend);
        auto record = openRecord(backends.freshLocation(backend));
        QVERIFY(record);
        SerialPlan plan = drawPlan();
        plan.key = "sequence PW{n:04} 0007-0008";
        plan.first = 7;
        plan.last = 8;
        QCOMPARE(record->planCounts(plan)->nextCounter, 7);
        QCOMPARE(drawOf(*record, plan, &drawnNumber), "PW0007");
        QCOMPARE(drawOf(*record, plan, &drawnNumber), "PW0008");
        QCOMPARE(drawOf(*record, plan, &drawnNumber), "used up");
        QVERIFY(execOn(*record, QString("UPDATE serial_plan_numbers SET time_ms = time_ms - %1"
                                        " WHERE serial = 'PW0008'")
                                    .arg(SerialPlans::drawLapseMs + 1000)));
        QCOMPARE(drawOf(*record, plan, &drawnNumber), "PW0008");
        QVERIFY(claimForUnit(*record, "PW0007", "0xA"));
        QVERIFY(claimForUnit(*record, "PW0008", "0xB"));
        const PlanCounts counts = record->planCounts(plan).value();
        QCOMPARE(counts.used, 2);
        QCOMPARE(counts.left, 0);
        QCOMPARE(drawOf(*record, plan, &drawnNumber), "used up");
    }

private:
    Backends backends;
};

QTEST_GUILESS_MAIN(TestRecordPlans)
#include "test_record_plans.moc"
