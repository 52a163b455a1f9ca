/*
 * Tests how one job runs several DAV collection discoveries side by side and merges what they
 * find, against an HTTP server inside the test process. The earlier tests play fixed scripts of
 * expected requests, with delays that decide which discovery finishes first. The later ones use a
 * small handler that builds each answer from the properties asked for, so that a listing shared by
 * a CalDAV and a CardDAV discovery can be compared with separate ones. They run a reference
 * discovery, reset the server, run the job under test, and then check both the collections and the
 * requests the server recorded.
 */
#include "davcollectionsmultifetchjob.h"

#include "davcollectionsfetchjob.h"
#include "error.h"

#include "jobtestsupport.h"
#include "scriptedhttpserver.h"
#include "testfixtures.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Velmor;
using TestFixtures::Script;
using TestFixtures::ScriptStep;

namespace
{
// A listing of @p path holding one calendar at @p href (as GroupDAV and
// CalDAV both see it); a bare status when @p href is empty.
ScriptStep listing(const QString &path, int status, const QByteArray &href = QByteArray(), int delayMs = 0)
{
    // The last argument matters where one path is scripted twice: announcedThenFailed() has a
    // "home-set" step and a "resourcetype" step for the same principal path.
    ScriptStep step("PROPFIND", path, status, QString(), "resourcetype");
    if (!href.isEmpty()) {
        step.fixture = QStringLiteral("collections/calendar-and-groupdav-template.xml");
        step.replacements = {{"@HREF@", href}};
    }
    step.delayMs = delayMs;
    return step;
}

// Keeps the order of the input and any duplicates, because mergeAndForward() checks the order in
// which discoveries were merged.
QStringList paths(const QVector<DavCollection> &collections)
{
    QStringList result;
    for (const DavCollection &collection : collections) {
        result.append(collection.url().url().path());
    }
    return result;
}

// Everything a discovery reports of its collections, one line each, sorted
// (home sets answer in any order).
QStringList described(const QVector<DavCollection> &collections)
{
    QStringList lines;
    for (const DavCollection &collection : collections) {
        // An invalid QColor would print as black, so a collection without a color is written as
        // "none" to keep the two apart. A color of #3366CC comes out as #ff3366cc, with the alpha
        // first.
        lines.append(QStringLiteral("%1 name=%2 ctag=%3 color=%4 types=%5 privileges=%6 sync=%7")
                         .arg(collection.url().toDisplayString(), collection.displayName(), collection.CTag(),
                              collection.color().isValid() ? collection.color().name(QColor::HexArgb) : QStringLiteral("none"))
                         .arg(int(collection.contentTypes()))
                         .arg(int(collection.privileges()))
                         .arg(collection.supportsSyncCollection()));
    }
    // Sorting keeps duplicates, so comparing two of these lists also compares how many collections
    // there are.
    lines.sort();
    return lines;
}

// A server that answers as a real one does: the principal /principal/ names
// the calendar and address book home sets asked for; a Depth 1 PROPFIND of a
// home set answers for the home set and each member with the properties
// asked for that it has (200), the others 404. A calendar "cal/" is in each
// calendar home set, an address book "book/" in each address book home set;
// the address book has a calendar-color and a component set too, which only
// a listing asking for them gets.
class HomeSetServer
{
public:
    /** The listings of home sets are answered this much later. */
    int listingDelayMs = 0;

    // The handler holds a plain pointer to this object, which must therefore stay alive and in
    // place for as long as the server can get requests. The tests declare it right after the
    // server and keep it to the end of the function.
    HomeSetServer(ScriptedHttpServer *server, const QStringList &calendarHomes, const QStringList &addressbookHomes)
        : m_calendarHomes(calendarHomes)
        , m_addressbookHomes(addressbookHomes)
    {
        server->setHandler([this](const ScriptedHttpServer::Request &request) {
            return answer(request);
        });
    }

private:
    using Properties = QVector<QPair<QPair<QString, QString>, QByteArray>>;

    // Builds the key that properties are matched by. The namespace is part of it, so equal local
    // names from different namespaces stay distinct.
    static QPair<QString, QString> name(const char *ns, const char *local)
    {
        return {QString::fromLatin1(ns), QString::fromLatin1(local)};
    }

    // Sorts the properties asked for into those the resource has and those it lacks, and writes a
    // propstat for each group that isn't empty. An address book asked for getctag and
    // current-user-privilege-set answers with its ctag under 200 and the privilege set under 404.
    // Properties it has but wasn't asked for are left out, which is what lets a test notice a
    // listing that asks for too little.
    static QByteArray response(const QString &href, const Properties &properties, const QVector<QPair<QString, QString>> &asked)
    {
        QByteArray found;
        QByteArray missing;
        for (const auto &property : asked) {
            const auto has = std::find_if(properties.cbegin(), properties.cend(), [&property](const Properties::value_type &entry) {
                return entry.first == property;
            });
            // The start tag is left open here, as the branches below end it differently:
            // self-closed for a missing property, or followed by its value and an end tag. Each
            // element binds the prefix x again for its own namespace, so no table of prefixes is
            // needed.
            const QByteArray open = "<x:" + property.second.toUtf8() + " xmlns:x=\"" + property.first.toUtf8() + "\"";
            if (has == properties.cend()) {
                missing += open + "/>";
            } else {
                // The value goes in unescaped because it may itself be XML. Its d: prefix is bound
                // on the multistatus root written by answer(); values with other prefixes have to
                // declare them themselves.
                found += open + ">" + has->second + "</x:" + property.second.toUtf8() + ">";
            }
        }
        QByteArray body = "<d:response><d:href>" + href.toUtf8() + "</d:href>";
        if (!found.isEmpty()) {
            body += "<d:propstat><d:prop>" + found + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
        }
        if (!missing.isEmpty()) {
            body += "<d:propstat><d:prop>" + missing + "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>";
        }
        return body + "</d:response>";
    }

    // Reads the property names from the request body and answers by path. It looks at neither the
    // method nor the Depth header, so the tests check Depth themselves through the recorded
    // requests.
    ScriptedHttpServer::Response answer(const ScriptedHttpServer::Request &request) const
    {
        QDomDocument document;
        // The second argument turns on namespace processing. Without it namespaceURI() and
        // localName() would be empty and no property would match.
        document.setContent(request.body, true);
        QVector<QPair<QString, QString>> asked;
        // Takes the first child element of the root as the property list, whatever it is called.
        // With an empty or unreadable body this is a null element, the loop doesn't run, and the
        // answer carries hrefs without properties.
        const QDomElement prop = document.documentElement().firstChildElement();
        for (QDomElement property = prop.firstChildElement(); !property.isNull(); property = property.nextSiblingElement()) {
            asked.append({property.namespaceURI(), property.localName()});
        }
        const auto hrefs = [](const QStringList &paths) {
            QByteArray text;
            for (const QString &path : paths) {
                text += "<d:href>" + path.toUtf8() + "</d:href>";
            }
            return text;
        };
        QByteArray body = "<d:multistatus xmlns:d=\"DAV:\">";
        if (request.path == QLatin1String("/principal/")) {
            body += response(request.path,
                             {{name("urn:ietf:params:xml:ns:caldav", "calendar-home-set"), hrefs(m_calendarHomes)},
                              {name("urn:ietf:params:xml:ns:carddav", "addressbook-home-set"), hrefs(m_addressbookHomes)},
                              {name("DAV:", "current-user-principal"), hrefs({request.path})}},
                             asked);
        } else if (m_calendarHomes.contains(request.path) || m_addressbookHomes.contains(request.path)) {
            // The home set describes itself as a plain collection, neither calendar nor address
            // book. The tests count on it not being reported: they expect one collection per home
            // set and protocol.
            body += response(request.path, {{name("DAV:", "resourcetype"), "<d:collection/>"}}, asked);
            // This check and the one for address books are independent, not alternatives. A folder
            // that is in both lists, such as /home/, answers with three responses: /home/,
            // /home/cal/ and /home/book/.
            if (m_calendarHomes.contains(request.path)) {
                body += response(request.path + QStringLiteral("cal/"),
                                 {{name("DAV:", "displayname"), "Calendar"},
                                  {name("DAV:", "resourcetype"), "<d:collection/><c:calendar xmlns:c=\"urn:ietf:params:xml:ns:caldav\"/>"},
                                  {name("http://apple.com/ns/ical/", "calendar-color"), "#3366CC"},
                                  {name("urn:ietf:params:xml:ns:caldav", "supported-calendar-component-set"),
                                   "<c:comp xmlns:c=\"urn:ietf:params:xml:ns:caldav\" name=\"VEVENT\"/>"},
                                  {name("DAV:", "current-user-privilege-set"), "<d:privilege><d:read/></d:privilege>"},
                                  {name("http://calendarserver.org/ns/", "getctag"), "\"cal-1\""},
                                  {name("DAV:", "supported-report-set"), "<d:supported-report><d:report><d:sync-collection/></d:report></d:supported-report>"}},
                                 asked);
            }
            if (m_addressbookHomes.contains(request.path)) {
                // There is no privilege set or report set here, so those come back as 404 when
                // asked for. The color is there to show up leaks: if a listing shared with CalDAV
                // passed it on to the CardDAV discovery, its line in described() would say
                // color=#ffff0000.
                body += response(request.path + QStringLiteral("book/"),
                                 {{name("DAV:", "displayname"), "Contacts"},
                                  {name("DAV:", "resourcetype"), "<d:collection/><r:addressbook xmlns:r=\"urn:ietf:params:xml:ns:carddav\"/>"},
                                  {name("http://apple.com/ns/ical/", "calendar-color"), "#FF0000"},
                                  {name("urn:ietf:params:xml:ns:caldav", "supported-calendar-component-set"),
                                   "<c:comp xmlns:c=\"urn:ietf:params:xml:ns:caldav\" name=\"VTODO\"/>"},
                                  {name("http://calendarserver.org/ns/", "getctag"), "\"book-7\""}},
                                 asked);
            }
        } else {
            // The tests with outdated home sets rely on this: /old/ is in neither list, so listing
            // it fails and the discovery has to look the home sets up again.
            return ScriptedHttpServer::status(404);
        }
        auto answer = ScriptedHttpServer::multistatus(body + "</d:multistatus>");
        // Only listings are delayed. The principal is answered at once, so discoveries get to the
        // listing stage quickly and the delay falls wholly on the request that they share.
        answer.delayMs = request.path == QLatin1String("/principal/") ? 0 : listingDelayMs;
        return answer;
    }

    QStringList m_calendarHomes;
    QStringList m_addressbookHomes;
};

// The paths of the collection listings (PROPFIND Depth 1) the server got, sorted.
QStringList listings(const ScriptedHttpServer &server)
{
    // Duplicates are kept on purpose: a home set listed twice appears twice, which is how the
    // tests tell a shared listing from a repeated one.
    QStringList result;
    const auto requests = server.requests();
    for (const ScriptedHttpServer::Request &request : requests) {
        if (request.method == "PROPFIND" && request.header("Depth") == "1") {
            result.append(request.path);
        }
    }
    result.sort();
    return result;
}
} // namespace

// Qt Test runs the private slots in the order of declaration, initTestCase() first, and calls a
// test once for each row of the _data slot with its name. The class has no fields, so servers,
// jobs and results live only within a test function.
class tst_DavCollectionsMultiFetchJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void emptyUrlList();
    void mergeAndForward_data();
    void mergeAndForward();
    void announcedThenFailed();
    void unknownProtocolAmongOthers();
    void sharedHomeSets_data();
    void sharedHomeSets();
    void knownHomeSets_data();
    void knownHomeSets();
    void sharedListingOutlivesAKilledDiscovery_data();
    void sharedListingOutlivesAKilledDiscovery();
};

void tst_DavCollectionsMultiFetchJob::initTestCase()
{
    // QSignalSpy can only record argument types known to the meta-type system, and
    // collectionDiscovered carries a Protocol. This has to happen before the first spy on that
    // signal is made.
    qRegisterMetaType<Velmor::Protocol>();
}

void tst_DavCollectionsMultiFetchJob::emptyUrlList()
{
    auto *job = new DavCollectionsMultiFetchJob({});
    // The spy must be in place before start(), because the result is emitted during that call and
    // would otherwise be missed.
    QSignalSpy result(job, &ZelJob::result);
    job->start();
    // Nothing to wait for: the result comes from start() itself.
    QCOMPARE(result.size(), 1);
    QCOMPARE(job->error(), 0);
    QVERIFY(job->collections().isEmpty());
}

void tst_DavCollectionsMultiFetchJob::mergeAndForward_data()
{
    // Each script holds one step for /a/ and one for /b/, the two URLs that mergeAndForward()
    // always configures in that order.
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("expectedError");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<QStringList>("expectedPaths");
    QTest::addColumn<int>("expectedAnnouncements");

    // Milliseconds by which one answer is held back, so that the other discovery is the first to
    // finish.
    const int later = 500;
    // /a/ is configured first but answers 500 ms later, so the calendar of /b/ comes first in the
    // merged list.
    QTest::newRow("merged-in-order-of-finishing")
        << Script{listing("/a/", 207, "/a/cal/", later), listing("/b/", 207, "/b/cal/")} << 0 << "" << QStringList{"/b/cal/", "/a/cal/"} << 2;
    // Both discoveries report the same calendar. It stays in the list twice and is announced
    // twice, as merging doesn't look for duplicates.
    QTest::newRow("duplicates-across-discoveries-kept")
        << Script{listing("/a/", 207, "/shared/cal/"), listing("/b/", 207, "/shared/cal/", later)} << 0 << ""
        << QStringList{"/shared/cal/", "/shared/cal/"} << 2;
    // A failed discovery sets the error of the whole job, yet the collections of the other one are
    // still delivered. Callers can't take an error to mean an empty list.
    QTest::newRow("one-fails")
        << Script{listing("/a/", 500), listing("/b/", 207, "/b/cal/")} << int(RequestFailed) << "There was a problem with the request.\nHTTP error (500)."
        << QStringList{"/b/cal/"} << 1;
    // The unreadable answer of /b/ arrives at once and the 404 of /a/ after 500 ms, so the job
    // keeps the error of /b/ although /a/ comes first in the list.
    QTest::newRow("first-failure-to-finish-wins")
        << Script{listing("/a/", 404, QByteArray(), later), ScriptStep{"PROPFIND", "/b/", 200, "principal/not-xml.html"}} << int(InvalidCollectionResponse)
        << "Invalid responses from backend" << QStringList() << 0;
    // Both failures have the code RequestFailed, so only the text shows which was kept: the 403
    // that came first, not the later 500.
    QTest::newRow("all-fail-in-order")
        << Script{listing("/a/", 403), listing("/b/", 500, QByteArray(), later)} << int(RequestFailed)
        << "There was a problem with the request.\nAccess forbidden (403)." << QStringList() << 0;
}

void tst_DavCollectionsMultiFetchJob::mergeAndForward()
{
    QFETCH(Script, script);
    QFETCH(int, expectedError);
    QFETCH(QString, expectedText);
    QFETCH(QStringList, expectedPaths);
    QFETCH(int, expectedAnnouncements);

    // Both discoveries in flight at once, so that they can finish in either order.
    const RequestsInFlight together(2);
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, script);

    const QVector<DavUrl> urls{DavUrl(server.url(QStringLiteral("/a/")), GroupDav), DavUrl(server.url(QStringLiteral("/b/")), GroupDav)};
    auto *job = new DavCollectionsMultiFetchJob(urls);
    QSignalSpy discovered(job, &DavCollectionsMultiFetchJob::collectionDiscovered);
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), expectedError);
    QCOMPARE(job->errorText(), expectedText);
    // Compared unsorted, since the order of finishing is part of what is tested.
    QCOMPARE(paths(job->collections()), expectedPaths);
    QCOMPARE(discovered.size(), expectedAnnouncements);
    // Each announcement names the configured URL of the discovery that made it.
    for (const QList<QVariant> &arguments : qAsConst(discovered)) {
        // The signal's arguments are, in order, the protocol, the URL of the collection and the
        // configured URL.
        QCOMPARE(arguments.at(0).value<Velmor::Protocol>(), GroupDav);
        const QUrl collection(arguments.at(1).toString());
        const QString configured = arguments.at(2).toString();
        QVERIFY(configured == urls.at(0).toDisplayString() || configured == urls.at(1).toDisplayString());
        // A collection normally lies below its configured URL, as /a/cal/ does below /a/. The
        // shared calendar lies below neither /a/ nor /b/, so the prefix check can't apply to it.
        if (!collection.path().startsWith(QLatin1String("/shared/"))) {
            QVERIFY2(collection.path().startsWith(QUrl(configured).path()), qPrintable(configured));
        }
    }
    QVERIFY(server.allExpectationsMet());
}

// Announcements are made while a discovery is still running, so they can't be withdrawn when it
// fails later. The list from collections() is the final word, and the two may differ.
void tst_DavCollectionsMultiFetchJob::announcedThenFailed()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    // The CalDAV discovery finds a calendar in its first home set, then fails
    // on the second one and on the configured URL.
    TestFixtures::addScript(server, {ScriptStep{"PROPFIND", "/principals/alice/", 207, "collections/principal-two-home-sets.xml", "home-set"},
                                     listing("/h1/", 207, "/h1/cal/"), listing("/h2/", 500, QByteArray(), 500), listing("/principals/alice/", 500),
                                     listing("/groupdav/", 207, "/groupdav/cal/")});
    const QVector<DavUrl> urls{DavUrl(server.url(QStringLiteral("/principals/alice/")), CalDav), DavUrl(server.url(QStringLiteral("/groupdav/")), GroupDav)};
    auto *job = new DavCollectionsMultiFetchJob(urls);
    QSignalSpy discovered(job, &DavCollectionsMultiFetchJob::collectionDiscovered);
    QVERIFY(runJob(job));

    QVERIFY(server.allExpectationsMet());
    QCOMPARE(job->error(), int(RequestFailed));
    QCOMPARE(job->errorText(), QStringLiteral("There was a problem with the request.\nHTTP error (500)."));
    // /h1/cal/ is missing although it was announced: a discovery that ends in an error adds
    // nothing to the merged list, not even what it had found before.
    QCOMPARE(paths(job->collections()), QStringList{QStringLiteral("/groupdav/cal/")});
    QStringList announced;
    for (const QList<QVariant> &arguments : qAsConst(discovered)) {
        announced.append(QUrl(arguments.at(1).toString()).path());
    }
    // The two discoveries run independently, so their announcements can come in either order.
    announced.sort();
    QCOMPARE(announced, (QStringList{QStringLiteral("/groupdav/cal/"), QStringLiteral("/h1/cal/")}));
}

void tst_DavCollectionsMultiFetchJob::unknownProtocolAmongOthers()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, {listing("/groupdav/", 207, "/groupdav/cal/")});

    // Has to be set up before the job exists, so that the message is caught whenever it is logged.
    // Qt Test also fails the test if the expected message never comes.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Unknown protocol: *5")));
    const QVector<DavUrl> urls{DavUrl(server.url(QStringLiteral("/x/")), Protocol(5)), DavUrl(server.url(QStringLiteral("/groupdav/")), GroupDav)};
    auto *job = new DavCollectionsMultiFetchJob(urls);
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), int(RequestFailed));
    QCOMPARE(paths(job->collections()), QStringList{QStringLiteral("/groupdav/cal/")});
    // The single request is the GroupDAV listing. The URL with the unknown protocol fails without
    // the server being contacted at all.
    QCOMPARE(server.requests().size(), 1);
}

void tst_DavCollectionsMultiFetchJob::sharedHomeSets_data()
{
    QTest::addColumn<QStringList>("calendarHomes");
    QTest::addColumn<QStringList>("addressbookHomes");
    QTest::addColumn<QStringList>("expectedListings");

    // Radicale: the principal's folder is both home sets.
    QTest::newRow("one-folder-for-both") << QStringList{"/home/"} << QStringList{"/home/"} << QStringList{"/home/"};
    QTest::newRow("home-sets-differ") << QStringList{"/calendars/"} << QStringList{"/contacts/"} << QStringList{"/calendars/", "/contacts/"};
    // Four home sets are named but only three folders exist, so three listings are expected. They
    // still yield four collections: a calendar and an address book in /home/, a calendar in /work/
    // and an address book in /contacts/.
    QTest::newRow("one-shared-of-three") << QStringList{"/home/", "/work/"} << QStringList{"/home/", "/contacts/"}
                                         << QStringList{"/contacts/", "/home/", "/work/"};
}

// Runs each discovery by itself first and takes its result as the reference. Sharing listings may
// only save requests; what each discovery reports must stay the same down to color, privileges and
// content types.
void tst_DavCollectionsMultiFetchJob::sharedHomeSets()
{
    QFETCH(QStringList, calendarHomes);
    QFETCH(QStringList, addressbookHomes);
    QFETCH(QStringList, expectedListings);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    const HomeSetServer homes(&server, calendarHomes, addressbookHomes);
    const QVector<DavUrl> urls{DavUrl(server.url(QStringLiteral("/principal/")), CalDav), DavUrl(server.url(QStringLiteral("/principal/")), CardDav)};

    // What each discovery finds on its own, with its own listings.
    QHash<int, QStringList> alone;
    for (const DavUrl &url : urls) {
        auto *job = new DavCollectionsFetchJob(url);
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);
        alone.insert(int(url.protocol()), described(job->collections()));
    }
    // Makes sure that the reference isn't empty, as two empty lists would compare equal below.
    QCOMPARE(alone.value(int(CalDav)).size(), calendarHomes.size());
    QCOMPARE(alone.value(int(CardDav)).size(), addressbookHomes.size());
    // The reference runs listed the same home sets. Their requests have to go before the listings
    // of the combined job are counted.
    server.reset();

    auto *job = new DavCollectionsMultiFetchJob(urls);
    QHash<int, QStringList> together;
    // The merged list doesn't say which discovery found what, so the results are taken from each
    // discovery as it finishes. A failing QCOMPARE leaves only the lambda; the entry is then
    // missing and the comparison after the run fails too.
    connect(job, &DavCollectionsMultiFetchJob::discoveryFinished, this, [&together](DavCollectionsFetchJob *discovery) {
        QCOMPARE(discovery->error(), 0);
        together.insert(int(discovery->davUrl().protocol()), described(discovery->collections()));
    });
    QVERIFY(runJob(job));
    QCOMPARE(job->error(), 0);

    // Each home set listed once, whoever named it.
    QCOMPARE(listings(server), expectedListings);
    QCOMPARE(together.value(int(CalDav)), alone.value(int(CalDav)));
    QCOMPARE(together.value(int(CardDav)), alone.value(int(CardDav)));
    QCOMPARE(job->collections().size(), calendarHomes.size() + addressbookHomes.size());
    // A home set listed for CardDAV alone keeps its own body.
    const auto requests = server.requests();
    for (const ScriptedHttpServer::Request &request : requests) {
        if (request.header("Depth") == "1") {
            // In the row with three folders, the bodies for /home/ and /work/ must ask for the
            // color and the one for /contacts/ must not. The shared /home/ has to ask for it
            // because CalDAV needs it, whichever discovery sends the request.
            QCOMPARE(request.body.contains("calendar-color"), calendarHomes.contains(request.path));
        }
    }
}

void tst_DavCollectionsMultiFetchJob::knownHomeSets_data()
{
    QTest::addColumn<QStringList>("knownCalendarHomes");
    QTest::addColumn<QStringList>("knownAddressbookHomes");
    QTest::addColumn<QStringList>("expectedListings");
    // The number of requests to the principal. A discovery whose known home sets can still be
    // listed needs none.
    QTest::addColumn<int>("expectedLookups");

    // The server keeps both at /home/ (as Radicale does).
    QTest::newRow("known-one-folder-listed-once") << QStringList{"/home/"} << QStringList{"/home/"} << QStringList{"/home/"} << 0;
    // Both discoveries share the failed listing of /old/, each then asks the principal, and both
    // share the listing of /home/: two listings and two lookups.
    QTest::newRow("known-folder-moved") << QStringList{"/old/"} << QStringList{"/old/"} << QStringList{"/home/", "/old/"} << 2;
    // The calendar discovery lists /home/ directly. The address book one fails on /old/, looks up
    // the principal once and only then wants /home/, which is listed a second time for it.
    QTest::newRow("address-books-moved") << QStringList{"/home/"} << QStringList{"/old/"} << QStringList{"/home/", "/home/", "/old/"} << 1;
}

void tst_DavCollectionsMultiFetchJob::knownHomeSets()
{
    QFETCH(QStringList, knownCalendarHomes);
    QFETCH(QStringList, knownAddressbookHomes);
    QFETCH(QStringList, expectedListings);
    QFETCH(int, expectedLookups);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    const HomeSetServer homes(&server, {QStringLiteral("/home/")}, {QStringLiteral("/home/")});
    const QVector<DavUrl> urls{DavUrl(server.url(QStringLiteral("/principal/")), CalDav), DavUrl(server.url(QStringLiteral("/principal/")), CardDav)};
    // Known home sets are passed, and reported by homeSets(), as complete URLs. They can only be
    // built once the server is running, as they contain its address.
    const auto absolute = [&server](const QStringList &paths) {
        QStringList result;
        for (const QString &path : paths) {
            result.append(server.url(path).toString());
        }
        return result;
    };

    // What the full discovery finds.
    auto *full = new DavCollectionsMultiFetchJob(urls);
    QVERIFY(runJob(full));
    QCOMPARE(full->error(), 0);
    const QStringList expected = described(full->collections());
    // The full discovery made lookups and a listing of its own, which would otherwise be added to
    // the counts checked below.
    server.reset();

    auto *job = new DavCollectionsMultiFetchJob(urls);
    // Has to be called before the job runs. Both entries of urls have the same address and differ
    // only in protocol, so the protocol must count when a known home set is matched to its
    // discovery.
    job->setKnownHomeSets(urls.at(0), absolute(knownCalendarHomes));
    job->setKnownHomeSets(urls.at(1), absolute(knownAddressbookHomes));
    QHash<int, bool> shortCut;
    connect(job, &DavCollectionsMultiFetchJob::discoveryFinished, this, [&](DavCollectionsFetchJob *discovery) {
        QCOMPARE(discovery->error(), 0);
        shortCut.insert(int(discovery->davUrl().protocol()), discovery->knownHomeSetsListed());
        // Found again where the server has them now.
        QCOMPARE(discovery->homeSets(), absolute({QStringLiteral("/home/")}));
    });
    QVERIFY(runJob(job));
    QCOMPARE(job->error(), 0);

    QCOMPARE(described(job->collections()), expected);
    QCOMPARE(listings(server), expectedListings);
    const auto requests = server.requests();
    const int lookups = int(std::count_if(requests.cbegin(), requests.cend(), [](const ScriptedHttpServer::Request &request) {
        return request.path == QLatin1String("/principal/");
    }));
    QCOMPARE(lookups, expectedLookups);
    // The shortcut counts as taken only when the known home sets were still right. With the
    // address books moved it is true for CalDAV and false for CardDAV within the same job.
    QCOMPARE(shortCut.value(int(CalDav)), knownCalendarHomes == QStringList{QStringLiteral("/home/")});
    QCOMPARE(shortCut.value(int(CardDav)), knownAddressbookHomes == QStringList{QStringLiteral("/home/")});
}

void tst_DavCollectionsMultiFetchJob::sharedListingOutlivesAKilledDiscovery_data()
{
    QTest::addColumn<int>("killed");
    // Both directions are tried, so that the surviving discovery is CardDAV in one row and CalDAV
    // in the other.
    QTest::newRow("caldav-killed") << int(CalDav);
    QTest::newRow("carddav-killed") << int(CardDav);
}

void tst_DavCollectionsMultiFetchJob::sharedListingOutlivesAKilledDiscovery()
{
    // One discovery is killed while the listing it shares is on its way: the
    // other still gets the answer, and the killed one is handed nothing.
    QFETCH(int, killed);
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    HomeSetServer homes(&server, {QStringLiteral("/home/")}, {QStringLiteral("/home/")});
    // Leaves 300 ms between the arrival of the listing request and its answer, the window in which
    // the discovery is killed. The handler reads the value for each request, so setting it after
    // construction is enough.
    homes.listingDelayMs = 300;
    const QVector<DavUrl> urls{DavUrl(server.url(QStringLiteral("/principal/")), CalDav), DavUrl(server.url(QStringLiteral("/principal/")), CardDav)};
    auto *job = new DavCollectionsMultiFetchJob(urls);
    QStringList finished;
    connect(job, &DavCollectionsMultiFetchJob::discoveryFinished, this, [&finished](DavCollectionsFetchJob *discovery) {
        finished.append(QStringLiteral("%1 error=%2 %3")
                            .arg(int(discovery->davUrl().protocol()))
                            .arg(discovery->error())
                            .arg(described(discovery->collections()).join(QLatin1Char(','))));
    });
    QSignalSpy result(job, &ZelJob::result);
    // Started by hand instead of with runJob(), because the test has to step in while the job is
    // running.
    job->start();
    // Runs the event loop until the server has recorded the listing. Killing any earlier would
    // test a discovery that is still looking up its home sets.
    QTRY_COMPARE(listings(server), QStringList{QStringLiteral("/home/")});
    // Relies on the discoveries being QObject children of the job; this is how the test gets hold
    // of them before they finish.
    const auto discoveries = job->findChildren<DavCollectionsFetchJob *>();
    QCOMPARE(discoveries.size(), 2);
    for (DavCollectionsFetchJob *discovery : discoveries) {
        if (int(discovery->davUrl().protocol()) == killed) {
            QVERIFY(discovery->kill(ZelJob::Quietly));
        }
    }
    // The killed discovery must not be waited for, or the job would never end and this would time
    // out after five seconds.
    QVERIFY(result.wait(5000));
    QCOMPARE(job->error(), 0);
    // Only the survivor is reported through discoveryFinished, and the killed one doesn't turn
    // into an error of the job either.
    QCOMPARE(finished.size(), 1);
    const int kept = killed == int(CalDav) ? int(CardDav) : int(CalDav);
    const QString path = kept == int(CalDav) ? QStringLiteral("/home/cal/") : QStringLiteral("/home/book/");
    // Checks for part of the text only, since the full line contains the URL of the server, which
    // differs between runs.
    QVERIFY2(finished.constFirst().startsWith(QStringLiteral("%1 error=0 ").arg(kept)) && finished.constFirst().contains(path), qPrintable(finished.constFirst()));
    // Still a single listing: the survivor got the answer to the original request and didn't have
    // to send its own.
    QCOMPARE(listings(server), QStringList{QStringLiteral("/home/")});
}

// Provides a QCoreApplication, whose event loop the sockets, timers and signal waits need, without
// requiring a display.
QTEST_GUILESS_MAIN(tst_DavCollectionsMultiFetchJob)

#include "tst_davcollectionsmultifetchjob.moc"
