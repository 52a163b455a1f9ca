/*
 * Checks how an address typed by a user, be it a mail address, a domain or a URL, leads to the URL
 * of the account's principal. A bare domain is first looked up through SRV and TXT records;
 * otherwise, or if there are none, the /.well-known URL is asked, while a URL with a path is used
 * as it is. A PROPFIND for current-user-principal then gives the result, after redirections where
 * needed. Local HTTP, TLS and DNS servers play the remote side and must listen before their ports
 * are used, and the job's setters are called before runJob(). Many tests also pin which origin
 * receives the credentials. Those with DNS are skipped where port 53 cannot be opened.
 */
#include "davservicediscoveryjob.h"
#include "davservicediscoveryjob_p.h"

#include "jobtestsupport.h"
#include "localdnsserver.h"
#include "scriptedhttpserver.h"
#include "testfixtures.h"
#include "zelio.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTest>

using namespace Velmor;

// Makes Source usable as a column type in the data tables. The specialisation has to come before
// the first addColumn<Source>() and at global scope, hence the qualified name.
Q_DECLARE_METATYPE(Velmor::DavServiceDiscoveryJob::Source)

namespace
{
// Serves both as login and as address to discover: its domain part, localhost, is what the SRV
// lookups in the DNS tests ask for.
const QString user = QStringLiteral("alice@localhost");
const QString password = QStringLiteral("s3cret");

// The href is pasted into the XML unescaped, so callers pass a plain path or a URL already run
// through toEncoded().
QByteArray principalAnswer(const QByteArray &href)
{
    return "<multistatus xmlns='DAV:'><response><href>/</href><propstat><prop>"
           "<current-user-principal><href>"
        + href + "</href></current-user-principal></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";
}

/** A port on 127.0.0.1 where nothing listens: connections to it are refused. */
quint16 closedPort()
{
    // Listening without a port number lets the system pick a free one. The probe closes when it
    // goes out of scope at the return, and from then on the number belongs to a port without a
    // listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Starts the server with the test certificate and registers the same file as a CA certificate with
// ZelIO, since otherwise the client side would have no reason to accept it. A missing file or a
// failed registration returns false before the server listens.
bool listenTls(ScriptedHttpServer *server)
{
    QFile certFile(QStringLiteral(VELMOR_TEST_DATA_DIR "/tls/loopback.crt"));
    QFile keyFile(QStringLiteral(VELMOR_TEST_DATA_DIR "/tls/loopback.key"));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
    return ZelIO::addCaCertificatesFromFile(certFile.fileName()) && server->listenTls(certificate, key);
}

/** Whether the request carried the test's credentials. */
bool authenticated(const ScriptedHttpServer::Request &request)
{
    // Builds the expected header from user and password and compares it whole, so other
    // credentials do not count either. It takes a single request, which lets std::any_of() use it
    // as a predicate.
    return request.header("Authorization") == "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}
} // namespace

class tst_DavServiceDiscoveryJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseAddress_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("plainHttp");
        QTest::addColumn<bool>("valid");
        // An empty domain on a valid address means that there is nothing to ask DNS for and that
        // discovery starts with the URLs directly.
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<DavServiceDiscoveryJob::Source>("source");
        QTest::addColumn<QString>("userName");

        // The domain is lower-cased for the lookup and the URL, while the user name keeps the
        // whole address exactly as typed.
        QTest::newRow("e-mail-address") << "alice@Example.org" << false << true << "example.org"
                                        << QStringList{"https://example.org/.well-known/caldav"} << DavServiceDiscoveryJob::WellKnown
                                        << "alice@Example.org";
        // The @ inside the quoted local part must not be taken for the separator; splitting at the
        // first one would give a wrong domain.
        QTest::newRow("quoted-at-in-local-part") << "\"a@b\"@example.org" << false << true << "example.org"
                                                 << QStringList{"https://example.org/.well-known/caldav"}
                                                 << DavServiceDiscoveryJob::WellKnown << "\"a@b\"@example.org";
        // Blanks around the input are trimmed. Allowing plain http adds a second URL after the
        // https one, so the encrypted service is still tried first. Without an @ there is no user
        // name.
        QTest::newRow("domain-plain-http-allowed")
            << " example.org " << true << true << "example.org"
            << QStringList{"https://example.org/.well-known/caldav", "http://example.org/.well-known/caldav"}
            << DavServiceDiscoveryJob::WellKnown << "";
        // A port given by hand rules out the SRV lookup, whose purpose is to supply host and port,
        // so the domain stays empty and the port goes into the well-known URL.
        QTest::newRow("domain-with-port-skips-dns") << "bob@example.org:8443" << false << true << ""
                                                    << QStringList{"https://example.org:8443/.well-known/caldav"}
                                                    << DavServiceDiscoveryJob::WellKnown << "bob@example.org:8443";
        QTest::newRow("ip-address-skips-dns") << "127.0.0.1" << false << true << ""
                                              << QStringList{"https://127.0.0.1/.well-known/caldav"} << DavServiceDiscoveryJob::WellKnown
                                              << "";
        QTest::newRow("url-without-path") << "https://dav.example.org" << false << true << ""
                                          << QStringList{"https://dav.example.org/.well-known/caldav"}
                                          << DavServiceDiscoveryJob::WellKnown << "";
        // A path of just "/" counts as no path, so the well-known path replaces it and the query
        // is dropped. The user name moves from the URL into userName. The http scheme stays
        // although plainHttp is false, because the input asked for it explicitly.
        QTest::newRow("url-root-with-user") << "http://carol:pw@dav.example.org:8080/?x=1" << false << true << ""
                                            << QStringList{"http://dav.example.org:8080/.well-known/caldav"}
                                            << DavServiceDiscoveryJob::WellKnown << "carol";
        // A real path is taken as the context path itself, and the source becomes GivenUrl instead
        // of WellKnown.
        QTest::newRow("url-with-path") << "https://dav.example.org/dav/cal/" << false << true << ""
                                       << QStringList{"https://dav.example.org/dav/cal/"} << DavServiceDiscoveryJob::GivenUrl << "";
        // These cover missing parts on either side of the @, a scheme other than http or https, a
        // URL without a host, a path or query without a scheme, and a blank or underscore in the
        // host.
        for (const char *invalid : {"", "   ", "@example.org", "alice@", "ftp://example.org/", "https:///path", "example.org/path",
                                    "exa mple.org", "example.org?q", "alice@exa_mple@"}) {
            // Only the valid column matters in these rows. parseAddress() returns right after
            // checking it, so the remaining values are fillers that no check reads.
            QTest::addRow("invalid-%s", invalid) << QString::fromLatin1(invalid) << false << false << "" << QStringList{}
                                                 << DavServiceDiscoveryJob::NotFound << "";
        }
    }

    void parseAddress()
    {
        QFETCH(QString, input);
        QFETCH(bool, plainHttp);
        QFETCH(bool, valid);
        QFETCH(QString, domain);
        QFETCH(QStringList, urls);
        QFETCH(DavServiceDiscoveryJob::Source, source);
        QFETCH(QString, userName);

        // The parser is called directly, without a job or network. The service name passed here is
        // the last segment of the well-known path in the expected URLs.
        const auto address = DavServiceDiscoveryJobPrivate::parseAddress(input, QStringLiteral("caldav"), plainHttp);
        QCOMPARE(address.valid, valid);
        if (!valid) {
            return;
        }
        QCOMPARE(address.domain, domain);
        QStringList got;
        // The URLs are compared as full text, so user info left behind in one of them would fail
        // the row.
        for (const QUrl &url : address.urls) {
            got.append(url.toString());
        }
        QCOMPARE(got, urls);
        QCOMPARE(address.source, source);
        QCOMPARE(address.userName, userName);
    }

    void txtPath_data()
    {
        QTest::addColumn<QList<QByteArray>>("strings");
        QTest::addColumn<QString>("path");
        QTest::newRow("path") << QList<QByteArray>{"path=/dav/"} << "/dav/";
        QTest::newRow("path-among-others") << QList<QByteArray>{"txtvers=1", "path=/cal/alice"} << "/cal/alice";
        // A value without a leading slash gets one, since it is going to be used as the path of a
        // URL.
        QTest::newRow("relative-path-made-absolute") << QList<QByteArray>{"path=dav"} << "/dav";
        // A "path=" with nothing after it gives the same result as a record without that key, so
        // the caller has one case to handle: an empty string means no path is known.
        QTest::newRow("empty-path") << QList<QByteArray>{"path="} << "";
        QTest::newRow("no-path") << QList<QByteArray>{"v=spf1"} << "";
        QTest::newRow("nothing") << QList<QByteArray>{} << "";
    }

    void txtPath()
    {
        QFETCH(QList<QByteArray>, strings);
        QFETCH(QString, path);
        QCOMPARE(DavServiceDiscoveryJobPrivate::txtPath(strings), path);
    }

    void invalidAddressSendsNothing()
    {
        // Even an address refused by the parser is reported through a finished job and not by the
        // constructor. QPointer turns null when its object is deleted, so the QVERIFY(job) after
        // the run stops the test before a getter touches a deleted job.
        QPointer<DavServiceDiscoveryJob> job = new DavServiceDiscoveryJob(QStringLiteral("not an address"), CalDav);
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), int(InvalidServiceAddress));
        QCOMPARE(job->source(), DavServiceDiscoveryJob::NotFound);
    }

    // .well-known answers of a server given by URL, without any DNS.
    void wellKnown_data()
    {
        // The value of the Location header, or empty for no redirection. ORIGIN is a placeholder
        // that the test replaces, because the server's port is known only at run time.
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("contextPath");

        QTest::newRow("relative-redirect") << "/dav/" << "/dav/";
        // A relative value without a leading slash is resolved against the directory of the URL
        // that was asked: dav/ seen from /.well-known/caldav gives /.well-known/dav/.
        QTest::newRow("relative-without-slash") << "dav/" << "/.well-known/dav/";
        QTest::newRow("absolute-redirect-same-origin") << "ORIGIN/dav/" << "/dav/";
        QTest::newRow("no-redirect") << "" << "/.well-known/caldav";
    }

    void wellKnown()
    {
        QFETCH(QString, location);
        QFETCH(QString, contextPath);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.requireBasicAuth(user, password);
        // The trailing slash is cut off so that "ORIGIN/dav/" becomes a URL with the path /dav/
        // and not //dav/. The same text is the address given to the job.
        const QString origin = server.url(QStringLiteral("/")).toString().chopped(1);
        if (!location.isEmpty()) {
            server.expect("PROPFIND", QStringLiteral("/.well-known/caldav"),
                          ScriptedHttpServer::status(301).header("Location", QString(location).replace(QLatin1String("ORIGIN"), origin).toUtf8()));
        }
        server.expect("PROPFIND", contextPath, ScriptedHttpServer::multistatus(principalAnswer("/principals/alice/")));

        QPointer<DavServiceDiscoveryJob> job = new DavServiceDiscoveryJob(origin, CalDav);
        job->setCredentials(user, password);
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        // The source tells how the service was found, not where it ended up: it stays WellKnown
        // after a redirection, while contextUrl() shows the URL reached in the end.
        QCOMPARE(job->source(), DavServiceDiscoveryJob::WellKnown);
        QCOMPARE(job->contextUrl().url().path(), contextPath);
        // The href in the answer is only a path. It is completed with the origin that answered and
        // given the credentials, so the result can be used for further requests as it is.
        QCOMPARE(job->principalUrl().url(), withCredentials(server.url(QStringLiteral("/principals/alice/")), user, password));
        QCOMPARE(job->principalUrl().protocol(), CalDav);
        QVERIFY(server.allExpectationsMet());

        // The last request is examined because the server demands a login, and earlier ones may
        // have been sent without the password.
        const ScriptedHttpServer::Request last = server.requests().constLast();
        QCOMPARE(last.header("Depth"), QByteArray("0"));
        QVERIFY(last.body.contains("current-user-principal"));
        QVERIFY(authenticated(last));
    }

    void givenUrlIsTheContextPath()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // A full URL as the principal's href, on the same origin.
        server.expect("PROPFIND", QStringLiteral("/dav/"),
                      ScriptedHttpServer::multistatus(principalAnswer(server.url(QStringLiteral("/p/alice/")).toEncoded())));
        // No setCredentials() here: user name and password come from the address alone, and the
        // checks below expect them again in the principal URL.
        QPointer<DavServiceDiscoveryJob> job = new DavServiceDiscoveryJob(
            withCredentials(server.url(QStringLiteral("/dav/")), QStringLiteral("carol"), QStringLiteral("pw")).toString(), CardDav);
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->source(), DavServiceDiscoveryJob::GivenUrl);
        QCOMPARE(job->principalUrl().url(), withCredentials(server.url(QStringLiteral("/p/alice/")), QStringLiteral("carol"), QStringLiteral("pw")));
        QCOMPARE(job->principalUrl().protocol(), CardDav);
        // A single request proves that a URL with a path is asked directly, without trying the
        // well-known URL first.
        QCOMPARE(server.requests().size(), 1);
    }

    // Cyrus answers its DAV root without asking for the password, with
    // DAV:unauthenticated as the current user's principal (RFC 5397 §3): the
    // context path is asked once more, the credentials sent first.
    void contextAnswersWithoutCredentials_data()
    {
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<QString>("givenPassword");
        QTest::addColumn<int>("expectedError");
        QTest::addColumn<int>("expectedResponseCode");

        // The columns are whether credentials are set, the password, the expected error and the
        // expected response code. On success the code is 0, although the answers had status 207.
        QTest::newRow("asked-again-with-the-password") << true << password << 0 << 0;
        // Cyrus refuses a wrong password on its root too.
        QTest::newRow("wrong-password") << true << QStringLiteral("wrong") << int(RequestFailed) << 401;
        // Nothing to send: the answer stands.
        QTest::newRow("no-credentials") << false << QString() << int(PrincipalNotFound) << 207;
    }

    void contextAnswersWithoutCredentials()
    {
        QFETCH(bool, credentials);
        QFETCH(QString, givenPassword);
        QFETCH(int, expectedError);
        QFETCH(int, expectedResponseCode);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        TestFixtures::answerRootLikeCyrus(server, user, password, QStringLiteral("principal/root-current-user-principal.xml"));
        QPointer<DavServiceDiscoveryJob> job = new DavServiceDiscoveryJob(server.url(QStringLiteral("/dav/")).toString(), CalDav);
        if (credentials) {
            job->setCredentials(user, givenPassword);
        }
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), expectedError);
        QCOMPARE(job->latestResponseCode(), expectedResponseCode);

        const auto requests = server.requests();
        // Checked before constFirst(), which must not be called on an empty list.
        QVERIFY(!requests.isEmpty());
        // Over plain http the first request goes without the password.
        QVERIFY(!requests.constFirst().hasHeader("Authorization"));
        // The repeated request goes to the same path. The job does not move on to the well-known
        // URL when the first answer names no principal.
        for (const auto &request : requests) {
            QCOMPARE(request.path, QStringLiteral("/dav/"));
        }
        // With nothing to send, a second request could only bring the same answer, so exactly one
        // is expected.
        if (!credentials) {
            QCOMPARE(requests.size(), 1);
            return;
        }
        // Built from the password of the row and not from the constant, so that the wrong one is
        // also seen to be sent, and already on the second request.
        const QByteArray basic = "Basic " + (user + QLatin1Char(':') + givenPassword).toUtf8().toBase64();
        QCOMPARE(requests.at(1).header("Authorization"), basic);
        if (expectedError == 0) {
            // The number of requests is fixed only for the accepted password; for the refused one
            // the test pins no more than the second request and the final 401.
            QCOMPARE(requests.size(), 2);
            QCOMPARE(job->source(), DavServiceDiscoveryJob::GivenUrl);
            QCOMPARE(job->contextUrl().url(), withCredentials(server.url(QStringLiteral("/dav/")), user, password));
            QCOMPARE(job->principalUrl().url(), withCredentials(server.url(QStringLiteral("/principals/alice/")), user, password));
        }
    }

    void principalOnAnotherOriginGetsNoCredentials()
    {
        ScriptedHttpServer server;
        ScriptedHttpServer other;
        QVERIFY(server.listen());
        QVERIFY(other.listen());
        // The two servers share the host and differ in the port, which is enough to make them
        // different origins. The href is a complete URL, so the principal really moves to the
        // other server.
        server.expect("PROPFIND", QStringLiteral("/dav/"),
                      ScriptedHttpServer::multistatus(principalAnswer(other.url(QStringLiteral("/p/alice/")).toEncoded())));
        QPointer<DavServiceDiscoveryJob> job = new DavServiceDiscoveryJob(server.url(QStringLiteral("/dav/")).toString(), CalDav);
        job->setCredentials(user, password);
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->principalUrl().url(), other.url(QStringLiteral("/p/alice/")));
        QVERIFY(job->principalUrl().url().userInfo().isEmpty());
        // The principal URL is only reported. The job does not contact the other server, not even
        // without the credentials.
        QVERIFY(other.requests().isEmpty());
    }

    // A redirection to another origin (here another port) is followed
    // without the credentials, unless the caller names its host; the
    // principal gets them only on the origin that had them.
    void redirectToAnotherOrigin_data()
    {
        // The names in this list are compared with the host of the redirection target and carry no
        // port, so one entry covers the other server whatever port it was given.
        QTest::addColumn<QStringList>("credentialHosts");
        QTest::addColumn<bool>("credentialsSent");
        QTest::newRow("not-allowed") << QStringList{} << false;
        QTest::newRow("other-host-allowed") << QStringList{"example.org"} << false;
        QTest::newRow("host-allowed") << QStringList{"127.0.0.1"} << true;
    }

    void redirectToAnotherOrigin()
    {
        QFETCH(QStringList, credentialHosts);
        QFETCH(bool, credentialsSent);

        ScriptedHttpServer first;
        ScriptedHttpServer other;
        QVERIFY(first.listen());
        QVERIFY(other.listen());
        // It asks for the credentials: only the allowed host gets them, the
        // others answer the request without them with 401.
        other.requireBasicAuth(user, password);
        // The first server asks for no login; only the redirection target does. Whether the
        // principal can be read therefore depends on the target receiving the credentials.
        first.expect("PROPFIND", QStringLiteral("/.well-known/caldav"),
                     ScriptedHttpServer::status(302).header("Location", other.url(QStringLiteral("/dav/")).toEncoded()));
        other.expect("PROPFIND", QStringLiteral("/dav/"), ScriptedHttpServer::multistatus(principalAnswer("/principals/alice/")));

        QPointer<DavServiceDiscoveryJob> job = new DavServiceDiscoveryJob(first.url(QStringLiteral("/")).toString(), CalDav);
        job->setCredentials(user, password);
        job->setCredentialHosts(credentialHosts);
        QVERIFY(runJob(job));
        QVERIFY(job);
        const auto requests = other.requests();
        QVERIFY(!requests.isEmpty());
        // One matching request is enough, as a first attempt without the header may come before
        // it. In the rows with false, not a single request may carry the credentials.
        QCOMPARE(std::any_of(requests.cbegin(), requests.cend(), authenticated), credentialsSent);
        // Checked for all rows, including those that end in 401: the redirection is followed and
        // recorded in contextUrl() even when the credentials stay behind.
        QCOMPARE(job->contextUrl().url().port(), int(other.port()));
        if (!credentialsSent) {
            QCOMPARE(job->error(), int(RequestFailed));
            QCOMPARE(job->latestResponseCode(), 401);
            return;
        }
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->principalUrl().url(), withCredentials(other.url(QStringLiteral("/principals/alice/")), user, password));
    }

    // A caller that allows no other origin: the redirection is not
    // followed, even to a host trusted with the credentials.
    void redirectToAnotherOriginNotAllowed()
    {
        ScriptedHttpServer first;
        ScriptedHttpServer other;
        QVERIFY(first.listen());
        QVERIFY(other.listen());
        first.expect("PROPFIND", QStringLiteral("/.well-known/caldav"),
                     ScriptedHttpServer::status(302).header("Location", other.url(QStringLiteral("/dav/")).toEncoded()));

        QPointer<DavServiceDiscoveryJob> job = new DavServiceDiscoveryJob(first.url(QStringLiteral("/")).toString(), CalDav);
        job->setCredentials(user, password);
        job->setCredentialHosts({QStringLiteral("127.0.0.1")});
        // This switch outranks the list of credential hosts set just above. The list decides what
        // is sent along to another origin, the switch whether the job goes there at all.
        job->setOtherOriginsAllowed(false);
        QVERIFY(runJob(job));
        QVERIFY(job);
        // The job's own error says only that no service was found. The reason survives in two
        // places: the response code of the redirection, and the refusal in the job error code of
        // davError().
        QCOMPARE(job->error(), int(ServiceNotFound));
        QCOMPARE(job->latestResponseCode(), 302);
        QCOMPARE(job->davError().jobErrorCode(), int(ZelIO::ErrorOtherOriginRefused));
        QVERIFY(other.requests().isEmpty());
        QVERIFY(first.allExpectationsMet());
    }

    void wellKnownFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expectedError");
        QTest::addColumn<int>("expectedResponseCode");

        // A 404, a 500 or a redirection leading nowhere means that no service was found at this
        // URL. A 401 is kept apart as RequestFailed, because there the service exists and the
        // login is what failed.
        QTest::newRow("404-not-found") << 404 << QByteArray() << int(ServiceNotFound) << 404;
        QTest::newRow("500-server-error") << 500 << QByteArray() << int(ServiceNotFound) << 500;
        QTest::newRow("401-password-refused") << 401 << QByteArray() << int(RequestFailed) << 401;
        // The multistatus itself is fine, but the property sits in a propstat with status 404. A
        // DAV server did answer, so the error is PrincipalNotFound.
        QTest::newRow("207-no-principal") << 207 << QByteArray("<multistatus xmlns='DAV:'><response><href>/</href><propstat><prop>"
                                                               "<current-user-principal/></prop><status>HTTP/1.1 404 Not Found</status>"
                                                               "</propstat></response></multistatus>")
                                          << int(PrincipalNotFound) << 207;
        QTest::newRow("redirect-without-location") << 302 << QByteArray() << int(ServiceNotFound) << 302;
    }

    void wellKnownFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, expectedError);
        QFETCH(int, expectedResponseCode);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("PROPFIND", QStringLiteral("/.well-known/carddav"), ScriptedHttpServer::status(status, body, "application/xml"));
        QPointer<DavServiceDiscoveryJob> job = new DavServiceDiscoveryJob(server.url(QStringLiteral("/")).toString(), CardDav);
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), expectedError);
        QCOMPARE(job->latestResponseCode(), expectedResponseCode);
        QVERIFY(!job->errorText().isEmpty());
        QCOMPARE(job->principalUrl().url(), QUrl());
        // Only the row with a multistatus answer keeps WellKnown as its source, since a service
        // was found there even without a principal. The other rows must fall back to NotFound, and
        // none may leave a principal URL behind.
        QCOMPARE(job->source(), expectedError == int(PrincipalNotFound) ? DavServiceDiscoveryJob::WellKnown : DavServiceDiscoveryJob::NotFound);
        QVERIFY(server.allExpectationsMet());
    }

    void redirectLoop()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // The handler sends each request back to the URL it came for. It holds the server by
        // reference, which works because both live until the end of this function.
        server.setHandler([&server](const ScriptedHttpServer::Request &) {
            return ScriptedHttpServer::status(301).header("Location", server.url(QStringLiteral("/.well-known/caldav")).toEncoded());
        });
        QPointer<DavServiceDiscoveryJob> job = new DavServiceDiscoveryJob(server.url(QStringLiteral("/")).toString(), CalDav);
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), int(ServiceNotFound));
        QCOMPARE(job->davError().jobErrorCode(), int(ZelIO::ErrorTooManyRedirects));
        // The first request is no redirection, hence the extra one: with a limit of 5, the server
        // would see 6 requests before the job gave up.
        QCOMPARE(server.requests().size(), ZelIO::maxRedirections() + 1);
    }

    void redirectFromHttpsToHttpRefused()
    {
        ScriptedHttpServer secure;
        ScriptedHttpServer plain;
        QVERIFY(listenTls(&secure));
        QVERIFY(plain.listen());
        secure.expect("PROPFIND", QStringLiteral("/.well-known/caldav"),
                      ScriptedHttpServer::status(301).header("Location", plain.url(QStringLiteral("/dav/")).toEncoded()));

        QPointer<DavServiceDiscoveryJob> job = new DavServiceDiscoveryJob(secure.url(QStringLiteral("/")).toString(), CalDav);
        job->setCredentials(user, password);
        // Plain http is allowed here on purpose. The permission covers the addresses the job tries
        // by itself; a redirection that leaves https is refused all the same, and the plain server
        // sees no request.
        job->setPlainHttpAllowed(true);
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), int(ServiceNotFound));
        QCOMPARE(job->latestResponseCode(), 301);
        QCOMPARE(job->davError().jobErrorCode(), int(ZelIO::ErrorInsecureRedirect));
        QVERIFY(plain.requests().isEmpty());
        QVERIFY(secure.allExpectationsMet());
    }

    // DNS SRV and TXT records from the local responder (port 53 on 127.0.0.1).
    void srvRecords_data()
    {
        // txtPath: the TXT record's "path=" value, none when empty;
        // contextPath: the decoded path asked then.
        QTest::addColumn<QByteArray>("txtPath");
        QTest::addColumn<QString>("contextPath");
        QTest::addColumn<DavServiceDiscoveryJob::Source>("source");
        QTest::newRow("txt-path") << QByteArray("/dav/") << QStringLiteral("/dav/") << DavServiceDiscoveryJob::SrvRecord;
        // The value is a URI path (RFC 6764 §4, RFC 3986 §3.3): its escapes stand.
        QTest::newRow("txt-path-percent-encoded") << QByteArray("/dav/alice%20smith/") << QStringLiteral("/dav/alice smith/")
                                                  << DavServiceDiscoveryJob::SrvRecord;
        // Without a path from TXT the job asks the well-known URL on the SRV host, and the test's
        // server redirects it to /dav/. The expected path is the one after the redirection, and
        // the source becomes SrvWellKnown.
        QTest::newRow("no-txt-well-known") << QByteArray() << QStringLiteral("/dav/") << DavServiceDiscoveryJob::SrvWellKnown;
    }

    void srvRecords()
    {
        QFETCH(QByteArray, txtPath);
        QFETCH(QString, contextPath);
        QFETCH(DavServiceDiscoveryJob::Source, source);
        const bool withPath = !txtPath.isEmpty();

        LocalDnsServer dns;
        // Binding port 53 usually needs special rights. QSKIP leaves the function at once and
        // marks the row as skipped, so a machine without them reports no failure.
        if (!dns.listen()) {
            QSKIP(qPrintable(QStringLiteral("the DNS responder needs 127.0.0.1:53 (root): %1").arg(dns.errorString())));
        }
        ScriptedHttpServer server;
        QVERIFY(listenTls(&server));
        server.requireBasicAuth(user, password);
        // Priority first (RFC 2782): the lower number is tried first; its
        // server refuses the connection, so the next one is asked.
        dns.addSrv(QStringLiteral("_caldavs._tcp.localhost"), {10, 5, server.port(), QStringLiteral("127.0.0.1.")});
        // The larger weight has no influence, since weights only choose between records of equal
        // priority.
        dns.addSrv(QStringLiteral("_caldavs._tcp.localhost"), {1, 50, closedPort(), QStringLiteral("127.0.0.1.")});
        if (withPath) {
            // The record carries the escaped form, such as /dav/alice%20smith/, whereas the
            // server's expectation uses the decoded contextPath. Escaping the percent sign a
            // second time would request a different path and miss the expectation.
            dns.addTxt(QStringLiteral("_caldavs._tcp.localhost"), {"txtvers=1", "path=" + txtPath});
            server.expect("PROPFIND", contextPath, ScriptedHttpServer::multistatus(principalAnswer("/principals/alice/")));
        } else {
            server.expect("PROPFIND", QStringLiteral("/.well-known/caldav"),
                          ScriptedHttpServer::status(301).header("Location", "/dav/"));
            server.expect("PROPFIND", QStringLiteral("/dav/"), ScriptedHttpServer::multistatus(principalAnswer("/principals/alice/")));
        }

        QPointer<DavServiceDiscoveryJob> job = new DavServiceDiscoveryJob(user, CalDav);
        job->setNameserver(LocalDnsServer::address());
        job->setCredentials(user, password);
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->source(), source);
        // QUrl::path() returns the decoded form by default, so the row with the escape compares
        // against a real blank.
        QCOMPARE(job->contextUrl().url().path(), contextPath);
        QCOMPARE(job->principalUrl().url(), withCredentials(server.url(QStringLiteral("/principals/alice/")), user, password));
        QVERIFY(server.allExpectationsMet());

        // Only the TLS service: plain http was not allowed.
        const auto questions = dns.questions();
        // One SRV question, type 33, then one TXT question, type 16, for the same name. TXT is
        // asked once for the service and not once per SRV target, and also in the row where no
        // such record exists.
        QCOMPARE(questions.size(), 2);
        QCOMPARE(questions.at(0).name, QStringLiteral("_caldavs._tcp.localhost"));
        QCOMPARE(questions.at(0).type, quint16(33));
        QCOMPARE(questions.at(1).type, quint16(16));
    }

    void srvPlainHttp()
    {
        LocalDnsServer dns;
        if (!dns.listen()) {
            QSKIP(qPrintable(QStringLiteral("the DNS responder needs 127.0.0.1:53 (root): %1").arg(dns.errorString())));
        }
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // Only the plain service has a record. The TLS name is still asked first, as the last
        // check shows, and the job goes on to this one because it finds nothing there and plain
        // http is allowed.
        dns.addSrv(QStringLiteral("_carddav._tcp.localhost"), {0, 0, server.port(), QStringLiteral("127.0.0.1")});
        dns.addTxt(QStringLiteral("_carddav._tcp.localhost"), {"path=/card/"});
        server.expect("PROPFIND", QStringLiteral("/card/"), ScriptedHttpServer::multistatus(principalAnswer("/p/")));

        QPointer<DavServiceDiscoveryJob> job = new DavServiceDiscoveryJob(QStringLiteral("localhost"), CardDav);
        job->setNameserver(LocalDnsServer::address());
        job->setPlainHttpAllowed(true);
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->source(), DavServiceDiscoveryJob::SrvRecord);
        // No credentials were given and the address holds no user name, so the principal URL is
        // expected without user info.
        QCOMPARE(job->principalUrl().url(), server.url(QStringLiteral("/p/")));
        QCOMPARE(dns.questions().at(0).name, QStringLiteral("_carddavs._tcp.localhost"));
    }

    void srvNotOffered()
    {
        LocalDnsServer dns;
        if (!dns.listen()) {
            QSKIP(qPrintable(QStringLiteral("the DNS responder needs 127.0.0.1:53 (root): %1").arg(dns.errorString())));
        }
        // A target of "." is the way RFC 2782 lets a domain state that it does not offer the
        // service. That differs from having no record: the job stops with ServiceNotOffered
        // instead of falling back to the well-known URL.
        dns.addSrv(QStringLiteral("_caldavs._tcp.localhost"), {0, 0, 0, QStringLiteral(".")});
        QTcpServer watch;
        QVERIFY(watch.listen(QHostAddress::LocalHost));

        QPointer<DavServiceDiscoveryJob> job = new DavServiceDiscoveryJob(user, CalDav);
        job->setNameserver(LocalDnsServer::address());
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), int(ServiceNotOffered));
        QCOMPARE(job->latestResponseCode(), 0);
        // Nothing else asked: no TXT record, no well-known URL.
        QCOMPARE(dns.questions().size(), 1);
    }

    // No SRV record at all: the domain's well-known URLs, https then http.
    void noSrvFallsBackToWellKnown()
    {
        LocalDnsServer dns;
        if (!dns.listen()) {
            QSKIP(qPrintable(QStringLiteral("the DNS responder needs 127.0.0.1:53 (root): %1").arg(dns.errorString())));
        }
        QPointer<DavServiceDiscoveryJob> job = new DavServiceDiscoveryJob(QStringLiteral("bob@localhost"), CalDav);
        job->setNameserver(LocalDnsServer::address());
        job->setPlainHttpAllowed(true);
        QVERIFY(runJob(job));
        QVERIFY(job);
        // Nothing listens on localhost's ports 443 and 80 here.
        QCOMPARE(job->error(), int(ServiceNotFound));
        QCOMPARE(job->latestResponseCode(), 0);
        // No HTTP answer arrived, so the response code is 0 and the job error code is the only
        // hint at what went wrong with the connections.
        QVERIFY(job->davError().jobErrorCode() != 0);
        const auto questions = dns.questions();
        // The two SRV names are asked, TLS first, and no TXT question follows, because without an
        // SRV record there is no service whose path could be looked up.
        QCOMPARE(questions.size(), 2);
        QCOMPARE(questions.at(0).name, QStringLiteral("_caldavs._tcp.localhost"));
        QCOMPARE(questions.at(1).name, QStringLiteral("_caldav._tcp.localhost"));
    }
};

// Each of the two test classes has a main() of its own, so they are built as separate programs.
QTEST_GUILESS_MAIN(tst_DavServiceDiscoveryJob)

#include "tst_davservicediscoveryjob.moc"
