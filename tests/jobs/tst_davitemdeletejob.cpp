/*
 * Runs DavItemDeleteJob against a scripted HTTP server and checks both the requests it sends and
 * the state it ends in. A test scripts the answers, lets runJob drive one job, then reads its
 * error, response codes, conflict flag and fresh item. The job sends a DELETE guarded by If-Match;
 * after a 412 it sends a GET for the same path, and that status decides between a conflict and an
 * item that is gone already. Server and job are made anew for a row, so rows do not depend on each
 * other.
 */
#include "davitemdeletejob.h"

#include "jobtestsupport.h"
#include "scriptedhttpserver.h"
#include "zelio.h"

#include <QPointer>
#include <QTest>

using namespace Velmor;

namespace
{
// Fixed first part of the job's error text. The tests append the reason and the number in
// parentheses, so the 412 case must end in "Precondition Failed (412)." on a second line.
const QString deletedText = QStringLiteral("There was a problem with the request. The item has not been deleted from the server.\n");
} // namespace

class tst_DavItemDeleteJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deleted_data()
    {
        // Qt Test matches columns to QFETCH by name and type, so a change here must be made in
        // deleted() too.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("etag");

        QTest::newRow("204-deleted") << 204 << QStringLiteral("\"v1\"");
        // The W/ prefix and the blank inside the quotes must reach If-Match unchanged.
        QTest::newRow("200-deleted") << 200 << QStringLiteral("W/\"weak one\"");
        // For a deletion, 404 and 410 count as success: the item is not there, which is what the
        // caller wanted.
        QTest::newRow("404-gone-already") << 404 << QStringLiteral("\"v1\"");
        QTest::newRow("410-gone-already") << 410 << QStringLiteral("\"v1\"");
        QTest::newRow("empty-etag") << 204 << QString();
    }

    void deleted()
    {
        QFETCH(int, status);
        QFETCH(QString, etag);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("DELETE", QStringLiteral("/cal/event.ics"), ScriptedHttpServer::status(status));

        const DavItem item(DavUrl(server.url(QStringLiteral("/cal/event.ics")), CalDav), QStringLiteral("text/calendar"),
                           "body", etag);
        // QPointer turns null if the job is destroyed, so the check after runJob proves that the
        // job can still be read.
        QPointer<DavItemDeleteJob> job = new DavItemDeleteJob(item);
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->errorText(), QString());
        QCOMPARE(job->latestResponseCode(), status); // deleted now, or gone already
        QVERIFY(!job->hasConflict());
        QVERIFY(!job->canRetryLater());
        // In this job -1 means that no fetch was made; the fresh item then has an empty URL.
        QCOMPARE(job->freshResponseCode(), -1);
        QVERIFY(job->freshItem().url().url().isEmpty());

        QVERIFY(server.allExpectationsMet());
        QCOMPARE(server.requests().size(), 1);
        const ScriptedHttpServer::Request request = server.requests().at(0);
        QCOMPARE(request.method, QByteArray("DELETE"));
        // Presence is checked apart from the value because the empty-etag row compares against an
        // empty string. The header is expected even then.
        QVERIFY(request.hasHeader("If-Match"));
        QCOMPARE(request.header("If-Match"), etag.toUtf8());
        QVERIFY(!request.hasHeader("If-None-Match"));
        // The DELETE does not carry the agent string that the job's follow-up GET is expected to
        // send in conflict().
        QVERIFY(request.header("User-Agent") != "Orvane DAV groupware client");
    }

    void conflict_data()
    {
        QTest::addColumn<int>("fetchStatus");
        QTest::addColumn<bool>("fetchSucceeds");

        QTest::newRow("412-conflict-fetch-200") << 200 << true;
        QTest::newRow("412-conflict-fetch-500") << 500 << false;
    }

    void conflict()
    {
        QFETCH(int, fetchStatus);
        QFETCH(bool, fetchSucceeds);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("DELETE", QStringLiteral("/cal/event.ics"), ScriptedHttpServer::status(412));
        // Both rows send a body and the ETag "v9", the 500 row too. The empty fresh item expected
        // there thus shows that an error answer is not taken for the server's version.
        server.expect("GET", QStringLiteral("/cal/event.ics"),
                      ScriptedHttpServer::status(fetchStatus, "server version", "text/calendar").header("ETag", "\"v9\""));

        const QUrl url = server.url(QStringLiteral("/cal/event.ics"));
        QPointer<DavItemDeleteJob> job =
            new DavItemDeleteJob(DavItem(DavUrl(url, CalDav), QStringLiteral("text/calendar"), "mine", QStringLiteral("\"v1\"")));
        QVERIFY(runJob(job));
        QVERIFY(job);

        // The job's error stays the refused DELETE, whether the GET gave 200 or 500.
        QCOMPARE(job->error(), int(ItemDeleteFailed));
        QCOMPARE(job->latestResponseCode(), 412);
        QVERIFY(job->hasConflict());
        // Sending the same outdated ETag again would not settle a conflict, so it is not offered
        // as a retry.
        QVERIFY(!job->canRetryLater());
        QCOMPARE(job->errorText(), deletedText + QStringLiteral("Precondition Failed (412)."));
        QCOMPARE(job->freshResponseCode(), fetchStatus);
        const DavItem fresh = job->freshItem();
        if (fetchSucceeds) {
            QCOMPARE(fresh.url().url(), url);
            QCOMPARE(fresh.data(), QByteArray("server version"));
            QCOMPARE(fresh.contentType(), QStringLiteral("text/calendar"));
            QCOMPARE(fresh.etag(), QStringLiteral("\"v9\""));
        } else {
            QVERIFY(fresh.url().url().isEmpty());
            QVERIFY(fresh.data().isEmpty());
        }
        QVERIFY(server.allExpectationsMet());
        // Index 1 is the GET. The expectations are checked first, so a request that was never sent
        // fails there and not in at().
        QCOMPARE(server.requests().at(1).header("User-Agent"), QByteArray("Orvane DAV groupware client"));
    }

    // If-Match fails on a missing resource (RFC 9110 §13.1.1): a server may
    // answer 412 for an item that is gone already.
    void goneBehindPrecondition_data()
    {
        QTest::addColumn<int>("fetchStatus");

        QTest::newRow("412-fetch-404") << 404;
        QTest::newRow("412-fetch-410") << 410;
    }

    void goneBehindPrecondition()
    {
        QFETCH(int, fetchStatus);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("DELETE", QStringLiteral("/cal/event.ics"), ScriptedHttpServer::status(412));
        server.expect("GET", QStringLiteral("/cal/event.ics"), ScriptedHttpServer::status(fetchStatus));

        // The GET's 404 or 410 turns the refused DELETE into a success. With a 404, the answers
        // run 412, 404 and the job ends with error 0 and response code 404.
        QPointer<DavItemDeleteJob> job = new DavItemDeleteJob(
            DavItem(DavUrl(server.url(QStringLiteral("/cal/event.ics")), CalDav), QString(), QByteArray(), QStringLiteral("\"v1\"")));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->errorText(), QString());
        QCOMPARE(job->latestResponseCode(), fetchStatus); // gone already, as a 404 to the DELETE says
        QVERIFY(!job->hasConflict());
        // The error object must be cleared as well, or it would still describe the 412 of a job
        // that succeeded.
        QCOMPARE(job->davError().jobErrorCode(), 0);
        QCOMPARE(job->davError().internalErrorText(), QString());
        QCOMPARE(job->freshResponseCode(), fetchStatus);
        QVERIFY(job->freshItem().url().url().isEmpty());
        QVERIFY(server.allExpectationsMet());
        QCOMPARE(server.requests().size(), 2);
    }

    void failure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("canRetryLater");

        // Qt Test stores a plain string literal as a QString, which fits the type of the reason
        // column.
        QTest::newRow("403-forbidden") << 403 << "Forbidden" << false;
        // A 409 has "Conflict" as its reason phrase but must not set hasConflict() or cause a GET;
        // that is kept for 412.
        QTest::newRow("409-conflict-is-no-precondition") << 409 << "Conflict" << false;
        // 423 and 503 may pass with time and allow a retry, while a 500 does not.
        QTest::newRow("423-locked") << 423 << "Locked" << true;
        QTest::newRow("500-server-error") << 500 << "Internal Server Error" << false;
        QTest::newRow("503-retry-later") << 503 << "Service Unavailable" << true;
    }

    void failure()
    {
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(bool, canRetryLater);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("DELETE", QStringLiteral("/cal/event.ics"), ScriptedHttpServer::status(status));

        QPointer<DavItemDeleteJob> job = new DavItemDeleteJob(
            DavItem(DavUrl(server.url(QStringLiteral("/cal/event.ics")), CalDav), QString(), QByteArray(), QStringLiteral("\"v1\"")));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), int(ItemDeleteFailed));
        QCOMPARE(job->latestResponseCode(), status);
        QCOMPARE(job->davError().jobErrorCode(), int(ZelIO::ErrorHttpStatus));
        QCOMPARE(job->davError().internalErrorText(), reason);
        // For the 423 row the second line reads "Locked (423).", built from the reason and the
        // status.
        QCOMPARE(job->errorText(), deletedText + reason + QStringLiteral(" (%1).").arg(status));
        QCOMPARE(job->canRetryLater(), canRetryLater);
        QVERIFY(!job->hasConflict());
        QCOMPARE(job->freshResponseCode(), -1);
        QCOMPARE(server.requests().size(), 1);
    }

    void failureWithoutAnswer()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        dropEveryRequest(server);

        QPointer<DavItemDeleteJob> job = new DavItemDeleteJob(
            DavItem(DavUrl(server.url(QStringLiteral("/cal/event.ics")), CalDav), QString(), QByteArray(), QStringLiteral("\"v1\"")));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), int(ItemDeleteFailed));
        // Without an HTTP answer there is no status to report, so the code is 0 and a retry is
        // allowed.
        QCOMPARE(job->latestResponseCode(), 0);
        QVERIFY(job->canRetryLater());
        const Error error = job->davError();
        QVERIFY(error.jobErrorCode() != 0);
        // A lost connection says nothing about the item, so it must not look like one that is
        // gone.
        QVERIFY(error.jobErrorCode() != ZelIO::ErrorResourceGone);
        // With no HTTP status, the number in parentheses is the transport's error code. The text
        // is built from the job's own error, so the test does not fix which code that is.
        QCOMPARE(job->errorText(), deletedText + ZelIO::buildErrorString(error.jobErrorCode(), error.internalErrorText())
                     + QStringLiteral(" (%1).").arg(error.jobErrorCode()));
        QCOMPARE(job->freshResponseCode(), -1);
    }
};

// The job needs an event loop but no GUI. The moc include below is needed because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(tst_DavItemDeleteJob)

#include "tst_davitemdeletejob.moc"
