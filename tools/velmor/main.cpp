#include "commands.h"
#include "console.h"

#include <QCoreApplication>

using namespace VelmorTool;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMOR_VERSION));
    const QStringList arguments = QCoreApplication::arguments();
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
    if (command.isEmpty() || command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        Console::out(overview());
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
