#include "cli.h"

#include <QByteArray>
#include <QGuiApplication>

#include <memory>

namespace {

// Labels are drawn with fonts, which need a GUI application; only the
// commands that program units make labels, so the others start without one
// (and without its start-up time). The command is the first argument that is
// not an option.
bool mayDrawLabels(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (!argument.startsWith('-'))
            return argument == "program" || argument == "station";
    }
    return false;
}

std::unique_ptr<QCoreApplication> makeApplication(int &argc, char *argv[])
{
    if (!mayDrawLabels(argc, argv))
        return std::make_unique<QCoreApplication>(argc, argv);
    // A command line shows no window: Qt's offscreen platform draws without
    // a display, whatever the session's platform is.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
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
