/*
 * Takes a leading --trace off the arguments, answers help and version requests itself and hands
 * the rest to the entry of commands() with the matching name. The transcript is set up before a
 * command runs, and its option is removed so that the command's name is at index 1 either way.
 */
#include "commands.h"
#include "console.h"

#include "zelio.h"

#include <QCoreApplication>

#include <cstring>

using namespace VelmorTool;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMOR_VERSION));
    QStringList arguments = QCoreApplication::arguments();
    // "velmor --trace FILE COMMAND ...": the wire transcript of the whole
    // run, secrets masked, for a bug report.
    if (arguments.value(1) == QLatin1String("--trace") || arguments.value(1).startsWith(QLatin1String("--trace="))) {
        const bool joined = arguments.at(1).contains(QLatin1Char('='));
        // "--trace=log.txt" gives "log.txt". A missing FILE is an empty string in both forms, as
        // value() allows an index past the end.
        const QString file = joined ? arguments.at(1).mid(int(std::strlen("--trace="))) : arguments.value(2);
        if (file.isEmpty()) {
            Console::error(QStringLiteral("--trace takes a FILE (see velmor --help)"));
            return ExitUsage;
        }
        if (!ZelIO::setTranscriptFile(file)) {
            Console::error(QStringLiteral("--trace: cannot write \"%1\"").arg(file));
            return ExitUsage;
        }
        // {velmor, --trace, log.txt, sync} becomes {velmor, sync}. The check for an empty FILE
        // ensures that the third element is there to erase.
        arguments.erase(arguments.begin() + 1, arguments.begin() + (joined ? 2 : 3));
    }
    const QString command = arguments.value(1);

    if (command == QLatin1String("help") && arguments.size() > 2) {
        // "velmor help COMMAND" is "velmor COMMAND --help".
        for (const Command &entry : commands()) {
            if (arguments.at(2) == QLatin1String(entry.name)) {
                return entry.run(QStringList{arguments.at(0), arguments.at(2), QStringLiteral("--help")});
            }
        }
        Console::error(QStringLiteral("help: unknown command \"%1\" (see velmor --help)").arg(arguments.at(2)));
        return ExitUsage;
    }
    // A bare "help" gets here because the branch above needs a third argument.
    if (command.isEmpty() || command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        Console::out(overview());
        // The same text is a success when asked for and a usage error when no command was given.
        return command.isEmpty() ? ExitUsage : ExitOk;
    }
    if (command == QLatin1String("--version")) {
        Console::out(QStringLiteral("velmor %1").arg(QCoreApplication::applicationVersion()));
        return ExitOk;
    }
    for (const Command &entry : commands()) {
        if (command == QLatin1String(entry.name)) {
            return entry.run(arguments);
        }
    }
    Console::error(QStringLiteral("unknown command \"%1\" (see velmor --help)").arg(command));
    return ExitUsage;
}
