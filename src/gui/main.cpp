/*
 * Starts the program: reads the command line, then opens either the station window for the
 * configuration given with --station, or the main window, with the configuration given as FILE
 * open in it.
 */
#include "mainwindow.h"
#include "stationwindow.h"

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
    const QCommandLineOption station(
        "station",
        "Starts the station window instead: every unit plugged in at one of the positions "
        "FILE names is programmed with its settings, several at once.",
        "FILE");
    parser.addOption(station);
    parser.addPositionalArgument("FILE", "A configuration file (*.FTDIconf) to open.",
                                 "[FILE]");
    parser.process(app);
    // More than one file, or a file together with --station, is refused: showHelp prints the help
    // and ends the program with exit code 2.
    if (parser.positionalArguments().size() > 1
        || (parser.isSet(station) && !parser.positionalArguments().isEmpty()))
        parser.showHelp(2);

    if (parser.isSet(station)) {
        // Lives on the stack until the event loop returns, so the station stops when main ends.
        StationWindow window(parser.value(station));
        window.show();
        return app.exec();
    }
    MainWindow window;
    window.show();
    // Opened after show(): the window offers a device only while it is visible, so one listed
    // afterwards can be offered.
    if (!parser.positionalArguments().isEmpty())
        window.openConfiguration(parser.positionalArguments().constFirst());
    return app.exec();
}
