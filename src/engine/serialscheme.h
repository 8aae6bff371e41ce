// Where a bench's serial numbers come from, as [Production] Serials says:
//   random    the settings' number, or with Generate (the window's "Gen..")
//             the manufacturer ID and six random hexadecimal digits (the default)
//   sequence  numbers of SerialFormat with a counter from SerialFirst to
//             SerialLast, drawn from the production record
//   list      the numbers of the file SerialList, one a line, in their order,
//             drawn from the production record
//   keep      each unit keeps the number it lists; only the settings change
// Every number a scheme can give is checked against what the chip holds when
// the file is opened, not at the unit.
#pragma once

#include "devicesettings.h"
#include "record/serialplans.h"
#include "serialformat.h"

#include <QSettings>
#include <QString>

namespace kestrova::engine {

class SerialScheme
{
public:
    enum class Kind { Random, Sequence, List, Keep };

    // The scheme of the configuration file `file` for units programmed with
    // `settings`; a relative SerialList is taken from `folder`, by default
    // the file's.
    static SerialScheme read(const QSettings &file, const DeviceSettings &settings,
                             const QString &folder = QString());

    Kind kind() const { return kind_; }
    // The record gives the numbers: a sequence or a list.
    bool isPlanned() const { return kind_ == Kind::Sequence || kind_ == Kind::List; }
    // The line that refuses every unit when the scheme cannot be used; empty when it can.
    const QString &problem() const { return problem_; }
    // "random", "sequence", "list" or "keep", as the file writes it.
    QString name() const;
    // The plan for people: "sequence KV{n:04} 0001-0FFF", "list /x/numbers.txt".
    QString description() const;
    const record::SerialPlan &plan() const { return plan_; }
    // A sequence's number for a counter, as drawn today; none for a list.
    record::NumberAt numberAt() const;
    // The number drawn next when `counts` are the plan's; empty when used up.
    QString nextNumber(const record::PlanCounts &counts) const;
    // Writes the scheme's keys into [Production] of `file` (a list by its
    // absolute path), so that a file saved elsewhere goes on with the same
    // numbers; random writes none and removes none.
    void writeTo(QSettings &file) const;

private:
    void readSequence(const QSettings &file, const DeviceSettings &settings);
    void readList(const QSettings &file, const DeviceSettings &settings, const QString &folder);
    void checkNumber(const DeviceSettings &settings, const QString &number, const QString &where);

    Kind kind_ = Kind::Random;
    QString problem_;
    SerialFormat format_;
    record::SerialPlan plan_;
    // The [Production] keys as read, SerialList as an absolute path.
    QList<QPair<QString, QString>> keys_;
};

} // namespace kestrova::engine
