/*
 * Reads, writes, renames, lists and deletes files by name, mostly with plain system calls, so that
 * symbolic links and half-written files are dealt with explicitly. The free functions work on
 * whole paths: write() goes through QSaveFile, while replace() makes its own temporary file so
 * that a link at the path is replaced. Folder serves many files of one folder; its calls combine
 * dirFd() with at(), which together name a file through a held descriptor or, without one, through
 * its full path. Functions with an error argument set it on failure and need it non-null.
 */
#include "atomicfile.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace VelmorTool
{
namespace AtomicFile
{

namespace
{
/** What writes @p data, which must outlive it, to the device it is given. */
std::function<bool(QIODevice *)> writing(const QByteArray &data)
{
    return [&data](QIODevice *device) {
        // QIODevice::write() returns how many bytes it took, or -1: anything but the full size, a
        // short write included, is a failure.
        return device->write(data) == data.size();
    };
}
} // namespace

bool write(const QString &path, const QByteArray &data, QString *error)
{
    // The function made here refers to data rather than copying it, which holds because data lives
    // until the overload returns.
    return write(path, writing(data), error);
}

bool write(const QString &path, const std::function<bool(QIODevice *)> &content, QString *error)
{
    QSaveFile file(path);
    const bool written = file.open(QIODevice::WriteOnly) && content(&file);
    if (!written) {
        file.cancelWriting();
    }
    // When the content failed, commit() is skipped and the file at the path stays as it was.
    if (!written || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool replace(const QString &path, const QByteArray &data, QString *error)
{
    return replace(path, writing(data), error);
}

bool replace(const QString &path, const std::function<bool(QIODevice *)> &content, QString *error)
{
    // QSaveFile resolves a link at the path and writes its target: the
    // temporary file and the rename are done here instead.
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary;
    int fd = -1;
    // Only a name that is taken is worth another random one: any other error would come back, so
    // the loop ends with it in errno. After 16 taken names EEXIST is what gets reported.
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        temporary = target + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        // The temporary file stands in the target's own folder, as rename(2) cannot cross file
        // systems. O_EXCL makes sure that the file is a new one, and the umask cuts down the 0666.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, qt_error_string(errno));
        return false;
    }
    // A file replaced keeps its permissions, as with QSaveFile.
    struct stat existing;
    // lstat, not stat: a link about to be replaced does not lend the new file the permissions of
    // what it points to. With no regular file there, the mode from open() stays.
    if (::lstat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(fd, existing.st_mode & 07777);
    }
    QString reason;
    QFile file;
    // DontCloseHandle keeps the descriptor open past file.close(), for the fsync() below. flush()
    // hands what QFile still buffers to the kernel, so that a write error shows up in this test.
    bool written = file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) && content(&file) && file.flush();
    // Taken before file.close(), which clears the error text.
    if (!written) {
        reason = file.errorString();
    }
    file.close();
    // The data must be on disk before the rename: after a crash the name could otherwise stand for
    // an empty or partial file.
    if (written && ::fsync(fd) != 0) {
        written = false;
        reason = qt_error_string(errno);
    }
    // close() comes first in the test, so the descriptor is released after a failure too. An
    // earlier reason is not overwritten, and EINTR is no failure, as Linux has released the
    // descriptor by then.
    if (::close(fd) != 0 && written && errno != EINTR) {
        written = false;
        reason = qt_error_string(errno);
    }
    // The finished file takes the name in one step; up to here the target is untouched.
    if (written && ::rename(temporary.constData(), target.constData()) != 0) {
        written = false;
        reason = qt_error_string(errno);
    }
    if (!written) {
        ::unlink(temporary.constData());
        *error = QStringLiteral("cannot write %1: %2").arg(path, reason);
    }
    return written;
}

bool isLink(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool removeLink(const QString &path)
{
    // False covers both a path that is no link, which is left alone, and a link that could not be
    // removed.
    return isLink(path) && ::unlink(QFile::encodeName(path).constData()) == 0;
}

bool ownFolder(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status;
    // If lstat fails, whatever the reason, mkdir() below decides and gives the error to report.
    if (::lstat(native.constData(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            return true;
        }
        if (!S_ISLNK(status.st_mode)) {
            *error = QStringLiteral("cannot create %1: something that is not a folder is there").arg(path);
            return false;
        }
        // Even a link to a folder goes: mkdir() then makes a real, empty folder under the name.
        if (::unlink(native.constData()) != 0) {
            *error = QStringLiteral("cannot remove the symbolic link %1: %2").arg(path, qt_error_string(errno));
            return false;
        }
    }
    // Another process may create the folder between lstat() and mkdir(). EEXIST is therefore
    // accepted when a second look finds a real folder, not a link.
    if (::mkdir(native.constData(), 0777) != 0 && !(errno == EEXIST && ::lstat(native.constData(), &status) == 0 && S_ISDIR(status.st_mode))) {
        *error = QStringLiteral("cannot create %1: %2").arg(path, qt_error_string(errno));
        return false;
    }
    return true;
}

namespace
{
/** removeTree() of the entry @p name of the folder @p parent. */
bool removeEntry(int parent, const char *name)
{
    struct stat status;
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that is gone already is what the caller wants, so ENOENT counts as removed.
        return errno == ENOENT;
    }
    if (!S_ISDIR(status.st_mode)) {
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    }
    // O_NOFOLLOW: should the folder have become a link since, it is not entered.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // fdopendir() takes over the descriptor, which closedir() then closes; only when it fails must
    // the descriptor be closed by hand.
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    // The names are collected before anything is deleted, as readdir() promises nothing about
    // entries that change while it reads.
    std::vector<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    bool removed = true;
    for (const QByteArray &entry : names) {
        // The call stands before the && so that the remaining entries are still removed after one
        // has failed. The folder stays open meanwhile, so each level of nesting holds one
        // descriptor.
        removed = removeEntry(::dirfd(dir), entry.constData()) && removed;
    }
    ::closedir(dir);
    // The folder itself goes last, as AT_REMOVEDIR takes only an empty one.
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && removed;
}
} // namespace

bool removeTree(const QString &path)
{
    return removeEntry(AT_FDCWD, QFile::encodeName(path).constData());
}

bool moveIfAbsent(const QString &from, const QString &to)
{
#ifdef RENAME_NOREPLACE
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(), RENAME_NOREPLACE) == 0;
#else
    Q_UNUSED(from)
    Q_UNUSED(to)
    return false;
#endif
}

void syncFileSystem(const QString &path)
{
    // The path only serves to name the file system. One that cannot be opened means no flush,
    // without a report.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
#ifdef __linux__
    ::syncfs(fd);
#else
    ::sync();
#endif
    ::close(fd);
}

namespace
{
/**
 * The name as QFile::decodeName() gives it; false for a name that the
 * locale's encoding cannot decode, which QDir leaves out of its lists.
 */
bool decodeName(const char *native, QString *name)
{
    const char *end = native;
    bool ascii = true;
    for (; *end; ++end) {
        ascii = ascii && static_cast<unsigned char>(*end) < 0x80;
    }
    if (ascii) {
        *name = QString::fromLatin1(native, int(end - native));
        return true;
    }
    // A name that does not decode holds U+FFFD where its bytes were, which
    // encode to other bytes.
    const QByteArray bytes = QByteArray::fromRawData(native, int(end - native));
    *name = QFile::decodeName(bytes);
    return QFile::encodeName(*name) == bytes;
}
} // namespace

namespace
{
qint64 nanoseconds(const struct timespec &time)
{
    // The cast comes before the multiplication, so that it is done in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}
} // namespace

// m_prefix must be declared before m_fd, as members are initialised in declaration order and the
// open reads it. A failed open leaves m_fd at -1 and is not reported: dirFd() and at() then switch
// to paths.
Folder::Folder(const QString &path)
    : m_path(path)
    , m_prefix(QFile::encodeName(path) + '/')
    , m_fd(::open(m_prefix.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

Folder::~Folder()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

QString Folder::path() const
{
    return m_path;
}

int Folder::dirFd() const
{
    // Must be paired with at(): a bare name is right for the descriptor, the full path for
    // AT_FDCWD.
    return m_fd >= 0 ? m_fd : AT_FDCWD;
}

QByteArray Folder::at(const QString &name) const
{
    // For the folder /a/b and the file x.ics this is "x.ics" with a descriptor and "/a/b/x.ics"
    // without.
    return m_fd >= 0 ? QFile::encodeName(name) : m_prefix + QFile::encodeName(name);
}

bool Folder::write(const QString &name, const QByteArray &data, QString *error) const
{
    return write(name, data, nullptr, error);
}

bool Folder::write(const QString &name, const QByteArray &data, Entry *written, QString *error) const
{
    // Plain system calls rather than QFile: no fstat after the open, no copy
    // through a write buffer, no QFile per item.
    const int fd = ::openat(dirFd(), at(name).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    int failure = fd < 0 ? errno : 0;
    const char *next = data.constData();
    qint64 left = data.size();
    while (failure == 0 && left > 0) {
        // A write may take only part: of 10 bytes with 4 taken, next moves on by 4 and 6 are left.
        // EINTR repeats the same piece.
        const ssize_t count = ::write(fd, next, size_t(left));
        if (count < 0) {
            if (errno != EINTR) {
                failure = errno;
            }
            continue;
        }
        next += count;
        left -= count;
    }
    struct stat status;
    if (failure == 0 && written) {
        // The time of the last write, which a rename keeps.
        if (::fstat(fd, &status) == 0) {
            *written = Entry{name, qint64(status.st_size), nanoseconds(status.st_mtim), false};
        } else {
            failure = errno;
        }
    }
    // The descriptor is closed after a failure too, but the first error is the one kept.
    if (fd >= 0 && ::close(fd) != 0 && failure == 0 && errno != EINTR) {
        failure = errno;
    }
    if (failure != 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(m_path + QLatin1Char('/') + name, qt_error_string(failure));
        return false;
    }
    return true;
}

bool Folder::moveTo(const QString &name, const Folder &target, QString *error) const
{
    // Works only within one file system; across two, renameat() fails and the file stays where it
    // is.
    if (::renameat(dirFd(), at(name).constData(), target.dirFd(), target.at(name).constData()) != 0) {
        *error = QStringLiteral("cannot move %1 to %2: %3")
                     .arg(m_path + QLatin1Char('/') + name, target.m_path + QLatin1Char('/') + name, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool Folder::remove(const QString &name) const
{
    return ::unlinkat(dirFd(), at(name).constData(), 0) == 0;
}

QStringList Folder::files(const QString &suffix) const
{
    QStringList names;
    // Each pass opens a descriptor of its own: closedir() closes it, and reading through m_fd
    // itself would move its position for later passes.
    const int fd = ::openat(dirFd(), m_fd >= 0 ? "." : m_prefix.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) {
            ::close(fd);
        }
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        // A leading dot is a hidden name on Unix, and "." and "..".
        if (entry->d_name[0] == '.') {
            continue;
        }
        QString name;
        if (!decodeName(entry->d_name, &name) || !name.endsWith(suffix, Qt::CaseInsensitive)) {
            continue;
        }
        // Links count by what they point to; anything but a regular file
        // (folders, sockets, dangling links) is no item file.
        bool regular = entry->d_type == DT_REG;
        // Some file systems report no type at all, so DT_UNKNOWN needs the same look as a link.
        // Flags of 0 follow the link.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat status;
            regular = ::fstatat(::dirfd(dir), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
        }
        if (regular) {
            names.append(name);
        }
    }
    ::closedir(dir);
    return names;
}

namespace
{
/** Whether the ASCII name @p name of @p length bytes ends in the ASCII @p suffix, ignoring case. */
bool endsWithAscii(const char *name, size_t length, const QByteArray &suffix)
{
    if (length < size_t(suffix.size())) {
        return false;
    }
    // For "a.ICS" and ".ics" the last 4 of 5 bytes are compared, from offset 1.
    return qstrnicmp(name + length - size_t(suffix.size()), suffix.constData(), uint(suffix.size())) == 0;
}
} // namespace

void Folder::scan(const QString &suffix, const std::function<void(const NativeEntry &)> &visit) const
{
    const int fd = ::openat(dirFd(), m_fd >= 0 ? "." : m_prefix.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    // A sync folder holds thousands of plain ASCII names: those are checked
    // as bytes, with nothing allocated; only other names are decoded.
    const bool asciiSuffix = std::all_of(suffix.cbegin(), suffix.cend(), [](QChar c) {
        return c.unicode() < 0x80;
    });
    const QByteArray nativeSuffix = asciiSuffix ? suffix.toLatin1() : QByteArray();
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)) {
            continue;
        }
        size_t length = 0;
        bool ascii = true;
        for (; entry->d_name[length]; ++length) {
            ascii = ascii && static_cast<unsigned char>(entry->d_name[length]) < 0x80;
        }
        // Both sides must be ASCII for the comparison of bytes; otherwise the decoded text is
        // compared.
        if (ascii && asciiSuffix) {
            if (!endsWithAscii(entry->d_name, length, nativeSuffix)) {
                continue;
            }
        } else {
            QString name;
            if (!decodeName(entry->d_name, &name) || !name.endsWith(suffix, Qt::CaseInsensitive)) {
                continue;
            }
        }
        struct stat status;
        // This also sorts out folders that came as DT_UNKNOWN, and a file that vanished since
        // readdir() is left out.
        if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))) {
            // The name points into readdir()'s entry, which the next round may overwrite, so visit
            // must copy what it keeps.
            visit(NativeEntry{entry->d_name, int(length), ascii, qint64(status.st_size), nanoseconds(status.st_mtim), S_ISLNK(status.st_mode)});
        }
    }
    ::closedir(dir);
}

QVector<Folder::Entry> Folder::entries(const QString &suffix) const
{
    QVector<Entry> found;
    scan(suffix, [&found](const NativeEntry &entry) {
        const QString name = entry.ascii ? QString::fromLatin1(entry.name, entry.length) : QFile::decodeName(QByteArray::fromRawData(entry.name, entry.length));
        found.append(Entry{name, entry.size, entry.mtime, entry.link});
    });
    return found;
}

bool Folder::entry(const QString &name, Entry *out) const
{
    struct stat status;
    if (::fstatat(dirFd(), at(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !(S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))) {
        return false;
    }
    *out = Entry{name, qint64(status.st_size), nanoseconds(status.st_mtim), S_ISLNK(status.st_mode)};
    return true;
}

bool Folder::read(const QString &name, QByteArray *data, QString *error) const
{
    const int fd = ::openat(dirFd(), at(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    int failure = fd < 0 ? errno : 0;
    // The type is tested on the open descriptor, so what is tested is what gets read. EINVAL
    // stands for both a failed fstat() and something that is no regular file.
    if (failure == 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        failure = EINVAL;
    }
    data->clear();
    if (failure == 0) {
        data->resize(int(status.st_size));
        qint64 done = 0;
        while (done < data->size()) {
            const ssize_t got = ::read(fd, data->data() + done, size_t(data->size() - done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // Reading ends at the size that fstat() gave. A file cut short meanwhile gives 0 here:
            // 60 bytes of an expected 100 are returned as 60, with success.
            if (got <= 0) {
                failure = got < 0 ? errno : 0;
                break;
            }
            done += got;
        }
        data->resize(int(done));
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (failure != 0) {
        *error = QStringLiteral("cannot read %1: %2").arg(m_path + QLatin1Char('/') + name, qt_error_string(failure));
        return false;
    }
    return true;
}

bool Folder::rename(const QString &from, const QString &to) const
{
#ifdef RENAME_NOREPLACE
    return ::renameat2(dirFd(), at(from).constData(), dirFd(), at(to).constData(), RENAME_NOREPLACE) == 0;
#else
    Q_UNUSED(from)
    Q_UNUSED(to)
    return false;
#endif
}

} // namespace AtomicFile
} // namespace VelmorTool
