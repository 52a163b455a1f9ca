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
