#ifndef VELMORTOOL_SYNCSTORE_H
#define VELMORTOOL_SYNCSTORE_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <map>
#include <memory>

class QSqlQuery;

namespace VelmorTool
{

/**
 * What the mirror knows of one item: where it is on the server, the ETag
 * it had there and what identifies its file's content at the last sync.
 */
struct StoredItem {
    /** The item's URL in display form. */
    QString href;
    QString etag;
    /** The file in the collection folder (a safe name). */
    QString file;
    /** Size and modification time (ns since the epoch) of the file at the last sync. */
    qint64 size = -1;
    qint64 mtime = 0;
    /** SHA-1 of the file's content at the last sync. */
    QByteArray hash;
};

/** What the mirror knows of one collection. Every URL is in display form: it never holds credentials. */
struct StoredCollection {
    /** The row's key; 0 until it is saved. */
    qint64 id = 0;
    QString url;
    /** The folder inside the sync folder (a safe name). */
    QString folder;
    /** The protocol name ("CalDav", "CardDav", "GroupDav"). */
    QString protocol;
    /** The configured URL whose discovery found the collection. */
    QString account;
    /** The CTag of the last complete sync; empty when the server gave none. */
    QString ctag;
    /**
     * The DAV:sync-token (RFC 6578) that stands for the state of the last
     * complete sync, or one older: a sync-collection from it reports every
     * change since. Empty when there is none to use.
     */
    QString syncToken;
    QString displayName;
    QString color;
    /** Whether both sides were in step at the CTag above. */
    bool complete = false;
    /**
     * SHA-1 over the names, sizes and times of the item files at the end of
     * the last sync: a folder that gives the same has no local change.
     */
    QByteArray fingerprint;
};

/**
 * The sync folder's memory between runs: an SQLite database in the hidden
 * file ".velmor-state.sqlite" of the folder, through QtSql.
 *
 * The database runs in WAL mode and every change goes through a
 * transaction (begin() ... commit()), so that an interrupted run, even one
 * killed, leaves the state of the last committed batch. Names read from it
 * are checked like names made from hrefs: a state database cannot point the
 * tool outside the sync folder either.
 *
 * A folder mirrored by an earlier version of the tool has its state in the
 * JSON file ".velmor-state.json"; open() takes it over (takeOverJson()).
 */
class SyncStore
{
public:
    SyncStore();
    ~SyncStore();
    SyncStore(const SyncStore &) = delete;
    SyncStore &operator=(const SyncStore &) = delete;

    static QString fileName();
    /** The JSON state file of earlier versions. */
    static QString jsonFileName();

    /**
     * Opens (or creates) the database in @p directory. Where there is none
     * yet but a JSON state file, its collections and items are taken over
     * and the JSON file removed. False, with a message, when the database
     * cannot be opened or holds an unsafe name.
     */
    bool open(const QString &directory);
    void close();
    QString errorString() const;

    /** Every collection; false when they cannot be read or one has an unsafe folder name. */
    bool collections(QVector<StoredCollection> *out);
    /** The items of the collection @p id; false when they cannot be read or one has an unsafe file name. */
    bool items(qint64 id, QVector<StoredItem> *out);
    /**
     * items() one at a time to @p visit, in the order of their file names,
     * nothing of them kept here. False when they cannot be read or one has
     * an unsafe or repeated file name; @p visit may have seen some of them then.
     */
    bool items(qint64 id, const std::function<void(StoredItem &&)> &visit);
    /** The number of items of the collection @p id; -1 when it cannot be read. */
    int itemCount(qint64 id);

    bool begin();
    bool commit();
    void rollback();

    /** Inserts the collection (setting its id) or updates the row of its id. */
    bool saveCollection(StoredCollection *collection);
    /** Removes the collection and its items. */
    bool removeCollection(qint64 id);
    /** Inserts the item or replaces the one of the same href. */
    bool putItem(qint64 collection, const StoredItem &item);
    /** putItem() of each of @p items, in order, a few dozen rows to a statement. */
    bool putItems(qint64 collection, const QVector<StoredItem> &items);
    bool removeItem(qint64 collection, const QString &href);
    /** Removes every item of the collection @p collection; the collection stays. */
    bool removeItems(qint64 collection);
    /** Whether the collection @p collection has an item of the href @p href, in @p found; false when it cannot be read. */
    bool hasItem(qint64 collection, const QString &href, bool *found);
    /**
     * The item of the href @p href of the collection @p collection in @p out,
     * and whether there is one in @p found; false when it cannot be read or
     * its file name is unsafe.
     */
    bool item(qint64 collection, const QString &href, StoredItem *out, bool *found);

    /**
     * The number of items per multiget that each server (by origin, as
     * "scheme://host:port") was found to take, where one refused more.
     */
    bool batchSizes(QHash<QString, int> *out);
    /** Records that the server at @p origin takes @p size items per multiget. */
    bool saveBatchSize(const QString &origin, int size);

    /**
     * The home sets that the last full discovery of the configured URL
     * @p account (display form) found for @p protocol, as absolute URLs
     * without user information; none when there were none, or when they
     * were found for another user name than @p userName.
     */
    bool homeSets(const QString &account, const QString &protocol, const QString &userName, QStringList *out);
    /** Records the home sets of a full discovery; none removes the row. */
    bool saveHomeSets(const QString &account, const QString &protocol, const QString &userName, const QStringList &urls);

    /**
     * What one calendar-query or addressbook-query with the data cost per
     * item it answered, in seconds, by collection URL: the time from its
     * sending to its end, less the time spent writing its items.
     */
    bool queryCosts(QHash<QString, double> *out);
    /** Records that a query of @p collection took @p secondsPerItem per item answered. */
    bool saveQueryCost(const QString &collection, double secondsPerItem);

    /**
     * Takes over the JSON state file @p path of an earlier version: its
     * collections and items, each item with its file's size, time and hash
     * as it is now (a file that is missing is left out: the next sync
     * fetches it again). One transaction.
     */
    bool takeOverJson(const QString &path, const QString &directory);

private:
    bool exec(const QString &statement);
    bool failed(const QString &what, const QString &reason);
    QSqlQuery &prepared(std::unique_ptr<QSqlQuery> &query, const QString &statement);

    QString m_connection;
    QString m_error;
    bool m_open = false;
    /** The prepared statements that put 1 to 64 rows, by their number of rows. */
    std::map<int, std::unique_ptr<QSqlQuery>> m_putItems;
    std::unique_ptr<QSqlQuery> m_removeItem;
};

} // namespace VelmorTool

#endif
