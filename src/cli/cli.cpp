/*
 * Dispatches a kestrova-cli command line to one of the registered commands and returns its exit
 * status. run looks at the first argument: --version or -v prints the version, --help, -h or a
 * bare help prints the overview, and help NAME shows that command's help. Any other word must be
 * the name of a command. runCommand then builds a parser with -h/--help plus the command's own
 * options, refuses positional arguments and calls the command's run. Every usage mistake ends as
 * BadUsage through error().
 */
#include "cli.h"

#include "command.h"
#include "erasecommand.h"
#include "exportcommand.h"
#include "listcommand.h"
#include "output.h"
#include "programcommand.h"
#include "readcommand.h"
#include "restorecommand.h"
#include "serialscommand.h"
#include "stationcommand.h"
#include "verifycommand.h"

#include <QCoreApplication>

#include <memory>
#include <vector>

namespace kestrova::cli {

namespace {

using Commands = std::vector<std::unique_ptr<Command>>;

// The order here is the order in which the overview lists the commands.
Commands allCommands()
{
    Commands commands;
    commands.push_back(std::make_unique<ListCommand>());
    commands.push_back(std::make_unique<ReadCommand>());
    commands.push_back(std::make_unique<ProgramCommand>());
    commands.push_back(std::make_unique<ExportCommand>());
    commands.push_back(std::make_unique<StationCommand>());
    commands.push_back(std::make_unique<RestoreCommand>());
    commands.push_back(std::make_unique<VerifyCommand>());
    commands.push_back(std::make_unique<EraseCommand>());
    commands.push_back(std::make_unique<SerialsCommand>());
    return commands;
}

// A linear search for the exact name; the first match wins, and nullptr means there is no such
// command.
Command *find(const Commands &commands, const QString &name)
{
    for (const auto &command : commands) {
        if (command->name() == name)
            return command.get();
    }
    return nullptr;
}

QString overview(const Commands &commands)
{
    QString text = "Usage: kestrova-cli COMMAND [OPTIONS]\n"
                   "Reads and programs the EEPROM of FT232R chips, as Kestrova's window does.\n\n"
                   "Commands:\n";
    for (const auto &command : commands)
        text += QString("  %1 %2\n").arg(command->name(), command->synopsis());
    // These exit codes restate the ExitStatus enum, so the two must change together.
    text += "  help COMMAND\n\n"
            "Options: --help, --version. Devices are USB devices, or the simulated bench in "
            "the folder $KESTROVA_BENCH when that is set.\n"
            "Exit status: 0 done; 1 the device operation failed; 2 bad usage or input; 3 no "
            "such device, none or more than one attached; 4 refused by the production record; "
            "5 the device differs from the configuration (verify); 6 written, but its outcome "
            "is not on record; 7 programmed but not confirmed on the bus after --reset; "
            "130 interrupted.\n";
    return text;
}

// Help is the program's own text, its lines as they are.
void printHelp(const QString &text)
{
    // Trimming and then adding one newline means the help ends with exactly one line break,
    // however the text was built.
    printText((text.trimmed() + '\n').toUtf8());
}

QString helpOf(Command &command, QCommandLineParser &parser)
{
    // section('\n', 2) keeps Qt's help text from its third line on, dropping its first two lines
    // so that this Usage line stands in their place.
    return QString("Usage: kestrova-cli %1 %2\n%3\n\n%4")
        .arg(command.name(), command.synopsis(), command.description(),
             parser.helpText().section('\n', 2)); // Qt's "Usage:" lines replaced by ours
}

int runCommand(Command &command, const QStringList &arguments)
{
    QCommandLineParser parser;
    // With this mode a single-dash word such as -help is read as the long option --help.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "Shows this help.");
    parser.addOption(help);
    command.addOptions(parser);
    if (!parser.parse(arguments))
        return error(BadUsage, parser.errorText() + " (kestrova-cli help " + command.name() + ")");
    // Help is checked before the positional check, so help is printed even when stray arguments
    // follow.
    if (parser.isSet(help)) {
        printHelp(helpOf(command, parser));
        return Done;
    }
    // No command takes positional arguments, so the first one left over is reported.
    if (!parser.positionalArguments().isEmpty())
        return error(BadUsage, "unexpected argument " + parser.positionalArguments().first());
    return command.run(parser);
}

} // namespace

int run(const QStringList &arguments)
{
    const Commands commands = allCommands();
    // value(1) is an empty string when there is no argument, so a bare kestrova-cli ends in
    // BadUsage below.
    const QString first = arguments.value(1);
    if (first == "--version" || first == "-v") {
        printLine("kestrova-cli " + QCoreApplication::applicationVersion());
        return Done;
    }
    if (first.isEmpty())
        return error(BadUsage, "no command given (kestrova-cli --help lists them)");
    if (first == "--help" || first == "-h") {
        printHelp(overview(commands));
        return Done;
    }
    if (first == "help") {
        const QString name = arguments.value(2);
        if (name.isEmpty()) {
            printHelp(overview(commands));
            return Done;
        }
        Command *command = find(commands, name);
        if (!command)
            return error(BadUsage, "no command " + name);
        // help NAME runs the command's own parser with only "--help", so it prints exactly what
        // NAME --help would.
        return runCommand(*command, {arguments.first(), "--help"});
    }
    Command *command = find(commands, first);
    if (!command)
        return error(BadUsage, "no command " + first + " (kestrova-cli --help lists them)");
    QStringList rest = arguments.mid(2);
    // The program name goes back in front because the parser skips the first argument. For
    // example, kestrova-cli read --x becomes ["kestrova-cli", "--x"].
    rest.prepend(arguments.first());
    return runCommand(*command, rest);
}

} // namespace kestrova::cli
