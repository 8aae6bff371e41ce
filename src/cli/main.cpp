#include "cli.h"
#include "label/labelmodule.h"
#include "label/labelsettings.h"

#include <QByteArray>

#include <memory>

namespace {

// The command (the first argument that is not an option) and the value of
// its --config option; empty when not given.
struct Invocation {
    QByteArray command;
    QString config;
};

Invocation invocationOf(int argc, char *argv[])
{
    Invocation invocation;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--config" && i + 1 < argc)
            invocation.config = QString::fromLocal8Bit(argv[++i]);
        else if (argument.startsWith("--config="))
            invocation.config = QString::fromLocal8Bit(argument.mid(int(qstrlen("--config="))));
        else if (!argument.startsWith('-') && invocation.command.isEmpty())
            invocation.command = argument;
    }
    return invocation;
}

// Labels are drawn with fonts, which need a GUI application. Only units
// programmed with a configuration that has a [Label] group get labels, so
// every other run starts without one (and without its start-up time); a
// configuration read from standard input cannot be looked at first.
bool mayDrawLabels(const Invocation &invocation)
{
    if (invocation.command != "program" && invocation.command != "station")
        return false;
    if (invocation.config == "-")
        return true;
    return !invocation.config.isEmpty()
           && kestrova::label::LabelSettings::ofFile(invocation.config).has_value();
}

std::unique_ptr<QCoreApplication> makeApplication(int &argc, char *argv[])
{
    if (!mayDrawLabels(invocationOf(argc, argv)))
        return std::make_unique<QCoreApplication>(argc, argv);
    // A command line shows no window: Qt's offscreen platform draws without
    // a display, whatever the session's platform is.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without the label module, each unit's label fails and says why.
    if (std::unique_ptr<QCoreApplication> drawing =
            kestrova::label::makeDrawingApplication(argc, argv))
        return drawing;
    return std::make_unique<QCoreApplication>(argc, argv);
}

} // namespace

int main(int argc, char *argv[])
{
    const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv);
    // The same user data folder, and so the same default production record,
    // as the window.
    QCoreApplication::setApplicationName("kestrova");
    QCoreApplication::setApplicationVersion(KESTROVA_VERSION);
    return kestrova::cli::run(QCoreApplication::arguments());
}
