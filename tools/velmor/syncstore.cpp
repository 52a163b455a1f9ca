/*
 * Keeps the mirror's state between runs in an SQLite database in the sync folder: the collections,
 * their items, the home sets found by discovery, and the batch sizes and query costs learned from
 * servers. open() comes first: it makes the named connection that the other methods look up,
 * brings the tables to the current version and, for a new database, takes over the older JSON
 * state file. saveCollection() hands out the id under which the item methods file their rows.
 * Changes that belong together go between begin() and commit(). Folder and file names are checked
 * when they are read back, and a method that fails leaves its message for errorString().
 */
#include "syncstore.h"

#include "atomicfile.h"
#include "safename.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>

namespace VelmorTool
{

namespace
{
/** 2: the collections' sync tokens; 3: the home sets of each account's last full discovery. */
constexpr int SchemaVersion = 3;
/** The version of the JSON state file that takeOverJson() reads. */
constexpr int JsonVersion = 1;

/** The home sets as a JSON array of URLs, for the configured URL (display form) and user name. */
const char *const HomeSetsTable = "CREATE TABLE IF NOT EXISTS home_sets ("
                                  " account TEXT NOT NULL, protocol TEXT NOT NULL, user_name TEXT NOT NULL, urls TEXT NOT NULL,"
                                  " PRIMARY KEY (account, protocol))";

// Run in this order by open() for a database at version 0. A change to a table here reaches
// existing databases only through an upgrade step in open() and a higher SchemaVersion. Nothing in
// the schema ties items.collection to collections.id, so removeCollection() has to delete the
// items itself.
const char *const Schema[] = {
    "CREATE TABLE IF NOT EXISTS collections ("
    " id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE, folder TEXT NOT NULL UNIQUE,"
    " protocol TEXT NOT NULL, account TEXT NOT NULL, ctag TEXT NOT NULL, display_name TEXT NOT NULL,"
    " color TEXT NOT NULL, complete INTEGER NOT NULL, fingerprint BLOB NOT NULL, sync_token TEXT NOT NULL DEFAULT '')",
    // One index only, the key: a first sync puts thousands of rows, and the
    // engine keeps file names apart itself (items() checks them).
    "CREATE TABLE IF NOT EXISTS items ("
    " collection INTEGER NOT NULL, href TEXT NOT NULL,"
    " etag TEXT NOT NULL, file TEXT NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL, hash BLOB NOT NULL,"
    " PRIMARY KEY (collection, href)) WITHOUT ROWID",
    HomeSetsTable,
};

QString text(const QVariant &value)
{
    // NOT NULL columns: a null QString would read as "no value" elsewhere.
    const QString string = value.toString();
    // A null QString is bound as SQL NULL, which the NOT NULL columns refuse: a collection without
    // a color would fail to save. The empty string made here is stored as an ordinary value.
    return string.isNull() ? QString(QLatin1String("")) : string;
}
} // namespace

SyncStore::SyncStore()
{
    // Qt keeps connections in one table for the whole process, by name, and adding a name again
    // replaces the earlier connection. The number keeps two stores apart (the first is
    // "velmor-state-1"), and the atomic does so for stores made in different threads too.
    static std::atomic<int> counter{0};
    m_connection = QStringLiteral("velmor-state-%1").arg(++counter);
}

SyncStore::~SyncStore()
{
    close();
}

QString SyncStore::fileName()
{
    return QStringLiteral(".velmor-state.sqlite");
}

QString SyncStore::jsonFileName()
{
    return QStringLiteral(".velmor-state.json");
}

// Holds the message of the last failure. A later success does not clear it, so it says something
// only right after a method returned false.
QString SyncStore::errorString() const
{
    return m_error;
}

// Returns false whatever it is given, so that a caller can record the reason and leave with one
// "return failed(...)".
bool SyncStore::failed(const QString &what, const QString &reason)
{
    m_error = QStringLiteral("%1: %2").arg(what, reason);
    return false;
}

// For statements with neither bound values nor rows to read. The false given to database() keeps
// Qt from opening a closed connection by itself, here and in the other lookups.
bool SyncStore::exec(const QString &statement)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(statement)) {
        return failed(QStringLiteral("sync state"), query.lastError().text());
    }
    return true;
}

// Can be called again for another directory, since it closes what was open. Each failure after the
// connection is made goes through close(), so false leaves the store closed, with the reason in
// errorString().
bool SyncStore::open(const QString &directory)
{
    close();
    const QString path = directory + QLatin1Char('/') + fileName();
    const QString jsonPath = directory + QLatin1Char('/') + jsonFileName();
    // Has to be asked before the database is opened, because SQLite creates a missing file. Only a
    // database that was not there before takes over the JSON state.
    const bool fresh = !QFile::exists(path);
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        return failed(path, QStringLiteral("the Qt SQLite driver (libqt5sql5-sqlite) is not installed"));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path);
        if (!db.open()) {
            const QString reason = db.lastError().text();
            // The handle lets go of the connection before removeDatabase(), which wants no user of
            // it left. close() could not do this: m_open is still false here, so it would return
            // at once.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            return failed(path, reason);
        }
    }
    m_open = true;
    // WAL: a commit is one append, readers never block, and a crash leaves
    // the last committed transaction. NORMAL is durable across a crash of
    // the process; the engine flushes the items' files before it commits.
    QSqlQuery pragma(QSqlDatabase::database(m_connection, false));
    if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !pragma.next()
        || pragma.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        failed(path, QStringLiteral("cannot switch to WAL mode: %1").arg(pragma.lastError().text()));
        close();
        return false;
    }
    // Ends the statement, so that it is no longer active when the next ones run.
    pragma.finish();
    if (!exec(QStringLiteral("PRAGMA synchronous=NORMAL"))) {
        close();
        return false;
    }
    QSqlQuery version(QSqlDatabase::database(m_connection, false));
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()) {
        failed(path, QStringLiteral("is not a state database: %1").arg(version.lastError().text()));
        close();
        return false;
    }
    // A database that has just been created reports 0, which leads to the creation of the tables
    // below.
    const int found = version.value(0).toInt();
    version.finish();
    // A higher number comes from a later schema, whose tables this code does not know. It is
    // refused before anything in it is changed.
    if (found < 0 || found > SchemaVersion) {
        failed(path, QStringLiteral("unknown state version %1").arg(found));
        close();
        return false;
    }
    // From 1, the sync_token column and the home_sets table are added; from 2, only the table, as
    // a second ALTER TABLE would fail on the existing column. The new version number is part of
    // the same transaction, so an interrupted upgrade leaves the old number with the old tables
    // and runs again at the next open().
    if (found == 1 || found == 2) {
        // The state of the versions before: the same, without sync tokens
        // (1) and without home sets (1 and 2).
        if (!begin() || (found == 1 && !exec(QStringLiteral("ALTER TABLE collections ADD COLUMN sync_token TEXT NOT NULL DEFAULT ''")))
            || !exec(QString::fromLatin1(HomeSetsTable)) || !exec(QStringLiteral("PRAGMA user_version=%1").arg(SchemaVersion)) || !commit()) {
            rollback();
            close();
            return false;
        }
    }
    // The tables and the version number are committed together: a database that says 3 has all the
    // tables of the schema.
    if (found == 0) {
        if (!begin()) {
            close();
            return false;
        }
        for (const char *statement : Schema) {
            if (!exec(QString::fromLatin1(statement))) {
                rollback();
                close();
                return false;
            }
        }
        if (!exec(QStringLiteral("PRAGMA user_version=%1").arg(SchemaVersion)) || !commit()) {
            close();
            return false;
        }
    }
    // Beside the tables of the version: what a server takes, learned by
    // any run. An earlier version of the tool reads the rest as before and
    // leaves this alone.
    if (!exec(QStringLiteral("CREATE TABLE IF NOT EXISTS servers (origin TEXT PRIMARY KEY, batch_size INTEGER NOT NULL)"))
        || !exec(QStringLiteral("CREATE TABLE IF NOT EXISTS query_costs (collection TEXT PRIMARY KEY, seconds_per_item REAL NOT NULL)"))) {
        close();
        return false;
    }
    if (fresh && QFile::exists(jsonPath)) {
        if (!takeOverJson(jsonPath, directory)) {
            // The new database goes away with its WAL files, so that the next open() finds none
            // and tries the JSON file again. If it stayed, fresh would be false next time, the
            // import would be skipped and the JSON file removed below.
            const QString reason = m_error;
            close();
            QFile::remove(path);
            QFile::remove(path + QStringLiteral("-wal"));
            QFile::remove(path + QStringLiteral("-shm"));
            m_error = reason;
            return false;
        }
    }
    if (QFile::exists(jsonPath)) {
        // Taken over now or by an earlier run that stopped before this.
        QFile::remove(jsonPath);
    }
    return true;
}

// Does nothing on a store that is not open, so open() and the destructor can call it in any state.
void SyncStore::close()
{
    if (!m_open) {
        return;
    }
    m_open = false;
    // The kept statements belong to the connection and have to go before it is closed and removed.
    // The next open() starts with none and prepares them again.
    m_putItems.clear();
    m_removeItem.reset();
    {
        // The inner block ends the life of this handle before removeDatabase(), which would
        // otherwise find the connection in use.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// SQLite does not nest transactions: a second begin() before commit() or rollback() fails.
bool SyncStore::begin()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction()) {
        return failed(QStringLiteral("sync state"), db.lastError().text());
    }
    return true;
}

bool SyncStore::commit()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.commit()) {
        // The reason is read before the rollback, which can set an error of its own. After a
        // failed commit the transaction is given up, so the changes since begin() are gone and not
        // left pending.
        const QString reason = db.lastError().text();
        db.rollback();
        return failed(QStringLiteral("sync state"), reason);
    }
    return true;
}

void SyncStore::rollback()
{
    QSqlDatabase::database(m_connection, false).rollback();
}

// Gives the collections sorted by URL. One bad folder name fails the whole call and empties the
// list, so that a caller does not go on with part of the collections and take the others for
// unknown.
bool SyncStore::collections(QVector<StoredCollection> *out)
{
    out->clear();
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT id, url, folder, protocol, account, ctag, display_name, color, complete, fingerprint, sync_token FROM collections ORDER BY url"))) {
        return failed(QStringLiteral("sync state"), query.lastError().text());
    }
    QSet<QString> folders;
    while (query.next()) {
        StoredCollection collection;
        collection.id = query.value(0).toLongLong();
        collection.url = query.value(1).toString();
        collection.folder = query.value(2).toString();
        collection.protocol = query.value(3).toString();
        collection.account = query.value(4).toString();
        collection.ctag = query.value(5).toString();
        collection.displayName = query.value(6).toString();
        collection.color = query.value(7).toString();
        collection.complete = query.value(8).toBool();
        collection.fingerprint = query.value(9).toByteArray();
        collection.syncToken = query.value(10).toString();
        // The folder becomes a path below the sync folder, so the name from the database is
        // checked before it is handed out. Two collections in one folder would mix their files.
        if (!SafeName::isSafe(collection.folder) || folders.contains(collection.folder)) {
            out->clear();
            return failed(QStringLiteral("sync state"), QStringLiteral("collection %1 has an unsafe or repeated folder name").arg(collection.url));
        }
        folders.insert(collection.folder);
        out->append(collection);
    }
    return true;
}

// Collects what the visiting overload below passes on. On failure the items gathered so far are
// dropped, so the list is either complete or empty.
bool SyncStore::items(qint64 id, QVector<StoredItem> *out)
{
    out->clear();
    if (!items(id, [out](StoredItem &&item) {
            out->append(std::move(item));
        })) {
        out->clear();
        return false;
    }
    return true;
}

// Passes the items on one at a time, so that a large collection need not be in memory at once. The
// check runs along with the reading: for the files a.ics, b.ics, b.ics, the first two are visited
// and the third gives false. What a visitor did with earlier items therefore counts only once this
// returns true.
bool SyncStore::items(qint64 id, const std::function<void(StoredItem &&)> &visit)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // By file name: a repeated one is the one before, so that no set of
    // names is needed (SQLite sorts within its cache, on disk beyond it).
    query.prepare(QStringLiteral("SELECT href, etag, file, size, mtime, hash FROM items WHERE collection = ? ORDER BY file"));
    query.addBindValue(id);
    if (!query.exec()) {
        return failed(QStringLiteral("sync state"), query.lastError().text());
    }
    QString previous;
    // There is no earlier name to compare the first row with; previous is still an empty string
    // then.
    bool first = true;
    while (query.next()) {
        StoredItem item{query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                        query.value(3).toLongLong(), query.value(4).toLongLong(), query.value(5).toByteArray()};
        if (!SafeName::isSafe(item.file) || (!first && item.file == previous)) {
            return failed(QStringLiteral("sync state"), QStringLiteral("item %1 has an unsafe or repeated file name").arg(item.href));
        }
        first = false;
        previous = item.file;
        visit(std::move(item));
    }
    return true;
}

// Gives -1 when the query fails, so that 0 always means a collection without items.
int SyncStore::itemCount(qint64 id)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("SELECT count(*) FROM items WHERE collection = ?"));
    query.addBindValue(id);
    if (!query.exec() || !query.next()) {
        failed(QStringLiteral("sync state"), query.lastError().text());
        return -1;
    }
    return query.value(0).toInt();
}

// An id of 0 marks a collection not stored yet: it is inserted, and its new id is written back
// into the argument. Any other id updates that row.
bool SyncStore::saveCollection(StoredCollection *collection)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (collection->id == 0) {
        // A plain INSERT, so a URL or folder that is already taken fails on its UNIQUE column.
        // Replacing the old row instead would give the collection a new id and leave its items
        // under the old one.
        query.prepare(QStringLiteral("INSERT INTO collections (url, folder, protocol, account, ctag, display_name, color, complete, fingerprint, sync_token)"
                                     " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    } else {
        query.prepare(QStringLiteral("UPDATE collections SET url = ?, folder = ?, protocol = ?, account = ?, ctag = ?,"
                                     " display_name = ?, color = ?, complete = ?, fingerprint = ?, sync_token = ? WHERE id = ?"));
    }
    // The values are bound by position: the order here has to be the order of the columns in both
    // statements above. The id comes last, as only the UPDATE has a placeholder for it.
    for (const QString *value : {&collection->url, &collection->folder, &collection->protocol, &collection->account, &collection->ctag,
                                 &collection->displayName, &collection->color}) {
        query.addBindValue(text(*value));
    }
    query.addBindValue(collection->complete ? 1 : 0);
    // A null QByteArray would be bound as NULL, as a null QString would, and the column does not
    // take that.
    query.addBindValue(collection->fingerprint.isNull() ? QByteArray("") : collection->fingerprint);
    query.addBindValue(text(collection->syncToken));
    if (collection->id != 0) {
        query.addBindValue(collection->id);
    }
    if (!query.exec()) {
        return failed(QStringLiteral("sync state"), query.lastError().text());
    }
    if (collection->id == 0) {
        collection->id = query.lastInsertId().toLongLong();
    }
    return true;
}

// The items go first. SQLite can give the id of a deleted row to a later one, and items left
// behind would then show up in a new collection. The two statements have no transaction of their
// own; between begin() and commit() they take effect together.
bool SyncStore::removeCollection(qint64 id)
{
    if (!removeItems(id)) {
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("DELETE FROM collections WHERE id = ?"));
    query.addBindValue(id);
    if (!query.exec()) {
        return failed(QStringLiteral("sync state"), query.lastError().text());
    }
    return true;
}

// The statement text counts only on the first call for a given pointer; later calls return the
// kept query and ignore it. The pointer stays the owner, so the reference holds until close().
QSqlQuery &SyncStore::prepared(std::unique_ptr<QSqlQuery> &query, const QString &statement)
{
    // Prepared once per store: a first sync puts thousands of items.
    if (!query) {
        query = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection, false));
        query->prepare(statement);
    }
    return *query;
}

// The same as a batch of one, which has its own kept statement.
bool SyncStore::putItem(qint64 collection, const StoredItem &item)
{
    return putItems(collection, {item});
}

// Inserts the items or replaces those with the same collection and href. A file name used twice is
// not noticed here but by items(). Without a transaction around the call, a failure in a later
// batch leaves the earlier batches stored. An empty list runs no statement and gives true.
bool SyncStore::putItems(qint64 collection, const QVector<StoredItem> &items)
{
    // Many rows to a statement: each statement has a cost of its own,
    // beside its rows'.
    constexpr int Rows = 64;
    // 130 items go as batches of 64, 64 and 2. A full batch binds 64 times 7, that is 448 values;
    // a larger Rows has to stay within SQLite's limit on the parameters of one statement.
    for (int from = 0; from < items.size(); from += Rows) {
        const int count = std::min(Rows, int(items.size()) - from);
        // One statement is kept for each batch size, as the number of rows is part of its text.
        // With 130 items the second batch reuses the statement for 64 and the last one gets that
        // for 2. There can be no more than 64 of them.
        std::unique_ptr<QSqlQuery> &cached = m_putItems[count];
        if (!cached) {
            QStringList rows;
            for (int row = 0; row < count; ++row) {
                rows.append(QStringLiteral("(?, ?, ?, ?, ?, ?, ?)"));
            }
            prepared(cached, QStringLiteral("INSERT OR REPLACE INTO items (collection, href, etag, file, size, mtime, hash) VALUES ") + rows.join(QLatin1Char(',')));
        }
        QSqlQuery &query = *cached;
        // Counts on across the rows: the first row fills the placeholders 0 to 6, the second 7 to
        // 13. Each run binds every placeholder anew, so nothing stays from the batch before.
        int column = 0;
        for (int row = from; row < from + count; ++row) {
            const StoredItem &item = items.at(row);
            query.bindValue(column++, collection);
            query.bindValue(column++, text(item.href));
            query.bindValue(column++, text(item.etag));
            query.bindValue(column++, text(item.file));
            query.bindValue(column++, item.size);
            query.bindValue(column++, item.mtime);
            query.bindValue(column++, item.hash.isNull() ? QByteArray("") : item.hash);
        }
        if (!query.exec()) {
            return failed(QStringLiteral("sync state"), query.lastError().text());
        }
    }
    return true;
}

// An href that is not stored deletes nothing and still gives true.
bool SyncStore::removeItem(qint64 collection, const QString &href)
{
    QSqlQuery &query = prepared(m_removeItem, QStringLiteral("DELETE FROM items WHERE collection = ? AND href = ?"));
    query.bindValue(0, collection);
    query.bindValue(1, href);
    if (!query.exec()) {
        return failed(QStringLiteral("sync state"), query.lastError().text());
    }
    return true;
}

// Takes the items away and keeps the collection's own row.
bool SyncStore::removeItems(qint64 collection)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("DELETE FROM items WHERE collection = ?"));
    query.addBindValue(collection);
    if (!query.exec()) {
        return failed(QStringLiteral("sync state"), query.lastError().text());
    }
    return true;
}

// Reads the whole row through item(), so an unsafe file name is an error here as well.
bool SyncStore::hasItem(qint64 collection, const QString &href, bool *found)
{
    StoredItem item;
    // The local variable hides the method of the same name, hence the "this".
    return this->item(collection, href, &item, found);
}

// The return value tells whether the lookup worked, and found whether there is such an item. A
// missing one gives true with found false and leaves out as it was. After a failed query found is
// not set, so it is to be read only when this returns true.
bool SyncStore::item(qint64 collection, const QString &href, StoredItem *out, bool *found)
{
    // The key's index: one page or two, whatever the number of items.
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT href, etag, file, size, mtime, hash FROM items WHERE collection = ? AND href = ?"));
    query.addBindValue(collection);
    query.addBindValue(text(href));
    if (!query.exec()) {
        return failed(QStringLiteral("sync state"), query.lastError().text());
    }
    *found = query.next();
    if (!*found) {
        return true;
    }
    *out = StoredItem{query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                      query.value(3).toLongLong(), query.value(4).toLongLong(), query.value(5).toByteArray()};
    // Only the safety of the name can be told from a single row; repeated names come out when
    // items() reads the whole collection.
    if (!SafeName::isSafe(out->file)) {
        *found = false;
        return failed(QStringLiteral("sync state"), QStringLiteral("item %1 has an unsafe or repeated file name").arg(out->href));
    }
    return true;
}

bool SyncStore::batchSizes(QHash<QString, int> *out)
{
    out->clear();
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT origin, batch_size FROM servers"))) {
        return failed(QStringLiteral("sync state"), query.lastError().text());
    }
    while (query.next()) {
        const int size = query.value(1).toInt();
        // A size of zero or less is no usable batch size, and text that is no number reads as 0.
        // Such an origin is left out, as if nothing had been learned about it.
        if (size > 0) {
            out->insert(query.value(0).toString(), size);
        }
    }
    return true;
}

// There is one row for each origin: a new size replaces the old one.
bool SyncStore::saveBatchSize(const QString &origin, int size)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO servers (origin, batch_size) VALUES (?, ?)"));
    query.addBindValue(text(origin));
    query.addBindValue(size);
    if (!query.exec()) {
        return failed(QStringLiteral("sync state"), query.lastError().text());
    }
    return true;
}

// An empty list with true means that nothing usable is stored: no row, a row of another user name,
// or a text that is no JSON array. False is kept for a failed query.
bool SyncStore::homeSets(const QString &account, const QString &protocol, const QString &userName, QStringList *out)
{
    out->clear();
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("SELECT user_name, urls FROM home_sets WHERE account = ? AND protocol = ?"));
    query.addBindValue(text(account));
    query.addBindValue(text(protocol));
    if (!query.exec()) {
        return failed(QStringLiteral("sync state"), query.lastError().text());
    }
    // Another user name at the same URL may be shown other home sets.
    if (!query.next() || query.value(0).toString() != userName) {
        return true;
    }
    const QJsonArray urls = QJsonDocument::fromJson(query.value(1).toString().toUtf8()).array();
    for (const QJsonValue &url : urls) {
        if (url.isString() && !url.toString().isEmpty()) {
            out->append(url.toString());
        }
    }
    return true;
}

// The user name is not part of the key. Saving for a second user name with the same account and
// protocol replaces the row of the first, for whom homeSets() then gives an empty list. Saving an
// empty list deletes the row, whichever user name it has.
bool SyncStore::saveHomeSets(const QString &account, const QString &protocol, const QString &userName, const QStringList &urls)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (urls.isEmpty()) {
        query.prepare(QStringLiteral("DELETE FROM home_sets WHERE account = ? AND protocol = ?"));
        query.addBindValue(text(account));
        query.addBindValue(text(protocol));
    } else {
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO home_sets (account, protocol, user_name, urls) VALUES (?, ?, ?, ?)"));
        query.addBindValue(text(account));
        query.addBindValue(text(protocol));
        query.addBindValue(text(userName));
        query.addBindValue(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(urls)).toJson(QJsonDocument::Compact)));
    }
    if (!query.exec()) {
        return failed(QStringLiteral("sync state"), query.lastError().text());
    }
    return true;
}

bool SyncStore::queryCosts(QHash<QString, double> *out)
{
    out->clear();
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT collection, seconds_per_item FROM query_costs"))) {
        return failed(QStringLiteral("sync state"), query.lastError().text());
    }
    while (query.next()) {
        const double cost = query.value(1).toDouble();
        // As with the batch sizes, a value that is not above zero is passed over, and the
        // collection counts as not measured.
        if (cost > 0) {
            out->insert(query.value(0).toString(), cost);
        }
    }
    return true;
}

bool SyncStore::saveQueryCost(const QString &collection, double secondsPerItem)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO query_costs (collection, seconds_per_item) VALUES (?, ?)"));
    query.addBindValue(text(collection));
    query.addBindValue(secondsPerItem);
    if (!query.exec()) {
        return failed(QStringLiteral("sync state"), query.lastError().text());
    }
    return true;
}

// Imports the older JSON state in one transaction, so a file that is refused halfway leaves no
// rows behind. The fingerprint and the sync token are not read from it and are stored empty.
bool SyncStore::takeOverJson(const QString &path, const QString &directory)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return failed(path, QStringLiteral("cannot read: %1").arg(file.errorString()));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Only for faults in the content, not for a file that cannot be read. With the JSON file
    // removed, open() has nothing to take over and starts with empty tables.
    const QString damaged = QStringLiteral("%1; remove it to sync from scratch");
    if (!document.isObject()) {
        return failed(path, damaged.arg(QStringLiteral("not a JSON object (%1)").arg(parseError.errorString())));
    }
    const QJsonObject root = document.object();
    // A missing version reads as 0 and is refused like any other unknown one.
    if (root.value(QStringLiteral("version")).toInt() != JsonVersion) {
        return failed(path, damaged.arg(QStringLiteral("unknown format version %1").arg(root.value(QStringLiteral("version")).toVariant().toString())));
    }
    if (!begin()) {
        return false;
    }
    QSet<QString> folders;
    // Without a "collections" object this is empty, and the import succeeds with no collections.
    const QJsonObject collections = root.value(QStringLiteral("collections")).toObject();
    for (auto it = collections.constBegin(); it != collections.constEnd(); ++it) {
        const QJsonObject object = it.value().toObject();
        StoredCollection collection;
        collection.url = it.key();
        collection.folder = object.value(QStringLiteral("folder")).toString();
        collection.protocol = object.value(QStringLiteral("protocol")).toString();
        collection.account = object.value(QStringLiteral("account")).toString();
        collection.ctag = object.value(QStringLiteral("ctag")).toString();
        collection.displayName = object.value(QStringLiteral("displayName")).toString();
        collection.color = object.value(QStringLiteral("color")).toString();
        collection.complete = object.value(QStringLiteral("complete")).toBool();
        // Checked before the name is used as part of a path below. The UNIQUE column would stop a
        // repeated folder too, but without this message that names the collection.
        if (!SafeName::isSafe(collection.folder) || folders.contains(collection.folder)) {
            rollback();
            return failed(path, damaged.arg(QStringLiteral("collection %1 has an unsafe or repeated folder name").arg(collection.url)));
        }
        folders.insert(collection.folder);
        // Also sets collection.id, which the items below are stored under.
        if (!saveCollection(&collection)) {
            rollback();
            return false;
        }
        // The files are as the earlier version wrote them, or as the user
        // made them since: what is there now is the synced content. A file
        // that is gone is left out, to be fetched again, never deleted on
        // the server on a guess.
        const AtomicFile::Folder folder(directory + QLatin1Char('/') + collection.folder);
        const QJsonObject items = object.value(QStringLiteral("items")).toObject();
        // Kept per collection: the same file name may appear in two collections, as each has its
        // own folder.
        QSet<QString> files;
        for (auto item = items.constBegin(); item != items.constEnd(); ++item) {
            const QJsonObject itemObject = item.value().toObject();
            StoredItem stored;
            stored.href = item.key();
            stored.file = itemObject.value(QStringLiteral("file")).toString();
            stored.etag = itemObject.value(QStringLiteral("etag")).toString();
            if (!SafeName::isSafe(stored.file) || files.contains(stored.file)) {
                rollback();
                return failed(path, damaged.arg(QStringLiteral("item %1 has an unsafe or repeated file name").arg(stored.href)));
            }
            files.insert(stored.file);
            AtomicFile::Folder::Entry entry;
            QByteArray data;
            QString error;
            if (!folder.entry(stored.file, &entry) || !folder.read(stored.file, &data, &error)) {
                continue;
            }
            // Size and hash both come from the bytes just read, so they describe the same content.
            // The mtime comes from the entry looked up before the reading.
            stored.size = data.size();
            stored.mtime = entry.mtime;
            stored.hash = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
            if (!putItem(collection.id, stored)) {
                rollback();
                return false;
            }
        }
    }
    return commit();
}

} // namespace VelmorTool
