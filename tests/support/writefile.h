// Writes a fixture's file for a test or a benchmark.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes `contents` to the file at `path`, replacing it, and returns `path`.
// A fixture that cannot be written ends the run: what follows would only test
// a missing or shortened file.
inline QString writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()
        || !file.flush())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}
