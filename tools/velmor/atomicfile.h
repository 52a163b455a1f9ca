#ifndef VELMORTOOL_ATOMICFILE_H
#define VELMORTOOL_ATOMICFILE_H

#include <QByteArray>
#include <QString>

namespace VelmorTool
{
namespace AtomicFile
{

enum Mode {
    /** QSaveFile: a temporary file beside the target, flushed to disk, then renamed over it. */
    Durable,
    /** Written in place without flushing; for files in a staging folder that nobody reads yet. */
    Staged,
};

/** Writes @p data to @p path; with Durable a reader sees either the old or the whole new file. */
bool write(const QString &path, const QByteArray &data, Mode mode, QString *error);

/** Renames @p from over @p to (rename(2): atomic, replaces an existing file). */
bool replace(const QString &from, const QString &to, QString *error);

/**
 * Flushes the file system that holds @p path (syncfs(2)), so that files
 * renamed into place before are on disk before the state that names them.
 */
void syncFileSystem(const QString &path);

} // namespace AtomicFile
} // namespace VelmorTool

#endif
