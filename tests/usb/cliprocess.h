// kestrova-cli run as a process by a test over the emulated bus: the child
// runs under the same emulation, umockdev's preload library and its test bed
// being in the environment it inherits.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kestrova::usbemu {

struct CliRun {
    int exitCode = -1; // -1: it crashed or did not end within a minute
    QByteArray output; // standard output, as written
    QString out;       // the same as text
    QString err;
};

inline CliRun runCli(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    CliRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.out = QString::fromUtf8(run.output);
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace kestrova::usbemu
