#include "mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Names the user's data folder (the production record), whatever the
    // executable is called.
    QApplication::setApplicationName("kestrova");
    QApplication::setApplicationVersion(KESTROVA_VERSION);
    QCommandLineParser parser;
    parser.setApplicationDescription("Reads and programs the EEPROM of FT232R USB-to-serial "
                                     "chips; with FILE, starts with that configuration open "
                                     "and the production bench armed.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument("FILE", "A configuration file (*.FTDIconf) to open.",
                                 "[FILE]");
    parser.process(app);
    if (parser.positionalArguments().size() > 1)
        parser.showHelp(2);

    MainWindow window;
    window.show();
    if (!parser.positionalArguments().isEmpty())
        window.openConfiguration(parser.positionalArguments().constFirst());
    return app.exec();
}
