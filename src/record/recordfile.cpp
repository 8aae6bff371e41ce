#include "recordfile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace kestrova::record {

namespace {

// The f_type of statfs() for network and cluster file systems (linux/magic.h
// and the file systems' own sources); FUSE, mostly sshfs for a record,
// counts among them.
const std::array<unsigned long, 12> networkFileSystems = {
    0x6969,     // NFS
    0x517b,     // SMB
    0xff534d42, // CIFS
    0xfe534d42, // SMB2
    0x564c,     // NCP
    0x5346414f, // AFS
    0x73757245, // Coda
    0x01021997, // 9P
    0x00c36400, // Ceph
    0x0bd00bd0, // Lustre
    0x01161970, // GFS2
    0x65735546, // FUSE
};

bool writable(const QString &path)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

} // namespace

QString recordFileProblem(const QString &path, bool forWriting)
{
    const QFileInfo file(path);
    if (file.exists() && !file.isFile())
        return "it is not a regular file";
    if (!forWriting)
        return QString();
    const QString folder = file.absolutePath();
    if (!QFileInfo(folder).isDir())
        return QString("its folder %1 does not exist").arg(folder);
    if (!writable(folder))
        return QString("its folder %1 cannot be written").arg(folder);
    if (file.exists() && !writable(path))
        return "the file cannot be written";
    return QString();
}

bool onNetworkFileSystem(const QString &path)
{
    struct statfs fileSystem;
    if (::statfs(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &fileSystem) != 0)
        return false;
    const auto type = static_cast<unsigned long>(fileSystem.f_type) & 0xffffffffUL;
    return std::find(networkFileSystems.cbegin(), networkFileSystems.cend(), type)
           != networkFileSystems.cend();
}

} // namespace kestrova::record
