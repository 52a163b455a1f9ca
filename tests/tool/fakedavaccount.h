#ifndef FAKEDAVACCOUNT_H
#define FAKEDAVACCOUNT_H

#include "scriptedhttpserver.h"

#include <QMap>

#include <functional>
#include <QSet>
#include <QString>

/**
 * A small CalDAV/CardDAV account served by the scripted test server's
 * handler: one principal (which is its own calendar and address-book home
 * set), calendars and address books with items that a test changes between
 * runs of the tool.
 *
 * It answers what the library sends while discovering, listing and fetching:
 * PROPFIND on the principal (depth 0) and on the home set (depth 1; the
 * principal itself unless setHomeSet() moved it), the
 * calendar-query REPORT per component, PROPFIND depth 1 on an address book,
 * calendar-multiget and addressbook-multiget, GET, and PUT and DELETE under
 * If-Match / If-None-Match preconditions; where a collection offers them,
 * calendar-query and addressbook-query with the data and sync-collection
 * (tokens "data:,VERSION"). The rest under
 * If-Match / If-None-Match preconditions. Every collection
 * answers with its own CTag, which changes with each change to it.
 *
 * The principal is "Alice Example" (mailto:alice@example.org), found under
 * the principal collection /principals/ by principal-property-search.
 *
 * Collections carry the GroupDAV resource types too, so GroupDAV clients
 * find them (and, having no multiget, GET every item).
 *
 * Item hrefs are written into the answers exactly as given, so a test can
 * hand the client hostile ones ("..", "%2F", absolute paths elsewhere).
 */
class FakeDavAccount
{
public:
    struct Item {
        QString href;
        QByteArray data;
        QString etag;
    };
    struct Collection {
        QString href;
        bool calendar = true;
        QString displayName;
        QString color;
        int version = 1;
        /** Item href (as written) to item. */
        QMap<QString, Item> items;
        /** Leave it out of this many listings of the home set, then list it again. */
        int hiddenFromListings = 0;
        /** Answer listing requests with 500. */
        bool failListing = false;
        /** Answer multiget requests and GETs of its items with 500. */
        bool failFetch = false;
        /** Answer listing requests after this many milliseconds. */
        int listingDelayMs = 0;
        /** Answer each multiget request this much later. */
        int multigetDelayMs = 0;
        /** After this many multiget answers, drop the connection of every further one (-1: never). */
        int dropMultigetsAfter = -1;
        int multigetsAnswered = 0;
        /** Answer calendar-query and addressbook-query with the data (RFC 4791 §7.8, RFC 6352 §8.6); else 403. */
        bool offersQuery = false;
        /** Answer each such query this much later. */
        int queryDelayMs = 0;
        /** Leave the data out of sync-collection answers, in a 404 property block (as Xandikos does). */
        bool syncLeavesDataOut = false;
        /** Name every item twice in the query answer (an answer seen from no server yet, but allowed to be read). */
        bool queryNamesTwice = false;
        /** Name sync-collection among the supported reports, give its DAV:sync-token when asked and answer the report (RFC 6578); else 403. */
        bool offersSync = false;
        /** The collection's version at each item's last change, and at each removal: what sync-collection reports. */
        QMap<QString, int> changedAt;
        QMap<QString, int> removedAt;
    };

    /**
     * Answer as a server that ignores preconditions (as one known server
     * does): "If-None-Match: *" on PUT and "If-Match" on DELETE have no
     * effect. If-Match on PUT is still honoured.
     */
    bool ignorePreconditions = false;
    /** Refuse a multiget for more than this many items with 413 (RFC 9110 §15.5.14); 0: no limit. */
    int multigetLimit = 0;
    /** Called before the first PUT or DELETE is answered, then cleared: a change that races the client's. */
    std::function<void()> beforeWrite;

    explicit FakeDavAccount(ScriptedHttpServer *server, const QString &principal = QStringLiteral("/alice/"));

    QString principal() const;
    /** The calendar and address-book home set the principal names; the principal itself unless set. */
    QString homeSet() const;
    /** Moves the home set: the principal names @p path, and the old one is not found (404). */
    void setHomeSet(const QString &path);
    QUrl url(const QString &path) const;

    Collection &addCalendar(const QString &href, const QString &displayName, const QString &color = QString());
    Collection &addAddressBook(const QString &href, const QString &displayName);
    Collection &collection(const QString &href);
    void removeCollection(const QString &href);

    /** Adds or replaces an item (new ETag, new CTag of the collection). */
    void putItem(const QString &collectionHref, const QString &href, const QByteArray &data);
    void removeItem(const QString &collectionHref, const QString &href);

    /** Counts of the requests seen since the last reset, by kind. */
    int requestCount(const QByteArray &method, const QByteArray &bodyContains = QByteArray()) const;
    /** The requests seen since the last reset. */
    QVector<ScriptedHttpServer::Request> requests() const;
    void resetCounts();

    static QByteArray event(const QString &uid, const QString &summary);
    static QByteArray todo(const QString &uid, const QString &summary);
    static QByteArray vcard(const QString &uid, const QString &name);

private:
    ScriptedHttpServer::Response handle(const ScriptedHttpServer::Request &request);
    ScriptedHttpServer::Response write(const ScriptedHttpServer::Request &request);
    ScriptedHttpServer::Response principalProperties() const;
    ScriptedHttpServer::Response principalSearch(const QByteArray &requestBody) const;
    /** The principal's collections, with what @p requestBody asks for of the sync properties. */
    ScriptedHttpServer::Response collectionList(const QByteArray &requestBody);
    /** DAV:sync-token: the collection's version. */
    static QByteArray syncTokenElement(const Collection &collection);
    ScriptedHttpServer::Response itemList(const Collection &collection, const QByteArray &component) const;
    ScriptedHttpServer::Response itemListAnswer(const Collection &collection, const QByteArray &component) const;
    ScriptedHttpServer::Response multiget(const Collection &collection, const QByteArray &body) const;
    ScriptedHttpServer::Response query(const Collection &collection) const;
    ScriptedHttpServer::Response syncCollection(const Collection &collection, const QByteArray &body) const;
    const Item *findItem(const QString &decodedPath, const Collection **owner) const;

    ScriptedHttpServer *m_server;
    QString m_principal;
    QString m_homeSet;
    QMap<QString, Collection> m_collections;
    int m_etagCounter = 0;
    QVector<ScriptedHttpServer::Request> m_seen;
};

#endif
