#include "cli.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    // Labels are drawn with fonts, which need a GUI application; a command
    // line runs without a display, so Qt's offscreen platform serves unless
    // another is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The same user data folder, and so the same default production record,
    // as the window.
    QCoreApplication::setApplicationName("kestrova");
    QCoreApplication::setApplicationVersion(KESTROVA_VERSION);
    return kestrova::cli::run(QCoreApplication::arguments());
}
