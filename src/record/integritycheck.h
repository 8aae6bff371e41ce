// The integrity of SQLite records, checked in the background: a damaged file
// (a flipped byte in the index of claims, say) may grant a number twice and
// goes unnoticed by every ordinary query.
#pragma once

#include <QString>

#include <chrono>

namespace kestrova::record::integrity {

// What the last finished check of the SQLite file at `path` found wrong (the
// first problem SQLite names), or "" when nothing, or when no check has
// finished yet. Starts a check of its own when none of the file has begun in
// this process within the check interval (a day), or when the file changed
// since it was found damaged (restored from a backup, say). A check runs
// `PRAGMA integrity_check` on a connection and a thread of its own, reading
// one snapshot of the write-ahead-logged file: it holds no caller or writer up.
// Thread-safe; checks still running when the process ends are broken off.
QString damageOf(const QString &path);

// How long a finished check stands before the file is checked again.
void setCheckInterval(std::chrono::milliseconds interval);

// Waits until every check begun has finished and closed its connection (for
// tests, which damage or copy a file only after its check at opening).
void waitForChecks();

} // namespace kestrova::record::integrity
