// Serial numbers a line plans, on the production record: a sequence's
// counters or a list's numbers, which of them are drawn, used (claimed by a
// chip, so it may carry the number) or given back, so that every bench and
// station on one record draws from one plan without a duplicate.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QSqlQuery;

namespace kestrova::record {

class RecordConnection;

// A plan as a configuration file defines it.
struct SerialPlan {
    enum class Kind { Sequence, List };
    Kind kind = Kind::Sequence;
    // The plan's identity, the same on every bench: a sequence's format with
    // its range, a list's SHA-256.
    QString key;
    // For people: the format, or the list's file.
    QString description;
    // The counters: a sequence's range, a list's positions 0 to n-1.
    qint64 first = 0;
    qint64 last = -1;
    // A list's numbers in their order, imported when the plan is new.
    QStringList listed;
};

// A sequence's number for a counter (as drawn now); none for a list, whose
// numbers are on record.
using NumberAt = std::function<QString(qint64 counter)>;

struct PlanDraw {
    enum class Status {
        Drawn,  // `serial` is this caller's until it is used or settled
        UsedUp, // no number is left in the plan
        Failed, // the record could not be reached: error()
    };
    Status status = Status::Failed;
    QString serial;
    qint64 counter = 0;
};

struct PlanCounts {
    qint64 used = 0;     // claimed by a chip: it may carry the number
    qint64 drawn = 0;    // drawn, neither written nor given back (yet)
    qint64 released = 0; // drawn for a unit that was not written, given to the next
    qint64 left = 0;     // never drawn, or given back
    // The counter drawn next (of a list: its position) and, for a list, its
    // number; none when the plan is used up.
    std::optional<qint64> nextCounter;
    QString nextListed;
};

// See ProductionRecord for what each call promises.
class SerialPlans
{
public:
    // Drawn numbers whose unit never settled them (a bench that crashed)
    // are given to others after this long; the claim on a number keeps a
    // unit that wrote it nonetheless.
    static constexpr qint64 drawLapseMs = 10 * 60 * 1000;

    explicit SerialPlans(RecordConnection &connection) : connection_(connection) {}

    PlanDraw draw(const SerialPlan &plan, const NumberAt &numberAt);
    bool settle(const SerialPlan &plan, const QString &serial);
    std::optional<PlanCounts> counts(const SerialPlan &plan);
    // In the caller's transaction: a number claimed for a chip is used.
    bool markUsed(const QString &serial, const QString &chipId, qint64 timeMs);

private:
    bool selectLowestOpen(QSqlQuery &query, const SerialPlan &plan);
    std::optional<std::pair<qint64, qint64>> lockPlan(const SerialPlan &plan);
    bool createPlan(const SerialPlan &plan);
    bool drawOnce(const SerialPlan &plan, const NumberAt &numberAt, qint64 &next, qint64 last,
                  PlanDraw &drawn, bool &again);
    bool holderOf(const QString &serial, std::optional<QString> &holder);
    bool setState(const SerialPlan &plan, qint64 counter, const QString &serial,
                  const QString &state, const QString &chipId);

    RecordConnection &connection_;
};

} // namespace kestrova::record
