#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Names the user's data folder (the production record), whatever the
    // executable is called.
    QApplication::setApplicationName("kestrova");
    MainWindow window;
    window.show();
    return app.exec();
}
