/*
 * Runs DavItemCreateJob against scripted HTTP servers and checks the PUT that creates an item, the
 * GET that then refreshes it, and the redirections and failures on the way. A test starts its own
 * server, queues the requests it expects in advance, runs one job and compares error, response
 * code, item and recorded requests. The PUT alone decides success: if the refresh fails, the item
 * just keeps its old ETag. Credentials travel in the item URL, and several tests check that they
 * do not follow the job to another origin.
 */
#include "davitemcreatejob.h"

#include "jobtestsupport.h"
#include "scriptedhttpserver.h"
#include "zelio.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTest>

using namespace Velmor;

namespace
{
const QString user = QStringLiteral("anna");
// Holds : and @, which are delimiters in the user info of a URL, and : also separates user and
// password in Basic authentication. Split at the first colon, anna:s3cr:et@ still gives the right
// password; split at the last one it would not.
const QString password = QStringLiteral("s3cr:et@");
const QByteArray ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
// The first line of the error text of a failed creation. The reason and a number in parentheses
// follow the line break, as in "Conflict (409).".
const QString createdText = QStringLiteral("There was a problem with the request. The item has not been created on the server.\n");

// Fixes the login to the one given to requireBasicAuth(), so that URL and server agree. The
// leading :: names the three-argument helper in the global namespace.
QUrl withCredentials(const QUrl &url)
{
    return ::withCredentials(url, user, password);
}

// No scripted answer uses the ETag "before", so finding it on the item after the run proves that
// no refresh was taken over. It also gives the job an ETag it could wrongly send as If-Match.
DavItem newItem(const QUrl &url, const QString &contentType = QStringLiteral("text/calendar"))
{
    return DavItem(DavUrl(url, CalDav), contentType, ics, QStringLiteral("\"before\""));
}

// Answer to the GET that follows a successful PUT. The etag is passed with its quotes, as they are
// part of the header value.
ScriptedHttpServer::Response refetched(const QByteArray &etag)
{
    return ScriptedHttpServer::status(200, ics, "text/calendar").header("ETag", etag);
}
} // namespace

class tst_DavItemCreateJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestHeaders_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<int>("status");
        QTest::newRow("calendar") << QStringLiteral("text/calendar; charset=utf-8") << 201;
        QTest::newRow("vcard") << QStringLiteral("text/vcard") << 201;
        QTest::newRow("empty-content-type") << QString() << 201;
        // A server that ignored If-None-Match: * and replaced what was there
        // (RFC 9110 §9.3.4): a success, whose status tells the caller so.
        QTest::newRow("replaced-204") << QStringLiteral("text/calendar") << 204;
        QTest::newRow("replaced-200") << QStringLiteral("text/calendar") << 200;
    }

    void requestHeaders()
    {
        QFETCH(QString, contentType);
        QFETCH(int, status);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // The ETag of the PUT answer must not end up on the item; only the one from the GET,
        // "assigned", counts.
        server.expect("PUT", QStringLiteral("/cal/new.ics"), ScriptedHttpServer::status(status).header("ETag", "\"ignored\""));
        server.expect("GET", QStringLiteral("/cal/new.ics"), refetched("\"assigned\""));

        // The QPointer becomes null if the job is deleted, so QVERIFY(job) after the run fails the
        // test cleanly instead of letting the checks read freed memory.
        QPointer<DavItemCreateJob> job = new DavItemCreateJob(newItem(server.url(QStringLiteral("/cal/new.ics")), contentType));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->latestResponseCode(), status);
        QVERIFY(!job->hasConflict());
        QVERIFY(!job->canRetryLater());
        QCOMPARE(job->item().etag(), QStringLiteral("\"assigned\""));
        QCOMPARE(job->item().data(), ics);
        // The GET answers text/calendar in every row, yet the item keeps the content type it was
        // created with, be it text/vcard or empty.
        QCOMPARE(job->item().contentType(), contentType);

        QVERIFY(server.allExpectationsMet());
        const QVector<ScriptedHttpServer::Request> requests = server.requests();
        QCOMPARE(requests.size(), 2);
        const ScriptedHttpServer::Request put = requests.at(0);
        QCOMPARE(put.method, QByteArray("PUT"));
        QCOMPARE(put.body, ics);
        // Checked apart from the value because of the empty-content-type row: there the expected
        // value is empty, but the header itself must still be sent.
        QVERIFY(put.hasHeader("Content-Type"));
        QCOMPARE(put.header("Content-Type"), contentType.toUtf8());
        QCOMPARE(put.header("If-None-Match"), QByteArray("*"));
        // If-None-Match: * lets the PUT succeed only where nothing exists yet. If-Match would
        // demand an existing item, so it must stay out although the item holds an ETag.
        QVERIFY(!put.hasHeader("If-Match"));
        // The fixed User-Agent belongs to the refresh; the PUT must not carry it.
        QVERIFY(put.header("User-Agent") != "Orvane DAV groupware client");
        const ScriptedHttpServer::Request get = requests.at(1);
        QCOMPARE(get.method, QByteArray("GET"));
        QCOMPARE(get.header("User-Agent"), QByteArray("Orvane DAV groupware client"));
    }

    // The Location of a 201 names where the item now lives. The job takes it over as itemUrl(),
    // but the login of the original URL must stay behind when the host differs.
    void locationOnAnotherHostGetsNoCredentials()
    {
        // 127.0.0.2 is another host to the client; nothing listens there, so
        // the refresh fails, which does not fail the creation.
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // Keeps the port of the server, so the host alone makes this another origin.
        const QByteArray elsewhere = "http://127.0.0.2:" + QByteArray::number(server.port()) + "/x.ics";
        server.expect("PUT", QStringLiteral("/cal/new.ics"), ScriptedHttpServer::status(201).header("Location", elsewhere));

        QPointer<DavItemCreateJob> job = new DavItemCreateJob(newItem(withCredentials(server.url(QStringLiteral("/cal/new.ics")))));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->itemUrl(), QUrl(QString::fromLatin1(elsewhere)));
        QVERIFY(job->itemUrl().userInfo().isEmpty());
        QCOMPARE(job->item().etag(), QStringLiteral("\"before\""));
    }

    void redirection_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("toOtherServer");

        // For all four statuses the PUT has to be repeated as a PUT. Changing to GET, as clients
        // commonly do with a POST after 301 or 302, would lose the item.
        for (int status : {301, 302, 307, 308}) {
            QTest::addRow("%d-same-origin", status) << status << false;
        }
        QTest::newRow("301-other-origin") << 301 << true;
        QTest::newRow("307-other-origin") << 307 << true;
    }

    void redirection()
    {
        QFETCH(int, status);
        QFETCH(bool, toOtherServer);

        ScriptedHttpServer server;
        ScriptedHttpServer other;
        QVERIFY(server.listen());
        QVERIFY(other.listen());
        // Only the first server asks for a login. The other one accepts requests without it, so
        // the job can succeed there while sending no credentials.
        server.requireBasicAuth(user, password);
        // Whichever server this refers to gets both the second PUT and the refresh, since the GET
        // has to go to the final URL and not to the original one.
        ScriptedHttpServer &target = toOtherServer ? other : server;
        server.expect("PUT", QStringLiteral("/cal/a.ics"),
                      ScriptedHttpServer::status(status).header("Location", target.url(QStringLiteral("/cal/b.ics")).toEncoded()));
        target.expect("PUT", QStringLiteral("/cal/b.ics"), ScriptedHttpServer::status(201));
        target.expect("GET", QStringLiteral("/cal/b.ics"), refetched("\"b\""));

        QPointer<DavItemCreateJob> job = new DavItemCreateJob(newItem(withCredentials(server.url(QStringLiteral("/cal/a.ics")))));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->latestResponseCode(), 201); // the last PUT's
        QCOMPARE(job->item().etag(), QStringLiteral("\"b\""));
        QVERIFY(server.allExpectationsMet());
        QVERIFY(other.allExpectationsMet());

        const QUrl expectedUrl = toOtherServer ? other.url(QStringLiteral("/cal/b.ics"))
                                               : withCredentials(server.url(QStringLiteral("/cal/b.ics")));
        QCOMPARE(job->itemUrl(), expectedUrl);
        QCOMPARE(job->itemUrl().password(), expectedUrl.password());

        // The same body and headers go to the new URL.
        QVector<ScriptedHttpServer::Request> puts;
        // The requests of the first server come first, so the last PUT in the list is the
        // redirected one in both cases: with the same origin, other adds nothing.
        for (const auto &request : server.requests() + other.requests()) {
            if (request.method == "PUT") {
                puts.append(request);
            }
        }
        // A lower bound, as a client may send a PUT without login first and repeat it after the
        // 401 challenge.
        QVERIFY(puts.size() >= 2);
        const ScriptedHttpServer::Request redirected = puts.last();
        QCOMPARE(redirected.path, QStringLiteral("/cal/b.ics"));
        QCOMPARE(redirected.body, ics);
        QCOMPARE(redirected.header("Content-Type"), QByteArray("text/calendar"));
        QCOMPARE(redirected.header("If-None-Match"), QByteArray("*"));
        QCOMPARE(redirected.hasHeader("Authorization"), !toOtherServer);
        // Covers the refresh too, not just the redirected PUT checked above.
        for (const ScriptedHttpServer::Request &request : other.requests()) {
            QVERIFY(!request.hasHeader("Authorization"));
        }
    }

    void redirectionLimit_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("redirections");

        QTest::newRow("five-301-followed") << 301 << 5;
        QTest::newRow("five-308-followed") << 308 << 5;
        QTest::newRow("sixth-301-refused") << 301 << 6;
        QTest::newRow("sixth-302-refused") << 302 << 6;
        QTest::newRow("sixth-307-refused") << 307 << 6;
        QTest::newRow("sixth-308-refused") << 308 << 6;
    }

    // With 5 redirections, hop0 to hop4 redirect and hop5 takes the PUT and the GET: 5 + 1 + 1 = 7
    // requests. With 6, hop5 redirects as well and the job stops there without asking for hop6: 6
    // requests. Both cases therefore end at /hop5.ics.
    void redirectionLimit()
    {
        QFETCH(int, status);
        QFETCH(int, redirections);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        for (int i = 0; i < redirections; ++i) {
            // The Location is a path without scheme or host, so the job has to resolve it against
            // the URL it has just asked.
            const QByteArray next = "/hop" + QByteArray::number(i + 1) + ".ics";
            server.expect("PUT", QStringLiteral("/hop%1.ics").arg(i), ScriptedHttpServer::status(status).header("Location", next));
        }
        const bool refused = redirections > 5;
        if (!refused) {
            const QString last = QStringLiteral("/hop%1.ics").arg(redirections);
            server.expect("PUT", last, ScriptedHttpServer::status(201));
            server.expect("GET", last, refetched("\"end\""));
        }

        QPointer<DavItemCreateJob> job = new DavItemCreateJob(newItem(server.url(QStringLiteral("/hop0.ics"))));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QVERIFY(server.allExpectationsMet());
        // No answer is queued for /hop6.ics, so a job that followed one redirection too many would
        // show up here.
        QVERIFY(server.unexpectedRequests().isEmpty());
        if (refused) {
            // The error number is the status plus 100, and there is no text.
            QCOMPARE(job->error(), status + 100);
            QCOMPARE(job->errorText(), QString());
            // A refused 301 gives error number 401, which must not be mistaken for the HTTP status
            // 401; the real status is found here.
            QCOMPARE(job->latestResponseCode(), status);
            QVERIFY(!job->hasConflict());
            QCOMPARE(server.requests().size(), 6);
            QCOMPARE(job->itemUrl().path(), QStringLiteral("/hop5.ics"));
        } else {
            QCOMPARE(job->error(), 0);
            QCOMPARE(job->latestResponseCode(), 201);
            QCOMPARE(job->itemUrl().path(), QStringLiteral("/hop5.ics"));
            QCOMPARE(job->item().etag(), QStringLiteral("\"end\""));
            QCOMPARE(server.requests().size(), 7);
        }
    }

    // After a 303 the PUT counts as done and the Location says where to look at the result. The
    // job therefore sends no second PUT but makes the refresh there: two requests in all, with 303
    // remaining the reported status.
    void seeOtherIsNoRedirection()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("PUT", QStringLiteral("/cal/new.ics"), ScriptedHttpServer::status(303).header("Location", "/cal/described.ics"));
        server.expect("GET", QStringLiteral("/cal/described.ics"), refetched("\"see\""));

        QPointer<DavItemCreateJob> job = new DavItemCreateJob(newItem(server.url(QStringLiteral("/cal/new.ics"))));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->latestResponseCode(), 303);
        QCOMPARE(job->itemUrl().path(), QStringLiteral("/cal/described.ics"));
        QCOMPARE(job->item().etag(), QStringLiteral("\"see\""));
        QVERIFY(server.allExpectationsMet());
        QCOMPARE(server.requests().size(), 2);
    }

    // A redirection from https to http would send the item in clear text, so the job has to stop
    // with an error before it contacts the plain server.
    void downgradeToHttpRefused()
    {
        QFile certFile(QStringLiteral(VELMOR_TEST_DATA_DIR "/tls/loopback.crt"));
        QFile keyFile(QStringLiteral(VELMOR_TEST_DATA_DIR "/tls/loopback.key"));
        QVERIFY(certFile.open(QIODevice::ReadOnly));
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        const QSslCertificate certificate(&certFile, QSsl::Pem);
        const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
        // Has to happen before the job runs: unless the test certificate is accepted, the TLS
        // handshake fails and the redirection is never seen.
        QVERIFY(ZelIO::addCaCertificatesFromFile(certFile.fileName()));

        ScriptedHttpServer secure;
        ScriptedHttpServer plain;
        QVERIFY(secure.listenTls(certificate, key));
        QVERIFY(plain.listen());
        secure.requireBasicAuth(user, password);
        const QUrl downgraded = plain.url(QStringLiteral("/cal/a.ics"));
        // The Location differs from the first URL in scheme and port but not in path. Nothing is
        // queued on the plain server, as no request may arrive there.
        secure.expect("PUT", QStringLiteral("/cal/a.ics"),
                      ScriptedHttpServer::status(301).header("Location", downgraded.toEncoded()));

        QPointer<DavItemCreateJob> job = new DavItemCreateJob(newItem(withCredentials(secure.url(QStringLiteral("/cal/a.ics")))));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), int(ItemCreateFailed));
        // The refusal is the cause: no status stands in for it.
        QCOMPARE(job->latestResponseCode(), 0);
        QCOMPARE(job->davError().jobErrorCode(), int(ZelIO::ErrorInsecureRedirect));
        const QString internal = job->davError().internalErrorText();
        // The internal text becomes part of errorText(), which may be shown to the user, and the
        // URL the job started from contains the password.
        QVERIFY(!internal.contains(password));
        QCOMPARE(job->errorText(),
                 createdText + ZelIO::buildErrorString(ZelIO::ErrorInsecureRedirect, internal) + QStringLiteral(" (117)."));
        QVERIFY(secure.allExpectationsMet());
        QVERIFY(plain.requests().isEmpty());
        // The item stays where it was asked to be created.
        QCOMPARE(job->itemUrl().scheme(), QStringLiteral("https"));
    }

    // Conflict and retry are separate answers to the caller: a conflict means that something is
    // already at the URL, a retry that the same request may work later.
    void putFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("hasConflict");
        QTest::addColumn<bool>("canRetryLater");

        // 412 is the server's reply when If-None-Match: * does not hold, so it alone counts as a
        // conflict; 409 has the word in its reason phrase but says nothing about that condition.
        QTest::newRow("412-precondition-conflict") << 412 << "Precondition Failed" << true << false;
        QTest::newRow("409-conflict-is-no-precondition") << 409 << "Conflict" << false << false;
        QTest::newRow("500-server-error") << 500 << "Internal Server Error" << false << false;
        // 503 and 507 describe a state of the server that can pass, unlike the plain 500 above,
        // which is not offered for a retry.
        QTest::newRow("503-retry-later") << 503 << "Service Unavailable" << false << true;
        QTest::newRow("507-insufficient-storage") << 507 << "Insufficient Storage" << false << true;
    }

    void putFailure()
    {
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(bool, hasConflict);
        QFETCH(bool, canRetryLater);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("PUT", QStringLiteral("/cal/new.ics"), ScriptedHttpServer::status(status, "<p>no</p>", "text/html"));

        QPointer<DavItemCreateJob> job = new DavItemCreateJob(newItem(server.url(QStringLiteral("/cal/new.ics"))));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), int(ItemCreateFailed));
        QCOMPARE(job->latestResponseCode(), status);
        QCOMPARE(job->davError().jobErrorCode(), int(ZelIO::ErrorHttpStatus));
        QCOMPARE(job->davError().internalErrorText(), reason);
        // The text uses the reason phrase and not the HTML body: for 500 the second line reads
        // "Internal Server Error (500).".
        QCOMPARE(job->errorText(), createdText + reason + QStringLiteral(" (%1).").arg(status));
        QCOMPARE(job->hasConflict(), hasConflict);
        QCOMPARE(job->canRetryLater(), canRetryLater);
        // No refresh and, for a creation, no fetch of a conflicting item.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(job->item().etag(), QStringLiteral("\"before\""));
    }

    // The connection ends without a response, so there is no status and the code is 0. The job
    // still allows a retry, as the failure lies in the transport and not in a refusal by the
    // server.
    void putWithoutAnswer()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        dropEveryRequest(server);

        QPointer<DavItemCreateJob> job = new DavItemCreateJob(newItem(server.url(QStringLiteral("/cal/new.ics"))));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), int(ItemCreateFailed));
        QCOMPARE(job->latestResponseCode(), 0);
        QVERIFY(job->canRetryLater());
        QVERIFY(!job->hasConflict());
        const Error error = job->davError();
        QVERIFY(error.jobErrorCode() != 0);
        // Which transport error is reported is left open; it only must be set and must not claim
        // that an HTTP status was received.
        QVERIFY(error.jobErrorCode() != ZelIO::ErrorHttpStatus);
        // Without a status, the number in parentheses is the job error code instead.
        QCOMPARE(job->errorText(), createdText + ZelIO::buildErrorString(error.jobErrorCode(), error.internalErrorText())
                     + QStringLiteral(" (%1).").arg(error.jobErrorCode()));
    }

    void refreshFailureIsNoFailure_data()
    {
        QTest::addColumn<int>("getStatus");
        QTest::newRow("refresh-404") << 404;
        QTest::newRow("refresh-500") << 500;
    }

    // By the time the refresh fails the item already exists on the server. Reporting an error
    // would invite the caller to create it a second time.
    void refreshFailureIsNoFailure()
    {
        QFETCH(int, getStatus);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("PUT", QStringLiteral("/cal/new.ics"), ScriptedHttpServer::status(201));
        // The failed answer carries an ETag on purpose: "err" must not reach the item, or a later
        // conditional request would use a value that does not belong to it.
        server.expect("GET", QStringLiteral("/cal/new.ics"), ScriptedHttpServer::status(getStatus).header("ETag", "\"err\""));

        QPointer<DavItemCreateJob> job = new DavItemCreateJob(newItem(server.url(QStringLiteral("/cal/new.ics"))));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->errorText(), QString());
        QCOMPARE(job->latestResponseCode(), 201); // the PUT's, not the refresh's
        QCOMPARE(job->item().etag(), QStringLiteral("\"before\""));
        QVERIFY(server.allExpectationsMet());
    }
};

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_DavItemCreateJob)

#include "tst_davitemcreatejob.moc"
