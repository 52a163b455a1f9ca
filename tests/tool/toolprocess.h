#ifndef TOOLPROCESS_H
#define TOOLPROCESS_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class QProcess;

/** One run of the velmor program. */
struct ToolRun {
    /** False when the program did not end by itself within the time allowed. */
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    /** stdout read as one JSON object. */
    QJsonObject json() const;
};

/**
 * Runs velmor with @p arguments, VELMOR_PASSWORD set to @p password (unset
 * when it is null) and stdin not a terminal. Waits in an event loop, so that
 * a server in the test's own process keeps answering.
 */
ToolRun runTool(const QStringList &arguments, const QString &password);

/**
 * Starts velmor in @p process as runTool() runs it, behind @p launcher (a
 * program and its arguments that run the command after them, such as
 * setpriv) when one is given.
 */
void startTool(QProcess *process, const QStringList &arguments, const QString &password, const QStringList &launcher = QStringList());
/** Waits for the program started by startTool() and collects what it printed. */
ToolRun finishTool(QProcess *process);

/** The file's bytes; "<missing>" when it cannot be read. */
QByteArray readFile(const QString &path);

/** Every file below @p root, hidden ones included, as sorted paths relative to it. */
QStringList filesBelow(const QString &root);

#endif
