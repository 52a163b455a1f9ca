/*
 * Tests a store that keeps synchronised collections and their items in an SQLite file inside a
 * folder. Most tests write through one SyncStore in an inner scope, let it close, then open a
 * second one on the same directory, so that what is compared comes from the disk. Writes are
 * framed by begin() and commit(), and saveCollection() comes before the item calls because it
 * fills in the id they take. Tests of older or altered states change the closed database with
 * plain SQL through execOutside() before opening it again. The last two start from a JSON state
 * file instead, which open() either takes over or refuses.
 */
#include "syncstore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace VelmorTool;

namespace
{
// The shared sample collection. Its id is left unset for saveCollection() to fill in, and so is
// the sync token. The quotes inside the ctag and the non-ASCII display name must survive storage
// unchanged. takesOverJsonState() compares against these same values, so a change here needs the
// same change in its JSON text.
StoredCollection workCollection()
{
    StoredCollection work;
    work.url = QStringLiteral("http://127.0.0.1:8080/alice/work/");
    work.folder = QStringLiteral("work");
    work.protocol = QStringLiteral("CalDav");
    work.account = QStringLiteral("http://127.0.0.1:8080/alice/");
    work.ctag = QStringLiteral("\"ctag-7\"");
    work.displayName = QStringLiteral("Work ✓");
    work.color = QStringLiteral("#3366CC");
    work.complete = true;
    return work;
}

// Compares two item lists regardless of order. Both are taken by value, so sorting them here
// leaves the caller's vectors as they were.
void compareItems(QVector<StoredItem> actual, QVector<StoredItem> expected)
{
    auto byHref = [](const StoredItem &a, const StoredItem &b) {
        return a.href < b.href;
    };
    std::sort(actual.begin(), actual.end(), byHref);
    std::sort(expected.begin(), expected.end(), byHref);
    // Must come before the loop: a failed QCOMPARE returns from this function, so expected.at(i)
    // is reached only when both lists are equally long.
    QCOMPARE(actual.size(), expected.size());
    for (int i = 0; i < actual.size(); ++i) {
        QCOMPARE(actual.at(i).href, expected.at(i).href);
        QCOMPARE(actual.at(i).etag, expected.at(i).etag);
        QCOMPARE(actual.at(i).file, expected.at(i).file);
        QCOMPARE(actual.at(i).size, expected.at(i).size);
        QCOMPARE(actual.at(i).mtime, expected.at(i).mtime);
        QCOMPARE(actual.at(i).hash, expected.at(i).hash);
    }
}

/** Runs @p statement on the database file of @p directory outside the store. */
void execOutside(const QString &directory, const QString &statement)
{
    {
        // The inner scope makes the query and the connection handle go away before
        // removeDatabase(), which otherwise warns that the connection is still in use. The name is
        // free again afterwards, which versionOneGainsSyncTokens() and versionTwoGainsHomeSets()
        // need because they call this function twice.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("outside"));
        db.setDatabaseName(directory + QLatin1Char('/') + SyncStore::fileName());
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY2(query.exec(statement), qPrintable(statement));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("outside"));
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // write() returns the number of bytes written, or -1 on error, so a short write fails here
    // too. The file is flushed and closed when it goes out of scope, before the caller opens a
    // store on the directory.
    QCOMPARE(file.write(data), data.size());
}
} // namespace

// Qt Test runs the private slots in the order declared here, and a slot ending in _data supplies
// the rows for the slot of the same name. Each test makes its own temporary directory, so none
// depends on files another has left. The SQL connection names used here are shared by the whole
// process, however, and have to be released after use.
class tst_SyncStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip();
    void usesWal();
    void rolledBackBatchLeavesNothing();
    void manyItemsInOneBatch();
    void removedCollectionTakesItsItems();
    void unsafeNamesAreRefused_data();
    void unsafeNamesAreRefused();
    void unknownVersionIsRefused();
    void versionOneGainsSyncTokens();
    void batchSizesAreKept();
    void versionTwoGainsHomeSets();
    void takesOverJsonState();
    void damagedJsonStateIsReported();
};

void tst_SyncStore::roundTrip()
{
    QTemporaryDir dir;
    StoredCollection work = workCollection();
    StoredCollection contacts;
    contacts.url = QStringLiteral("http://127.0.0.1:8080/alice/contacts/");
    contacts.folder = QStringLiteral("contacts");
    contacts.protocol = QStringLiteral("CardDav");
    contacts.account = work.account;
    // What a server may put in an ETag or URL, and an empty ETag.
    const QVector<StoredItem> items{
        {work.url + QStringLiteral("standup.ics"), QStringLiteral("\"e1\""), QStringLiteral("standup.ics"), 120, 1766640000123456789, QByteArray(20, 'x')},
        {work.url + QStringLiteral("review.ics"), QString(), QStringLiteral("review.ics"), 0, 0, QByteArray()},
        {work.url + QStringLiteral("a\"b\\c\td\u0001é.ics"), QStringLiteral("W/\"x\\y\ny\""), QStringLiteral("a_b_c_d_é.ics"), 7, -1, QByteArray("\0\1", 2)},
    };
    {
        SyncStore store;
        QVERIFY2(store.open(dir.path()), qPrintable(store.errorString()));
        QVERIFY(store.begin());
        QVERIFY(store.saveCollection(&work));
        QVERIFY(store.saveCollection(&contacts));
        // saveCollection() takes a pointer because it writes the new id back. The id must be
        // non-zero and differ between collections, as items are filed under it.
        QVERIFY(work.id != 0 && contacts.id != 0 && work.id != contacts.id);
        for (const StoredItem &item : items) {
            QVERIFY(store.putItem(work.id, item));
        }
        QVERIFY(store.commit());
        // Replacing by href.
        StoredItem changed = items.at(0);
        // Only the ETag differs, and the href is the key. The second put therefore has to update
        // the row in place, which the count of three further down confirms.
        changed.etag = QStringLiteral("\"e2\"");
        QVERIFY(store.begin());
        QVERIFY(store.putItem(work.id, changed));
        QVERIFY(store.commit());
    }
    SyncStore store;
    QVERIFY2(store.open(dir.path()), qPrintable(store.errorString()));
    QVector<StoredCollection> collections;
    QVERIFY(store.collections(&collections));
    QCOMPARE(collections.size(), 2);
    // work was saved first but is read second, so the result does not follow the order of saving.
    // The contacts collection comes first, as both its URL and its folder sort before those of
    // work.
    const StoredCollection &read = collections.at(1);
    QCOMPARE(read.id, work.id);
    QCOMPARE(read.url, work.url);
    QCOMPARE(read.folder, work.folder);
    QCOMPARE(read.protocol, work.protocol);
    QCOMPARE(read.account, work.account);
    QCOMPARE(read.ctag, work.ctag);
    QCOMPARE(read.displayName, work.displayName);
    QCOMPARE(read.color, work.color);
    QCOMPARE(read.complete, true);
    // contacts never had the flag set, so this also checks that false is the default and is stored
    // as such.
    QCOMPARE(collections.at(0).complete, false);
    // Beyond the changed ETag, the items must come back exactly. The 19-digit mtime is larger than
    // a double can hold precisely, so it has to stay a 64-bit integer throughout. The mtime of -1
    // must keep its sign, and the two-byte hash begins with a zero byte, which would cut it short
    // if it were handled as a C string.
    QVector<StoredItem> expected = items;
    expected[0].etag = QStringLiteral("\"e2\"");
    QVector<StoredItem> readItems;
    QVERIFY(store.items(work.id, &readItems));
    compareItems(readItems, expected);
    QCOMPARE(store.itemCount(work.id), 3);
    QCOMPARE(store.itemCount(contacts.id), 0);
}

void tst_SyncStore::usesWal()
{
    QTemporaryDir dir;
    SyncStore store;
    QVERIFY(store.open(dir.path()));
    // A second connection, opened while the store still holds its own. WAL mode is recorded in the
    // database file itself, so this connection sees what the store has set.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
    db.setDatabaseName(dir.filePath(SyncStore::fileName()));
    QVERIFY(db.open());
    {
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
    }
    db.close();
    // Assigning an empty handle drops the last reference to the connection, so that
    // removeDatabase() finds it unused.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
}

void tst_SyncStore::rolledBackBatchLeavesNothing()
{
    QTemporaryDir dir;
    StoredCollection work = workCollection();
    {
        SyncStore store;
        QVERIFY(store.open(dir.path()));
        QVERIFY(store.begin());
        // The collection is committed in a batch of its own, so the two unfinished batches below
        // concern nothing but items.
        QVERIFY(store.saveCollection(&work));
        QVERIFY(store.commit());
        QVERIFY(store.begin());
        QVERIFY(store.putItem(work.id, StoredItem{work.url + QStringLiteral("a.ics"), QStringLiteral("\"1\""), QStringLiteral("a.ics"), 1, 1, "h"}));
        // The first way to lose a batch is an explicit rollback. The begin() that follows also
        // shows that the store can be used again afterwards.
        store.rollback();
        QVERIFY(store.begin());
        QVERIFY(store.putItem(work.id, StoredItem{work.url + QStringLiteral("b.ics"), QStringLiteral("\"1\""), QStringLiteral("b.ics"), 1, 1, "h"}));
        // Closed in the middle of a batch, as a killed run leaves it.
    }
    SyncStore store;
    QVERIFY(store.open(dir.path()));
    // Zero means that neither a.ics, rolled back, nor b.ics, never committed, reached the file. If
    // closing the store committed an open batch, the count would be 1.
    QCOMPARE(store.itemCount(work.id), 0);
}

void tst_SyncStore::manyItemsInOneBatch()
{
    // More rows than one statement takes, and an href put twice in the
    // batch: the later row wins.
    QTemporaryDir dir;
    SyncStore store;
    QVERIFY(store.open(dir.path()));
    StoredCollection work = workCollection();
    QVERIFY(store.begin());
    QVERIFY(store.saveCollection(&work));
    QVector<StoredItem> items;
    for (int i = 0; i < 150; ++i) {
        items.append(StoredItem{work.url + QStringLiteral("item-%1.ics").arg(i), QStringLiteral("\"%1\"").arg(i), QStringLiteral("item-%1.ics").arg(i), i, i, "h"});
    }
    // Repeats the href and file of the entry at index 7 with another ETag. The list now has 151
    // entries but only 150 distinct hrefs.
    items.append(StoredItem{work.url + QStringLiteral("item-7.ics"), QStringLiteral("\"again\""), QStringLiteral("item-7.ics"), 7, 7, "h"});
    QVERIFY(store.putItems(work.id, items));
    QVERIFY(store.commit());
    QVector<StoredItem> read;
    QVERIFY(store.items(work.id, &read));
    // Drops the first item-7 and keeps the one appended last, which gives the expected 150 rows.
    // That entry now stands at the end of the list, which does not matter because compareItems()
    // sorts by href.
    items.remove(7);
    compareItems(read, items);
}

void tst_SyncStore::removedCollectionTakesItsItems()
{
    QTemporaryDir dir;
    SyncStore store;
    QVERIFY(store.open(dir.path()));
    StoredCollection work = workCollection();
    QVERIFY(store.begin());
    QVERIFY(store.saveCollection(&work));
    QVERIFY(store.putItem(work.id, StoredItem{work.url + QStringLiteral("a.ics"), QString(), QStringLiteral("a.ics"), 1, 1, "h"}));
    QVERIFY(store.commit());
    QVERIFY(store.begin());
    // Only the collection is removed explicitly. The count of 0 below shows that its items go with
    // it and leave no rows under the old id.
    QVERIFY(store.removeCollection(work.id));
    QVERIFY(store.commit());
    QCOMPARE(store.itemCount(work.id), 0);
    // The folder name is free again.
    StoredCollection again = workCollection();
    QVERIFY(store.begin());
    // Saved from a fresh sample without the old id, so it is stored as a new collection. It would
    // fail if the removed one still held the same URL or folder.
    QVERIFY(store.saveCollection(&again));
    QVERIFY(store.commit());
}

// Each row is an SQL statement that plants a bad name in a stored state, together with the table
// it affects. inItems selects which of the two reads has to refuse it.
void tst_SyncStore::unsafeNamesAreRefused_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<bool>("inItems");
    QTest::newRow("folder-up") << "UPDATE collections SET folder = '..'" << false;
    QTest::newRow("folder-hidden") << "UPDATE collections SET folder = '.ssh'" << false;
    QTest::newRow("file-path") << "UPDATE items SET file = '../../etc/passwd'" << true;
    QTest::newRow("file-tool-own") << "UPDATE items SET file = '.velmor-state.sqlite'" << true;
    // Copies the only item under a second href, so a.ics and a.icsx both claim the file a.ics. The
    // SELECT lists its columns by position, so it has to follow the column order of the items
    // table and must be adapted when a column is added.
    QTest::newRow("file-repeated") << "INSERT INTO items SELECT collection, href || 'x', etag, file, size, mtime, hash FROM items" << true;
}

void tst_SyncStore::unsafeNamesAreRefused()
{
    QFETCH(QString, statement);
    QFETCH(bool, inItems);
    QTemporaryDir dir;
    StoredCollection work = workCollection();
    {
        SyncStore store;
        QVERIFY(store.open(dir.path()));
        QVERIFY(store.begin());
        QVERIFY(store.saveCollection(&work));
        QVERIFY(store.putItem(work.id, StoredItem{work.url + QStringLiteral("a.ics"), QString(), QStringLiteral("a.ics"), 1, 1, "h"}));
        QVERIFY(store.commit());
    }
    // The store is closed by now, and the row's statement bypasses whatever it checks on writing.
    // Only the checks made on reading are left to catch the name.
    execOutside(dir.path(), statement);
    SyncStore store;
    // Opening still succeeds, as the names are checked when the rows are read and not here.
    QVERIFY(store.open(dir.path()));
    QVector<StoredCollection> collections;
    QVector<StoredItem> items;
    if (inItems) {
        // A bad file name affects only the items: the collections remain readable, while items()
        // fails and leaves its output empty instead of handing over part of the list.
        QVERIFY(store.collections(&collections));
        QVERIFY(!store.items(work.id, &items));
        QVERIFY(items.isEmpty());
    } else {
        QVERIFY(!store.collections(&collections));
        QVERIFY(collections.isEmpty());
    }
    QVERIFY2(store.errorString().contains(QStringLiteral("unsafe")), qPrintable(store.errorString()));
}

void tst_SyncStore::unknownVersionIsRefused()
{
    QTemporaryDir dir;
    {
        SyncStore store;
        // Opening once is enough to create a database with the current tables, so that the version
        // number is the only thing wrong with it afterwards.
        QVERIFY(store.open(dir.path()));
    }
    execOutside(dir.path(), QStringLiteral("PRAGMA user_version=99"));
    SyncStore store;
    // A version the store does not know makes open() fail, and the message names the number found.
    QVERIFY(!store.open(dir.path()));
    QVERIFY2(store.errorString().contains(QStringLiteral("unknown state version 99")), qPrintable(store.errorString()));
}

void tst_SyncStore::versionOneGainsSyncTokens()
{
    // A state of the version before sync tokens: its collections stay,
    // each without a token, and tokens are kept from then on.
    QTemporaryDir dir;
    StoredCollection work = workCollection();
    {
        SyncStore store;
        QVERIFY(store.open(dir.path()));
        QVERIFY(store.begin() && store.saveCollection(&work) && store.commit());
    }
    // Turns a current state back into a version 1 state: first the column goes, then the version
    // number is lowered so that open() sees a state to upgrade. This needs an SQLite whose ALTER
    // TABLE supports DROP COLUMN.
    execOutside(dir.path(), QStringLiteral("ALTER TABLE collections DROP COLUMN sync_token"));
    execOutside(dir.path(), QStringLiteral("PRAGMA user_version=1"));
    {
        SyncStore store;
        QVERIFY2(store.open(dir.path()), qPrintable(store.errorString()));
        QVector<StoredCollection> collections;
        QVERIFY(store.collections(&collections));
        QCOMPARE(collections.size(), 1);
        QCOMPARE(collections.constFirst().url, work.url);
        QCOMPARE(collections.constFirst().ctag, work.ctag);
        QVERIFY(collections.constFirst().syncToken.isEmpty());
        collections[0].syncToken = QStringLiteral("http://radicale.org/ns/sync/1a2b");
        // Saves the collection as it was read, with its id already set, so the token is added to
        // the stored collection. The reopened store below has to return it.
        QVERIFY(store.begin() && store.saveCollection(&collections[0]) && store.commit());
    }
    SyncStore store;
    QVERIFY(store.open(dir.path()));
    QVector<StoredCollection> collections;
    QVERIFY(store.collections(&collections));
    QCOMPARE(collections.constFirst().syncToken, QStringLiteral("http://radicale.org/ns/sync/1a2b"));
}

void tst_SyncStore::batchSizesAreKept()
{
    // Learned by one run, read by the next; a state made before the table
    // was there gains it, its collections untouched.
    QTemporaryDir dir;
    StoredCollection work = workCollection();
    {
        SyncStore store;
        QVERIFY(store.open(dir.path()));
        QVERIFY(store.begin() && store.saveCollection(&work) && store.commit());
    }
    // The version number is left alone here, unlike in the tests of older versions. open()
    // therefore has to add the missing table even to a state that already carries the current
    // version.
    execOutside(dir.path(), QStringLiteral("DROP TABLE servers"));
    {
        SyncStore store;
        QVERIFY2(store.open(dir.path()), qPrintable(store.errorString()));
        // Filled beforehand to show that batchSizes() replaces the contents of its output and does
        // not add to them.
        QHash<QString, int> sizes{{QStringLiteral("stale"), 1}};
        QVERIFY(store.batchSizes(&sizes));
        QVERIFY(sizes.isEmpty());
        QVERIFY(store.begin());
        QVERIFY(store.saveBatchSize(QStringLiteral("https://dav.example.org:443"), 25));
        QVERIFY(store.saveBatchSize(QStringLiteral("http://127.0.0.1:8080"), 13));
        // The same server a second time within one batch: 7 replaces 25, so two entries are
        // expected below, not three.
        QVERIFY(store.saveBatchSize(QStringLiteral("https://dav.example.org:443"), 7));
        QVERIFY(store.commit());
    }
    SyncStore store;
    QVERIFY(store.open(dir.path()));
    QHash<QString, int> sizes;
    QVERIFY(store.batchSizes(&sizes));
    QCOMPARE(sizes, (QHash<QString, int>{{QStringLiteral("https://dav.example.org:443"), 7}, {QStringLiteral("http://127.0.0.1:8080"), 13}}));
    QVector<StoredCollection> collections;
    QVERIFY(store.collections(&collections));
    QCOMPARE(collections.size(), 1);
    QCOMPARE(collections.constFirst().url, work.url);
}

void tst_SyncStore::versionTwoGainsHomeSets()
{
    // A state of the version before: its collections stay, no account has
    // home sets; from then on they are kept by configured URL, protocol and
    // user name, and none are known for any other.
    QTemporaryDir dir;
    StoredCollection work = workCollection();
    {
        SyncStore store;
        QVERIFY(store.open(dir.path()));
        QVERIFY(store.begin() && store.saveCollection(&work) && store.commit());
    }
    // Turns the state back to version 2 by dropping the table and lowering the version number. The
    // sync_token column stays, as version 2 already had it.
    execOutside(dir.path(), QStringLiteral("DROP TABLE home_sets"));
    execOutside(dir.path(), QStringLiteral("PRAGMA user_version=2"));
    const QString account = QStringLiteral("https://dav.example.org/principals/alice/");
    const QString caldav = QStringLiteral("CalDav");
    const QStringList homes{QStringLiteral("https://dav.example.org/calendars/alice/"), QStringLiteral("https://dav.example.org/shared/")};
    {
        SyncStore store;
        QVERIFY2(store.open(dir.path()), qPrintable(store.errorString()));
        QStringList known{QStringLiteral("stale")};
        QVERIFY(store.homeSets(account, caldav, QStringLiteral("alice"), &known));
        QVERIFY(known.isEmpty());
        QVERIFY(store.begin() && store.saveHomeSets(account, caldav, QStringLiteral("alice"), homes) && store.commit());
    }
    SyncStore store;
    QVERIFY(store.open(dir.path()));
    QStringList known;
    QVERIFY(store.homeSets(account, caldav, QStringLiteral("alice"), &known));
    // QStringList compares element by element, so the home sets must also come back in the order
    // they were saved.
    QCOMPARE(known, homes);
    // The next three lookups each change one part of the key: the user name, the protocol, then
    // the URL. known still holds the two home sets from the lookup above, so an empty result also
    // shows that an unknown key clears the output. An unknown key is not an error, and the call
    // returns true.
    QVERIFY(store.homeSets(account, caldav, QStringLiteral("bob"), &known));
    QVERIFY(known.isEmpty());
    QVERIFY(store.homeSets(account, QStringLiteral("CardDav"), QStringLiteral("alice"), &known));
    QVERIFY(known.isEmpty());
    QVERIFY(store.homeSets(QStringLiteral("https://dav.example.org/"), caldav, QStringLiteral("alice"), &known));
    QVERIFY(known.isEmpty());
    QVector<StoredCollection> collections;
    QVERIFY(store.collections(&collections));
    QCOMPARE(collections.size(), 1);
    QCOMPARE(collections.constFirst().url, work.url);
    // None found by a later full discovery: none kept.
    QVERIFY(store.begin() && store.saveHomeSets(account, caldav, QStringLiteral("alice"), {}) && store.commit());
    QVERIFY(store.homeSets(account, caldav, QStringLiteral("alice"), &known));
    QVERIFY(known.isEmpty());
}

void tst_SyncStore::takesOverJsonState()
{
    // A folder as the JSON-state version of the tool left it.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("work")));
    const QByteArray standup = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    // Only two of the three files named in the JSON below are written. gone.ics is missing on
    // purpose, so that the takeover meets an entry without a file.
    writeFile(dir.filePath(QStringLiteral("work/standup.ics")), standup);
    writeFile(dir.filePath(QStringLiteral("work/review.ics")), "BEGIN:VCALENDAR\r\nX\r\nEND:VCALENDAR\r\n");
    const QByteArray json = R"({
 "version": 1,
 "collections": {
  "http://127.0.0.1:8080/alice/work/": {
   "account": "http://127.0.0.1:8080/alice/",
   "color": "#3366CC",
   "complete": true,
   "ctag": "\"ctag-7\"",
   "displayName": "Work \u2713",
   "folder": "work",
   "items": {
    "http://127.0.0.1:8080/alice/work/gone.ics": {"etag": "\"e0\"", "file": "gone.ics"},
    "http://127.0.0.1:8080/alice/work/review.ics": {"etag": "", "file": "review.ics"},
    "http://127.0.0.1:8080/alice/work/standup.ics": {"etag": "\"e1\"", "file": "standup.ics"}
   },
   "protocol": "CalDav"
  }
 }
}
)";
    writeFile(dir.filePath(SyncStore::jsonFileName()), json);

    SyncStore store;
    QVERIFY2(store.open(dir.path()), qPrintable(store.errorString()));
    // The JSON file is removed once its contents have been taken over, leaving the database as the
    // only state.
    QVERIFY(!QFile::exists(dir.filePath(SyncStore::jsonFileName())));
    QVector<StoredCollection> collections;
    QVERIFY(store.collections(&collections));
    QCOMPARE(collections.size(), 1);
    const StoredCollection expectedCollection = workCollection();
    QCOMPARE(collections.at(0).url, expectedCollection.url);
    QCOMPARE(collections.at(0).folder, expectedCollection.folder);
    QCOMPARE(collections.at(0).account, expectedCollection.account);
    QCOMPARE(collections.at(0).ctag, expectedCollection.ctag);
    QCOMPARE(collections.at(0).displayName, expectedCollection.displayName);
    QCOMPARE(collections.at(0).color, expectedCollection.color);
    QCOMPARE(collections.at(0).complete, true);
    QVector<StoredItem> items;
    QVERIFY(store.items(collections.at(0).id, &items));
    // The modification time on disk in milliseconds, for comparison with the stored value, which
    // is in nanoseconds.
    auto mtime = [&](const char *name) {
        return QFileInfo(dir.filePath(QString::fromLatin1(name))).lastModified().toMSecsSinceEpoch();
    };
    // The file that is gone is left out, to be fetched again; the others
    // carry what identifies their content now.
    QCOMPARE(items.size(), 2);
    // Sorted by href, review.ics comes to index 0 and standup.ics to index 1, which the checks
    // below rely on.
    std::sort(items.begin(), items.end(), [](const StoredItem &a, const StoredItem &b) {
        return a.href < b.href;
    });
    QCOMPARE(items.at(1).file, QStringLiteral("standup.ics"));
    QCOMPARE(items.at(1).etag, QStringLiteral("\"e1\""));
    // Size, mtime and hash are not in the JSON, so they have to come from the file itself. For
    // standup.ics the size is 32 bytes, 17 for the first line and 15 for the second, each
    // including its CRLF.
    QCOMPARE(items.at(1).size, qint64(standup.size()));
    // Dividing by 1000000 cuts nanoseconds down to milliseconds, since QDateTime keeps nothing
    // finer.
    QCOMPARE(items.at(1).mtime / 1000000, mtime("work/standup.ics"));
    QCOMPARE(items.at(1).hash, QCryptographicHash::hash(standup, QCryptographicHash::Sha1));
    QCOMPARE(items.at(0).file, QStringLiteral("review.ics"));
    QCOMPARE(items.at(0).etag, QString());
}

void tst_SyncStore::damagedJsonStateIsReported()
{
    QTemporaryDir dir;
    // The JSON is well formed and of the known version. It is refused only for its folder name,
    // which would lead out of the synchronised directory.
    writeFile(dir.filePath(SyncStore::jsonFileName()),
              R"({"version": 1, "collections": {"http://h/c/": {"folder": "../escape", "items": {}}}})");
    SyncStore store;
    QVERIFY(!store.open(dir.path()));
    QVERIFY2(store.errorString().contains(QStringLiteral("unsafe or repeated folder name")), qPrintable(store.errorString()));
    // Nothing taken over: the JSON file stays, and no database is left behind.
    QVERIFY(QFile::exists(dir.filePath(SyncStore::jsonFileName())));
    QVERIFY(!QFile::exists(dir.filePath(SyncStore::fileName())));
}

// Provides a main() with a QCoreApplication but no GUI, so the tests run without a display. The
// moc include after it is needed because the Q_OBJECT class is defined in a source file and not in
// a header.
QTEST_GUILESS_MAIN(tst_SyncStore)
#include "tst_syncstore.moc"
