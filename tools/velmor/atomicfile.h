#ifndef VELMORTOOL_ATOMICFILE_H
#define VELMORTOOL_ATOMICFILE_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QIODevice;

namespace VelmorTool
{
namespace AtomicFile
{

/**
 * Writes @p data to @p path through QSaveFile: a temporary file beside the
 * target, flushed to disk, then renamed over it. A reader sees either the
 * old or the whole new file.
 */
bool write(const QString &path, const QByteArray &data, QString *error);
/** write() of what @p content writes to the device it is given; it returns false when it could not. */
bool write(const QString &path, const std::function<bool(QIODevice *)> &content, QString *error);

/**
 * Writes @p data to @p path like write(), except that a symbolic link at
 * @p path is replaced by the file, never written through: the new file is
 * made beside it (O_EXCL | O_NOFOLLOW) and renamed over the name, and
 * rename(2) replaces a link, not its target. For the files a sync keeps in
 * its own folder.
 */
bool replace(const QString &path, const QByteArray &data, QString *error);
/** replace() of what @p content writes to the device it is given; it returns false when it could not. */
bool replace(const QString &path, const std::function<bool(QIODevice *)> &content, QString *error);

/**
 * Whether @p path itself is a symbolic link (lstat(2)), dangling or not.
 */
bool isLink(const QString &path);

/**
 * Removes @p path if it is a symbolic link: the link, never what it points
 * to. True when it removed one.
 */
bool removeLink(const QString &path);

/**
 * Makes sure that @p path is a folder of its own: a symbolic link there is
 * removed (not its target) and a missing folder created, one level. False,
 * with a message in @p error, when something else is there or the folder
 * cannot be made.
 */
bool ownFolder(const QString &path, QString *error);

/**
 * Removes the file, link or folder @p path with everything below it. It
 * never descends through a symbolic link: a link, at @p path or below it, is
 * removed itself. True when nothing is left there.
 */
bool removeTree(const QString &path);

/**
 * Renames the file or folder @p from to @p to if nothing is at @p to yet
 * (renameat2(2) with RENAME_NOREPLACE: the test and the rename are one
 * step). False, with both left as they were, when something is there or
 * the file system cannot rename that way.
 */
bool moveIfAbsent(const QString &from, const QString &to);

/**
 * Flushes the file system that holds @p path (syncfs(2)), so that files
 * renamed into place before are on disk before the state that names them.
 */
void syncFileSystem(const QString &path);

/**
 * A folder whose files are handled by name, relative to a descriptor of the
 * folder (openat(2), renameat(2), unlinkat(2)), so that the kernel does not
 * walk the whole path again for every file. Where the folder cannot be held
 * open (no descriptor left), the same calls go through its path.
 *
 * Names are single path segments: SafeName makes sure of that.
 */
class Folder
{
public:
    /** Opens the existing folder @p path. */
    explicit Folder(const QString &path);
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    QString path() const;

    /**
     * Writes @p data to the file @p name, created or truncated, without
     * flushing it to disk: for files in a staging folder that nobody reads yet.
     * A symbolic link of that name is not written through: it fails.
     */
    bool write(const QString &name, const QByteArray &data, QString *error) const;

    /** Renames the file @p name to the same name in @p target; atomic, replaces a file there. */
    bool moveTo(const QString &name, const Folder &target, QString *error) const;

    /** Removes the file @p name; false when it is not there or cannot go. */
    bool remove(const QString &name) const;

    /**
     * The names of the files in the folder that end in @p suffix, compared
     * without case: regular files and links to one, hidden names left out,
     * in no particular order. The same list as QDir::entryList() with the
     * name filter "*suffix" and QDir::Files gives.
     */
    QStringList files(const QString &suffix) const;

    /** A file of the folder with its size and modification time (ns since the epoch), or a link. */
    struct Entry {
        QString name;
        qint64 size = -1;
        qint64 mtime = 0;
        /** A symbolic link: the size and time are the link's own, and nothing is read through it. */
        bool link = false;
    };
    /**
     * The regular files and the symbolic links of the folder that end in
     * @p suffix (compared without case), hidden names left out, with their
     * size and time. Links are not followed: what a link points to is not
     * the folder's to read or send.
     */
    QVector<Entry> entries(const QString &suffix) const;
    /** A file of scan(): its name as the file system gives it, valid only during the call. */
    struct NativeEntry {
        const char *name;
        int length;
        /** The name is plain ASCII: as bytes it is the file's name as it stands. */
        bool ascii;
        qint64 size;
        qint64 mtime;
        bool link;
    };
    /**
     * Calls @p visit for each file that entries() would list, with its name
     * as bytes: one readdir(3) pass and one fstatat(2) per file, with nothing
     * allocated for a file whose name is plain ASCII.
     */
    void scan(const QString &suffix, const std::function<void(const NativeEntry &)> &visit) const;
    /** entries() of one name; false when @p name is neither a regular file nor a link. */
    bool entry(const QString &name, Entry *out) const;
    /** write(), giving the file's size and time as it was written in @p written. */
    bool write(const QString &name, const QByteArray &data, Entry *written, QString *error) const;

    /** Reads the regular file @p name; a link is not followed. */
    bool read(const QString &name, QByteArray *data, QString *error) const;

    /** Renames @p from to @p to inside the folder, never over a file there. */
    bool rename(const QString &from, const QString &to) const;

private:
    int dirFd() const;
    QByteArray at(const QString &name) const;

    QString m_path;
    QByteArray m_prefix;
    int m_fd = -1;
};

} // namespace AtomicFile
} // namespace VelmorTool

#endif
