/*
 * Runs a principal search from start to end against a scripted HTTP server on the loopback
 * interface. A PROPFIND on the start URL yields the collections that hold principals, a REPORT
 * then goes to each of them, and the values found end up in one result list. Qt Test runs a slot
 * once for each row of the data function named after it. Within a test the server has to listen
 * and know its script before the job is built, because the job's URL contains the server's port,
 * and the properties to fetch are added before runJob(). The last test needs no server and feeds
 * XML straight to the parser that extracts the collection URLs.
 */
#include "davprincipalsearchjob.h"
#include "davprincipalsearchjob_p.h"

#include "domcompare.h"
#include "jobtestsupport.h"
#include "messagecapture.h"
#include "scriptedhttpserver.h"
#include "testfixtures.h"
#include "zelio.h"

#include <QDomDocument>
#include <QTest>

using namespace Velmor;
using TestFixtures::Script;
using TestFixtures::ScriptStep;

namespace
{
const QString dav = QStringLiteral("DAV:");
const QString caldav = QStringLiteral("urn:ietf:params:xml:ns:caldav");

// An empty fixture name stays empty instead of turning into the bare directory "principalsearch/".
// A row such as the one for 401 can therefore script a status without naming a file.
ScriptStep principalCollectionSetStep(int status, const QString &fixture = QString())
{
    return ScriptStep{"PROPFIND", "/principals/alice/", status, fixture.isEmpty() ? QString() : QStringLiteral("principalsearch/") + fixture};
}

// Unless told otherwise the step answers at once and keeps the connection open. The delay lets a
// test decide which of two searches finishes last, and drop replaces the answer by a lost
// connection, for which the callers pass status 0.
ScriptStep searchStep(const QString &path, int status, const QString &fixture = QString(), int delayMs = 0, bool drop = false)
{
    ScriptStep step{"REPORT", path, status, fixture.isEmpty() ? QString() : QStringLiteral("principalsearch/") + fixture};
    step.delayMs = delayMs;
    step.dropConnection = drop;
    return step;
}

using Property = QPair<QString, QString>; // name, namespace as passed to fetchProperty()
using Properties = QVector<Property>;
using Results = QVector<DavPrincipalSearchJob::Result>;

// Turns each result into one line, for example "DAV: displayname = Alice Liddell", in list order.
// Comparing the joined text checks number, order, namespace and value at once, and a failed
// QCOMPARE prints both sides readably. An empty list gives an empty string.
QString toString(const Results &results)
{
    QStringList lines;
    for (const auto &result : results) {
        lines.append(result.propertyNamespace + QLatin1Char(' ') + result.propertyName + QLatin1String(" = ") + result.value);
    }
    return lines.join(QLatin1Char('\n'));
}
} // namespace

// QTest::addColumn<Results>() needs a metatype. Qt supplies one for a QVector as soon as its
// element type is declared, so declaring Result is enough. The macro specialises a Qt template and
// so has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(DavPrincipalSearchJob::Result)

class tst_DavPrincipalSearchJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestBodies_data();
    void requestBodies();
    void resultsFromTwoCollections();
    void results_data();
    void results();
    void firstStage_data();
    void firstStage();
    void errorPrecedence_data();
    void errorPrecedence();
    void protocolIsNotConsulted();
    void parsePrincipalCollectionSet_data();
    void parsePrincipalCollectionSet();
};

void tst_DavPrincipalSearchJob::requestBodies_data()
{
    // The enum travels as an int, which needs no metatype declaration, and is cast back to
    // FilterType when the job is built.
    QTest::addColumn<int>("filterType");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<Properties>("properties");
    QTest::addColumn<QString>("expectedSearch");

    // The filter has a blank at each end, one inside and a trailing star, so trimming or escaping
    // on the way would show. The property displayname is asked for twice, once with an empty
    // namespace and once with DAV:, around a CalDAV property.
    QTest::newRow("display-name-filter-kept-as-given")
        << int(DavPrincipalSearchJob::DisplayName) << " Ali ce* "
        << Properties{{"displayname", ""}, {"calendar-user-address-set", caldav}, {"displayname", dav}} << "search-display-name.xml";
    QTest::newRow("email-address") << int(DavPrincipalSearchJob::EmailAddress) << "mailto:alice@example.com"
                                   << Properties{{"email-address", "http://sabredav.org/ns"}} << "search-email-address.xml";
    QTest::newRow("no-fetched-properties") << int(DavPrincipalSearchJob::DisplayName) << "Bob" << Properties{} << "search-no-properties.xml";
}

void tst_DavPrincipalSearchJob::requestBodies()
{
    QFETCH(int, filterType);
    QFETCH(QString, filter);
    QFETCH(Properties, properties);
    QFETCH(QString, expectedSearch);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    // The first answer names a single collection, so that exactly two requests follow and can be
    // checked by index below.
    TestFixtures::addScript(server, {principalCollectionSetStep(207, "principal-collection-set-one.xml"),
                                     searchStep("/principals/users/", 207, "search-alice.xml")});

    auto *job = new DavPrincipalSearchJob(DavUrl(server.url(QStringLiteral("/principals/alice/")), CalDav), DavPrincipalSearchJob::FilterType(filterType), filter);
    for (const Property &property : qAsConst(properties)) {
        job->fetchProperty(property.first, property.second);
    }
    QVERIFY(runJob(job));
    QCOMPARE(job->error(), 0);
    QVERIFY(server.allExpectationsMet());

    const QVector<ScriptedHttpServer::Request> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).method, QByteArray("PROPFIND"));
    // Depth 1 covers the start URL and its direct members. The search that follows uses another
    // depth, so the two requests cannot share one fixed header value.
    QCOMPARE(requests.at(0).header("Depth"), QByteArray("1"));
    // xmlDifference() returns an empty text for equal documents. Comparing with QString() instead
    // of testing a bool puts the description of the difference into the failure output.
    QCOMPARE(TestFixtures::xmlDifference(requests.at(0).body, TestFixtures::load(QStringLiteral("principalsearch/requests/principal-collection-set.xml"))), QString());
    QCOMPARE(requests.at(1).method, QByteArray("REPORT"));
    // RFC 3744 §9.4: the search is defined for Depth 0 only.
    QCOMPARE(requests.at(1).header("Depth"), QByteArray("0"));
    QCOMPARE(TestFixtures::xmlDifference(requests.at(1).body, TestFixtures::load(QStringLiteral("principalsearch/requests/") + expectedSearch)), QString());

    // The filter goes out exactly as given, blanks and wildcards included.
    QDomDocument search;
    // The second argument switches on namespace processing, which the lookup by namespace URI in
    // the next check depends on. If there were no match element, item(0) would be a null node with
    // empty text, and the comparison would fail because no row has an empty filter.
    QVERIFY(search.setContent(requests.at(1).body, true));
    QCOMPARE(search.elementsByTagNameNS(dav, QStringLiteral("match")).item(0).toElement().text(), filter);
    // A property of an extension namespace carries a prefix, which Cyrus needs
    // to answer it in its namespace.
    QCOMPARE(prefixProblem(search.documentElement(), true), QString());
}

void tst_DavPrincipalSearchJob::resultsFromTwoCollections()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.requireBasicAuth(QStringLiteral("alice"), QStringLiteral("pw"));
    // The groups collection answers later, so its values come second.
    TestFixtures::addScript(server, {principalCollectionSetStep(207, "principal-collection-set.xml"), searchStep("/principals/users/", 207, "search-alice.xml"),
                                     searchStep("/principals/groups/", 207, "search-groups.xml", 500)});

    // The credentials reach the job only through the user info of its start URL; no other call
    // passes them. The server demands them, so both stages depend on the job taking them from
    // there.
    QUrl start = server.url(QStringLiteral("/principals/alice/"));
    start.setUserName(QStringLiteral("alice"));
    start.setPassword(QStringLiteral("pw"));
    auto *job = new DavPrincipalSearchJob(DavUrl(start, CalDav), DavPrincipalSearchJob::DisplayName, QStringLiteral("ali"));
    job->fetchProperty(QStringLiteral("displayname"));
    job->fetchProperty(QStringLiteral("calendar-user-address-set"), caldav);
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), 0);
    // The job still reports the URL it was given, user info included, and not that of a collection
    // it searched afterwards.
    QCOMPARE(job->davUrl().url(), start);
    // Results are ordered by answer, then by property within an answer. In the first address set
    // the mail address and the path /principals/users/alice/ run together with no separator: the
    // value is one string per property, not one result per address.
    QCOMPARE(toString(job->results()), toString(Results{
                                           {dav, "displayname", "Alice Liddell"},
                                           {caldav, "calendar-user-address-set", "mailto:alice@example.com/principals/users/alice/"},
                                           {dav, "displayname", "Wonderland Team"},
                                           {caldav, "calendar-user-address-set", "mailto:team@example.com"},
                                       }));
    QVERIFY(server.allExpectationsMet());
    // Both the relative and the absolute href were searched with the start URL's credentials.
    const QByteArray authorization = QByteArray("Basic ") + QByteArray("alice:pw").toBase64();
    // Only searches that carried the header are counted. An attempt sent without it and refused
    // would not change the number, which has to be 2, one for each collection.
    int authorisedSearches = 0;
    for (const auto &request : server.requests()) {
        if (request.method == "REPORT" && request.header("Authorization") == authorization) {
            ++authorisedSearches;
        }
    }
    QCOMPARE(authorisedSearches, 2);
}

void tst_DavPrincipalSearchJob::results_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<Properties>("properties");
    QTest::addColumn<Results>("expected");

    // The property is requested with an empty namespace and comes back under DAV:, so the empty
    // string acts as a short form of that namespace.
    QTest::newRow("first-principal-only") << "search-alice.xml" << Properties{{"displayname", ""}} << Results{{dav, "displayname", "Alice Liddell"}};
    // An empty namespace and DAV: name the same property here, yet both requests are kept. One
    // value in the answer then gives two equal results, as duplicates are not merged.
    QTest::newRow("property-fetched-twice") << "search-alice.xml" << Properties{{"displayname", ""}, {"displayname", dav}}
                                            << Results{{dav, "displayname", "Alice Liddell"}, {dav, "displayname", "Alice Liddell"}};
    // A second displayname nested deeper below the same prop counts as well, so one requested
    // property can give more results than there were requests for it.
    QTest::newRow("every-occurrence-below-prop") << "search-repeated.xml" << Properties{{"displayname", ""}}
                                                 << Results{{dav, "displayname", "Alice Liddell"}, {dav, "displayname", "nested"}};
    // A property that the answer lacks leaves no placeholder behind. Callers cannot match results
    // to requests by index and have to look at the name and namespace of each result.
    QTest::newRow("missing-property-adds-nothing") << "search-alice.xml" << Properties{{"email-address", "http://sabredav.org/ns"}} << Results{};
    QTest::newRow("no-200-propstat") << "search-no-200.xml" << Properties{{"displayname", ""}} << Results{};
    // An answer that cannot be parsed as XML counts as a search without hits, not as a failure:
    // results() expects error 0 for this row as for the others.
    QTest::newRow("answer-is-no-xml") << "../principal/not-xml.html" << Properties{{"displayname", ""}} << Results{};
    QTest::newRow("nothing-fetched") << "search-alice.xml" << Properties{} << Results{};
}

void tst_DavPrincipalSearchJob::results()
{
    QFETCH(QString, fixture);
    QFETCH(Properties, properties);
    QFETCH(Results, expected);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, {principalCollectionSetStep(207, "principal-collection-set-one.xml"), searchStep("/principals/users/", 207, fixture)});

    // Built with CardDav, while the other tests mostly use CalDav; the expected results depend on
    // the fixture and the fetched properties alone.
    auto *job = new DavPrincipalSearchJob(DavUrl(server.url(QStringLiteral("/principals/alice/")), CardDav), DavPrincipalSearchJob::DisplayName, QStringLiteral("a"));
    for (const Property &property : qAsConst(properties)) {
        job->fetchProperty(property.first, property.second);
    }
    QVERIFY(runJob(job));
    QCOMPARE(job->error(), 0);
    QCOMPARE(toString(job->results()), toString(expected));
}

void tst_DavPrincipalSearchJob::firstStage_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("expectedError");
    QTest::addColumn<int>("expectedResponseCode");
    QTest::addColumn<QString>("expectedText");

    // The error text has two parts: a general sentence, then after a line break the detail with
    // the status in parentheses. A 500 in this stage is still RequestFailed, whereas a 500-range
    // answer to a search is reported as ServerFailure in errorPrecedence_data().
    QTest::newRow("401") << Script{principalCollectionSetStep(401)} << int(RequestFailed) << 401
                         << "There was a problem with the request.\nInvalid username/password (401).";
    QTest::newRow("500") << Script{principalCollectionSetStep(500)} << int(RequestFailed) << 500
                         << "There was a problem with the request.\nHTTP error (500).";
    // No status line arrives, so the response code stays 0. The lost connection is wrapped in
    // RequestFailed here, unlike in the search stage, where the job hands on
    // ZelIO::ErrorConnectionClosed itself.
    ScriptStep dropped = principalCollectionSetStep(0);
    dropped.dropConnection = true;
    QTest::newRow("no-answer") << Script{dropped} << int(RequestFailed) << 0 << "There was a problem with the request.\nThe connection to host 127.0.0.1 was closed before the answer was complete. (113).";
    // Having no collection to search is a success with no results. The expected response code is 0
    // and not 207, because the code is kept for failures only.
    QTest::newRow("no-principal-collection-set") << Script{principalCollectionSetStep(207, "no-principal-collection-set.xml")} << 0 << 0 << "";
    QTest::newRow("set-without-hrefs") << Script{principalCollectionSetStep(207, "principal-collection-set-empty.xml")} << 0 << 0 << "";
    // Built without the helper because this fixture lies in "principal/", and the helper would put
    // "principalsearch/" in front of it.
    QTest::newRow("empty-multistatus") << Script{ScriptStep{"PROPFIND", "/principals/alice/", 207, "principal/empty-multistatus.xml"}} << 0 << 0 << "";
}

void tst_DavPrincipalSearchJob::firstStage()
{
    QFETCH(Script, script);
    QFETCH(int, expectedError);
    QFETCH(int, expectedResponseCode);
    QFETCH(QString, expectedText);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, script);

    auto *job = new DavPrincipalSearchJob(DavUrl(server.url(QStringLiteral("/principals/alice/")), CalDav), DavPrincipalSearchJob::DisplayName, QStringLiteral("a"));
    job->fetchProperty(QStringLiteral("displayname"));
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), expectedError);
    QCOMPARE(job->latestResponseCode(), expectedResponseCode);
    QCOMPARE(job->errorText(), expectedText);
    QVERIFY(job->results().isEmpty());
    // No search was sent.
    for (const auto &request : server.requests()) {
        QCOMPARE(request.method, QByteArray("PROPFIND"));
    }
    QVERIFY(server.allExpectationsMet());
}

// The rows together pin one rule: the job fails only if both searches fail, and one usable answer
// hides the failure of the other. When both fail, the one that answers last decides the error
// number and text. An HTTP failure also sets the response code.
void tst_DavPrincipalSearchJob::errorPrecedence_data()
{
    QTest::addColumn<ScriptStep>("first");
    QTest::addColumn<ScriptStep>("second");
    QTest::addColumn<int>("expectedError");
    QTest::addColumn<int>("expectedResponseCode");
    QTest::addColumn<QString>("expectedTextStart");
    QTest::addColumn<int>("expectedResults");

    // The second search always answers later than the first.
    const QString users = QStringLiteral("/principals/users/");
    const QString groups = QStringLiteral("/principals/groups/");
    // Milliseconds. The meaning of each row rests on this delay being longer than the first answer
    // takes to arrive and be handled; with a shorter one the order of the failures, and so the
    // expected error, could swap.
    const int later = 500;
    const QString requestFailed = QStringLiteral("There was a problem with the request.\n");
    const QString serverFailure = QStringLiteral("The server encountered an error that prevented it from completing your request: ");

    // The 404 leaves no trace: error and response code are both 0, and the one result comes from
    // the other collection.
    QTest::newRow("404-then-207") << searchStep(users, 404) << searchStep(groups, 207, "search-groups.xml", later) << 0 << 0 << "" << 1;
    QTest::newRow("207-then-404") << searchStep(users, 207, "search-alice.xml") << searchStep(groups, 404, QString(), later) << 0 << 0 << "" << 1;
    // Both searches fail, so the later one wins although its status is lower: 503 followed by 404
    // gives RequestFailed with 404. The next row swaps the two and gives ServerFailure with 503.
    QTest::newRow("503-then-404") << searchStep(users, 503) << searchStep(groups, 404, QString(), later) << int(RequestFailed) << 404 << requestFailed << 0;
    QTest::newRow("404-then-503") << searchStep(users, 404) << searchStep(groups, 503, QString(), later) << int(ServerFailure) << 503 << serverFailure << 0;
    // 599 still belongs to the server failures. The row after it goes one step further: 600 lies
    // outside the error statuses, so its body is read and supplies the one result, and the earlier
    // 499 is forgotten.
    QTest::newRow("500-then-599") << searchStep(users, 500) << searchStep(groups, 599, QString(), later) << int(ServerFailure) << 599 << serverFailure << 0;
    QTest::newRow("499-then-600-is-success") << searchStep(users, 499) << searchStep(groups, 600, "search-groups.xml", later) << 0 << 0 << "" << 1;
    // The empty start text is a marker that makes errorPrecedence() take its branch for transport
    // failures. It does not mean that the job's error text is empty.
    QTest::newRow("transport-error-only") << searchStep(users, 0, QString(), 0, true) << searchStep(groups, 0, QString(), later, true)
                                          << int(ZelIO::ErrorConnectionClosed) << 0 << "" << 0;
    // A transport failure sets only the error number and text: the response
    // code of the failed search before it stays.
    QTest::newRow("503-then-transport-error") << searchStep(users, 503) << searchStep(groups, 0, QString(), later, true)
                                              << int(ZelIO::ErrorConnectionClosed) << 503 << "" << 0;
    QTest::newRow("207-then-transport-error") << searchStep(users, 207, "search-alice.xml") << searchStep(groups, 0, QString(), later, true) << 0 << 0 << ""
                                              << 1;
    // The reverse order: a later HTTP failure replaces the number and text of the transport
    // failure and sets its own response code.
    QTest::newRow("transport-error-then-404") << searchStep(users, 0, QString(), 0, true) << searchStep(groups, 404, QString(), later) << int(RequestFailed)
                                              << 404 << requestFailed << 0;
}

void tst_DavPrincipalSearchJob::errorPrecedence()
{
    QFETCH(ScriptStep, first);
    QFETCH(ScriptStep, second);
    QFETCH(int, expectedError);
    QFETCH(int, expectedResponseCode);
    QFETCH(QString, expectedTextStart);
    QFETCH(int, expectedResults);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, {principalCollectionSetStep(207, "principal-collection-set.xml"), first, second});

    auto *job = new DavPrincipalSearchJob(DavUrl(server.url(QStringLiteral("/principals/alice/")), CalDav), DavPrincipalSearchJob::DisplayName, QStringLiteral("a"));
    job->fetchProperty(QStringLiteral("displayname"));
    QVERIFY(runJob(job));

    QVERIFY(server.allExpectationsMet());
    QCOMPARE(job->error(), expectedError);
    QCOMPARE(job->latestResponseCode(), expectedResponseCode);
    QCOMPARE(job->results().size(), expectedResults);
    // A success must also leave no error text and offer no retry, even if one of the two searches
    // failed on the way.
    if (expectedError == 0) {
        QCOMPARE(job->errorText(), QString());
        QCOMPARE(job->canRetryLater(), false);
    } else if (expectedTextStart.isEmpty()) {
        // A transport failure is reported in the transport's own terms.
        QVERIFY(!job->errorText().isEmpty());
        QVERIFY(!job->errorText().startsWith(QLatin1String("There was")));
        QVERIFY(job->canRetryLater());
    } else {
        QVERIFY2(job->errorText().startsWith(expectedTextStart), qPrintable(job->errorText()));
        // The texts end in the status in parentheses, some with a full stop after it and some
        // without, as in "HTTP error (500)." Both endings are accepted, so only the number is
        // pinned.
        QVERIFY(job->errorText().endsWith(QStringLiteral("(%1)").arg(expectedResponseCode)) || job->errorText().endsWith(QStringLiteral("(%1).").arg(expectedResponseCode)));
        QCOMPARE(job->errorText(), job->davError().errorText());
    }
}

void tst_DavPrincipalSearchJob::protocolIsNotConsulted()
{
    // Principal search is plain WebDAV access control: a protocol value
    // outside the known ones changes nothing and is not even looked up.
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, {principalCollectionSetStep(207, "principal-collection-set-one.xml"),
                                     searchStep("/principals/users/", 207, "search-alice.xml")});

    // Created before the job, so that messages written by the job's constructor are captured too.
    // The empty list checked at the end is how the test tells that the value 9 was not looked up.
    MessageCapture capture;
    auto *job = new DavPrincipalSearchJob(DavUrl(server.url(QStringLiteral("/principals/alice/")), Protocol(9)), DavPrincipalSearchJob::DisplayName,
                                          QStringLiteral("alice"));
    job->fetchProperty(QStringLiteral("displayname"));
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), 0);
    QCOMPARE(toString(job->results()), toString(Results{{dav, "displayname", "Alice Liddell"}}));
    QVERIFY(capture.texts(QStringLiteral("nalta.dav"), QtCriticalMsg).isEmpty());
}

void tst_DavPrincipalSearchJob::parsePrincipalCollectionSet_data()
{
    QTest::addColumn<QByteArray>("hrefs");
    QTest::addColumn<QStringList>("expected");

    // Only the path is replaced: /start/?tenant=7 becomes /principals/?tenant=7, with user info,
    // host and port kept. Ordinary relative resolution, as in QUrl::resolved(), would lose the
    // query, so it cannot stand in for this step.
    QTest::newRow("path-keeps-start-url") << QByteArray("<href>/principals/</href>")
                                          << QStringList{QStringLiteral("https://alice:pw@dav.example.com:8443/principals/?tenant=7")};
    // A complete URL takes over the user info of the start URL because scheme, host and port all
    // match, but not its query: tenant=7 is missing from the expected text.
    QTest::newRow("complete-url-same-origin") << QByteArray("<href>https://dav.example.com:8443/p/</href>")
                                              << QStringList{QStringLiteral("https://alice:pw@dav.example.com:8443/p/")};
    QTest::newRow("complete-url-on-other-host-gets-no-credentials") << QByteArray("<href>https://directory.example.org/principals/</href>")
                                                                    << QStringList{QStringLiteral("https://directory.example.org/principals/")};
    // Differs from the start URL in the port alone, 8444 against 8443, and the next row in the
    // scheme alone. Either difference is enough to withhold the credentials.
    QTest::newRow("complete-url-on-other-port-gets-no-credentials") << QByteArray("<href>https://dav.example.com:8444/p/</href>")
                                                                    << QStringList{QStringLiteral("https://dav.example.com:8444/p/")};
    QTest::newRow("complete-url-over-http-gets-no-credentials") << QByteArray("<href>http://dav.example.com:8443/p/</href>")
                                                                << QStringList{QStringLiteral("http://dav.example.com:8443/p/")};
    // User info written into the href by the server is dropped too, so the only credentials that
    // can appear in a returned URL are those of the start URL.
    QTest::newRow("own-credentials-removed") << QByteArray("<href>https://bob:x@directory.example.org/p/</href>")
                                             << QStringList{QStringLiteral("https://directory.example.org/p/")};
    // Matching goes by namespace, not by tag name. The second href sits inside a foreign element
    // but inherits the default namespace DAV: and counts; x:href has the same local name in
    // another namespace and does not. The order is that of the document.
    QTest::newRow("hrefs-at-any-depth") << QByteArray("<href>/a/</href><x:wrap xmlns:x='urn:x'><href>/b/</href><x:href>/not-dav/</x:href></x:wrap>")
                                        << QStringList{QStringLiteral("https://alice:pw@dav.example.com:8443/a/?tenant=7"),
                                                       QStringLiteral("https://alice:pw@dav.example.com:8443/b/?tenant=7")};
    // No namespace-well-formed XML 1.0, however lenient parsers read it: nothing found.
    QTest::newRow("undeclared-prefix") << QByteArray("<href>/a/</href><x:odd/>") << QStringList();
    // The byte 0xff cannot occur in UTF-8, so the whole body is refused rather than the href
    // repaired. In the literal, the slash after \xff is no hex digit and therefore ends the
    // escape.
    QTest::newRow("broken-utf-8") << QByteArray("<href>/a\xff/</href>") << QStringList();
}

void tst_DavPrincipalSearchJob::parsePrincipalCollectionSet()
{
    QFETCH(QByteArray, hrefs);
    QFETCH(QStringList, expected);

    // The response has an href of its own, /s/, outside principal-collection-set. It appears in no
    // expected list, so a parser that collected every DAV: href would fail each row.
    const QByteArray body = "<multistatus xmlns='DAV:'><response><href>/s/</href><propstat><prop><principal-collection-set>" + hrefs
        + "</principal-collection-set></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";
    const QVector<QUrl> urls = DavPrincipalSearchJobPrivate::parsePrincipalCollectionSet(body, QUrl(QStringLiteral("https://alice:pw@dav.example.com:8443/start/?tenant=7")));
    QStringList texts;
    for (const QUrl &url : urls) {
        // toString() with its default options keeps user name and password, which is what lets the
        // rows see whether credentials were added or withheld.
        texts.append(url.toString());
    }
    QCOMPARE(texts, expected);
}

// Supplies main() with a QCoreApplication, whose event loop the network traffic needs, and without
// a display. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(tst_DavPrincipalSearchJob)

#include "tst_davprincipalsearchjob.moc"
