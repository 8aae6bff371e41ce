#include "cli.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The same user data folder, and so the same default production record,
    // as the window.
    QCoreApplication::setApplicationName("kestrova");
    QCoreApplication::setApplicationVersion(KESTROVA_VERSION);
    return kestrova::cli::run(QCoreApplication::arguments());
}
