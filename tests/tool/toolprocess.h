#ifndef TOOLPROCESS_H
#define TOOLPROCESS_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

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

/** The file's bytes; "<missing>" when it cannot be read. */
QByteArray readFile(const QString &path);

/** Every file below @p root, hidden ones included, as sorted paths relative to it. */
QStringList filesBelow(const QString &root);

#endif
