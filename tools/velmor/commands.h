#ifndef VELMORTOOL_COMMANDS_H
#define VELMORTOOL_COMMANDS_H

#include <QString>
#include <QStringList>

namespace VelmorTool
{

/** One sub-command of the tool: its name, one line for the overview, and its entry point. */
struct Command {
    const char *name;
    const char *summary;
    /** Runs the command with the whole argument list (program, command, options); returns the exit code. */
    int (*run)(const QStringList &arguments);
};

/** The commands, in the order the overview lists them. */
const QVector<Command> &commands();

/** The overview printed by "velmor --help" and for an unknown command. */
QString overview();

} // namespace VelmorTool

#endif
