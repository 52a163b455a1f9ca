/*
 * Runs DavCollectionDeleteJob against a scripted HTTP server and checks how each kind of answer
 * ends the job. A table gives the status, or a dropped connection, together with the error,
 * response code and retry hint expected from it. After the run the recorded requests are checked
 * too, so that the deletion stays a plain DELETE without preconditions. A separate test pins the
 * exact wording of one failure.
 */
#include "davcollectiondeletejob.h"

#include "jobtestsupport.h"
#include "scriptedhttpserver.h"
#include "zelio.h"

#include <QPointer>
#include <QTest>

using namespace Velmor;

namespace
{
// Opens the text of a failed deletion; the cause and a number follow on the next line.
const QString deletedText =
    QStringLiteral("There was a problem with the request. The collection has not been deleted from the server.\n");
}

class tst_DavCollectionDeleteJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // With answer set to false the connection is dropped and the status column is not used. On
    // success the expected response code is 0, not the status that was sent.
    void completion_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("expectedError");
        QTest::addColumn<int>("expectedResponseCode");
        QTest::addColumn<bool>("canRetryLater");

        QTest::newRow("204-deleted") << 204 << true << 0 << 0 << false;
        QTest::newRow("200-deleted") << 200 << true << 0 << 0 << false;
        QTest::newRow("207-deleted") << 207 << true << 0 << 0 << false;
        // A collection that is already gone is what the caller wanted, so 404 and 410 count as
        // success.
        QTest::newRow("404-gone-already") << 404 << true << 0 << 0 << false;
        QTest::newRow("410-gone-already") << 410 << true << 0 << 0 << false;
        QTest::newRow("403-forbidden") << 403 << true << int(CollectionDeleteFailed) << 403 << false;
        // A lock can be released, so 423 allows a later attempt, while 403 and 500 do not.
        QTest::newRow("423-locked") << 423 << true << int(CollectionDeleteFailed) << 423 << true;
        QTest::newRow("500-server-error") << 500 << true << int(CollectionDeleteFailed) << 500 << false;
        QTest::newRow("transport-failure-no-answer") << 0 << false << int(CollectionDeleteFailed) << 0 << true;
    }

    void completion()
    {
        QFETCH(int, status);
        QFETCH(bool, answer);
        QFETCH(int, expectedError);
        QFETCH(int, expectedResponseCode);
        QFETCH(bool, canRetryLater);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        ScriptedHttpServer::Response response = ScriptedHttpServer::status(status);
        if (answer) {
            server.expect("DELETE", QStringLiteral("/cal/work/"), response);
        } else {
            dropEveryRequest(server);
        }

        QPointer<DavCollectionDeleteJob> job = new DavCollectionDeleteJob(DavUrl(server.url(QStringLiteral("/cal/work/")), CalDav));
        QVERIFY(runJob(job));
        QVERIFY(job);

        QCOMPARE(job->error(), expectedError);
        QCOMPARE(job->latestResponseCode(), expectedResponseCode);
        QCOMPARE(job->canRetryLater(), canRetryLater);
        QVERIFY(!job->hasConflict());
        if (expectedError == 0) {
            QCOMPARE(job->errorText(), QString());
        } else {
            const Error error = job->davError();
            QVERIFY(error.jobErrorCode() != 0);
            // For an HTTP status the internal text is used as it is; other error numbers are first
            // turned into a sentence by ZelIO.
            const QString transportText = error.jobErrorCode() == ZelIO::ErrorHttpStatus
                ? error.internalErrorText()
                : ZelIO::buildErrorString(error.jobErrorCode(), error.internalErrorText());
            // A failure of the transport gives its own number, an answer its status.
            const int number = ZelIO::isTransportFailure(error.jobErrorCode()) ? error.jobErrorCode() : expectedResponseCode;
            QCOMPARE(job->errorText(), deletedText + transportText + QStringLiteral(" (%1).").arg(number));
        }

        // One DELETE (the network stack may repeat it on a dropped connection).
        QVERIFY(!server.requests().isEmpty());
        // Checks the whole list, because a dropped connection can leave more than one request in
        // it.
        for (const ScriptedHttpServer::Request &request : server.requests()) {
            QCOMPARE(request.method, QByteArray("DELETE"));
            QCOMPARE(request.path, QStringLiteral("/cal/work/"));
            // No precondition and no extra headers.
            QVERIFY(!request.hasHeader("If-Match"));
            QVERIFY(!request.hasHeader("If-None-Match"));
            QVERIFY(!request.hasHeader("Content-Type"));
            QVERIFY(request.header("User-Agent") != "Orvane DAV groupware client");
        }
        if (answer) {
            QCOMPARE(server.requests().size(), 1);
        }
    }

    // completion() builds its expected text from the job's own error, so it would not notice a
    // wrong cause. This test spells the ending out: "Forbidden" followed by " (403).".
    void forbiddenText()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("DELETE", QStringLiteral("/book/"), ScriptedHttpServer::status(403));

        QPointer<DavCollectionDeleteJob> job = new DavCollectionDeleteJob(DavUrl(server.url(QStringLiteral("/book/")), CardDav));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->errorText(), deletedText + QStringLiteral("Forbidden (403)."));
    }
};

QTEST_GUILESS_MAIN(tst_DavCollectionDeleteJob)

#include "tst_davcollectiondeletejob.moc"
