/*
 * Tests the file operations of AtomicFile against real temporary folders: listing, writing,
 * moving, replacing and removing. Most tests set up files, folders or symbolic links with Qt or
 * POSIX calls, make one AtomicFile call, and then check its return value, the error text and what
 * is left on disk. Where links are involved, a separate target with known content stands beside
 * the path under test, so that a call that followed the link would show up there. Each test makes
 * its own temporary folder, so they share no state and can run in any order.
 */
#include "atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace VelmorTool;

// Qt Test runs each private slot as a test, except that a slot whose name ends in _data fills the
// table for the slot of the same name without that ending. Such a test runs once per row, and
// QFETCH reads the row's values by column name, so slot names and column names have to be changed
// in pairs.
class tst_AtomicFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void filesListsWhatQDirLists_data();
    void filesListsWhatQDirLists();
    void writeCreatesOrTruncates();
    void writeFailures_data();
    void writeFailures();
    void moveToReplacesTarget();
    void folderCreatedLaterIsUsedThroughItsPath();
    void removeOnlyWhatIsThere();
    void moveIfAbsent_data();
    void moveIfAbsent();
    void replaceNeverWritesThroughALink_data();
    void replaceNeverWritesThroughALink();
    void ownFolder_data();
    void ownFolder();
    void removeTreeNeverDescendsThroughALink();

private:
    static QByteArray readFile(const QString &path);
    static void createFile(const QString &path, const QByteArray &data = QByteArray());
};

// The text for an unreadable file differs from an empty result, so a comparison can tell a missing
// file from an empty one.
QByteArray tst_AtomicFile::readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Content already there is replaced. The file is closed when the function returns, so the data is
// on disk for the next call. A failed QVERIFY2 leaves this helper only: the test is marked as
// failed, but the calling function goes on.
void tst_AtomicFile::createFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(data);
}

void tst_AtomicFile::filesListsWhatQDirLists_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("calendar") << ".ics";
    QTest::newRow("contacts") << ".vcf";
}

void tst_AtomicFile::filesListsWhatQDirLists()
{
    // The leftover scan after a commit must pick exactly the files that the
    // QDir name filter picked: any case of the suffix (a long s folds to "s"),
    // links to files but not to folders or nowhere, no folders, no sockets
    // or pipes, no hidden names, and names that are not valid UTF-8.
    QFETCH(QString, suffix);
    QTemporaryDir dir;
    const QString path = dir.path();
    const QStringList names{"a.ics", "B.ICS", "c.iCs", ".hidden.ics", ".ics", "ics", "x.ics.bak", QStringLiteral("x.ic\u017F"), QStringLiteral("x.\u0130cs"),
                            QStringLiteral("r\u00e9union.ics"), QStringLiteral("Zo\u00eb.vcf"), "a.vcf", "B.VCF", ".hidden.vcf", "x.vcf~", "displayname", "color"};
    for (const QString &name : names) {
        createFile(path + QLatin1Char('/') + name);
    }
    QVERIFY(QDir(path).mkdir(QStringLiteral("folder.ics")));
    QVERIFY(QDir(path).mkdir(QStringLiteral("folder.vcf")));
    // A relative link target is resolved from the folder that holds the link, so this one names
    // the a.ics beside it.
    QCOMPARE(::symlink("a.ics", QFile::encodeName(path + QStringLiteral("/link.ics")).constData()), 0);
    QCOMPARE(::symlink("a.vcf", QFile::encodeName(path + QStringLiteral("/link.vcf")).constData()), 0);
    QCOMPARE(::symlink("nowhere", QFile::encodeName(path + QStringLiteral("/dangling.ics")).constData()), 0);
    QCOMPARE(::symlink("folder.vcf", QFile::encodeName(path + QStringLiteral("/folderlink.vcf")).constData()), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(path + QStringLiteral("/pipe.ics")).constData(), 0600), 0);
    createFile(path + QStringLiteral("/latin1"));
    // The byte E9 followed by a dot is not valid UTF-8, so a QString cannot be relied on to
    // produce this name. The file is therefore created under a plain name and renamed with raw
    // bytes.
    const QByteArray latin1 = QFile::encodeName(path) + "/caf\xe9.vcf";
    QCOMPARE(::rename(QFile::encodeName(path + QStringLiteral("/latin1")).constData(), latin1.constData()), 0);
    // The temporary folder cleans up through QString names, which may not lead back to these
    // bytes. The guard is declared after dir and so runs before dir's destructor, also when a
    // failed check returns early.
    const auto removeLatin1 = qScopeGuard([&latin1] {
        ::unlink(latin1.constData());
    });

    QStringList expected = QDir(path).entryList(QStringList{QLatin1Char('*') + suffix}, QDir::Files, QDir::Unsorted);
    // Keeps the comparison from passing on two nearly empty lists. The contacts row has a.vcf,
    // B.VCF, Zoë.vcf and link.vcf, which makes four; folderlink.vcf leads to a folder and does not
    // count.
    QVERIFY(expected.size() >= 4);
    QStringList listed = AtomicFile::Folder(path).files(suffix);
    // Neither list promises an order, so both are sorted and only their content is compared.
    expected.sort();
    listed.sort();
    QCOMPARE(listed, expected);
}

void tst_AtomicFile::writeCreatesOrTruncates()
{
    QTemporaryDir dir;
    const AtomicFile::Folder folder(dir.path());
    QCOMPARE(folder.path(), dir.path());
    QString error;
    // This is 307200 bytes, compared in full afterwards, so a write that stopped part of the way
    // would be noticed.
    const QByteArray big(300 * 1024, 'x');
    QVERIFY2(folder.write(QStringLiteral("a.ics"), big, &error), qPrintable(error));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("a.ics"))), big);
    // The second write is much shorter on purpose: without truncation, 307195 bytes of the first
    // one would still follow the five new ones.
    QVERIFY2(folder.write(QStringLiteral("a.ics"), "short", &error), qPrintable(error));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("a.ics"))), QByteArray("short"));
    QVERIFY2(folder.write(QStringLiteral("empty.ics"), QByteArray(), &error), qPrintable(error));
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("empty.ics"))).size(), 0);

    // The same permissions as a file that QFile creates.
    createFile(dir.filePath(QStringLiteral("qfile")));
    // Both files are created by this process under the same umask, so the test needs no fixed mode
    // and holds under whichever umask it is run.
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("a.ics"))).permissions(), QFileInfo(dir.filePath(QStringLiteral("qfile"))).permissions());
}

void tst_AtomicFile::writeFailures_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    // The reasons are the C library's English texts for EISDIR and ENOENT, so the comparison
    // depends on messages that are not translated.
    QTest::newRow("name-is-a-folder") << "" << "sub" << "Is a directory";
    QTest::newRow("folder-missing") << "missing" << "a.ics" << "No such file or directory";
}

void tst_AtomicFile::writeFailures()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    // An empty folder column stands for the temporary folder itself, which exists; otherwise the
    // path names a subfolder that is never created.
    const QString path = folder.isEmpty() ? dir.path() : dir.filePath(folder);
    QString error;
    QVERIFY(!AtomicFile::Folder(path).write(name, "data", &error));
    QCOMPARE(error, QStringLiteral("cannot write %1/%2: %3").arg(path, name, reason));
}

void tst_AtomicFile::moveToReplacesTarget()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("staging")));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("work")));
    const AtomicFile::Folder staging(dir.filePath(QStringLiteral("staging")));
    const AtomicFile::Folder work(dir.filePath(QStringLiteral("work")));
    createFile(dir.filePath(QStringLiteral("work/a.ics")), "old");
    QString error;
    QVERIFY(staging.write(QStringLiteral("a.ics"), "new", &error));
    QVERIFY2(staging.moveTo(QStringLiteral("a.ics"), work, &error), qPrintable(error));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("work/a.ics"))), QByteArray("new"));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("staging/a.ics"))));

    // The first move took the file away, so the same call now has no source. It must name both
    // paths in the error and leave the target with the content it got before.
    QVERIFY(!staging.moveTo(QStringLiteral("a.ics"), work, &error));
    QCOMPARE(error,
             QStringLiteral("cannot move %1/a.ics to %2/a.ics: No such file or directory").arg(dir.filePath(QStringLiteral("staging")),
                                                                                                dir.filePath(QStringLiteral("work"))));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("work/a.ics"))), QByteArray("new"));
}

void tst_AtomicFile::folderCreatedLaterIsUsedThroughItsPath()
{
    // A Folder that could not be opened works on paths: what it finds then is
    // what is there at the time of each call.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("later"));
    // Has to be constructed before the mkdir below, since the test is about a Folder whose path
    // did not exist at that time. Listing it then gives an empty list.
    const AtomicFile::Folder folder(path);
    const AtomicFile::Folder target(dir.path());
    QVERIFY(folder.files(QStringLiteral(".ics")).isEmpty());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("later")));
    QString error;
    QVERIFY2(folder.write(QStringLiteral("a.ics"), "data", &error), qPrintable(error));
    QCOMPARE(readFile(path + QStringLiteral("/a.ics")), QByteArray("data"));
    QCOMPARE(folder.files(QStringLiteral(".ics")), QStringList{QStringLiteral("a.ics")});
    // The source was constructed before its folder existed and the target after, so this covers a
    // move between the two kinds.
    QVERIFY2(folder.moveTo(QStringLiteral("a.ics"), target, &error), qPrintable(error));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("a.ics"))), QByteArray("data"));
    QVERIFY(target.remove(QStringLiteral("a.ics")));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("a.ics"))));
}

void tst_AtomicFile::removeOnlyWhatIsThere()
{
    QTemporaryDir dir;
    const AtomicFile::Folder folder(dir.path());
    createFile(dir.filePath(QStringLiteral("a.ics")));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub.ics")));
    QVERIFY(folder.remove(QStringLiteral("a.ics")));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("a.ics"))));
    // Removing a file that is no longer there reports false, unlike removeTree(), which counts a
    // missing tree as success.
    QVERIFY(!folder.remove(QStringLiteral("a.ics")));
    // Files only: a folder of that name stays.
    QVERIFY(!folder.remove(QStringLiteral("sub.ics")));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("sub.ics"))).isDir());
}

void tst_AtomicFile::moveIfAbsent_data()
{
    QTest::addColumn<QString>("present");
    QTest::addColumn<bool>("moved");
    QTest::newRow("nothing-there") << "" << true;
    // A plain POSIX rename of a folder onto an empty folder succeeds and replaces it, so this row
    // fails if the check for an existing target is lost.
    QTest::newRow("empty-folder-there") << "folder" << false;
    QTest::newRow("file-there") << "file" << false;
    // An existence check that follows links sees nothing here, yet the name is taken and the move
    // must be refused.
    QTest::newRow("dangling-link-there") << "link" << false;
}

void tst_AtomicFile::moveIfAbsent()
{
    QFETCH(QString, present);
    QFETCH(bool, moved);
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("staging/work"));
    const QString to = dir.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(from));
    createFile(from + QStringLiteral("/a.ics"), "new");
    if (present == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(to));
    } else if (present == QLatin1String("file")) {
        createFile(to, "old");
    } else if (present == QLatin1String("link")) {
        QCOMPARE(::symlink("nowhere", QFile::encodeName(to).constData()), 0);
    }

    QCOMPARE(AtomicFile::moveIfAbsent(from, to), moved);
    // Moved whole, or nothing touched on either side.
    QCOMPARE(QFileInfo::exists(from), !moved);
    if (moved) {
        QCOMPARE(readFile(to + QStringLiteral("/a.ics")), QByteArray("new"));
    } else {
        QCOMPARE(readFile(from + QStringLiteral("/a.ics")), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(to + QStringLiteral("/a.ics")));
        // isSymLink() looks at the entry itself, while exists() and isDir() follow links. Together
        // these two lines show that what was there is still of the same kind: for the file row,
        // both are false.
        QCOMPARE(QFileInfo(to).isSymLink(), present == QLatin1String("link"));
        QCOMPARE(QFileInfo(to).isDir(), present == QLatin1String("folder"));
    }
}

void tst_AtomicFile::replaceNeverWritesThroughALink_data()
{
    QTest::addColumn<QString>("present");
    QTest::newRow("nothing-there") << "";
    QTest::newRow("file-there") << "file";
    QTest::newRow("link-to-file") << "link";
    QTest::newRow("dangling-link") << "dangling";
}

void tst_AtomicFile::replaceNeverWritesThroughALink()
{
    QFETCH(QString, present);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    createFile(target, "theirs");
    // Mode 0600 usually differs from what a new file gets, so in the link row the permission check
    // below also shows that the mode was not taken from the link's target.
    QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString path = dir.filePath(QStringLiteral("displayname"));
    if (present == QLatin1String("file")) {
        createFile(path, "old");
        // Mode 0604 is one that a usual umask would not give to a new file; with umask 022 that
        // would be 0644. Finding it afterwards shows that it was carried over.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    } else if (present == QLatin1String("link")) {
        QCOMPARE(::symlink("target", QFile::encodeName(path).constData()), 0);
    } else if (present == QLatin1String("dangling")) {
        // Several levels are missing here, so the later check for "nowhere" also catches a replace
        // that creates the folders on the way to the link's target.
        QCOMPARE(::symlink("nowhere/at/all", QFile::encodeName(path).constData()), 0);
    }

    QString error;
    QVERIFY2(AtomicFile::replace(path, "new", &error), qPrintable(error));
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(readFile(path), QByteArray("new"));
    QCOMPARE(readFile(target), QByteArray("theirs"));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("nowhere"))));
    // A file replaced keeps its permissions; a new one gets what QFile gives.
    if (present == QLatin1String("file")) {
        // Qt reports the current user's rights in the User flags in addition to the Owner flags,
        // so both sets are expected although only the Owner ones were set.
        QCOMPARE(QFileInfo(path).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadOther);
    } else {
        createFile(dir.filePath(QStringLiteral("qfile")));
        QCOMPARE(QFileInfo(path).permissions(), QFileInfo(dir.filePath(QStringLiteral("qfile"))).permissions());
    }
    // Nothing left beside it.
    QStringList expected{QStringLiteral("displayname"), QStringLiteral("target")};
    // The comparison file was created above in the rows without an old file. Index 1 puts it
    // between displayname and target, which matches the listing sorted by name.
    if (present != QLatin1String("file")) {
        expected.insert(1, QStringLiteral("qfile"));
    }
    // Hidden and System are included so that a temporary file with a leading dot or a broken link
    // left behind would appear as well.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name), expected);

    // Into a folder that is not there: the reason, and nothing written.
    QVERIFY(!AtomicFile::replace(dir.filePath(QStringLiteral("missing/color")), "x", &error));
    QCOMPARE(error, QStringLiteral("cannot write %1: No such file or directory").arg(dir.filePath(QStringLiteral("missing/color"))));
}

void tst_AtomicFile::ownFolder_data()
{
    QTest::addColumn<QString>("present");
    QTest::addColumn<bool>("made");
    QTest::newRow("nothing-there") << "" << true;
    QTest::newRow("folder-there") << "folder" << true;
    // A link counts as something to be replaced by a real folder, whether or not it leads
    // anywhere; a regular file is refused and kept.
    QTest::newRow("link-to-folder") << "link" << true;
    QTest::newRow("dangling-link") << "dangling" << true;
    QTest::newRow("file-there") << "file" << false;
}

void tst_AtomicFile::ownFolder()
{
    QFETCH(QString, present);
    QFETCH(bool, made);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(target));
    createFile(target + QStringLiteral("/keep.ics"), "theirs");
    const QString path = dir.filePath(QStringLiteral("work"));
    if (present == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
        createFile(path + QStringLiteral("/a.ics"), "ours");
    } else if (present == QLatin1String("link")) {
        QCOMPARE(::symlink("target", QFile::encodeName(path).constData()), 0);
    } else if (present == QLatin1String("dangling")) {
        QCOMPARE(::symlink("nowhere", QFile::encodeName(path).constData()), 0);
    } else if (present == QLatin1String("file")) {
        createFile(path, "a file");
    }

    QString error;
    QCOMPARE(AtomicFile::ownFolder(path, &error), made);
    if (made) {
        // isDir() follows links and would be true for an untouched link to a folder, so the next
        // line is needed to show that a real folder is there.
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(!QFileInfo(path).isSymLink());
        // A folder that was already there keeps its content. In the other successful rows the
        // folder is new, so a.ics must not be in it.
        QCOMPARE(QFileInfo::exists(path + QStringLiteral("/a.ics")), present == QLatin1String("folder"));
    } else {
        QCOMPARE(error, QStringLiteral("cannot create %1: something that is not a folder is there").arg(path));
        QCOMPARE(readFile(path), QByteArray("a file"));
    }
    QCOMPARE(readFile(target + QStringLiteral("/keep.ics")), QByteArray("theirs"));
}

void tst_AtomicFile::removeTreeNeverDescendsThroughALink()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(target + QStringLiteral("/sub")));
    createFile(target + QStringLiteral("/keep.ics"), "theirs");
    createFile(target + QStringLiteral("/sub/deep.ics"), "theirs too");
    const QString tree = dir.filePath(QStringLiteral("staging"));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/work/nested")));
    createFile(tree + QStringLiteral("/work/a.ics"), "ours");
    createFile(tree + QStringLiteral("/work/nested/b.ics"), "ours");
    // The link lies in staging/work, so two steps up lead to the temporary folder and from there
    // to target. If the path did not resolve, descending through the link could not harm anything
    // and the test would prove nothing.
    QCOMPARE(::symlink("../../target", QFile::encodeName(tree + QStringLiteral("/work/folderlink")).constData()), 0);
    QCOMPARE(::symlink("../../target/keep.ics", QFile::encodeName(tree + QStringLiteral("/work/filelink.ics")).constData()), 0);

    QVERIFY(AtomicFile::removeTree(tree));
    QVERIFY(!QFileInfo::exists(tree));
    QCOMPARE(readFile(target + QStringLiteral("/keep.ics")), QByteArray("theirs"));
    QCOMPARE(readFile(target + QStringLiteral("/sub/deep.ics")), QByteArray("theirs too"));

    // A link in the place of the tree: the link goes, not what it points to.
    QCOMPARE(::symlink("target", QFile::encodeName(tree).constData()), 0);
    QVERIFY(AtomicFile::removeTree(tree));
    // Asks about the entry itself; exists() would follow the link and answer for its target.
    QVERIFY(!QFileInfo(tree).isSymLink());
    QCOMPARE(readFile(target + QStringLiteral("/keep.ics")), QByteArray("theirs"));
    QCOMPARE(readFile(target + QStringLiteral("/sub/deep.ics")), QByteArray("theirs too"));

    // Nothing there is nothing left.
    QVERIFY(AtomicFile::removeTree(tree));
    // With nothing at the path, isLink() and removeLink() both give false, while removeTree()
    // gives true because its goal is already reached.
    QVERIFY(!AtomicFile::isLink(tree));
    QVERIFY(!AtomicFile::removeLink(tree));
}

// Provides a main() with a QCoreApplication, so no display is needed. The include below brings in
// the moc output that a Q_OBJECT class defined in a source file needs.
QTEST_GUILESS_MAIN(tst_AtomicFile)
#include "tst_atomicfile.moc"
