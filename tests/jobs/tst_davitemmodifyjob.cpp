/*
 * Checks DavItemModifyJob, which stores an item with a PUT guarded by If-Match and then sends a
 * GET. After a successful PUT the GET refreshes the ETag; after a 412 it brings the server's
 * version into freshItem(). Other PUT failures end the job without a GET. The tests script these
 * answers in the order the job should ask for them, run it through runJob, and check that results
 * of the PUT and of the GET are not mixed up.
 */
#include "davitemmodifyjob.h"

#include "jobtestsupport.h"
#include "scriptedhttpserver.h"
#include "zelio.h"

#include <QPointer>
#include <QTest>

using namespace Velmor;

namespace
{
// The same pair is required by the server and put into the URL, so both sides change together.
const QString user = QStringLiteral("anna");
const QString password = QStringLiteral("s3cret");
const QByteArray vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna\r\nEND:VCARD\r\n";
// Fixed first part of the error text; reason and number follow on the next line, as in "Locked
// (423).".
const QString modifiedText = QStringLiteral("There was a problem with the request. The item was not modified on the server.\n");

// Fills in the shared user and password. The leading :: selects the three-argument helper in the
// global namespace.
QUrl withCredentials(const QUrl &url)
{
    return ::withCredentials(url, user, password);
}

// The item that a caller wants to store. The default ETag "v1" differs from the tags the scripted
// servers send, so a test can tell whether the tag was replaced.
DavItem changedItem(const QUrl &url, const QString &etag = QStringLiteral("\"v1\""))
{
    return DavItem(DavUrl(url, CardDav), QStringLiteral("text/vcard"), vcard, etag);
}

} // namespace

class tst_DavItemModifyJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestHeaders_data()
    {
        QTest::addColumn<QString>("etag");
        QTest::addColumn<int>("status");
        // The rows vary the ETag that goes into If-Match, then the PUT status: 200 and 201 must
        // count as success just like 204.
        QTest::newRow("quoted-etag") << QStringLiteral("\"v1\"") << 204;
        QTest::newRow("weak-etag") << QStringLiteral("W/\"v 1\"") << 204;
        QTest::newRow("empty-etag") << QString() << 204;
        QTest::newRow("200-replaced") << QStringLiteral("\"v1\"") << 200;
        QTest::newRow("201-made-anew") << QStringLiteral("\"v1\"") << 201;
    }

    void requestHeaders()
    {
        QFETCH(QString, etag);
        QFETCH(int, status);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("PUT", QStringLiteral("/book/anna.vcf"), ScriptedHttpServer::status(status));
        // The PUT answer carries no ETag, so "v2" can reach the item through this second request
        // alone.
        server.expect("GET", QStringLiteral("/book/anna.vcf"),
                      ScriptedHttpServer::status(200, vcard, "text/vcard").header("ETag", "\"v2\""));

        QPointer<DavItemModifyJob> job = new DavItemModifyJob(changedItem(server.url(QStringLiteral("/book/anna.vcf")), etag));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->latestResponseCode(), status); // the PUT's, kept after success
        QVERIFY(!job->hasConflict());
        QCOMPARE(job->item().etag(), QStringLiteral("\"v2\""));
        // This job reports 0 when there was no conflict fetch, where the delete job reports -1.
        // The refresh GET does not count as one.
        QCOMPARE(job->freshResponseCode(), 0);
        QVERIFY(job->freshItem().url().url().isEmpty());

        QVERIFY(server.allExpectationsMet());
        QCOMPARE(server.requests().size(), 2);
        const ScriptedHttpServer::Request put = server.requests().at(0);
        QCOMPARE(put.method, QByteArray("PUT"));
        QCOMPARE(put.body, vcard);
        QCOMPARE(put.header("Content-Type"), QByteArray("text/vcard"));
        // An empty ETag still yields an If-Match header, so presence and value are checked
        // separately.
        QVERIFY(put.hasHeader("If-Match"));
        QCOMPARE(put.header("If-Match"), etag.toUtf8());
        QVERIFY(!put.hasHeader("If-None-Match"));
        // The agent string belongs to the GET; the PUT is expected to go out without it.
        QVERIFY(put.header("User-Agent") != "Orvane DAV groupware client");
        QCOMPARE(server.requests().at(1).header("User-Agent"), QByteArray("Orvane DAV groupware client"));
    }

    void redirectionFollowedByTransport()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.requireBasicAuth(user, password);
        // A 307 keeps method and body, so the second request must be a PUT again. The Location is
        // relative and has to be resolved against the first URL.
        server.expect("PUT", QStringLiteral("/book/anna.vcf"), ScriptedHttpServer::status(307).header("Location", "/moved/anna.vcf"));
        server.expect("PUT", QStringLiteral("/moved/anna.vcf"), ScriptedHttpServer::status(204));
        // The refresh must go to the new path; a GET for /book/anna.vcf has no answer scripted.
        server.expect("GET", QStringLiteral("/moved/anna.vcf"),
                      ScriptedHttpServer::status(200, vcard, "text/vcard").header("ETag", "\"m\""));

        QPointer<DavItemModifyJob> job = new DavItemModifyJob(changedItem(withCredentials(server.url(QStringLiteral("/book/anna.vcf")))));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        QVERIFY(server.allExpectationsMet());
        // The URL finally requested is where the item lives now.
        QCOMPARE(job->itemUrl(), withCredentials(server.url(QStringLiteral("/moved/anna.vcf"))));
        QCOMPARE(job->item().etag(), QStringLiteral("\"m\""));
    }

    void conflict_data()
    {
        QTest::addColumn<int>("fetchStatus");
        QTest::addColumn<bool>("fetchSucceeds");

        QTest::newRow("412-conflict-fetch-200") << 200 << true;
        // Unlike a deletion, a 404 from the fetch leaves the conflict standing: the caller's
        // change has not been stored, so the job cannot count as done.
        QTest::newRow("412-conflict-fetch-404") << 404 << false;
        QTest::newRow("412-conflict-fetch-503") << 503 << false;
    }

    void conflict()
    {
        QFETCH(int, fetchStatus);
        QFETCH(bool, fetchSucceeds);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        const QByteArray serverVersion = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna B.\r\nEND:VCARD\r\n";
        server.expect("PUT", QStringLiteral("/book/anna.vcf"), ScriptedHttpServer::status(412));
        // The body and the ETag "v7" are sent in the failing rows too, which lets the test prove
        // that they are ignored there.
        server.expect("GET", QStringLiteral("/book/anna.vcf"),
                      ScriptedHttpServer::status(fetchStatus, serverVersion, "text/vcard; charset=utf-8").header("ETag", "\"v7\""));

        const QUrl url = server.url(QStringLiteral("/book/anna.vcf"));
        QPointer<DavItemModifyJob> job = new DavItemModifyJob(changedItem(url));
        QVERIFY(runJob(job));
        QVERIFY(job);

        // The job's own failure is the refused PUT, whatever the fetch gave.
        QCOMPARE(job->error(), int(ItemModifyFailed));
        QCOMPARE(job->latestResponseCode(), 412);
        QVERIFY(job->hasConflict());
        // The caller has to settle the two versions first; repeating the PUT with "v1" would not
        // do that.
        QVERIFY(!job->canRetryLater());
        QCOMPARE(job->errorText(), modifiedText + QStringLiteral("Precondition Failed (412)."));
        QCOMPARE(job->freshResponseCode(), fetchStatus);
        const DavItem fresh = job->freshItem();
        // The fresh item is filled completely, with protocol and charset, or left empty. Its
        // response code is set in both cases and tells why.
        if (fetchSucceeds) {
            QCOMPARE(fresh.url().url(), url);
            QCOMPARE(fresh.url().protocol(), CardDav);
            QCOMPARE(fresh.data(), serverVersion);
            QCOMPARE(fresh.contentType(), QStringLiteral("text/vcard; charset=utf-8"));
            QCOMPARE(fresh.etag(), QStringLiteral("\"v7\""));
        } else {
            QVERIFY(fresh.url().url().isEmpty());
            QVERIFY(fresh.data().isEmpty());
            QVERIFY(fresh.etag().isEmpty());
        }
        // The item the caller sent is untouched.
        QCOMPARE(job->item().etag(), QStringLiteral("\"v1\""));
        QCOMPARE(job->itemUrl(), url);
        QVERIFY(server.allExpectationsMet());
        QCOMPARE(server.requests().size(), 2);
    }

    void putFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("canRetryLater");

        // Despite its reason phrase, a 409 is an ordinary failure here: hasConflict() stays false
        // and the server's version is not fetched.
        QTest::newRow("409-conflict-is-no-precondition") << 409 << "Conflict" << false;
        QTest::newRow("403-forbidden") << 403 << "Forbidden" << false;
        QTest::newRow("423-locked") << 423 << "Locked" << true;
        QTest::newRow("500-server-error") << 500 << "Internal Server Error" << false;
        // 502 and 423 allow a retry, but 500 does not, so the flag is not simply set for the 5xx
        // range.
        QTest::newRow("502-bad-gateway") << 502 << "Bad Gateway" << true;
    }

    void putFailure()
    {
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(bool, canRetryLater);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("PUT", QStringLiteral("/book/anna.vcf"), ScriptedHttpServer::status(status));

        QPointer<DavItemModifyJob> job = new DavItemModifyJob(changedItem(server.url(QStringLiteral("/book/anna.vcf"))));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), int(ItemModifyFailed));
        QCOMPARE(job->latestResponseCode(), status);
        QCOMPARE(job->davError().jobErrorCode(), int(ZelIO::ErrorHttpStatus));
        // The 502 row gives "Bad Gateway (502)." after the fixed first line.
        QCOMPARE(job->errorText(), modifiedText + reason + QStringLiteral(" (%1).").arg(status));
        QCOMPARE(job->canRetryLater(), canRetryLater);
        QVERIFY(!job->hasConflict());
        QCOMPARE(job->freshResponseCode(), 0);
        // No conflict, so no fetch.
        QCOMPARE(server.requests().size(), 1);
    }

    void putWithoutAnswer()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        dropEveryRequest(server);

        QPointer<DavItemModifyJob> job = new DavItemModifyJob(changedItem(server.url(QStringLiteral("/book/anna.vcf"))));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), int(ItemModifyFailed));
        // Code 0 says that no HTTP status arrived. Whether the server stored the item is unknown,
        // and a retry is allowed.
        QCOMPARE(job->latestResponseCode(), 0);
        QVERIFY(job->canRetryLater());
        const Error error = job->davError();
        QVERIFY(error.jobErrorCode() != 0);
        // The transport's error code takes the place of the HTTP status in parentheses, and the
        // expected text is built from whatever code the job reports.
        QCOMPARE(job->errorText(), modifiedText + ZelIO::buildErrorString(error.jobErrorCode(), error.internalErrorText())
                     + QStringLiteral(" (%1).").arg(error.jobErrorCode()));
    }

    void refreshFailureClearsEtag()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("PUT", QStringLiteral("/book/anna.vcf"), ScriptedHttpServer::status(204));
        // The failed refresh carries an ETag of its own, which must not end up in the item.
        server.expect("GET", QStringLiteral("/book/anna.vcf"), ScriptedHttpServer::status(404).header("ETag", "\"gone\""));

        QPointer<DavItemModifyJob> job = new DavItemModifyJob(changedItem(server.url(QStringLiteral("/book/anna.vcf"))));
        QVERIFY(runJob(job));
        QVERIFY(job);
        // The PUT has stored the item, so a failed refresh must not turn the job into a failure.
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->errorText(), QString());
        QCOMPARE(job->latestResponseCode(), 204); // the PUT's, not the refresh's
        // "v1" names the version that the PUT replaced, and the new tag is unknown. An empty ETag
        // says so, while the data sent is kept.
        QCOMPARE(job->item().etag(), QString());
        QCOMPARE(job->item().data(), vcard);
        QVERIFY(server.allExpectationsMet());
    }
};

// Creates main() without GUI support; the generated moc code has to be included after the class it
// describes.
QTEST_GUILESS_MAIN(tst_DavItemModifyJob)

#include "tst_davitemmodifyjob.moc"
