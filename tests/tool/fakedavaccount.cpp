/*
 * Simulates a CalDAV and CardDAV account in memory behind a ScriptedHttpServer. The server's
 * handler logs a request and passes it to handle(), which picks an answer from the method, path,
 * Depth header and plain text searches in the body. Collections and their items live in one map
 * that tests change directly and that PUT and DELETE change through write(). Both ways end in
 * putItem() and removeItem(), which raise the collection's version; ctags, sync tokens and sync
 * reports are all derived from that number. Switches on a collection make it fail, delay or leave
 * out answers.
 */
#include "fakedavaccount.h"

#include <QDomDocument>
#include <QUrl>

namespace
{
// The prefixes declared here (d, c, cr, cs, i, g) are used by the XML fragments below, which are
// therefore valid only between this opening and MultistatusClose.
const QByteArray MultistatusOpen =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\" xmlns:cr=\"urn:ietf:params:xml:ns:carddav\" "
    "xmlns:cs=\"http://calendarserver.org/ns/\" xmlns:i=\"http://apple.com/ns/ical/\" xmlns:g=\"http://groupdav.org/\">\n";
const QByteArray MultistatusClose = "</d:multistatus>\n";

QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// The href is escaped here, but props goes in as it is: callers pass finished XML and escape the
// values inside it themselves.
QByteArray okResponse(const QString &href, const QByteArray &props)
{
    return "<d:response><d:href>" + escaped(href) + "</d:href><d:propstat><d:prop>" + props
        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
}

QString decodedPath(const QString &href)
{
    if (href.startsWith(QLatin1String("http:")) || href.startsWith(QLatin1String("https:"))) {
        return QUrl(href).path(QUrl::FullyDecoded);
    }
    return QUrl::fromPercentEncoding(href.toUtf8());
}
} // namespace

FakeDavAccount::FakeDavAccount(ScriptedHttpServer *server, const QString &principal)
    : m_server(server)
    , m_principal(principal)
    , m_homeSet(principal)
{
    // The handler keeps a pointer to this object, so the account has to exist for as long as the
    // server may call it. Setting another handler on the server cuts the account off. Requests are
    // logged before they are handled, so refused and dropped ones count too.
    m_server->setHandler([this](const ScriptedHttpServer::Request &request) {
        m_seen.append(request);
        return handle(request);
    });
}

QString FakeDavAccount::homeSet() const
{
    return m_homeSet;
}

// Once the home set differs from the principal, a PROPFIND on the principal with a Depth other
// than 0 gets a 404 instead of the collection list.
void FakeDavAccount::setHomeSet(const QString &path)
{
    m_homeSet = path;
}

QString FakeDavAccount::principal() const
{
    return m_principal;
}

QUrl FakeDavAccount::url(const QString &path) const
{
    return m_server->url(path);
}

// The returned reference points into m_collections, so a test can set further switches on the
// stored collection. Adding the same href again replaces the collection together with its items.
FakeDavAccount::Collection &FakeDavAccount::addCalendar(const QString &href, const QString &displayName, const QString &color)
{
    Collection collection;
    collection.href = href;
    collection.displayName = displayName;
    collection.color = color;
    return m_collections[href] = collection;
}

FakeDavAccount::Collection &FakeDavAccount::addAddressBook(const QString &href, const QString &displayName)
{
    Collection collection;
    collection.href = href;
    collection.calendar = false;
    collection.displayName = displayName;
    return m_collections[href] = collection;
}

// An href that is not in the map gets a default collection added under it, whose own href field is
// not filled in from the key.
FakeDavAccount::Collection &FakeDavAccount::collection(const QString &href)
{
    return m_collections[href];
}

void FakeDavAccount::removeCollection(const QString &href)
{
    m_collections.remove(href);
}

// Stores or replaces an item under a fresh ETag; the counter is shared by the whole account, so
// even identical data gets a new one. With the collection at version 4, the put makes it 5 and
// notes 5 for the item: a sync from token 4 then reports it, one from token 5 does not.
void FakeDavAccount::putItem(const QString &collectionHref, const QString &href, const QByteArray &data)
{
    Collection &collection = m_collections[collectionHref];
    collection.items[href] = Item{href, data, QStringLiteral("\"etag-%1\"").arg(++m_etagCounter)};
    ++collection.version;
    collection.changedAt[href] = collection.version;
    // An item put back after a removal must not be reported as changed and as removed in the same
    // sync answer.
    collection.removedAt.remove(href);
}

void FakeDavAccount::removeItem(const QString &collectionHref, const QString &itemHref)
{
    // A copy: the caller's href may be the removed item's own.
    const QString href = itemHref;
    Collection &collection = m_collections[collectionHref];
    collection.items.remove(href);
    ++collection.version;
    collection.changedAt.remove(href);
    // The removal is remembered with its version, because the item itself is gone and
    // syncCollection() could not report it otherwise.
    collection.removedAt[href] = collection.version;
}

// An empty bodyContains counts by method alone. The count starts anew after resetCounts(), which
// leaves the server's own record as it is.
int FakeDavAccount::requestCount(const QByteArray &method, const QByteArray &bodyContains) const
{
    int count = 0;
    for (const auto &request : m_seen) {
        if (request.method == method && (bodyContains.isEmpty() || request.body.contains(bodyContains))) {
            ++count;
        }
    }
    return count;
}

QVector<ScriptedHttpServer::Request> FakeDavAccount::requests() const
{
    return m_seen;
}

void FakeDavAccount::resetCounts()
{
    m_seen.clear();
}

// The uid and summary go in unchanged, without iCalendar escaping. The "BEGIN:VEVENT" line is what
// itemListAnswer() looks for when a report asks for one component.
QByteArray FakeDavAccount::event(const QString &uid, const QString &summary)
{
    return "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Velmor//tests//EN\nBEGIN:VEVENT\nUID:" + uid.toUtf8()
        + "\nDTSTAMP:20250301T080000Z\nDTSTART:20250303T090000Z\nSUMMARY:" + summary.toUtf8() + "\nEND:VEVENT\nEND:VCALENDAR\n";
}

QByteArray FakeDavAccount::todo(const QString &uid, const QString &summary)
{
    return "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Velmor//tests//EN\nBEGIN:VTODO\nUID:" + uid.toUtf8()
        + "\nDTSTAMP:20250301T080000Z\nSUMMARY:" + summary.toUtf8() + "\nEND:VTODO\nEND:VCALENDAR\n";
}

QByteArray FakeDavAccount::vcard(const QString &uid, const QString &name)
{
    return "BEGIN:VCARD\nVERSION:3.0\nUID:" + uid.toUtf8() + "\nFN:" + name.toUtf8() + "\nEND:VCARD\n";
}

// The first rule that fits answers, so the order matters: several request bodies contain the words
// of more than one rule, and the principal and the home set may be the same path.
ScriptedHttpServer::Response FakeDavAccount::handle(const ScriptedHttpServer::Request &request)
{
    const QString path = request.path;
    const QByteArray depth = request.header("Depth");
    // Has to come before the Depth 0 rule, which would otherwise take such a request and answer
    // with the principal's properties.
    if (request.method == "PROPFIND" && path == m_principal && request.body.contains("principal-collection-set")) {
        return ScriptedHttpServer::multistatus(MultistatusOpen
                                               + okResponse(m_principal, "<d:principal-collection-set><d:href>/principals/</d:href></d:principal-collection-set>")
                                               + MultistatusClose);
    }
    if (request.method == "PROPFIND" && path == m_principal && depth == "0") {
        return principalProperties();
    }
    // With the home set on the principal's path, Depth alone tells the two requests apart: "0"
    // asks for the principal, anything else, a missing header included, for the list of
    // collections.
    if (request.method == "PROPFIND" && path == m_homeSet && depth != "0") {
        return collectionList(request.body);
    }
    if (request.method == "PROPFIND" && path == m_principal) {
        return ScriptedHttpServer::status(404);
    }
    if (request.method == "REPORT" && path == QLatin1String("/principals/")) {
        return principalSearch(request.body);
    }
    const auto collection = m_collections.constFind(path);
    if (collection != m_collections.constEnd()) {
        // Tested before the rule for queries, since a multiget names calendar-data or address-data
        // as well when it asks for the content. failListing is looked at further down and so does
        // not affect multigets.
        if (request.method == "REPORT" && (request.body.contains("calendar-multiget") || request.body.contains("addressbook-multiget"))) {
            if (collection->failFetch) {
                return ScriptedHttpServer::status(500);
            }
            // A limit of 0 or less turns this off. Unprefixed href start tags are counted: with a
            // limit of 2, a body with three of them gets a 413 and one with two is answered.
            if (multigetLimit > 0 && request.body.count("<href") > multigetLimit) {
                return ScriptedHttpServer::status(413);
            }
            // The iterator is const, so the counter is raised through the map itself. With
            // dropMultigetsAfter at 2, two multigets are answered and the third and later ones are
            // cut off without an answer; 0 cuts off the first already, and a negative value turns
            // this off.
            Collection &answering = m_collections[collection.key()];
            if (answering.dropMultigetsAfter >= 0 && answering.multigetsAnswered >= answering.dropMultigetsAfter) {
                ScriptedHttpServer::Response dropped;
                dropped.closeWithoutAnswer = true;
                return dropped;
            }
            ++answering.multigetsAnswered;
            auto response = multiget(answering, request.body);
            response.delayMs = answering.multigetDelayMs;
            return response;
        }
        // Comes before the query rule because a sync report can ask for the data too, and before
        // failListing, which therefore leaves syncing working.
        if (request.method == "REPORT" && request.body.contains("sync-collection")) {
            return collection->offersSync ? syncCollection(*collection, request.body) : ScriptedHttpServer::status(403);
        }
        if (collection->failListing) {
            return ScriptedHttpServer::status(500);
        }
        if (request.method == "REPORT" && (request.body.contains("calendar-data") || request.body.contains("address-data"))) {
            if (!collection->offersQuery) {
                return ScriptedHttpServer::status(403);
            }
            auto response = query(*collection);
            response.delayMs = collection->queryDelayMs;
            return response;
        }
        if (request.method == "REPORT") {
            // The component is found by its quoted name in the filter. The names are tried in this
            // order, so a body that holds both "VEVENT" and "VTODO" is answered for VEVENT.
            for (const char *component : {"VEVENT", "VTODO", "VJOURNAL"}) {
                if (request.body.contains("\"" + QByteArray(component) + "\"")) {
                    return itemList(*collection, component);
                }
            }
            return ScriptedHttpServer::status(400);
        }
        // Asks for the collection's current token alone. A collection that does not offer sync
        // answers with an empty property list rather than an error.
        if (request.method == "PROPFIND" && depth == "0" && request.body.contains("sync-token")) {
            const QByteArray props = collection->offersSync ? syncTokenElement(*collection) : QByteArray();
            return ScriptedHttpServer::multistatus(MultistatusOpen + okResponse(collection->href, props) + MultistatusClose);
        }
        if (request.method == "PROPFIND") {
            return itemList(*collection, QByteArray());
        }
    }
    if (request.method == "PUT" || request.method == "DELETE") {
        return write(request);
    }
    if (request.method == "GET") {
        const Collection *owner = nullptr;
        // findItem() sets owner whenever it returns an item, so owner may be used once the null
        // check has passed.
        const Item *item = findItem(path, &owner);
        if (!item) {
            return ScriptedHttpServer::status(404);
        }
        if (owner->failFetch) {
            return ScriptedHttpServer::status(500);
        }
        auto response = ScriptedHttpServer::status(200, item->data, owner->calendar ? "text/calendar; charset=utf-8" : "text/vcard; charset=utf-8");
        response.header("ETag", item->etag.toUtf8());
        return response;
    }
    return ScriptedHttpServer::status(404);
}

// Answers PUT and DELETE. The parent collection is the path up to and including the last slash,
// "/cal/" for "/cal/a.ics", and has to exist already, otherwise the answer is 409.
ScriptedHttpServer::Response FakeDavAccount::write(const ScriptedHttpServer::Request &request)
{
    // RFC 7232 preconditions: If-None-Match: * fails on an existing item,
    // If-Match fails unless it names the current ETag.
    const int slash = request.path.lastIndexOf(QLatin1Char('/'));
    const QString collectionHref = request.path.left(slash + 1);
    if (!m_collections.contains(collectionHref)) {
        return ScriptedHttpServer::status(409);
    }
    // A one-time hook that lets a test change the account between the client's last read and this
    // write. It is cleared before it runs, so it may set a new hook for the next write, and it
    // runs before the item is looked up, so that the preconditions see its change.
    if (beforeWrite) {
        const std::function<void()> change = std::move(beforeWrite);
        beforeWrite = nullptr;
        change();
    }
    // A new item is stored under the target as sent, percent-encoding kept, while the lookup below
    // compares decoded paths.
    const QString href = QString::fromUtf8(request.target);
    const Collection *owner = nullptr;
    const Item *existing = findItem(request.path, &owner);
    // With ignorePreconditions set, a PUT with If-Match is still checked; a PUT with If-None-Match
    // alone and any DELETE go through unchecked.
    const bool honoured = !ignorePreconditions || (request.method == "PUT" && request.hasHeader("If-Match"));
    if (honoured && request.header("If-None-Match") == "*" && existing) {
        return ScriptedHttpServer::status(412);
    }
    // If-Match also fails when the item does not exist. The header is compared as a whole with the
    // stored ETag, quotes included.
    if (honoured && request.hasHeader("If-Match") && (!existing || request.header("If-Match") != existing->etag.toUtf8())) {
        return ScriptedHttpServer::status(412);
    }
    if (request.method == "DELETE") {
        if (!existing) {
            return ScriptedHttpServer::status(404);
        }
        removeItem(collectionHref, existing->href);
        return ScriptedHttpServer::status(204);
    }
    // An existing item keeps its stored href, so a request that encodes the same path differently
    // updates it instead of adding a second one. Both values are taken before putItem(), which
    // overwrites the entry that existing points to.
    const QString key = existing ? existing->href : href;
    const bool created = !existing;
    putItem(collectionHref, key, request.body);
    auto response = ScriptedHttpServer::status(created ? 201 : 204);
    response.header("ETag", m_collections[collectionHref].items.value(key).etag.toUtf8());
    return response;
}

// Calendars and address books share one home set, so a client finds both kinds of collection in
// the same listing.
ScriptedHttpServer::Response FakeDavAccount::principalProperties() const
{
    const QByteArray href = "<d:href>" + escaped(m_principal) + "</d:href>";
    const QByteArray home = "<d:href>" + escaped(m_homeSet) + "</d:href>";
    return ScriptedHttpServer::multistatus(MultistatusOpen
                                           + okResponse(m_principal,
                                                        "<c:calendar-home-set>" + home + "</c:calendar-home-set><cr:addressbook-home-set>" + home
                                                            + "</cr:addressbook-home-set><d:current-user-principal>" + href + "</d:current-user-principal>")
                                           + MultistatusClose);
}

ScriptedHttpServer::Response FakeDavAccount::principalSearch(const QByteArray &requestBody) const
{
    // RFC 3744 §9.4: the one principal matches when its display name or its
    // address contains the text, ignoring case.
    QDomDocument document;
    document.setContent(requestBody, true);
    const QString match = document.elementsByTagNameNS(QStringLiteral("DAV:"), QStringLiteral("match")).at(0).toElement().text();
    // The first child of property-search is the prop element, whose own first child names the
    // property to search. Anything other than calendar-user-address-set is searched as the display
    // name.
    const QDomElement searchedProp = document.elementsByTagNameNS(QStringLiteral("DAV:"), QStringLiteral("property-search")).at(0).firstChildElement();
    const bool byAddress = searchedProp.firstChildElement().localName() == QLatin1String("calendar-user-address-set");
    const QString searched = byAddress ? QStringLiteral("mailto:alice@example.org") : QStringLiteral("Alice Example");
    QByteArray body = MultistatusOpen;
    // "ALICE" matches either way, "example.org" the address alone. An empty search text is
    // contained in any string and so matches too.
    if (searched.contains(match, Qt::CaseInsensitive)) {
        body += okResponse(m_principal,
                           "<d:displayname>Alice Example</d:displayname><c:calendar-user-address-set><d:href>mailto:alice@example.org</d:href>"
                           "</c:calendar-user-address-set><d:principal-URL><d:href>"
                               + escaped(m_principal) + "</d:href></d:principal-URL>");
    }
    return ScriptedHttpServer::multistatus(body + MultistatusClose);
}

// Lists the home set itself first and then the collections. Not const, because a listing uses up
// hiddenFromListings: with 2, a collection is missing from the next two listings and appears in
// the third.
ScriptedHttpServer::Response FakeDavAccount::collectionList(const QByteArray &requestBody)
{
    QByteArray body = MultistatusOpen
        + okResponse(m_homeSet, m_homeSet == m_principal ? "<d:resourcetype><d:collection/><d:principal/></d:resourcetype>" : "<d:resourcetype><d:collection/></d:resourcetype>");
    for (Collection &collection : m_collections) {
        if (collection.hiddenFromListings > 0) {
            --collection.hiddenFromListings;
            continue;
        }
        // The ctag carries the version, so a put or a removal changes it and tells the client to
        // look into the collection again.
        QByteArray props = "<d:displayname>" + escaped(collection.displayName) + "</d:displayname><cs:getctag>\"ctag-"
            + QByteArray::number(collection.version) + "\"</cs:getctag>";
        if (collection.calendar) {
            props += "<d:resourcetype><d:collection/><c:calendar/><g:vevent-collection/><g:vtodo-collection/></d:resourcetype>"
                     "<c:supported-calendar-component-set><c:comp name=\"VEVENT\"/><c:comp name=\"VTODO\"/></c:supported-calendar-component-set>";
            if (!collection.color.isEmpty()) {
                props += "<i:calendar-color>" + escaped(collection.color) + "</i:calendar-color>";
            }
        } else {
            props += "<d:resourcetype><d:collection/><cr:addressbook/><g:vcard-collection/></d:resourcetype>";
        }
        // As Radicale and Xandikos: the report named among the supported
        // ones (RFC 6578 §3.1), the token only when asked for (§4).
        if (collection.offersSync && requestBody.contains("supported-report-set")) {
            props += "<d:supported-report-set><d:supported-report><d:report><d:sync-collection/></d:report></d:supported-report>"
                     "</d:supported-report-set>";
        }
        if (collection.offersSync && requestBody.contains("sync-token")) {
            props += syncTokenElement(collection);
        }
        body += okResponse(collection.href, props);
    }
    return ScriptedHttpServer::multistatus(body + MultistatusClose);
}

// Wraps itemListAnswer() to add the delay in one place for both callers, the PROPFIND and the
// component report. An empty component lists all items.
ScriptedHttpServer::Response FakeDavAccount::itemList(const Collection &collection, const QByteArray &component) const
{
    auto response = itemListAnswer(collection, component);
    response.delayMs = collection.listingDelayMs;
    return response;
}

ScriptedHttpServer::Response FakeDavAccount::itemListAnswer(const Collection &collection, const QByteArray &component) const
{
    QByteArray body = MultistatusOpen + okResponse(collection.href, "<d:resourcetype><d:collection/></d:resourcetype>");
    for (const Item &item : collection.items) {
        // The component is recognised by its BEGIN line in the raw data; the data is not parsed.
        if (!component.isEmpty() && !item.data.contains("BEGIN:" + component)) {
            continue;
        }
        body += okResponse(item.href, "<d:getetag>" + escaped(item.etag) + "</d:getetag><d:resourcetype/>");
    }
    return ScriptedHttpServer::multistatus(body + MultistatusClose);
}

// Answers the hrefs in the order requested, and a repeated href once per mention. The search
// covers the whole account, not just the given collection, which decides only the name of the data
// element.
ScriptedHttpServer::Response FakeDavAccount::multiget(const Collection &collection, const QByteArray &requestBody) const
{
    QDomDocument document;
    document.setContent(requestBody, true);
    const QDomNodeList hrefs = document.elementsByTagNameNS(QStringLiteral("DAV:"), QStringLiteral("href"));
    const QByteArray dataElement = collection.calendar ? "c:calendar-data" : "cr:address-data";
    QByteArray body = MultistatusOpen;
    for (int i = 0; i < hrefs.size(); ++i) {
        const QString requested = hrefs.at(i).toElement().text();
        const Collection *owner = nullptr;
        const Item *item = findItem(decodedPath(requested), &owner);
        if (!item) {
            // A missing item gets a status of its own inside the 207, under the href as the client
            // wrote it. A found one is named by its stored href, which may be encoded differently.
            body += "<d:response><d:href>" + escaped(requested) + "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>\n";
            continue;
        }
        body += okResponse(item->href, "<d:getetag>" + escaped(item->etag) + "</d:getetag><" + dataElement + ">"
                               + escaped(QString::fromUtf8(item->data)) + "</" + dataElement + ">");
    }
    return ScriptedHttpServer::multistatus(body + MultistatusClose);
}

// Returns all items with their data; the filter in the request is not looked at. With
// queryNamesTwice the whole list is sent a second time, so each href occurs twice in one answer.
ScriptedHttpServer::Response FakeDavAccount::query(const Collection &collection) const
{
    const QByteArray dataElement = collection.calendar ? "c:calendar-data" : "cr:address-data";
    QByteArray body = MultistatusOpen;
    for (int round = 0; round < (collection.queryNamesTwice ? 2 : 1); ++round) {
        for (const Item &item : collection.items) {
            body += okResponse(item.href, "<d:getetag>" + escaped(item.etag) + "</d:getetag><" + dataElement + ">"
                                   + escaped(QString::fromUtf8(item.data)) + "</" + dataElement + ">");
        }
    }
    return ScriptedHttpServer::multistatus(body + MultistatusClose);
}

ScriptedHttpServer::Response FakeDavAccount::syncCollection(const Collection &collection, const QByteArray &requestBody) const
{
    // RFC 6578 §3.2: the members changed and removed since the token's
    // version; a token of no version it had fails DAV:valid-sync-token.
    QDomDocument document;
    document.setContent(requestBody, true);
    const QString token = document.elementsByTagNameNS(QStringLiteral("DAV:"), QStringLiteral("sync-token")).at(0).toElement().text();
    // Without a token the sync starts from version 0. "data:,5" gives 5; the prefix is six
    // characters long, hence mid(6).
    int since = 0;
    if (!token.isEmpty()) {
        bool ok = false;
        since = token.startsWith(QLatin1String("data:,")) ? token.mid(6).toInt(&ok) : 0;
        // ok also stays false when the prefix is missing, so a foreign token is refused just like
        // a number that does not parse or a version still to come.
        if (!ok || since > collection.version) {
            return ScriptedHttpServer::status(403, "<d:error xmlns:d=\"DAV:\"><d:valid-sync-token/></d:error>", "application/xml");
        }
    }
    const bool withData = requestBody.contains("calendar-data") || requestBody.contains("address-data");
    const QByteArray dataElement = collection.calendar ? "c:calendar-data" : "cr:address-data";
    QByteArray body = MultistatusOpen;
    for (const Item &item : collection.items) {
        if (collection.changedAt.value(item.href) <= since) {
            continue;
        }
        QByteArray props = "<d:getetag>" + escaped(item.etag) + "</d:getetag>";
        // Here the item is reported as changed with its ETag, while the data element stands in a
        // second propstat with 404, so the client has to get the content by another request.
        if (withData && collection.syncLeavesDataOut) {
            body += "<d:response><d:href>" + escaped(item.href) + "</d:href><d:propstat><d:prop>" + props
                + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop><" + dataElement
                + "/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>\n";
            continue;
        }
        if (withData) {
            props += "<" + dataElement + ">" + escaped(QString::fromUtf8(item.data)) + "</" + dataElement + ">";
        }
        body += okResponse(item.href, props);
    }
    // A client that starts from 0 holds nothing yet, so removals are left out. From token 5, a
    // removal at version 6 is reported and one at 5 is not.
    if (since > 0) {
        for (auto it = collection.removedAt.cbegin(); it != collection.removedAt.cend(); ++it) {
            if (it.value() > since) {
                body += "<d:response><d:href>" + escaped(it.key()) + "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>\n";
            }
        }
    }
    // The answer ends with the token of the current version, from which the next sync continues.
    body += syncTokenElement(collection) + "\n";
    return ScriptedHttpServer::multistatus(body + MultistatusClose);
}

// syncCollection() parses this form back, so the "data:," prefix and the decimal version have to
// stay the same in both places.
QByteArray FakeDavAccount::syncTokenElement(const Collection &collection)
{
    return "<d:sync-token>data:," + QByteArray::number(collection.version) + "</d:sync-token>";
}

// Compares decoded paths across all collections and returns the first match. owner is written only
// when an item is found, and both pointers lead into m_collections, so they must not be used after
// the item or its collection has been removed.
const FakeDavAccount::Item *FakeDavAccount::findItem(const QString &decoded, const Collection **owner) const
{
    for (const Collection &collection : m_collections) {
        for (const Item &item : collection.items) {
            if (decodedPath(item.href) == decoded) {
                *owner = &collection;
                return &item;
            }
        }
    }
    return nullptr;
}
