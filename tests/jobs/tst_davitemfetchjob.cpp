/*
 * Checks that DavItemFetchJob turns a GET answer into an item, and that a failed GET changes
 * nothing in the item it was given. The scripted server answers one path; runJob drives the job to
 * its end, and the test then compares item, error and recorded requests. Jobs start from items
 * with recognisable old values where it matters, so a field left over from before can be told from
 * one the server sent. Two further tests cover a redirection and a server that asks for a
 * password.
 */
#include "davitemfetchjob.h"

#include "jobtestsupport.h"
#include "scriptedhttpserver.h"

#include <QPointer>
#include <QTest>

using namespace Velmor;

using Headers = QList<QPair<QByteArray, QByteArray>>;
// Qt Test needs the list registered as a metatype to hold it in a column. The alias matters: the
// comma inside QPair would otherwise split the macro's argument.
Q_DECLARE_METATYPE(Headers)

class tst_DavItemFetchJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fetch_data()
    {
        // The first four columns describe the scripted answer. The ETag has a column of its own
        // for the expected value, since a row may send it under another spelling or not at all.
        QTest::addColumn<int>("status");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("expectedEtag");

        const QByteArray ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n";
        QTest::newRow("quoted-etag") << 200 << Headers{{"ETag", "\"abc-1\""}} << ics
                                     << QByteArray("text/calendar; charset=utf-8") << "\"abc-1\"";
        // HTTP header names are case-insensitive, so "etag" and "ETAG" must be found like "ETag",
        // with the value's own case kept.
        QTest::newRow("lower-case-header-name") << 200 << Headers{{"etag", "\"low\""}} << ics
                                                << QByteArray("text/calendar") << "\"low\"";
        QTest::newRow("upper-case-header-name") << 200 << Headers{{"ETAG", "\"UP\""}} << ics
                                                << QByteArray("text/calendar") << "\"UP\"";
        // The value is opaque: neither the W/ prefix nor the blank between a and b may be dropped.
        QTest::newRow("weak-etag-blanks-kept") << 200 << Headers{{"ETag", "W/\"a b\""}} << ics
                                               << QByteArray("text/calendar") << "W/\"a b\"";
        // Without an ETag in the answer the item must end with an empty one. Keeping "old" would
        // pair the new body with the tag of another version.
        QTest::newRow("no-etag-clears-old-one") << 200 << Headers{} << ics << QByteArray("text/calendar") << "";
        // An empty content type must likewise replace "old/type".
        QTest::newRow("no-content-type") << 200 << Headers{{"ETag", "\"n\""}} << QByteArray("raw") << QByteArray()
                                         << "\"n\"";
        // Success is not tied to 200; this row expects another 2xx status to fill the item as
        // well.
        QTest::newRow("203-is-success") << 203 << Headers{{"ETag", "\"x\""}} << QByteArray("vcard")
                                        << QByteArray("text/vcard") << "\"x\"";
    }

    void fetch()
    {
        QFETCH(int, status);
        QFETCH(Headers, headers);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, expectedEtag);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        ScriptedHttpServer::Response response = ScriptedHttpServer::status(status, body, contentType);
        for (const auto &header : headers) {
            response.header(header.first, header.second);
        }
        server.expect("GET", QStringLiteral("/cal/event.ics"), response);

        const DavUrl url(server.url(QStringLiteral("/cal/event.ics")), CalDav);
        // The old type, body and ETag differ from what any row sends, so the comparisons below
        // fail if the job leaves one of them in place.
        QPointer<DavItemFetchJob> job =
            new DavItemFetchJob(DavItem(url, QStringLiteral("old/type"), "old body", QStringLiteral("\"old\"")));
        QVERIFY(runJob(job));
        QVERIFY(job);

        QCOMPARE(job->error(), 0);
        QCOMPARE(job->errorText(), QString());
        QCOMPARE(job->latestResponseCode(), status);
        QVERIFY(!job->hasConflict());
        QVERIFY(!job->canRetryLater());
        const DavItem item = job->item();
        // URL and protocol come from the request, not the answer, and must survive the update of
        // the other fields.
        QCOMPARE(item.url().url(), url.url());
        QCOMPARE(item.url().protocol(), CalDav);
        QCOMPARE(item.data(), body);
        // The whole header value is kept, parameters included: the first row expects
        // "text/calendar; charset=utf-8".
        QCOMPARE(item.contentType(), QString::fromLatin1(contentType));
        QCOMPARE(item.etag(), expectedEtag);

        QVERIFY(server.allExpectationsMet());
        QCOMPARE(server.requests().size(), 1);
        const ScriptedHttpServer::Request request = server.requests().at(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.header("User-Agent"), QByteArray("Orvane DAV groupware client"));
        // The item has an ETag, yet the fetch must be unconditional. With If-None-Match a server
        // could answer 304 without a body, and there would be nothing to store.
        QVERIFY(!request.hasHeader("If-Match"));
        QVERIFY(!request.hasHeader("If-None-Match"));
        QVERIFY(!request.hasHeader("Cookie"));
    }

    void failure_data()
    {
        QTest::addColumn<int>("status");
        // When answer is false no response is scripted and the connection is dropped, so the
        // status column is not used for that row.
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("expectedResponseCode");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<bool>("canRetryLater");

        // 404, 403 and 401 have wording of their own, while the other statuses here share "HTTP
        // error" followed by the number.
        QTest::newRow("404-not-found") << 404 << true << 404
                                       << "There was a problem with the request.\nResource not found (404)." << false;
        QTest::newRow("403-forbidden") << 403 << true << 403
                                       << "There was a problem with the request.\nAccess forbidden (403)." << false;
        // A 401 allows a retry, unlike 403 and 404, since other credentials may be accepted.
        QTest::newRow("401-unauthorized") << 401 << true << 401
                                          << "There was a problem with the request.\nInvalid username/password (401)."
                                          << true;
        QTest::newRow("410-gone") << 410 << true << 410 << "There was a problem with the request.\nHTTP error (410)."
                                  << false;
        QTest::newRow("500-server-error") << 500 << true << 500
                                          << "There was a problem with the request.\nHTTP error (500)." << false;
        QTest::newRow("503-retry-later") << 503 << true << 503
                                         << "There was a problem with the request.\nHTTP error (503)." << true;
        // No HTTP answer means response code 0, but the text still ends in a non-zero number, here
        // 113. The host is part of the expected text, so the row relies on the server's URL using
        // 127.0.0.1.
        QTest::newRow("transport-failure-no-answer") << 0 << false << 0 << "There was a problem with the request.\nThe connection to host 127.0.0.1 was closed before the answer was complete. (113)." << true;
    }

    void failure()
    {
        QFETCH(int, status);
        QFETCH(bool, answer);
        QFETCH(int, expectedResponseCode);
        QFETCH(QString, expectedText);
        QFETCH(bool, canRetryLater);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        ScriptedHttpServer::Response response = ScriptedHttpServer::status(status, "<html>error page</html>", "text/html");
        // The error page comes with a body, a type and an ETag, so that the checks at the end can
        // show that none of them reaches the item.
        response.header("ETag", "\"error-page\"");
        if (answer) {
            server.expect("GET", QStringLiteral("/cal/event.ics"), response);
        } else {
            dropEveryRequest(server);
        }

        // CardDav differs from the protocol used in fetch(), which shows that the value is carried
        // over and not assumed.
        const DavItem original(DavUrl(server.url(QStringLiteral("/cal/event.ics")), CardDav),
                               QStringLiteral("text/calendar"), "mine", QStringLiteral("\"mine\""));
        QPointer<DavItemFetchJob> job = new DavItemFetchJob(original);
        QVERIFY(runJob(job));
        QVERIFY(job);

        // The job's error is the general RequestFailed; the HTTP status is read separately through
        // latestResponseCode().
        QCOMPARE(job->error(), int(RequestFailed));
        QCOMPARE(job->latestResponseCode(), expectedResponseCode);
        QCOMPARE(job->errorText(), expectedText);
        // The job and its error object must give the same text and status, as callers may read
        // either.
        QCOMPARE(job->davError().errorText(), expectedText);
        QCOMPARE(job->davError().errorNumber(), RequestFailed);
        QCOMPARE(job->davError().responseCode(), expectedResponseCode);
        QVERIFY(job->davError().jobErrorCode() != 0);
        QCOMPARE(job->canRetryLater(), canRetryLater);
        QVERIFY(!job->hasConflict());

        // A failed fetch leaves the caller's item as it was.
        const DavItem item = job->item();
        QCOMPARE(item.url().url(), original.url().url());
        QCOMPARE(item.url().protocol(), CardDav);
        QCOMPARE(item.data(), QByteArray("mine"));
        QCOMPARE(item.contentType(), QStringLiteral("text/calendar"));
        QCOMPARE(item.etag(), QStringLiteral("\"mine\""));
    }

    void itemKeepsRequestedUrlAfterRedirection()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // Location holds an absolute URL, encoded to bytes as a header value needs. The job must
        // request the second path without help from the caller.
        server.expect("GET", QStringLiteral("/old.ics"),
                      ScriptedHttpServer::status(301).header("Location", server.url(QStringLiteral("/new.ics")).toEncoded()));
        server.expect("GET", QStringLiteral("/new.ics"),
                      ScriptedHttpServer::status(200, "moved", "text/calendar").header("ETag", "\"moved\""));

        const DavUrl url(server.url(QStringLiteral("/old.ics")), CalDav);
        QPointer<DavItemFetchJob> job = new DavItemFetchJob(DavItem(url, QString(), QByteArray(), QString()));
        QVERIFY(runJob(job));
        QVERIFY(job);

        QCOMPARE(job->error(), 0);
        QVERIFY(server.allExpectationsMet());
        QCOMPARE(job->item().data(), QByteArray("moved"));
        QCOMPARE(job->item().etag(), QStringLiteral("\"moved\""));
        // Body and ETag come from /new.ics, but the item keeps /old.ics, the address by which the
        // caller knows it.
        QCOMPARE(job->item().url().url(), url.url());
    }

    void credentialsAnswerTheChallenge()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.requireBasicAuth(QStringLiteral("anna"), QStringLiteral("s3cret"));
        server.expect("GET", QStringLiteral("/card.vcf"),
                      ScriptedHttpServer::status(200, "BEGIN:VCARD", "text/vcard").header("ETag", "\"v\""));

        // User name and password travel inside the URL, the one place where this test gives them
        // to the job.
        QUrl url = server.url(QStringLiteral("/card.vcf"));
        url.setUserName(QStringLiteral("anna"));
        url.setPassword(QStringLiteral("s3cret"));
        QPointer<DavItemFetchJob> job = new DavItemFetchJob(DavItem(DavUrl(url, CardDav), QString(), QByteArray(), QString()));
        QVERIFY(runJob(job));
        QVERIFY(job);

        QCOMPARE(job->error(), 0);
        // The ETag comes with the scripted answer, so finding it shows that the login worked.
        QCOMPARE(job->item().etag(), QStringLiteral("\"v\""));
        // The item's URL keeps the credentials the caller gave.
        QCOMPARE(job->item().url().url().password(), QStringLiteral("s3cret"));
        QVERIFY(server.allExpectationsMet());
    }
};

// Supplies a main() with a core application, enough for the event loop that network jobs need.
QTEST_GUILESS_MAIN(tst_DavItemFetchJob)

#include "tst_davitemfetchjob.moc"
