#include "groupsharing.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace kestrova::record {

namespace {

// Adds group read and write to a file of this user's in the folder's group.
void grantGroup(const QString &path, const QFileInfo &folder)
{
    const QFileInfo file(path);
    const QFile::Permissions readWrite = QFile::ReadGroup | QFile::WriteGroup;
    if (!file.exists() || file.ownerId() != ::geteuid() || file.groupId() != folder.groupId()
        || (file.permissions() & readWrite) == readWrite)
        return;
    QFile::setPermissions(path, file.permissions() | readWrite);
}

} // namespace

void shareWithFolderGroup(const QString &databasePath)
{
    const QFileInfo folder(QFileInfo(databasePath).absolutePath());
    if (!folder.isDir() || !folder.permission(QFile::WriteGroup))
        return;
    QFile created(databasePath);
    if (created.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        created.close();
    for (const QString &path : {databasePath, databasePath + "-journal"})
        grantGroup(path, folder);
}

} // namespace kestrova::record
