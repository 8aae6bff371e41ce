#include "groupsharing.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::record {

namespace {

const mode_t ownerOnly = S_IRUSR | S_IWUSR;
const mode_t groupReadWrite = S_IRGRP | S_IWGRP;

QFileInfo folderOf(const QString &path)
{
    return QFileInfo(QFileInfo(path).absolutePath());
}

bool isShared(const QFileInfo &folder)
{
    return folder.isDir() && folder.permission(QFile::WriteGroup);
}

// Gives a file of this user's read and write for its group when the file is
// in `folder`'s group and that is shared, and nothing else for anyone else.
void restrict(const QString &path, const QFileInfo &folder)
{
    struct stat file;
    if (::stat(QFile::encodeName(path).constData(), &file) != 0 || !S_ISREG(file.st_mode)
        || file.st_uid != ::geteuid())
        return;
    mode_t mode = file.st_mode & S_IRWXU;
    if (isShared(folder) && file.st_gid == folder.groupId())
        mode |= groupReadWrite;
    if (mode != (file.st_mode & 07777))
        ::chmod(QFile::encodeName(path).constData(), mode);
}

// Makes `path` an empty file of this user's, unless there is one: 0600, and
// 0660 in a shared folder of its group (see restrict()). SQLite's own files
// would have the umask's mode for a moment, and another user's bench opening
// one then would be left unable to write it.
void createWhole(const QString &path, const QFileInfo &folder)
{
    static std::atomic<int> drafts{0};
    if (QFileInfo::exists(path))
        return;
    const QString draft = QString("%1.%2-%3.new").arg(path).arg(::getpid()).arg(++drafts);
    const QByteArray draftName = QFile::encodeName(draft);
    const int fd =
        ::open(draftName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly);
    if (fd < 0)
        return; // the folder cannot be written: SQLite says so
    ::fchmod(fd, ownerOnly); // exactly, whatever the umask
    ::close(fd);
    restrict(draft, folder);
    ::link(draftName.constData(), QFile::encodeName(path).constData()); // never over a file
    ::unlink(draftName.constData());
}

} // namespace

void createRecordFiles(const QString &databasePath, bool writeAheadLog)
{
    const QFileInfo folder = folderOf(databasePath);
    createWhole(databasePath, folder);
    if (!writeAheadLog || !isShared(folder))
        return; // SQLite makes the log and its index with the database's mode
    createWhole(databasePath + "-wal", folder);
    createWhole(databasePath + "-shm", folder);
}

void restrictRecordFiles(const QString &databasePath)
{
    const QFileInfo folder = folderOf(databasePath);
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        restrict(databasePath + suffix, folder);
}

} // namespace kestrova::record
