// An SQLite record that several users share through their group.
#pragma once

#include <QString>

namespace kestrova::record {

// Benches under different user accounts share one SQLite record in a folder
// their group may write (a setgid folder, say, mode 2775). SQLite creates a
// database file without group write whatever the folder, and its journal
// with the database's mode; the journal is kept between commits (PERSIST).
// Both would then belong to whoever wrote first, and every other user's
// commit would fail.
//
// Called before SQLite opens `databasePath` for writing: when its folder is
// group-writable, creates the file if it is missing (an empty file is an
// empty database) and lets the folder's group read and write the file and
// its journal, those of them that this user owns. Elsewhere it does nothing.
void shareWithFolderGroup(const QString &databasePath);

} // namespace kestrova::record
