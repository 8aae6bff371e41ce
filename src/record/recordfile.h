// The file of an SQLite record, as the file system has it.
#pragma once

#include <QString>

namespace kestrova::record {

// Why the file at `path` cannot serve as a record ("" when it can): it is not
// a regular file (SQLite takes /dev/null for an empty database and waits on
// a FIFO), or, `forWriting`, its folder is missing or cannot be written (the
// log of every transaction is made there) or it cannot be written itself.
QString recordFileProblem(const QString &path, bool forWriting);

// Whether the file at `path` is on a network file system (NFS, SMB, sshfs and
// the like), whose locks and shared memory do not reach across machines.
bool onNetworkFileSystem(const QString &path);

} // namespace kestrova::record
