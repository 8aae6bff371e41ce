#include "serialplans.h"

#include "recordconnection.h"
#include "recordentry.h"
#include "textlimits.h"

#include <QDateTime>
#include <QSqlQuery>

namespace kestrova::record {

namespace {

using Work = RecordConnection::Work;

const char *const kindNames[] = {"sequence", "list"};

// A number that is to be drawn: never drawn, given back, or drawn so long ago
// that its unit must have gone without settling it.
const char *const openCondition =
    "(state IN ('listed', 'released') OR (state = 'drawn' AND time_ms < ?))";

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// The plan's next counter and last one, its row locked until the
// transaction ends (SQLite's immediate transaction holds the whole record).
// A plan met for the first time is created, a list with its numbers.
std::optional<std::pair<qint64, qint64>> SerialPlans::lockPlan(const SerialPlan &plan)
{
    const QString select =
        QString("SELECT next_counter, last_counter FROM serial_plans WHERE plan_key = ?%1")
            .arg(connection_.backend() == RecordLocation::Backend::Postgres ? " FOR UPDATE" : "");
    QSqlQuery query(connection_.database());
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connection_.exec(query, select, {plan.key}))
            return std::nullopt;
        if (query.next())
            return std::pair(query.value(0).toLongLong(), query.value(1).toLongLong());
        if (!createPlan(plan))
            return std::nullopt;
    }
    connection_.refuse("the serial number plan went missing");
    return std::nullopt;
}

// Of two benches creating one plan at once, one inserts it (and a list's
// numbers); the other waits for its commit and finds it there.
bool SerialPlans::createPlan(const SerialPlan &plan)
{
    const bool list = plan.kind == SerialPlan::Kind::List;
    QSqlQuery query(connection_.database());
    if (!connection_.exec(query,
                          "INSERT INTO serial_plans (plan_key, kind, description, first_counter,"
                          " last_counter, next_counter, created_ms) VALUES (?, ?, ?, ?, ?, ?, ?)"
                          " ON CONFLICT (plan_key) DO NOTHING",
                          {plan.key, kindNames[int(plan.kind)],
                           bounded(plan.description, maxPathLength), plan.first, plan.last,
                           list ? plan.last + 1 : plan.first, now()}))
        return false;
    if (!list || query.numRowsAffected() != 1)
        return true;
    for (qsizetype position = 0; position < plan.listed.size(); ++position) {
        if (!connection_.exec(query,
                              "INSERT INTO serial_plan_numbers (plan_key, counter, serial, state,"
                              " chip_id, station, time_ms) VALUES (?, ?, ?, 'listed', '', '', 0)",
                              {plan.key, qint64(position), plan.listed.at(position)}))
            return false;
    }
    return true;
}

PlanDraw SerialPlans::draw(const SerialPlan &plan, const NumberAt &numberAt)
{
    PlanDraw drawn;
    // A draw lost in a power cut is lost with every later commit, the unit's
    // claim on the number included: the number is drawn anew, never twice.
    const bool answered = connection_.attemptOrdered([&] {
        drawn = {};
        const std::optional<std::pair<qint64, qint64>> counters = lockPlan(plan);
        if (!counters)
            return false;
        qint64 next = counters->first;
        bool again = true;
        while (again) {
            if (!drawOnce(plan, numberAt, next, counters->second, drawn, again))
                return false;
        }
        QSqlQuery query(connection_.database());
        return connection_.exec(
            query, "UPDATE serial_plans SET next_counter = ? WHERE plan_key = ?", {next, plan.key});
    });
    return answered ? drawn : PlanDraw();
}

// The plan's lowest open number (its counter and serial), if any, as the
// first row of `query`.
bool SerialPlans::selectLowestOpen(QSqlQuery &query, const SerialPlan &plan)
{
    return connection_.exec(query,
                            QString("SELECT counter, serial FROM serial_plan_numbers"
                                    " WHERE plan_key = ? AND %1 ORDER BY counter LIMIT 1")
                                .arg(openCondition),
                            {plan.key, now() - drawLapseMs});
}

// Takes the lowest open number, else the next counter; one that a chip holds
// on record already (claimed outside the plan) is used by that chip, and the
// next is taken (`again`).
bool SerialPlans::drawOnce(const SerialPlan &plan, const NumberAt &numberAt, qint64 &next,
                           qint64 last, PlanDraw &drawn, bool &again)
{
    again = false;
    QSqlQuery query(connection_.database());
    if (!selectLowestOpen(query, plan))
        return false;
    qint64 counter = 0;
    QString serial;
    bool known = false;
    if (query.next()) {
        counter = query.value(0).toLongLong();
        serial = numberAt ? numberAt(counter) : query.value(1).toString();
        known = true;
    } else if (next <= last && numberAt) {
        counter = next++;
        serial = numberAt(counter);
    } else {
        drawn = {PlanDraw::Status::UsedUp, QString(), 0};
        return true;
    }
    query.finish();
    std::optional<QString> holder;
    if (!holderOf(serial, holder))
        return false;
    const QString state = holder ? "used" : "drawn";
    if (known ? !setState(plan, counter, serial, state, holder.value_or(QString()))
              : !connection_.exec(query,
                                  "INSERT INTO serial_plan_numbers (plan_key, counter, serial,"
                                  " state, chip_id, station, time_ms) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                  {plan.key, counter, serial, state, holder.value_or(QString()),
                                   bounded(stationName(), maxNameLength), now()}))
        return false;
    again = holder.has_value();
    if (!again)
        drawn = {PlanDraw::Status::Drawn, serial, counter};
    return true;
}

bool SerialPlans::holderOf(const QString &serial, std::optional<QString> &holder)
{
    QSqlQuery query(connection_.database());
    if (!connection_.exec(query, "SELECT chip_id FROM record_claims WHERE serial = ?", {serial}))
        return false;
    holder = query.next() ? std::optional(query.value(0).toString()) : std::nullopt;
    return true;
}

bool SerialPlans::setState(const SerialPlan &plan, qint64 counter, const QString &serial,
                           const QString &state, const QString &chipId)
{
    QSqlQuery query(connection_.database());
    return connection_.exec(
        query,
        "UPDATE serial_plan_numbers SET serial = ?, state = ?, chip_id = ?,"
        " station = ?, time_ms = ? WHERE plan_key = ? AND counter = ?",
        {serial, state, chipId, bounded(stationName(), maxNameLength), now(), plan.key, counter});
}

// A number drawn for a unit: used when a chip holds it on record now (it may
// carry it), else given back for the next unit.
bool SerialPlans::settle(const SerialPlan &plan, const QString &serial)
{
    // Lost in a power cut, a number given back stays drawn until it lapses.
    return connection_.attemptOrdered([&] {
        std::optional<QString> holder;
        if (!holderOf(serial, holder))
            return false;
        QSqlQuery query(connection_.database());
        if (holder)
            return connection_.exec(query,
                                    "UPDATE serial_plan_numbers SET state = 'used', chip_id = ?"
                                    " WHERE plan_key = ? AND serial = ? AND state <> 'used'",
                                    {*holder, plan.key, serial});
        return connection_.exec(query,
                                "UPDATE serial_plan_numbers SET state = 'released', time_ms = ?"
                                " WHERE plan_key = ? AND serial = ? AND state = 'drawn'",
                                {now(), plan.key, serial});
    });
}

bool SerialPlans::markUsed(const QString &serial, const QString &chipId, qint64 timeMs)
{
    QSqlQuery query(connection_.database());
    return connection_.exec(query,
                            "UPDATE serial_plan_numbers SET state = 'used', chip_id = ?,"
                            " time_ms = ? WHERE serial = ? AND state <> 'used'",
                            {chipId, timeMs, serial});
}

std::optional<PlanCounts> SerialPlans::counts(const SerialPlan &plan)
{
    PlanCounts counts;
    const bool answered = connection_.attempt(Work::Read, [&] {
        counts = {};
        QSqlQuery query(connection_.database());
        if (!connection_.exec(query, "SELECT next_counter FROM serial_plans WHERE plan_key = ?",
                              {plan.key}))
            return false;
        const bool known = query.next();
        const qint64 next = known                                 ? query.value(0).toLongLong()
                            : plan.kind == SerialPlan::Kind::List ? plan.last + 1
                                                                  : plan.first;
        if (!known && plan.kind == SerialPlan::Kind::List) {
            counts.left = plan.listed.size();
            if (!plan.listed.isEmpty()) {
                counts.nextCounter = 0;
                counts.nextListed = plan.listed.constFirst();
            }
            return true;
        }
        if (!connection_.exec(query,
                              "SELECT state, COUNT(*) FROM serial_plan_numbers"
                              " WHERE plan_key = ? GROUP BY state",
                              {plan.key}))
            return false;
        while (query.next()) {
            const QString state = query.value(0).toString();
            const qint64 count = query.value(1).toLongLong();
            (state == "used"    ? counts.used
             : state == "drawn" ? counts.drawn
                                : counts.left) += count;
            if (state == "released")
                counts.released = count;
        }
        counts.left += std::max<qint64>(0, plan.last - next + 1);
        if (!selectLowestOpen(query, plan))
            return false;
        if (query.next()) {
            counts.nextCounter = query.value(0).toLongLong();
            counts.nextListed = query.value(1).toString();
        } else if (next <= plan.last) {
            counts.nextCounter = next;
        }
        return true;
    });
    return answered ? std::optional(counts) : std::nullopt;
}

} // namespace kestrova::record
