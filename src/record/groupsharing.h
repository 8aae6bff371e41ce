// The modes of an SQLite record's files: shared with the folder's group where
// the folder is shared, kept to their owner elsewhere, never open to others.
#pragma once

#include <QString>

namespace kestrova::record {

// Benches under different user accounts share one SQLite record in a folder
// their group may write (a setgid folder, say, mode 2775). SQLite creates a
// database file with the user's umask, and its write-ahead log, shared-memory
// index and journal with the database's mode. A file readable by others would
// let anyone read the record (and, without write-ahead logging, hold every
// bench up by reading); one without group write would belong to whoever wrote
// first, and every other user's commit would fail.

// Called before SQLite opens `databasePath` for writing: creates the file if
// it is missing (an empty file is an empty database), mode 0660 in a folder
// of its group that the group may write, 0600 elsewhere, whatever the umask.
// With `writeAheadLog` in such a folder, also the log and its shared-memory
// index, if missing: SQLite would make them with the umask's mode for a
// moment, and another user's bench opening one then could not write it.
void createRecordFiles(const QString &databasePath, bool writeAheadLog);

// Gives the record's files that this user owns (the database, its write-ahead
// log and index, its journal) those modes: nothing for others; read and write
// for the group in a group-writable folder of that group.
void restrictRecordFiles(const QString &databasePath);

} // namespace kestrova::record
