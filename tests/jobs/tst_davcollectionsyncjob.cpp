/*
 * Runs DavCollectionSyncJob against a scripted local HTTP server and checks both the REPORT it
 * sends and what it makes of the answer. Small helpers build the pieces of a multistatus body. A
 * test queues its answers on the shared server, lets runJob() finish one job, then compares the
 * job's results with the requests the server recorded. The server starts listening once, and
 * init() resets it before every test function and data row, so answers have to be queued inside
 * the test and before the job runs.
 */
#include "davcollectionsyncjob.h"

#include "davitem.h"
#include "davurl.h"
#include "domcompare.h"
#include "error.h"
#include "jobtestsupport.h"
#include "scriptedhttpserver.h"
#include "zelio.h"

#include <QSignalSpy>
#include <QTest>

using namespace Velmor;

// QTest::addColumn() and QFETCH pass values through QVariant; without this declaration the answer
// column of failures_data() would not compile.
Q_DECLARE_METATYPE(ScriptedHttpServer::Response)

namespace
{
// The d and card prefixes are declared on this root only, so the fragments from changed(),
// removed() and truncatedMark() are well-formed XML only inside it. Both arguments go in as raw
// markup: a token with < or & would have to be escaped by the caller. Empty responses give an
// answer that carries just a new token, meaning nothing changed.
QByteArray multistatus(const QByteArray &responses, const QByteArray &token)
{
    return "<d:multistatus xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\">" + responses + "<d:sync-token>" + token
        + "</d:sync-token></d:multistatus>";
}

// The etag is passed with its own quotes, as they belong to the value: "\"a2\"" becomes
// <d:getetag>"a2"</d:getetag>. With empty data the address-data element is left out altogether
// instead of being written empty. The href is not encoded here, so a space must already come in as
// %20.
QByteArray changed(const QByteArray &href, const QByteArray &etag, const QByteArray &data = QByteArray())
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>" + etag + "</d:getetag>"
        + (data.isEmpty() ? QByteArray() : "<card:address-data>" + data + "</card:address-data>")
        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// RFC 6578 §3.5.2: a removed member has a 404 status and no properties.
QByteArray removed(const QByteArray &href)
{
    // The status stands directly under the response and not in a propstat. That sets a removal
    // apart from a member that merely lacks one property, as in dataLeftOutByServer().
    return "<d:response><d:href>" + href + "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>";
}

// RFC 6578 §3.6: the request-URI with 507 marks a truncated answer.
QByteArray truncatedMark(const QByteArray &href)
{
    // Callers pass the collection's own path and append this after the members, so one answer
    // holds both a part of the changes and the notice that more are waiting.
    return "<d:response><d:href>" + href + "</d:href><d:status>HTTP/1.1 507 Insufficient Storage</d:status>"
        "<d:error><d:number-of-matches-within-limits/></d:error></d:response>";
}

// The lines end in CRLF, and changesRead() compares data() with this byte for byte, so that test
// also notices line ends lost on the way through XML.
const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c1\r\nFN:Ada\r\nEND:VCARD\r\n";
} // namespace

class tst_DavCollectionSyncJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first test function, and skips the test functions if the
    // check here fails.
    void initTestCase()
    {
        QVERIFY(mServer.listen());
    }

    void init()
    {
        // Tests compare requests().size() with exact numbers; a request left over from the
        // previous row would turn an expected 1 into 2.
        mServer.reset();
        mServer.setHandler(nullptr);
    }

    void requestSent_data()
    {
        // The protocol travels as an int and is cast back in requestSent(), so the enum needs no
        // metatype declaration.
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("fetchData");
        QTest::addColumn<QString>("body");

        // RFC 6578 §3.2: an empty token the first time, level 1.
        QTest::newRow("first-sync") << int(CalDav) << QString() << false << QStringLiteral(R"(
            <D:sync-collection xmlns:D="DAV:"><D:sync-token/><D:sync-level>1</D:sync-level>
              <D:prop><D:getetag/></D:prop></D:sync-collection>)");
        // Fetching data adds one property beside getetag, and the protocol decides which:
        // calendar-data in the CalDAV namespace, address-data in the CardDAV one.
        QTest::newRow("calendar-data") << int(CalDav) << QStringLiteral("http://example.com/ns/sync/12") << true << QStringLiteral(R"(
            <D:sync-collection xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
              <D:sync-token>http://example.com/ns/sync/12</D:sync-token><D:sync-level>1</D:sync-level>
              <D:prop><D:getetag/><C:calendar-data/></D:prop></D:sync-collection>)");
        // Tokens are opaque text and may hold markup characters. data:,3<&> has to leave as
        // data:,3&lt;&amp;&gt;, otherwise the body is not well-formed.
        QTest::newRow("address-data") << int(CardDav) << QStringLiteral("data:,3<&>") << true << QStringLiteral(R"(
            <D:sync-collection xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">
              <D:sync-token>data:,3&lt;&amp;&gt;</D:sync-token><D:sync-level>1</D:sync-level>
              <D:prop><D:getetag/><C:address-data/></D:prop></D:sync-collection>)");
    }

    void requestSent()
    {
        QFETCH(int, protocol);
        QFETCH(QString, token);
        QFETCH(bool, fetchData);
        QFETCH(QString, body);

        // The smallest successful answer: no members, only a token. The job has to hand out t1
        // whichever token it was started with.
        mServer.expect("REPORT", QStringLiteral("/coll/"), ScriptedHttpServer::multistatus(multistatus(QByteArray(), "t1")));
        auto *job = new DavCollectionSyncJob(DavUrl(mServer.url(QStringLiteral("/coll/")), Protocol(protocol)), token);
        job->setFetchData(fetchData);
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->syncToken(), QStringLiteral("t1"));

        const QVector<ScriptedHttpServer::Request> requests = mServer.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.constFirst().method, QByteArray("REPORT"));
        // RFC 6578 §3.2: only defined with Depth 0.
        QCOMPARE(requests.constFirst().header("Depth"), QByteArray("0"));
        // domDifference() gives an empty string for equal documents, so a failing comparison
        // prints the difference itself. Comparing parsed documents keeps the indentation and
        // prefixes of the expected text from having to match as text.
        QCOMPARE(domDifference(parseXml(QString::fromUtf8(requests.constFirst().body)), parseXml(body)), QString());
    }

    // The two rows differ only in what changedItems() holds at the end; signals, count, token and
    // removed URLs must be the same for both.
    void changesRead_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("kept") << true;
        QTest::newRow("not-kept") << false;
    }

    void changesRead()
    {
        QFETCH(bool, keep);
        // The removal sits between two changes, so a reader that stops at it, or lets its state
        // spill into the next response, loses or spoils b.vcf.
        ScriptedHttpServer::Response answer = ScriptedHttpServer::multistatus(
            multistatus(changed("/book/a.vcf", "\"a2\"", "<![CDATA[" + card + "]]>") + removed("/book/gone%20one.vcf")
                            + changed("/book/b.vcf", "\"b1\"", "<![CDATA[" + card + "]]>"),
                        "http://example.com/ns/sync/13"));
        // In chunked transfer the length of the body is not announced up front, so the job has to
        // read until the last chunk.
        answer.chunked = true;
        mServer.expect("REPORT", QStringLiteral("/book/"), answer);
        const QUrl collection = withCredentials(mServer.url(QStringLiteral("/book/")), QStringLiteral("alice"), QStringLiteral("s3cret"));
        auto *job = new DavCollectionSyncJob(DavUrl(collection, CardDav), QStringLiteral("http://example.com/ns/sync/12"));
        job->setFetchData(true);
        job->setKeepItems(keep);
        QVector<DavItem> announced;
        QStringList gone;
        // Connected before runJob(), as the signals come while the job runs. The lambdas capture
        // locals by reference, which works because the job has finished before these go out of
        // scope.
        connect(job, &DavCollectionSyncJob::itemChanged, this, [&announced](const DavItem &item) {
            announced.append(item);
        });
        connect(job, &DavCollectionSyncJob::itemRemoved, this, [&gone](const QString &url) {
            gone.append(url);
        });
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->syncToken(), QStringLiteral("http://example.com/ns/sync/13"));
        QCOMPARE(announced.size(), 2);
        QCOMPARE(job->changedCount(), 2);
        // The href is a bare path. Scheme, host, port and credentials have to come from the
        // collection URL, so that the item can be requested as it stands.
        QCOMPARE(announced.at(0).url().url(), withCredentials(mServer.url(QStringLiteral("/book/a.vcf")), QStringLiteral("alice"), QStringLiteral("s3cret")));
        QCOMPARE(announced.at(0).url().protocol(), CardDav);
        QCOMPARE(announced.at(0).etag(), QStringLiteral("\"a2\""));
        QCOMPARE(announced.at(0).data(), card);
        QCOMPARE(announced.at(1).etag(), QStringLiteral("\"b1\""));
        // Removed members by display-form URL, without credentials.
        const QStringList expectedGone{mServer.url(QStringLiteral("/book/gone one.vcf")).toDisplayString()};
        // The %20 of the href shows as a plain space here. Whoever looks up a removed member has
        // to compare URLs in this same display form.
        QCOMPARE(gone, expectedGone);
        QCOMPARE(job->removedUrls(), expectedGone);
        // changedCount() was 2 in both rows, so it does not depend on the items being kept.
        QCOMPARE(job->changedItems().size(), keep ? 2 : 0);
    }

    // A member without a data property is still a full result: it is counted and kept with its
    // etag, and its empty data() shows that the content was not delivered.
    void etagsOnly()
    {
        mServer.expect("REPORT", QStringLiteral("/cal/"),
                       ScriptedHttpServer::multistatus(multistatus(changed("/cal/a.ics", "\"a\""), "t2")));
        auto *job = new DavCollectionSyncJob(DavUrl(mServer.url(QStringLiteral("/cal/")), CalDav), QStringLiteral("t1"));
        job->setKeepItems(true);
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->changedItems().size(), 1);
        QCOMPARE(job->changedItems().constFirst().etag(), QStringLiteral("\"a\""));
        QVERIFY(job->changedItems().constFirst().data().isEmpty());
    }

    // The two propstat blocks must be read apart: the 200 block supplies the etag, and the 404
    // block must not turn the member into a removal. The status also comes before the prop here,
    // while changed() writes it after, so the order inside a block must not matter.
    void dataLeftOutByServer()
    {
        // Quirk: Xandikos answers the data property of a sync-collection with
        // a 404 block; the item still counts as changed, without data.
        mServer.expect("REPORT", QStringLiteral("/cal/"),
                       ScriptedHttpServer::multistatus(multistatus(
                           "<d:response><d:href>/cal/a.ics</d:href><d:propstat><d:status>HTTP/1.1 200 OK</d:status><d:prop>"
                           "<d:getetag>\"a\"</d:getetag></d:prop></d:propstat><d:propstat><d:status>HTTP/1.1 404 Not Found</d:status>"
                           "<d:prop><cal:calendar-data xmlns:cal=\"urn:ietf:params:xml:ns:caldav\"/></d:prop></d:propstat></d:response>",
                           "t2")));
        auto *job = new DavCollectionSyncJob(DavUrl(mServer.url(QStringLiteral("/cal/")), CalDav), QStringLiteral("t1"));
        job->setFetchData(true);
        job->setKeepItems(true);
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->changedItems().size(), 1);
        QCOMPARE(job->changedItems().constFirst().etag(), QStringLiteral("\"a\""));
        QVERIFY(job->changedItems().constFirst().data().isEmpty());
    }

    // Three rounds: the empty token brings a and t1, t1 brings b, the removal of c and t2, and t2
    // brings d and t3. The last argument of expect() ties a request to its round; >t1< matches the
    // token only as the whole content of an element.
    void truncationFollowedUp()
    {
        // RFC 6578 §3.6: each truncated answer's token asks for the rest.
        mServer.expect("REPORT", QStringLiteral("/cal/"),
                       ScriptedHttpServer::multistatus(multistatus(changed("/cal/a.ics", "\"a\"") + truncatedMark("/cal/"), "t1")),
                       "sync-level");
        mServer.expect("REPORT", QStringLiteral("/cal/"),
                       ScriptedHttpServer::multistatus(multistatus(changed("/cal/b.ics", "\"b\"") + removed("/cal/c.ics") + truncatedMark("/cal/"), "t2")),
                       ">t1<");
        mServer.expect("REPORT", QStringLiteral("/cal/"),
                       ScriptedHttpServer::multistatus(multistatus(changed("/cal/d.ics", "\"d\""), "t3")), ">t2<");
        auto *job = new DavCollectionSyncJob(DavUrl(mServer.url(QStringLiteral("/cal/")), CalDav), QString());
        job->setKeepItems(true);
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);
        QVERIFY(mServer.allExpectationsMet());
        QCOMPARE(mServer.requests().size(), 3);
        QCOMPARE(job->syncToken(), QStringLiteral("t3"));
        // Results add up over the rounds: a, b and d make 3, in the order they arrived, and only
        // the token of the last answer is handed out.
        QCOMPARE(job->changedCount(), 3);
        QCOMPARE(job->changedItems().constLast().etag(), QStringLiteral("\"d\""));
        QCOMPARE(job->removedUrls(), QStringList{mServer.url(QStringLiteral("/cal/c.ics")).toDisplayString()});
    }

    void failures_data()
    {
        QTest::addColumn<ScriptedHttpServer::Response>("answer");
        QTest::addColumn<int>("expectedError");
        QTest::addColumn<int>("responseCode");

        // RFC 6578 §3.2: a token the server no longer accepts; start again from an empty one.
        const QByteArray invalidToken = "<?xml version=\"1.0\"?><D:error xmlns:D=\"DAV:\"><D:valid-sync-token/></D:error>";
        // The same body appears with 403, 409 and 412. Only the first two make it
        // SyncTokenInvalid, so the job has to look at status and precondition together.
        QTest::newRow("403-valid-sync-token") << ScriptedHttpServer::status(403, invalidToken, "application/xml") << int(SyncTokenInvalid) << 403;
        QTest::newRow("409-valid-sync-token") << ScriptedHttpServer::status(409, invalidToken, "application/xml") << int(SyncTokenInvalid) << 409;
        // A precondition in no namespace-well-formed XML is not read.
        QTest::newRow("403-valid-sync-token-undeclared-prefix")
            << ScriptedHttpServer::status(403, "<D:error xmlns:D=\"DAV:\"><D:valid-sync-token/><x:detail/></D:error>", "application/xml") << int(SyncCollectionRefused) << 403;
        QTest::newRow("412-valid-sync-token-not-this-status")
            << ScriptedHttpServer::status(412, invalidToken, "application/xml") << int(RequestFailed) << 412;
        // A server that does not offer the report on the collection.
        QTest::newRow("403-supported-report")
            << ScriptedHttpServer::status(403, "<D:error xmlns:D=\"DAV:\"><D:supported-report/></D:error>", "application/xml")
            << int(SyncCollectionRefused) << 403;
        QTest::newRow("409-without-precondition") << ScriptedHttpServer::status(409) << int(RequestFailed) << 409;
        // Without a readable precondition, 400 and 501 count as a refusal of the report itself,
        // while 409 and 500 remain plain request failures.
        QTest::newRow("501-refused") << ScriptedHttpServer::status(501) << int(SyncCollectionRefused) << 501;
        QTest::newRow("400-refused") << ScriptedHttpServer::status(400) << int(SyncCollectionRefused) << 400;
        QTest::newRow("500-failed") << ScriptedHttpServer::status(500) << int(RequestFailed) << 500;
        // The HTTP exchange succeeded and only its content is unusable, so the response code is 0
        // and not 207.
        QTest::newRow("207-not-multistatus") << ScriptedHttpServer::status(207, "<html/>", "text/html") << int(InvalidCollectionResponse) << 0;
        // Truncated without a new token: following up would ask the same again.
        QTest::newRow("507-same-token")
            << ScriptedHttpServer::multistatus(multistatus(changed("/cal/a.ics", "\"a\"") + truncatedMark("/cal/"), "t0"))
            << int(SyncCollectionIncomplete) << 507;
    }

    void failures()
    {
        QFETCH(ScriptedHttpServer::Response, answer);
        QFETCH(int, expectedError);
        QFETCH(int, responseCode);

        mServer.expect("REPORT", QStringLiteral("/cal/"), answer);
        // The 507-same-token row depends on this t0: its answer returns the same token. With
        // another start token the mark would call for a follow-up request, which is not queued.
        auto *job = new DavCollectionSyncJob(DavUrl(mServer.url(QStringLiteral("/cal/")), CalDav), QStringLiteral("t0"));
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), expectedError);
        QCOMPARE(job->latestResponseCode(), responseCode);
        QCOMPARE(job->errorText(), job->davError().errorText());
        // No token is handed out after a failure, even though the 507-same-token answer holds one.
        // A caller that stored it would skip changes it never received.
        QVERIFY(job->syncToken().isEmpty());
        // One request also means no silent retry with an empty token; starting again is left to
        // the caller.
        QCOMPARE(mServer.requests().size(), 1);
    }

    // GroupDav is turned down before anything goes over the network, so no answer is queued.
    void groupdavSendsNothing()
    {
        auto *job = new DavCollectionSyncJob(DavUrl(mServer.url(QStringLiteral("/coll/")), GroupDav), QString());
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), int(SyncCollectionUnsupported));
        QVERIFY(mServer.requests().isEmpty());
    }

private:
    ScriptedHttpServer mServer;
};

QTEST_GUILESS_MAIN(tst_DavCollectionSyncJob)

#include "tst_davcollectionsyncjob.moc"
