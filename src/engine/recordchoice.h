// Which production record a bench or a desk uses.
#pragma once

#include "configfile.h"
#include "record/recordlocation.h"

namespace kestrova::engine {

// At a desk, and on a bench whose configuration file names no record, the
// user's default record; on a bench whose file names one, that record and no
// other: a named record that cannot be used is never replaced by another.
class RecordChoice
{
public:
    static RecordChoice forDesk();
    // The record of the configuration file at `configPath`: a relative SQLite
    // path is taken from the file's folder.
    static RecordChoice forConfig(const QString &configPath, const RecordSetting &setting);
    // The record at `location` as a configuration file would name it; a
    // relative SQLite path is taken from the current folder.
    static RecordChoice forLocation(const QString &location);

    // Compared by value, password and options included.
    bool operator==(const RecordChoice &other) const;
    bool operator!=(const RecordChoice &other) const { return !(*this == other); }

    // Why the record cannot be used (one line, never a password); empty when it may be.
    QString problem() const;
    const record::RecordLocation &location() const { return location_; }
    // The record for messages: its location, or the problem.
    QString display() const;

    bool isNamed() const { return named_; }
    // What a configuration file at `configPath` writes to name this record:
    // the text as the opened file wrote it, or, when that would name
    // another file from the new file's folder, the absolute SQLite path.
    QString textFor(const QString &configPath) const;

private:
    record::RecordLocation location_;
    bool named_ = false;
    QString text_;
    QString settingProblem_;
};

} // namespace kestrova::engine
