/*
 * Checks how DavPrincipalHomeSetsFetchJob finds home sets: it sends a PROPFIND to the configured
 * URL and, if the answer names a principal but no home set, goes on to ask that principal. The
 * tests script the server's answers, mostly from fixtures, run the job with runJob() and compare
 * home sets, error state and recorded requests. The last test skips the network and feeds response
 * bodies straight to the parser of the job's private class. A server must be listening before its
 * url() is used to build the job's address.
 */
#include "davprincipalhomesetsfetchjob.h"
#include "davprincipalhomesetsfetchjob_p.h"

#include "jobtestsupport.h"
#include "scriptedhttpserver.h"
#include "testfixtures.h"
#include "zelio.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTest>

using namespace Velmor;

using TestFixtures::Script;
using TestFixtures::ScriptStep;

namespace
{
// The answer of one PROPFIND, from tests/data/principal/.
ScriptStep propfind(const QString &path, int status, const QString &fixture = QString())
{
    // An empty fixture name stays empty instead of turning into the bare directory "principal/";
    // the steps that answer with an error status rely on this.
    return ScriptStep{"PROPFIND", path, status, fixture.isEmpty() ? QString() : QStringLiteral("principal/") + fixture};
}
} // namespace

// There is no init() here: a test that needs a server creates it on the stack, so scripts and
// recorded requests end with the data row that made them.
class tst_DavPrincipalHomeSetsFetchJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void homeSets_data();
    void homeSets();
    void requestBodies_data();
    void requestBodies();
    void principalUrl_data();
    void principalUrl();
    void failures_data();
    void failures();
    void principalHopsAreBounded_data();
    void principalHopsAreBounded();
    void rootAnswersWithoutCredentials();
    void unknownProtocolFailsWithoutRequest();
    void parseHomeSetsResponse_data();
    void parseHomeSetsResponse();
};

void tst_DavPrincipalHomeSetsFetchJob::homeSets_data()
{
    QTest::addColumn<int>("protocol");
    // The answers in the order the job must ask for them. homeSets() also takes the number of
    // steps as the exact number of requests.
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("expectedHomeSets");

    // Home sets are expected as the path the server gave, not resolved to a complete URL.
    const QStringList calendars{QStringLiteral("/calendars/alice/")};
    // The first answer already has the home set, so the script has one step and a second request
    // would fail the test.
    QTest::newRow("configured-principal")
        << int(CalDav) << Script{propfind("/dav/", 207, "caldav-principal.xml")} << calendars;
    QTest::newRow("current-user-principal-second-stage")
        << int(CalDav) << Script{propfind("/dav/", 207, "root-current-user-principal.xml"), propfind("/principals/alice/", 207, "caldav-principal.xml")} << calendars;
    QTest::newRow("principal-url-second-stage")
        << int(CalDav) << Script{propfind("/dav/", 207, "root-principal-url.xml"), propfind("/principals/alice/", 207, "caldav-principal.xml")} << calendars;
    // Following any principal other than /principals/alice/ would leave the second step unmet and
    // show up as an unexpected request.
    QTest::newRow("current-user-principal-wins-over-principal-url")
        << int(CalDav) << Script{propfind("/dav/", 207, "root-both-principals.xml"), propfind("/principals/alice/", 207, "caldav-principal.xml")} << calendars;
    // The list keeps a path, a complete URL on another host and a percent-encoded path side by
    // side, so hrefs are neither resolved nor decoded, and a repeated one is dropped.
    QTest::newRow("duplicates-in-and-across-responses-listed-once")
        << int(CalDav) << Script{propfind("/dav/", 207, "caldav-home-sets-only.xml")}
        << QStringList{QStringLiteral("/calendars/alice/"), QStringLiteral("https://shared.example.com:8443/calendars/team/"), QStringLiteral("/calendars/al%C3%AFce%202/")};
    QTest::newRow("carddav-reads-addressbook-home-set")
        << int(CardDav) << Script{propfind("/dav/", 207, "carddav-principal.xml")} << QStringList{QStringLiteral("/addressbooks/alice/")};
    QTest::newRow("carddav-principal-url-second-stage")
        << int(CardDav) << Script{propfind("/dav/", 207, "root-principal-url.xml"), propfind("/principals/alice/", 207, "carddav-principal.xml")}
        << QStringList{QStringLiteral("/addressbooks/alice/")};
    // One path is expected, so the values of the two propstats are not joined into one list.
    QTest::newRow("later-200-propstat-wins")
        << int(CalDav) << Script{propfind("/dav/", 207, "two-200-propstats.xml")} << QStringList{QStringLiteral("/calendars/new/")};
    // Finding neither a home set nor a principal is a success with an empty list, and no second
    // request follows. The next two rows expect the same.
    QTest::newRow("404-propstat-only-contributes-nothing")
        << int(CalDav) << Script{propfind("/dav/", 207, "propstat-404-only.xml")} << QStringList();
    QTest::newRow("empty-multistatus")
        << int(CalDav) << Script{propfind("/dav/", 207, "empty-multistatus.xml")} << QStringList();
    // The status is 200 instead of 207 and the body is no XML, yet the job must end without an
    // error.
    QTest::newRow("not-xml-is-no-error")
        << int(CalDav) << Script{propfind("/dav/", 200, "not-xml.html")} << QStringList();
}

void tst_DavPrincipalHomeSetsFetchJob::homeSets()
{
    QFETCH(int, protocol);
    QFETCH(Script, script);
    QFETCH(QStringList, expectedHomeSets);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, script);

    auto *job = new DavPrincipalHomeSetsFetchJob(DavUrl(server.url(QStringLiteral("/dav/")), Protocol(protocol)));
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), 0);
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(job->homeSets(), expectedHomeSets);
    // The server answered 207, but the job reports a response code only after a failure, so
    // success leaves it at 0.
    QCOMPARE(job->latestResponseCode(), 0);
    QVERIFY(server.allExpectationsMet());
    // Together with the checks around it, this proves that the scripted requests were made once
    // each and nothing else was sent.
    QCOMPARE(server.requests().size(), script.size());
    QVERIFY(server.unexpectedRequests().isEmpty());
}

void tst_DavPrincipalHomeSetsFetchJob::requestBodies_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("firstBody");
    QTest::addColumn<QString>("secondBody");

    // Qt Test converts a plain string literal to QString when the column has that type, so these
    // names need no wrapper.
    QTest::newRow("caldav") << int(CalDav) << "caldav-first-stage.xml" << "caldav-home-set-only.xml";
    QTest::newRow("carddav") << int(CardDav) << "carddav-first-stage.xml" << "carddav-home-set-only.xml";
}

void tst_DavPrincipalHomeSetsFetchJob::requestBodies()
{
    QFETCH(int, protocol);
    QFETCH(QString, firstBody);
    QFETCH(QString, secondBody);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    // The second answer is empty, so the job stops after two requests with nothing found, which is
    // enough to compare both bodies.
    TestFixtures::addScript(server, {propfind("/dav/", 207, "root-current-user-principal.xml"), propfind("/principals/alice/", 207, "empty-multistatus.xml")});

    auto *job = new DavPrincipalHomeSetsFetchJob(DavUrl(server.url(QStringLiteral("/dav/")), Protocol(protocol)));
    QVERIFY(runJob(job));
    QCOMPARE(job->error(), 0);

    const QVector<ScriptedHttpServer::Request> requests = server.requests();
    // Must hold before at(0) and at(1) are read below.
    QCOMPARE(requests.size(), 2);
    for (const auto &request : requests) {
        QCOMPARE(request.method, QByteArray("PROPFIND"));
        // Depth 0 limits a PROPFIND to the resource itself and leaves its children out.
        QCOMPARE(request.header("Depth"), QByteArray("0"));
    }
    // xmlDifference() returns an empty string for equal documents, so a mismatch prints what
    // differs.
    QCOMPARE(TestFixtures::xmlDifference(requests.at(0).body, TestFixtures::load(QStringLiteral("principal/requests/") + firstBody)), QString());
    QCOMPARE(TestFixtures::xmlDifference(requests.at(1).body, TestFixtures::load(QStringLiteral("principal/requests/") + secondBody)), QString());
}

void tst_DavPrincipalHomeSetsFetchJob::principalUrl_data()
{
    QTest::addColumn<QString>("fixture");

    // Both must reach /principals/alice/ with the configured port, query and
    // credentials; the server accepts alice only.
    QTest::newRow("absolute-path-keeps-credentials-port-query") << "root-current-user-principal.xml";
    QTest::newRow("complete-url-takes-configured-credentials") << "root-principal-complete-url.xml";
}

void tst_DavPrincipalHomeSetsFetchJob::principalUrl()
{
    QFETCH(QString, fixture);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    // The space in the password must be encoded inside a URL but sent as a plain space in the
    // Authorization header, so a mix-up of the two forms fails here.
    server.requireBasicAuth(QStringLiteral("alice"), QStringLiteral("s3cr et"));
    TestFixtures::addScript(server, {propfind("/dav/", 207, fixture), propfind("/principals/alice/", 207, "caldav-principal.xml")});

    QUrl configured = server.url(QStringLiteral("/dav/"));
    // The query belongs to the configured URL and is expected again on the request to the
    // principal.
    configured.setQuery(QStringLiteral("tenant=7"));
    configured.setUserName(QStringLiteral("alice"));
    configured.setPassword(QStringLiteral("s3cr et"));

    auto *job = new DavPrincipalHomeSetsFetchJob(DavUrl(configured, CalDav));
    QVERIFY(runJob(job));
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->homeSets(), QStringList{QStringLiteral("/calendars/alice/")});
    QVERIFY(server.allExpectationsMet());

    const ScriptedHttpServer::Request last = server.requests().constLast();
    QCOMPARE(last.path, QStringLiteral("/principals/alice/"));
    // The exact target with its query is compared for the row whose principal is a bare path; the
    // path and the credentials are checked for both rows.
    if (fixture == QLatin1String("root-current-user-principal.xml")) {
        QCOMPARE(last.target, QByteArray("/principals/alice/?tenant=7"));
    }
    // Basic authentication sends user, colon and password in Base64, built here from the decoded
    // password.
    QCOMPARE(last.header("Authorization"), QByteArray("Basic ") + QByteArray("alice:s3cr et").toBase64());
}

void tst_DavPrincipalHomeSetsFetchJob::failures_data()
{
    QTest::addColumn<Script>("script");
    // When true, the job is pointed at an address where nothing answers, and the script stays
    // empty.
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<int>("expectedResponseCode");
    // An empty reason marks a transport failure, for which failures() builds the expected text
    // itself.
    QTest::addColumn<QString>("expectedReason");
    // Retrying is worthwhile after a 401 or when no answer came at all, and not after 403, 404 or
    // 500.
    QTest::addColumn<bool>("expectedRetry");

    QTest::newRow("first-stage-500") << Script{propfind("/dav/", 500)} << false << 500 << "HTTP error" << false;
    QTest::newRow("first-stage-404") << Script{propfind("/dav/", 404)} << false << 404 << "Resource not found" << false;
    // The first stage succeeds here, so the row shows that a failure at the principal fails the
    // whole job.
    QTest::newRow("second-stage-401") << Script{propfind("/dav/", 207, "root-current-user-principal.xml"), propfind("/principals/alice/", 401)} << false << 401
                                      << "Invalid username/password" << true;
    QTest::newRow("second-stage-403") << Script{propfind("/dav/", 207, "root-current-user-principal.xml"), propfind("/principals/alice/", 403)} << false << 403
                                      << "Access forbidden" << false;
    // Status 0 goes with the dropped connection: the principal request is received but gets no
    // HTTP answer.
    ScriptStep dropped = propfind("/principals/alice/", 0);
    dropped.dropConnection = true;
    // Without an answer the reason is the transport's own text (empty here).
    QTest::newRow("second-stage-connection-dropped") << Script{propfind("/dav/", 207, "root-current-user-principal.xml"), dropped} << false << 0
                                                     << "" << true;
    QTest::newRow("host-unreachable") << Script{} << true << 0 << "" << true;
}

void tst_DavPrincipalHomeSetsFetchJob::failures()
{
    QFETCH(Script, script);
    QFETCH(bool, unreachable);
    QFETCH(int, expectedResponseCode);
    QFETCH(QString, expectedReason);
    QFETCH(bool, expectedRetry);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, script);

    // The server listens in the unreachable row too, but gets no request; with an empty script its
    // final check still holds.
    const QUrl url = unreachable ? TestFixtures::unreachableUrl(QStringLiteral("/dav/")) : server.url(QStringLiteral("/dav/"));
    auto *job = new DavPrincipalHomeSetsFetchJob(DavUrl(url, CalDav));
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), int(RequestFailed));
    QCOMPARE(job->latestResponseCode(), expectedResponseCode);
    // No partial result is given, even when the first of two stages went well.
    QVERIFY(job->homeSets().isEmpty());
    const Error error = job->davError();
    QCOMPARE(error.errorNumber(), RequestFailed);
    QCOMPARE(error.responseCode(), expectedResponseCode);
    // Only a failure without answer carries a transport error.
    QCOMPARE(error.jobErrorCode() != 0, expectedResponseCode == 0);
    QCOMPARE(job->errorText(), error.errorText());
    // A failure of the transport names its own cause and number.
    const bool transportFailed = ZelIO::isTransportFailure(error.jobErrorCode());
    // Ties the table to the transport: a row with a reason must have failed with an HTTP status,
    // and one without must have failed below HTTP.
    QCOMPARE(transportFailed, expectedReason.isEmpty());
    const QString reason = transportFailed ? ZelIO::buildErrorString(error.jobErrorCode(), error.internalErrorText()) : expectedReason;
    // The number in brackets is the HTTP status if there was an answer and the transport's error
    // number otherwise. The row "first-stage-404" gives a second line of "Resource not found
    // (404)."
    QCOMPARE(job->errorText(),
             QStringLiteral("There was a problem with the request.\n%1 (%2).").arg(reason).arg(transportFailed ? error.jobErrorCode() : expectedResponseCode));
    QCOMPARE(job->canRetryLater(), expectedRetry);
    QVERIFY(server.allExpectationsMet());
}

void tst_DavPrincipalHomeSetsFetchJob::principalHopsAreBounded_data()
{
    QTest::addColumn<bool>("selfReference");

    QTest::newRow("chain-of-principals") << false;
    QTest::newRow("principal-names-itself") << true;
}

// The handler answers any number of requests and always names a principal, so nothing but the
// job's own limit ends the run.
void tst_DavPrincipalHomeSetsFetchJob::principalHopsAreBounded()
{
    QFETCH(bool, selfReference);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    // Every principal names another one (or itself), never a home set.
    server.setHandler([selfReference](const ScriptedHttpServer::Request &request) {
        // Section 2 between the slashes is the number: "/p/3/" splits into "", "p", "3" and "",
        // which gives hop 3 and "/p/4/" as the next principal.
        const int hop = request.path.section(QLatin1Char('/'), 2, 2).toInt();
        const QByteArray self = "/p/" + QByteArray::number(hop) + "/";
        const QByteArray next = selfReference ? self : "/p/" + QByteArray::number(hop + 1) + "/";
        // The fixture holds placeholders for both paths, so one file serves the chain and the
        // self-reference.
        return ScriptedHttpServer::multistatus(TestFixtures::load(QStringLiteral("principal/principal-chain.xml"), {{"@SELF@", self}, {"@NEXT@", next}}));
    });

    auto *job = new DavPrincipalHomeSetsFetchJob(DavUrl(server.url(QStringLiteral("/p/0/")), CalDav));
    QVERIFY(runJob(job));

    // Reaching the limit is not an error; the job ends as if no home set had been found.
    QCOMPARE(job->error(), 0);
    QVERIFY(job->homeSets().isEmpty());
    // The configured URL, then three principals.
    const QVector<ScriptedHttpServer::Request> requests = server.requests();
    // Both rows need the same four requests: a principal that names itself is not recognised as a
    // loop but runs into the same limit.
    QCOMPARE(requests.size(), 4);
    if (!selfReference) {
        QCOMPARE(requests.constLast().path, QStringLiteral("/p/3/"));
    }
}

// Cyrus answers its DAV root without asking for the password, with
// DAV:unauthenticated (RFC 5397 §3) and no home set: asked once more with
// the credentials sent first, it names the principal, whose home set is read.
void tst_DavPrincipalHomeSetsFetchJob::rootAnswersWithoutCredentials()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::answerRootLikeCyrus(server, QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("principal/root-current-user-principal.xml"));
    // Only the principal is scripted here; the root is answered by the helper above.
    TestFixtures::addScript(server, {propfind("/principals/alice/", 207, "caldav-principal.xml")});

    QUrl url = server.url(QStringLiteral("/dav/"));
    url.setUserName(QStringLiteral("alice"));
    url.setPassword(QStringLiteral("pw"));
    auto *job = new DavPrincipalHomeSetsFetchJob(DavUrl(url, CalDav));
    QVERIFY(runJob(job));
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->homeSets(), QStringList{QStringLiteral("/calendars/alice/")});
    QVERIFY(server.allExpectationsMet());

    const QVector<ScriptedHttpServer::Request> requests = server.requests();
    // Two requests go to the root and at least one to the principal. Further ones are allowed in
    // between, so the checks look at the first two and the last.
    QVERIFY(requests.size() >= 3);
    QCOMPARE(requests.at(0).path, QStringLiteral("/dav/"));
    // The URL has a user name and password, yet the first request must go out without them.
    QVERIFY(!requests.at(0).hasHeader("Authorization"));
    // The same request again, the credentials first.
    QCOMPARE(requests.at(1).path, QStringLiteral("/dav/"));
    QCOMPARE(requests.at(1).header("Authorization"), "Basic " + QByteArray("alice:pw").toBase64());
    // The repeat must ask for the same properties, since its answer takes the place of the first
    // one.
    QCOMPARE(requests.at(1).body, requests.at(0).body);
    QCOMPARE(requests.constLast().path, QStringLiteral("/principals/alice/"));
    QVERIFY(requests.constLast().authorized);
}

void tst_DavPrincipalHomeSetsFetchJob::unknownProtocolFailsWithoutRequest()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());

    // Has to be set before the job runs. Qt Test fails the test if the message never appears, so
    // this also checks that it is logged; " *" accepts any number of spaces before the 7.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Unknown protocol: *7")));
    // The cast makes a protocol value that the job does not know.
    auto *job = new DavPrincipalHomeSetsFetchJob(DavUrl(server.url(QStringLiteral("/dav/")), Protocol(7)));
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), int(RequestFailed));
    // No request was made, so there is no HTTP status to report.
    QCOMPARE(job->latestResponseCode(), 0);
    QCOMPARE(job->errorText(), job->davError().errorText());
    QVERIFY(job->homeSets().isEmpty());
    // Lets pending events run first, so that a request already on its way would be recorded before
    // the list is checked.
    QTest::qWait(0);
    QVERIFY(server.requests().isEmpty());
}

void tst_DavPrincipalHomeSetsFetchJob::parseHomeSetsResponse_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("expectedHomeSets");
    // Empty where no principal is to be reported, which includes the bodies that have a home set.
    QTest::addColumn<QString>("expectedPrincipal");

    // Once a home set is found, the principal is left empty, so there is nothing left to follow.
    QTest::newRow("home-set-hides-principal") << TestFixtures::load(QStringLiteral("principal/caldav-principal.xml"))
                                              << QStringList{QStringLiteral("/calendars/alice/")} << QString();
    QTest::newRow("principal-only") << TestFixtures::load(QStringLiteral("principal/root-current-user-principal.xml")) << QStringList()
                                    << QStringLiteral("/principals/alice/");
    // Both elements are called href, but the first belongs to urn:x; matching by local name alone
    // would wrongly add /x/.
    QTest::newRow("href-in-other-namespace-ignored")
        << QByteArray("<multistatus xmlns='DAV:' xmlns:C='urn:ietf:params:xml:ns:caldav' xmlns:X='urn:x'><response><propstat><status>HTTP/1.1 200 "
                      "OK</status><prop><C:calendar-home-set><X:href>/x/</X:href><href>/y/</href></C:calendar-home-set></prop></propstat></response></multistatus>")
        << QStringList{QStringLiteral("/y/")} << QString();
    // The first response names /a/ and the second /b/; only /b/ may remain, as there is room for
    // one principal.
    QTest::newRow("later-response-principal-wins")
        << QByteArray("<multistatus xmlns='DAV:'><response><propstat><status>HTTP/1.1 200 OK</status><prop><principal-URL><href>/a/</href></principal-URL>"
                      "</prop></propstat></response><response><propstat><status>HTTP/1.1 200 OK</status><prop><current-user-principal><href>/b/</href>"
                      "</current-user-principal></prop></propstat></response></multistatus>")
        << QStringList() << QStringLiteral("/b/");
    // The body stops inside a propstat, so the parser must cope with a sudden end and report
    // nothing.
    QTest::newRow("truncated-xml") << QByteArray("<multistatus xmlns='DAV:'><response><propstat>") << QStringList() << QString();
    // No namespace-well-formed XML 1.0, however lenient parsers read it: nothing found.
    const QByteArray homeSet = "<response><propstat><status>HTTP/1.1 200 OK</status><prop><C:calendar-home-set><href>/y/</href></C:calendar-home-set>"
                               "</prop></propstat></response>";
    const QByteArray root = "<multistatus xmlns='DAV:' xmlns:C='urn:ietf:params:xml:ns:caldav'>";
    // The control for the next three rows: it shows that root and homeSet are valid together, so
    // each of those rows fails only through the flaw it adds.
    QTest::newRow("declared-prefixes") << root + homeSet + "</multistatus>" << QStringList{QStringLiteral("/y/")} << QString();
    // The flaw comes after the complete home set, so a value already read must be discarded when
    // the document later turns out to be malformed.
    QTest::newRow("undeclared-prefix") << root + homeSet + "<X:odd/></multistatus>" << QStringList() << QString();
    QTest::newRow("xml-1.1") << "<?xml version='1.1'?>" + root + homeSet + "</multistatus>" << QStringList() << QString();
    // The byte FF cannot occur in UTF-8. replace() changes its object in place, so it works on a
    // copy of the constant homeSet.
    QTest::newRow("broken-utf-8") << root + QByteArray(homeSet).replace("/y/", "/y\xff/") + "</multistatus>" << QStringList() << QString();
    QTest::newRow("empty-body") << QByteArray() << QStringList() << QString();
}

void tst_DavPrincipalHomeSetsFetchJob::parseHomeSetsResponse()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expectedHomeSets);
    QFETCH(QString, expectedPrincipal);

    // Called without a job object. The namespace and the property name are arguments, so the
    // caller decides which kind of home set is read; these rows use the CalDAV one.
    const auto answer = DavPrincipalHomeSetsFetchJobPrivate::parseHomeSetsResponse(body, QStringLiteral("urn:ietf:params:xml:ns:caldav"),
                                                                                  QStringLiteral("calendar-home-set"));
    QCOMPARE(answer.homeSets, expectedHomeSets);
    // A null and an empty QString compare equal, so the rows with QString() accept either.
    QCOMPARE(answer.principal, expectedPrincipal);
}

// A core application is enough, since the job and the server need an event loop but no windows.
QTEST_GUILESS_MAIN(tst_DavPrincipalHomeSetsFetchJob)

#include "tst_davprincipalhomesetsfetchjob.moc"
