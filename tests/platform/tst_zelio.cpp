// The transport through QNetworkAccessManager against the scripted server:
// what goes on the wire, the metadata, authentication, redirections and how
// each failure is reported.

#include "localdnsserver.h"
#include "onetexttranslator.h"
#include "scriptedhttpserver.h"
#include "testcertificate.h"
#include "zeliodavjob.h"
#include "zeliodeletejob.h"
#include "zeliojob_p.h"
#include "zeliostoredtransferjob.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstring>

#include <zlib.h>

using Response = ScriptedHttpServer::Response;

namespace
{

enum class Kind { PropFind, Report, PropPatch, MkCol, MkCalendar, Get, Put, Delete };

const QByteArray davBody = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<propfind xmlns=\"DAV:\">\n <prop/>\n</propfind>\n";

ZelIO::SimpleJob *createJob(Kind kind, const QUrl &url, const QByteArray &body = davBody, const QString &depth = QStringLiteral("1"))
{
    switch (kind) {
    case Kind::PropFind:
        return ZelIO::davPropFind(url, QString::fromUtf8(body), depth, ZelIO::HideProgressInfo);
    case Kind::Report:
        return ZelIO::davReport(url, QString::fromUtf8(body), depth, ZelIO::HideProgressInfo);
    case Kind::PropPatch:
        return ZelIO::davPropPatch(url, QString::fromUtf8(body), ZelIO::HideProgressInfo);
    case Kind::MkCol:
        return ZelIO::davMkCol(url, QString::fromUtf8(body), ZelIO::HideProgressInfo);
    case Kind::MkCalendar:
        return ZelIO::davMkCalendar(url, QString::fromUtf8(body), ZelIO::HideProgressInfo);
    case Kind::Get:
        return ZelIO::storedGet(url, ZelIO::Reload, ZelIO::HideProgressInfo);
    case Kind::Put:
        return ZelIO::storedPut(body, url, -1, ZelIO::HideProgressInfo);
    case Kind::Delete:
        return ZelIO::del(url, ZelIO::HideProgressInfo);
    }
    return nullptr;
}

/** @p data in a content coding: "gzip" (RFC 1952), "deflate" (RFC 1950) or "raw-deflate" (RFC 1951). */
QByteArray coded(const QByteArray &data, const QByteArray &coding)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    const int windowBits = coding == "gzip" ? 16 + MAX_WBITS : coding == "deflate" ? MAX_WBITS : -MAX_WBITS;
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return QByteArray();
    }
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

/** How streamedCodedBodyFaults() spoils a coded body. */
enum CodedFault { NoFault, CutShort, Garbage, Trailing };

/** What a finished request job reported, read in its result slot (it is deleted afterwards). */
struct Outcome {
    int error = -1;
    QString errorText;
    QMap<QString, QString> metaData;
    QByteArray data;
    QUrl url;
    int results = 0;

    QString responseCode() const
    {
        return metaData.value(QStringLiteral("responsecode"));
    }
    QStringList headerLines() const
    {
        return metaData.value(QStringLiteral("HTTP-Headers")).split(QLatin1Char('\n'));
    }
};

/** Waits for @p job's result and fills @p outcome; false when none came. */
bool finish(ZelIO::SimpleJob *job, Outcome *outcome)
{
    QSignalSpy spy(job, &ZelJob::result);
    QObject::connect(job, &ZelJob::result, [outcome](ZelJob *finished) {
        auto *simple = qobject_cast<ZelIO::SimpleJob *>(finished);
        outcome->error = simple->error();
        outcome->errorText = simple->errorText();
        outcome->metaData = simple->metaData();
        outcome->url = simple->url();
        if (auto *dav = qobject_cast<ZelIO::DavJob *>(simple)) {
            outcome->data = dav->responseData();
        } else if (auto *stored = qobject_cast<ZelIO::StoredTransferJob *>(simple)) {
            outcome->data = stored->data();
        }
        ++outcome->results;
    });
    return spy.wait(20000) && spy.count() == 1;
}

QUrl withCredentials(QUrl url, const QString &user, const QString &password)
{
    url.setUserName(user);
    url.setPassword(password);
    return url;
}

/** The method a job of @p kind sends. */
QByteArray methodOf(Kind kind)
{
    switch (kind) {
    case Kind::PropFind:
        return "PROPFIND";
    case Kind::Report:
        return "REPORT";
    case Kind::PropPatch:
        return "PROPPATCH";
    case Kind::MkCol:
        return "MKCOL";
    case Kind::MkCalendar:
        return "MKCALENDAR";
    case Kind::Get:
        return "GET";
    case Kind::Put:
        return "PUT";
    case Kind::Delete:
        return "DELETE";
    }
    return QByteArray();
}

/** A port on which nothing listens. */
quint16 closedPort()
{
    // Below the range that port 0 hands out, so no other test's server can
    // be listening there.
    return 1;
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class tst_ZelIO : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tlsDir;

    bool makeCertificate(QSslCertificate *certificate, QSslKey *key)
    {
        return m_tlsDir.isValid() && makeTestCertificate(m_tlsDir.path(), certificate, key);
    }

    /** The certificate for 127.0.0.1 and localhost in the test data, trusted by the transport from now on. */
    static bool loopbackCertificate(QSslCertificate *certificate, QSslKey *key)
    {
        const QString certificateFile = QStringLiteral(VELMOR_TEST_DATA_DIR "/tls/loopback.crt");
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificateFile);
        QFile keyFile(QStringLiteral(VELMOR_TEST_DATA_DIR "/tls/loopback.key"));
        if (certificates.isEmpty() || !keyFile.open(QIODevice::ReadOnly) || !ZelIO::addCaCertificatesFromFile(certificateFile)) {
            return false;
        }
        *certificate = certificates.constFirst();
        *key = QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem);
        return !key->isNull();
    }

private Q_SLOTS:
    void cleanup()
    {
        ZelIO::setTransferTimeout(60000);
        ZelIO::setMaxRedirections(10);
        ZelIO::setMaxResponseSize(qint64(256) * 1024 * 1024);
        ZelIO::setRequestDeadline(0);
    }

    void davRequestOnTheWire_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("depth");
        QTest::addColumn<QString>("customHeader");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("expectedDepth");
        QTest::addColumn<QByteArray>("expectedContentType");

        const QByteArray xml = "application/xml; charset=utf-8";
        QTest::newRow("propfind-depth-1") << Kind::PropFind << "1" << QString() << QByteArray("PROPFIND") << QByteArray("1") << xml;
        QTest::newRow("propfind-depth-0") << Kind::PropFind << "0" << QString() << QByteArray("PROPFIND") << QByteArray("0") << xml;
        QTest::newRow("report-depth-1") << Kind::Report << "1" << QString() << QByteArray("REPORT") << QByteArray("1") << xml;
        QTest::newRow("proppatch-no-depth") << Kind::PropPatch << QString() << QString() << QByteArray("PROPPATCH") << QByteArray() << xml;
        QTest::newRow("report-custom-content-type") << Kind::Report << "1" << "Content-Type: text/xml" << QByteArray("REPORT")
                                                    << QByteArray("1") << QByteArray("text/xml");
    }

    void davRequestOnTheWire()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, depth);
        QFETCH(QString, customHeader);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, expectedDepth);
        QFETCH(QByteArray, expectedContentType);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        const QByteArray answer = "<multistatus xmlns=\"DAV:\"/>";
        server.expect(method, QStringLiteral("/cal/"), ScriptedHttpServer::multistatus(answer));

        ZelIO::SimpleJob *job = createJob(kind, server.url(QStringLiteral("/cal/")), davBody, depth);
        if (!customHeader.isEmpty()) {
            job->addMetaData(QStringLiteral("customHTTPHeader"), customHeader);
        }
        job->start(); // does nothing: the request goes out by itself
        Outcome outcome;
        QVERIFY(finish(job, &outcome));

        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.responseCode(), QStringLiteral("207"));
        QCOMPARE(outcome.metaData.value(QStringLiteral("content-type")), QStringLiteral("application/xml; charset=utf-8"));
        QCOMPARE(outcome.data, answer);
        QCOMPARE(server.requests().size(), 1);
        const auto request = server.requests().first();
        QCOMPARE(request.method, method);
        QCOMPARE(request.body, davBody);
        QCOMPARE(request.header("Content-Type"), expectedContentType);
        QCOMPARE(request.hasHeader("Depth"), !expectedDepth.isEmpty());
        QCOMPARE(request.header("Depth"), expectedDepth);
        QVERIFY(server.unexpectedRequests().isEmpty());
    }

    void completionNeverReportedSynchronously()
    {
        // Even a job that fails without sending anything reports only once
        // control is back in the event loop.
        ZelIO::SimpleJob *job = createJob(Kind::Get, QUrl(QStringLiteral("ftp://127.0.0.1/x")));
        QSignalSpy spy(job, &ZelJob::result);
        QCOMPARE(spy.count(), 0);
        Outcome outcome;
        QVERIFY(finish(job, &outcome));
        QCOMPARE(outcome.error, int(ZelIO::ErrorMalformedUrl));
        QCOMPARE(spy.count(), 1);
    }

    void httpStatus_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<int>("expectedError");
        QTest::addColumn<QString>("expectedText");

        const int gone = ZelIO::ErrorResourceGone;
        const int http = ZelIO::ErrorHttpStatus;
        QTest::newRow("get-200") << Kind::Get << 200 << QByteArray() << 0 << QString();
        QTest::newRow("get-399") << Kind::Get << 399 << QByteArray() << 0 << QString();
        QTest::newRow("get-400") << Kind::Get << 400 << QByteArray() << http << "Bad Request: the body";
        QTest::newRow("get-404") << Kind::Get << 404 << QByteArray() << http << "Not Found: the body";
        QTest::newRow("get-599") << Kind::Get << 599 << QByteArray("Odd") << http << "Odd: the body";
        QTest::newRow("get-600") << Kind::Get << 600 << QByteArray("Beyond") << 0 << QString();
        QTest::newRow("put-201") << Kind::Put << 201 << QByteArray() << 0 << QString();
        QTest::newRow("put-412") << Kind::Put << 412 << QByteArray() << http << "Precondition Failed: the body";
        QTest::newRow("put-412-server-reason") << Kind::Put << 412 << QByteArray("Item Exists") << http << "Item Exists: the body";
        QTest::newRow("put-503") << Kind::Put << 503 << QByteArray() << http << "Service Unavailable: the body";
        QTest::newRow("delete-204") << Kind::Delete << 204 << QByteArray() << 0 << QString();
        QTest::newRow("delete-404") << Kind::Delete << 404 << QByteArray() << gone << "http://127.0.0.1/item.ics";
        QTest::newRow("delete-410") << Kind::Delete << 410 << QByteArray() << gone << "http://127.0.0.1/item.ics";
        QTest::newRow("delete-409") << Kind::Delete << 409 << QByteArray() << http << "Conflict: the body";
        QTest::newRow("delete-412") << Kind::Delete << 412 << QByteArray() << http << "Precondition Failed: the body";
        QTest::newRow("delete-500") << Kind::Delete << 500 << QByteArray() << http << "Internal Server Error: the body";
        // The status of these is the caller's to judge: no error code, the same text.
        QTest::newRow("propfind-404") << Kind::PropFind << 404 << QByteArray() << 0 << "Not Found: the body";
        QTest::newRow("report-403") << Kind::Report << 403 << QByteArray() << 0 << "Forbidden: the body";
        QTest::newRow("proppatch-500") << Kind::PropPatch << 500 << QByteArray() << 0 << "Internal Server Error: the body";
    }

    void httpStatus()
    {
        QFETCH(Kind, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        QFETCH(int, expectedError);
        QFETCH(QString, expectedText);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        Response response = ScriptedHttpServer::status(status, "the body", "text/plain");
        response.reason = reason;
        server.setHandler([response](const ScriptedHttpServer::Request &) {
            return response;
        });

        const QUrl url = server.url(QStringLiteral("/item.ics"));
        Outcome outcome;
        QVERIFY(finish(createJob(kind, url), &outcome));
        QCOMPARE(outcome.error, expectedError);
        expectedText.replace(QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1:%1").arg(server.port()));
        QCOMPARE(outcome.errorText, expectedText);
        QCOMPARE(outcome.responseCode(), QString::number(status));
        QCOMPARE(outcome.metaData.value(QStringLiteral("content-type")), QStringLiteral("text/plain"));
        if (kind != Kind::Delete) {
            QCOMPARE(outcome.data, QByteArray("the body"));
        }
    }

    void requestMetaData_data()
    {
        QTest::addColumn<QString>("userAgent");
        QTest::addColumn<QByteArray>("expectedUserAgent");

        QTest::newRow("default-user-agent") << QString() << QByteArray("Velmor/0.1.0");
        QTest::newRow("caller-user-agent") << "Orvane DAV groupware client" << QByteArray("Orvane DAV groupware client");
    }

    void requestMetaData()
    {
        QFETCH(QString, userAgent);
        QFETCH(QByteArray, expectedUserAgent);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("PUT", QStringLiteral("/cal/new.ics"), ScriptedHttpServer::status(201));

        ZelIO::SimpleJob *job = createJob(Kind::Put, server.url(QStringLiteral("/cal/new.ics")), "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
        job->addMetaData(QStringLiteral("PropagateHttpHeader"), QStringLiteral("true"));
        job->addMetaData(QStringLiteral("customHTTPHeader"), QStringLiteral("Content-Type: text/calendar\r\nIf-None-Match: *"));
        job->addMetaData(QStringLiteral("cookies"), QStringLiteral("none"));
        job->addMetaData(QStringLiteral("no-auth-prompt"), QStringLiteral("true"));
        if (!userAgent.isEmpty()) {
            job->addMetaData(QStringLiteral("UserAgent"), userAgent);
        }
        QCOMPARE(job->outgoingMetaData().value(QStringLiteral("cookies")), QStringLiteral("none"));
        Outcome outcome;
        QVERIFY(finish(job, &outcome));

        QCOMPARE(outcome.error, 0);
        QCOMPARE(server.requests().size(), 1);
        const auto request = server.requests().first();
        QCOMPARE(request.header("Content-Type"), QByteArray("text/calendar"));
        QCOMPARE(request.header("If-None-Match"), QByteArray("*"));
        QCOMPARE(request.header("User-Agent"), expectedUserAgent);
        QCOMPARE(request.body, QByteArray("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));
    }

    void responseMetaData()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        Response response = ScriptedHttpServer::status(200, "BEGIN:VCARD\r\nEND:VCARD\r\n", "text/vcard; charset=utf-8");
        response.header("ETag", "\"abc-1\"").header("Set-Cookie", "a=1").header("Set-Cookie", "b=2").header("X-Empty", "");
        response.header("X-Padded", "\t spaced  value \t").header("X-Blank", " \t ");
        server.expect("GET", QStringLiteral("/card.vcf"), response);

        ZelIO::SimpleJob *job = createJob(Kind::Get, server.url(QStringLiteral("/card.vcf")));
        job->addMetaData(QStringLiteral("cookies"), QStringLiteral("none"));
        Outcome outcome;
        QVERIFY(finish(job, &outcome));

        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.metaData.value(QStringLiteral("content-type")), QStringLiteral("text/vcard; charset=utf-8"));
        QCOMPARE(outcome.data, QByteArray("BEGIN:VCARD\r\nEND:VCARD\r\n"));
        const QString headers = outcome.metaData.value(QStringLiteral("HTTP-Headers"));
        QVERIFY(!headers.contains(QLatin1Char('\r')));
        const QStringList lines = outcome.headerLines();
        QVERIFY2(lines.contains(QStringLiteral("ETag: \"abc-1\"")), qPrintable(headers));
        QVERIFY2(lines.contains(QStringLiteral("Set-Cookie: a=1")), qPrintable(headers));
        QVERIFY2(lines.contains(QStringLiteral("Set-Cookie: b=2")), qPrintable(headers));
        QVERIFY2(lines.contains(QStringLiteral("Content-Length: 24")), qPrintable(headers));
        // A header without a value has no line: Qt 6's reply drops it, and Qt 5's is made to agree.
        QVERIFY2(!headers.contains(QLatin1String("X-Empty")), qPrintable(headers));
        QVERIFY2(!headers.contains(QLatin1String("X-Blank")), qPrintable(headers));
        QVERIFY2(lines.contains(QStringLiteral("X-Padded: spaced  value")), qPrintable(headers));
    }

    void cookies_data()
    {
        QTest::addColumn<bool>("cookiesNone");
        QTest::addColumn<QByteArray>("cookie");

        QTest::newRow("cookies-none-neither-kept-nor-sent") << true << QByteArray("session-none=1");
        QTest::newRow("cookies-default-kept-and-sent") << false << QByteArray("session-default=1");
    }

    void cookies()
    {
        QFETCH(bool, cookiesNone);
        QFETCH(QByteArray, cookie);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        Response first = ScriptedHttpServer::status(200, "one");
        first.header("Set-Cookie", cookie + "; Path=/");
        server.expect("GET", QStringLiteral("/one"), first);
        server.expect("GET", QStringLiteral("/two"), ScriptedHttpServer::status(200, "two"));

        for (const QString &path : {QStringLiteral("/one"), QStringLiteral("/two")}) {
            ZelIO::SimpleJob *job = createJob(Kind::Get, server.url(path));
            if (cookiesNone) {
                job->addMetaData(QStringLiteral("cookies"), QStringLiteral("none"));
            }
            Outcome outcome;
            QVERIFY(finish(job, &outcome));
            QCOMPARE(outcome.error, 0);
        }
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.requests().at(1).header("Cookie").contains(cookie), !cookiesNone);
    }

    void connectionsKeptAlive()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("GET", QStringLiteral("/a"), ScriptedHttpServer::status(200, "a"));
        server.expect("REPORT", QStringLiteral("/b"), ScriptedHttpServer::multistatus("b"));
        Outcome first;
        QVERIFY(finish(createJob(Kind::Get, server.url(QStringLiteral("/a"))), &first));
        Outcome second;
        QVERIFY(finish(createJob(Kind::Report, server.url(QStringLiteral("/b"))), &second));
        QCOMPARE(first.error, 0);
        QCOMPARE(second.error, 0);
        QCOMPARE(server.connectionCount(), 1);
        QCOMPARE(server.requests().at(0).connection, server.requests().at(1).connection);
    }

    void authentication_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("expectedError");
        QTest::addColumn<QString>("expectedCode");
        QTest::addColumn<int>("expectedRequests");

        const QString right = QStringLiteral("s3cr:et w");
        const int denied = ZelIO::ErrorHttpStatus;
        QTest::newRow("basic") << "basic" << Kind::Get << "alice" << right << 0 << "200" << 2;
        QTest::newRow("digest") << "digest" << Kind::Get << "alice" << right << 0 << "200" << 2;
        QTest::newRow("digest-propfind-body-resent") << "digest" << Kind::PropFind << "alice" << right << 0 << "207" << 2;
        QTest::newRow("basic-wrong-password") << "basic" << Kind::Get << "alice" << "wrong" << denied << "401" << 2;
        QTest::newRow("digest-wrong-password") << "digest" << Kind::Get << "alice" << "wrong" << denied << "401" << 2;
        QTest::newRow("digest-wrong-password-propfind") << "digest" << Kind::PropFind << "alice" << "wrong" << 0 << "401" << 2;
        QTest::newRow("no-credentials") << "basic" << Kind::Get << QString() << QString() << denied << "401" << 1;
    }

    void authentication()
    {
        QFETCH(QString, scheme);
        QFETCH(Kind, kind);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, expectedError);
        QFETCH(QString, expectedCode);
        QFETCH(int, expectedRequests);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        if (scheme == QLatin1String("basic")) {
            server.requireBasicAuth(QStringLiteral("alice"), QStringLiteral("s3cr:et w"));
        } else {
            server.requireDigestAuth(QStringLiteral("alice"), QStringLiteral("s3cr:et w"));
        }
        server.setHandler([](const ScriptedHttpServer::Request &request) {
            return request.method == "GET" ? ScriptedHttpServer::status(200, "secret") : ScriptedHttpServer::multistatus("secret");
        });

        // A space and a query: the Digest "uri" is the request target as sent.
        const QUrl url = withCredentials(server.url(QStringLiteral("/private/a b.ics?x=1")), user, password);
        Outcome outcome;
        QVERIFY(finish(createJob(kind, url), &outcome));
        QCOMPARE(outcome.error, expectedError);
        QCOMPARE(outcome.responseCode(), expectedCode);
        QCOMPARE(server.requests().size(), expectedRequests);
        QCOMPARE(outcome.url, url);
        if (expectedError == ZelIO::ErrorHttpStatus) {
            // The reason phrase, and the scripted server's text/plain body.
            QCOMPARE(outcome.errorText, QStringLiteral("Unauthorized: authentication required"));
        }
        QVERIFY(!server.requests().first().hasHeader("Authorization"));
        const auto last = server.requests().last();
        if (expectedRequests > 1) {
            QVERIFY(last.header("Authorization").startsWith(scheme == QLatin1String("basic") ? "Basic " : "Digest "));
        }
        if (kind == Kind::PropFind) {
            QCOMPARE(last.body, davBody);
        }
        for (const auto &request : server.requests()) {
            QVERIFY(!request.target.contains("alice"));
        }
    }

    void credentialsBelongToTheirJob_data()
    {
        QTest::addColumn<QString>("scheme");

        QTest::newRow("basic") << "basic";
        QTest::newRow("digest") << "digest";
    }

    void credentialsBelongToTheirJob()
    {
        // Jobs of one thread share connections, never credentials: each
        // request carries the credentials of its own URL or none.
        QFETCH(QString, scheme);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        if (scheme == QLatin1String("basic")) {
            server.requireBasicAuth(QStringLiteral("alice"), QStringLiteral("right"));
        } else {
            server.requireDigestAuth(QStringLiteral("alice"), QStringLiteral("right"));
        }
        server.setHandler([](const ScriptedHttpServer::Request &) {
            return ScriptedHttpServer::status(200, "secret");
        });
        const QUrl url = server.url(QStringLiteral("/private/item.ics"));

        struct Step {
            QString user;
            QString password;
            QString expectedCode;
            QVector<bool> authorizationSent;
        };
        const QVector<Step> steps{
            // Challenged, answered.
            {QStringLiteral("alice"), QStringLiteral("right"), QStringLiteral("200"), {false, true}},
            // The same credentials go right away.
            {QStringLiteral("alice"), QStringLiteral("right"), QStringLiteral("200"), {true}},
            // Other credentials for the same origin: challenged, refused.
            {QStringLiteral("alice"), QStringLiteral("wrong"), QStringLiteral("401"), {false, true}},
            // No credentials: nothing sent.
            {QString(), QString(), QStringLiteral("401"), {false}},
            // The right ones still go right away.
            {QStringLiteral("alice"), QStringLiteral("right"), QStringLiteral("200"), {true}},
        };
        for (const Step &step : steps) {
            const int before = server.requests().size();
            Outcome outcome;
            QVERIFY(finish(createJob(Kind::Get, withCredentials(url, step.user, step.password)), &outcome));
            QCOMPARE(outcome.responseCode(), step.expectedCode);
            const auto requests = server.requests().mid(before);
            QCOMPARE(requests.size(), step.authorizationSent.size());
            for (int i = 0; i < requests.size(); ++i) {
                const QByteArray authorization = requests.at(i).header("Authorization");
                QCOMPARE(!authorization.isEmpty(), step.authorizationSent.at(i));
                if (scheme == QLatin1String("basic") && !authorization.isEmpty()) {
                    QCOMPARE(authorization, "Basic " + (step.user + QLatin1Char(':') + step.password).toUtf8().toBase64());
                } else if (!authorization.isEmpty()) {
                    QVERIFY(authorization.startsWith("Digest username=\"alice\""));
                }
            }
        }
    }

    void redirectionFollowed_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QByteArray>("expectedMethod");
        QTest::addColumn<bool>("bodyResent");

        // A Location of "new" resolves against /dir/old to /dir/new.
        QTest::newRow("get-301") << Kind::Get << 301 << QByteArray("/dir/new") << QByteArray("GET") << false;
        QTest::newRow("get-302-relative") << Kind::Get << 302 << QByteArray("new") << QByteArray("GET") << false;
        QTest::newRow("get-303") << Kind::Get << 303 << QByteArray("/dir/new") << QByteArray("GET") << false;
        QTest::newRow("get-307") << Kind::Get << 307 << QByteArray("/dir/new") << QByteArray("GET") << false;
        QTest::newRow("put-307") << Kind::Put << 307 << QByteArray("/dir/new") << QByteArray("PUT") << true;
        QTest::newRow("put-308") << Kind::Put << 308 << QByteArray("/dir/new") << QByteArray("PUT") << true;
        QTest::newRow("put-301") << Kind::Put << 301 << QByteArray("/dir/new") << QByteArray("PUT") << true;
        QTest::newRow("put-303-becomes-get") << Kind::Put << 303 << QByteArray("/dir/new") << QByteArray("GET") << false;
        QTest::newRow("propfind-301-collection-slash") << Kind::PropFind << 301 << QByteArray("/dir/new") << QByteArray("PROPFIND") << true;
        QTest::newRow("report-302") << Kind::Report << 302 << QByteArray("/dir/new") << QByteArray("REPORT") << true;
        QTest::newRow("proppatch-308") << Kind::PropPatch << 308 << QByteArray("/dir/new") << QByteArray("PROPPATCH") << true;
        QTest::newRow("delete-307") << Kind::Delete << 307 << QByteArray("/dir/new") << QByteArray("DELETE") << false;
        QTest::newRow("delete-301") << Kind::Delete << 301 << QByteArray("/dir/new") << QByteArray("DELETE") << false;
    }

    void redirectionFollowed()
    {
        QFETCH(Kind, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        QFETCH(QByteArray, expectedMethod);
        QFETCH(bool, bodyResent);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([status, location](const ScriptedHttpServer::Request &request) {
            if (request.path == QLatin1String("/dir/old")) {
                return ScriptedHttpServer::status(status).header("Location", location);
            }
            return ScriptedHttpServer::status(request.method == "GET" ? 200 : 207, "moved here");
        });

        const QUrl url = withCredentials(server.url(QStringLiteral("/dir/old")), QStringLiteral("bob"), QStringLiteral("pw"));
        ZelIO::SimpleJob *job = createJob(kind, url);
        job->addMetaData(QStringLiteral("customHTTPHeader"), QStringLiteral("Content-Type: text/calendar\r\nIf-Match: \"e1\""));
        Outcome outcome;
        QVERIFY(finish(job, &outcome));
        QCOMPARE(outcome.error, 0);
        QCOMPARE(server.requests().size(), 2);
        const auto second = server.requests().at(1);
        QCOMPARE(second.path, QStringLiteral("/dir/new"));
        QCOMPARE(second.method, expectedMethod);
        QCOMPARE(second.body, bodyResent ? server.requests().at(0).body : QByteArray());
        QCOMPARE(second.header("If-Match"), QByteArray("\"e1\""));
        // The caller's headers go again, but a body's Content-Type not once the body is dropped.
        const bool turnedIntoGet = kind != Kind::Get && expectedMethod == "GET";
        QCOMPARE(second.hasHeader("Content-Type"), !turnedIntoGet);
        if (kind == Kind::PropFind) {
            QCOMPARE(second.header("Depth"), QByteArray("1"));
        }
        // Same origin: the caller's user info stays on the final URL.
        QCOMPARE(outcome.url, withCredentials(server.url(QStringLiteral("/dir/new")), QStringLiteral("bob"), QStringLiteral("pw")));
        if (kind != Kind::Delete) {
            QCOMPARE(outcome.data, QByteArray("moved here"));
        }
    }

    void streamedBody_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("redirected");
        QTest::addColumn<bool>("challenged");
        QTest::addColumn<bool>("streamed");

        // Only the body of the final 2xx answer goes out piece by piece; a
        // redirection's or a challenge's body never reaches the receiver.
        QTest::newRow("207") << 207 << false << false << true;
        QTest::newRow("207-after-301") << 207 << true << false << true;
        QTest::newRow("207-after-401-challenge") << 207 << false << true << true;
        QTest::newRow("200") << 200 << false << false << true;
        // An error's body is kept, for the caller to read a DAV:error from it.
        QTest::newRow("403-kept") << 403 << false << false << false;
        QTest::newRow("299-streamed") << 299 << false << false << true;
        QTest::newRow("300-kept") << 300 << false << false << false;
    }

    void streamedBody()
    {
        QFETCH(int, status);
        QFETCH(bool, redirected);
        QFETCH(bool, challenged);
        QFETCH(bool, streamed);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        if (challenged) {
            server.requireBasicAuth(QStringLiteral("alice"), QStringLiteral("pw"));
        }
        QByteArray body;
        for (int i = 0; i < 20000; ++i) {
            body += "<response>" + QByteArray::number(i) + "</response>";
        }
        server.setHandler([status, body](const ScriptedHttpServer::Request &request) {
            if (request.path == QLatin1String("/old/")) {
                return ScriptedHttpServer::status(301, "moved").header("Location", "/new/");
            }
            ScriptedHttpServer::Response answer = ScriptedHttpServer::status(status, body, "application/xml");
            answer.chunked = true;
            return answer;
        });
        const QUrl url = withCredentials(server.url(redirected ? QStringLiteral("/old/") : QStringLiteral("/new/")), QStringLiteral("alice"),
                                         QStringLiteral("pw"));
        auto *job = ZelIO::davReport(url, QStringLiteral("<x/>"), QStringLiteral("1"));
        job->setBodyStreamed(true);
        QByteArray received;
        int pieces = 0;
        bool finishedBefore = false;
        connect(job, &ZelIO::DavJob::bodyDataReceived, this, [&](const QByteArray &data) {
            received += data;
            ++pieces;
            finishedBefore = finishedBefore || job->isFinished();
        });
        Outcome outcome;
        QVERIFY(finish(job, &outcome));
        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.responseCode(), QString::number(status));
        QVERIFY(!finishedBefore);
        QCOMPARE(received, streamed ? body : QByteArray());
        QCOMPARE(outcome.data, streamed ? QByteArray() : body);
        QVERIFY(!streamed || pieces >= 1);
    }

    void streamedBodyInBoundedPieces_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<bool>("withLength");
        QTest::addColumn<bool>("withRequestBody");

        QTest::newRow("report-content-length") << QByteArray() << true << true;
        QTest::newRow("report-chunked") << QByteArray() << false << true;
        QTest::newRow("no-request-body-content-length") << QByteArray() << true << false;
        // Radicale's answer: gzip with a Content-Length. Left to the manager,
        // what it read ahead came out decoded in one block.
        QTest::newRow("report-gzip-content-length") << QByteArray("gzip") << true << true;
        QTest::newRow("report-deflate-chunked") << QByteArray("deflate") << false << true;
        QTest::newRow("report-raw-deflate-content-length") << QByteArray("raw-deflate") << true << true;
    }

    void streamedBodyInBoundedPieces()
    {
        // A fast server and a slow receiver: each piece handed on stays
        // bounded whatever the body's length, framing and coding.
        QFETCH(QByteArray, encoding);
        QFETCH(bool, withLength);
        QFETCH(bool, withRequestBody);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        Response answer = ScriptedHttpServer::status(207, QByteArray(), "application/xml");
        QCryptographicHash sent(QCryptographicHash::Sha1);
        qint64 bodySize = 0;
        if (encoding.isEmpty()) {
            bodySize = 48 * 1024 * 1024;
            answer.streamedBodySize = bodySize;
            answer.streamedPattern = QByteArray(4096, 'x');
            for (qint64 i = 0; i < bodySize / 4096; ++i) {
                sent.addData(answer.streamedPattern);
            }
            if (withLength) {
                answer.header("Content-Length", QByteArray::number(bodySize));
            }
        } else {
            QByteArray body;
            for (int i = 0; body.size() < 24 * 1024 * 1024; ++i) {
                body += "<response><href>/c/" + QByteArray::number(i) + ".ics</href><etag>" + QByteArray::number(qint64(i) * 7919 % 10007, 36)
                    + "</etag></response>\n";
            }
            bodySize = body.size();
            sent.addData(body);
            answer.body = coded(body, encoding);
            answer.header("Content-Encoding", encoding == "raw-deflate" ? QByteArray("deflate") : encoding);
            answer.chunked = !withLength;
        }
        server.expect("REPORT", QStringLiteral("/c/"), answer);
        ZelIO::DavJob *job = ZelIO::davReport(server.url(QStringLiteral("/c/")), withRequestBody ? QStringLiteral("<x/>") : QString(), QStringLiteral("1"));
        job->setBodyStreamed(true);
        qint64 received = 0;
        int largestPiece = 0;
        qint64 readAhead = 0;
        QCryptographicHash got(QCryptographicHash::Sha1);
        connect(job, &ZelIO::DavJob::bodyDataReceived, this, [&](const QByteArray &data) {
            received += data.size();
            largestPiece = qMax(largestPiece, int(data.size()));
            readAhead = ZelIO::JobPrivate::largestReadAhead(job);
            got.addData(data);
            QThread::usleep(300);
        });
        Outcome outcome;
        QVERIFY(finish(job, &outcome));
        QCOMPARE(outcome.error, 0);
        QCOMPARE(received, bodySize);
        QCOMPARE(got.result(), sent.result());
        QVERIFY2(largestPiece <= 64 * 1024, QByteArray::number(largestPiece).constData());
        // The manager's 1 MiB read-ahead, with room for the block it was
        // reading when the bound was reached.
        QVERIFY2(readAhead <= 2 * 1024 * 1024, QByteArray::number(readAhead).constData());
    }

    void streamedCodedBodyFaults_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("expectedError");

        QTest::newRow("gzip-whole") << 207 << QByteArray("gzip") << int(NoFault) << 0;
        QTest::newRow("gzip-cut-short") << 207 << QByteArray("gzip") << int(CutShort) << int(ZelIO::ErrorConnectionClosed);
        QTest::newRow("gzip-not-gzip") << 207 << QByteArray("gzip") << int(Garbage) << int(ZelIO::ErrorNetwork);
        QTest::newRow("deflate-bytes-after-end") << 207 << QByteArray("deflate") << int(Trailing) << int(ZelIO::ErrorNetwork);
        // An error's body is kept, decoded, for the caller to read.
        QTest::newRow("403-gzip-kept") << 403 << QByteArray("gzip") << int(NoFault) << 0;
    }

    void streamedCodedBodyFaults()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, encoding);
        QFETCH(int, fault);
        QFETCH(int, expectedError);

        QByteArray body = "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\">";
        for (int i = 0; i < 2000; ++i) {
            body += "<response><href>/c/" + QByteArray::number(i) + "</href></response>";
        }
        body += "</multistatus>";
        Response answer = ScriptedHttpServer::status(status, coded(body, encoding), "application/xml");
        answer.header("Content-Encoding", encoding);
        if (fault == CutShort) {
            // Chunked, so that only the coding tells the body ended early.
            answer.chunked = true;
            answer.body.chop(answer.body.size() / 2);
        } else if (fault == Garbage) {
            answer.body = QByteArray(5000, 'z');
        } else if (fault == Trailing) {
            answer.body += "more";
        }
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("REPORT", QStringLiteral("/c/"), answer);
        ZelIO::DavJob *job = ZelIO::davReport(server.url(QStringLiteral("/c/")), QStringLiteral("<x/>"), QStringLiteral("1"));
        job->setBodyStreamed(true);
        QByteArray received;
        connect(job, &ZelIO::DavJob::bodyDataReceived, this, [&](const QByteArray &data) {
            received += data;
        });
        Outcome outcome;
        QVERIFY(finish(job, &outcome));
        QCOMPARE(outcome.error, expectedError);
        if (expectedError == 0) {
            QCOMPARE(status < 300 ? received : outcome.data, body);
        }
    }

    void streamedBodyCutShort()
    {
        // Fewer bytes than announced: the answer is incomplete, streamed or not.
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        ScriptedHttpServer::Response answer = ScriptedHttpServer::status(207, QByteArray(100000, 'x'), "application/xml");
        answer.dropAfterBodyBytes = 50000;
        server.expect("REPORT", QStringLiteral("/c/"), answer);
        auto *job = ZelIO::davReport(server.url(QStringLiteral("/c/")), QStringLiteral("<x/>"), QStringLiteral("1"));
        job->setBodyStreamed(true);
        Outcome outcome;
        QVERIFY(finish(job, &outcome));
        QCOMPARE(outcome.error, int(ZelIO::ErrorConnectionClosed));
    }

    void redirectionBound_data()
    {
        QTest::addColumn<int>("chainLength");
        QTest::addColumn<int>("expectedError");

        QTest::newRow("two-within-limit") << 2 << 0;
        QTest::newRow("three-over-limit") << 3 << int(ZelIO::ErrorTooManyRedirects);
    }

    void redirectionBound()
    {
        QFETCH(int, chainLength);
        QFETCH(int, expectedError);

        ZelIO::setMaxRedirections(2);
        QCOMPARE(ZelIO::maxRedirections(), 2);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([chainLength](const ScriptedHttpServer::Request &request) {
            const int step = request.path.mid(2).toInt();
            if (step < chainLength) {
                return ScriptedHttpServer::status(302).header("Location", "/r" + QByteArray::number(step + 1));
            }
            return ScriptedHttpServer::status(200, "end");
        });
        Outcome outcome;
        QVERIFY(finish(createJob(Kind::Get, server.url(QStringLiteral("/r0"))), &outcome));
        QCOMPARE(outcome.error, expectedError);
        QCOMPARE(server.requests().size(), qMin(chainLength, 2) + 1);
        if (expectedError) {
            QCOMPARE(outcome.errorText, server.url(QStringLiteral("/r0")).toString());
            // The last 302 does not stand in for the limit.
            QCOMPARE(outcome.responseCode(), QString());
        } else {
            QCOMPARE(outcome.data, QByteArray("end"));
        }
    }

    void redirectionDisabled()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("PUT", QStringLiteral("/old.ics"), ScriptedHttpServer::status(301).header("Location", "/new.ics"));

        ZelIO::SimpleJob *job = createJob(Kind::Put, server.url(QStringLiteral("/old.ics")), "data");
        job->setRedirectionHandlingEnabled(false);
        QVERIFY(!job->isRedirectionHandlingEnabled());
        Outcome outcome;
        QVERIFY(finish(job, &outcome));
        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.responseCode(), QStringLiteral("301"));
        QVERIFY(outcome.headerLines().contains(QStringLiteral("Location: /new.ics")));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(outcome.url, server.url(QStringLiteral("/old.ics")));
    }

    void credentialsStayAtTheirOrigin()
    {
        // Two ports on 127.0.0.1 are two origins (RFC 6454).
        ScriptedHttpServer first;
        ScriptedHttpServer other;
        QVERIFY(first.listen());
        QVERIFY(other.listen());
        first.requireBasicAuth(QStringLiteral("alice"), QStringLiteral("pw"));
        other.requireBasicAuth(QStringLiteral("alice"), QStringLiteral("pw"));
        const QUrl target = other.url(QStringLiteral("/elsewhere"));
        first.expect("GET", QStringLiteral("/start"), ScriptedHttpServer::status(302).header("Location", target.toEncoded()));
        other.expect("GET", QStringLiteral("/elsewhere"), ScriptedHttpServer::status(200, "other"));

        Outcome outcome;
        QVERIFY(finish(createJob(Kind::Get, withCredentials(first.url(QStringLiteral("/start")), QStringLiteral("alice"), QStringLiteral("pw"))),
                       &outcome));
        // The other origin challenges; nothing answers it.
        QCOMPARE(outcome.error, int(ZelIO::ErrorHttpStatus));
        QCOMPARE(outcome.responseCode(), QStringLiteral("401"));
        QCOMPARE(outcome.url, target);
        QCOMPARE(first.requests().size(), 2);
        QVERIFY(first.requests().last().hasHeader("Authorization"));
        QCOMPARE(other.requests().size(), 1);
        QVERIFY(!other.requests().first().hasHeader("Authorization"));
    }

    void transferTimeout()
    {
        ZelIO::setTransferTimeout(300);
        QCOMPARE(ZelIO::transferTimeout(), 300);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        Response stalled;
        stalled.stall = true;
        server.expect("PROPFIND", QStringLiteral("/slow/"), stalled);

        Outcome outcome;
        QVERIFY(finish(createJob(Kind::PropFind, server.url(QStringLiteral("/slow/"))), &outcome));
        QCOMPARE(outcome.error, int(ZelIO::ErrorTimeout));
        QCOMPARE(outcome.errorText, QStringLiteral("127.0.0.1"));
        QCOMPARE(outcome.responseCode(), QString());
    }

    // A server that sends a byte now and then is never silent long enough
    // for the transfer timeout; the deadline bounds the request as a whole.
    void requestDeadline_data()
    {
        QTest::addColumn<int>("deadline");
        QTest::addColumn<int>("bodySize");
        QTest::addColumn<int>("redirections");
        QTest::addColumn<int>("expectedError");

        QTest::newRow("trickle-over-the-deadline") << 600 << 400 << 0 << int(ZelIO::ErrorDeadlineExceeded);
        QTest::newRow("trickle-without-deadline-ends") << 0 << 12 << 0 << 0;
        QTest::newRow("trickle-within-the-deadline") << 5000 << 12 << 0 << 0;
        // Each answer comes soon enough; all of them together do not.
        QTest::newRow("redirections-count-toward-the-deadline") << 600 << 12 << 8 << int(ZelIO::ErrorDeadlineExceeded);
    }

    void requestDeadline()
    {
        QFETCH(int, deadline);
        QFETCH(int, bodySize);
        QFETCH(int, redirections);
        QFETCH(int, expectedError);

        const int interval = 40;
        // Silence never lasts a transfer timeout: only a deadline can end it early.
        ZelIO::setTransferTimeout(8 * interval);
        ZelIO::setRequestDeadline(deadline);
        QCOMPARE(ZelIO::requestDeadline(), deadline);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([&](const ScriptedHttpServer::Request &request) {
            const int step = request.path.mid(2).toInt();
            if (step < redirections) {
                Response redirect = ScriptedHttpServer::status(302).header("Location", "/r" + QByteArray::number(step + 1));
                redirect.delayMs = 2 * interval;
                return redirect;
            }
            Response trickled = ScriptedHttpServer::status(200, QByteArray(bodySize, 't'), "text/plain");
            trickled.trickleIntervalMs = interval;
            return trickled;
        });

        QElapsedTimer timer;
        timer.start();
        Outcome outcome;
        QVERIFY(finish(createJob(Kind::Get, server.url(QStringLiteral("/r0"))), &outcome));
        QCOMPARE(outcome.error, expectedError);
        if (expectedError) {
            QCOMPARE(outcome.errorText, outcome.url.toString());
            QCOMPARE(outcome.responseCode(), QString());
            QVERIFY(outcome.data.isEmpty());
            // Ended by the deadline, long before the body or the redirections would have.
            QVERIFY2(timer.elapsed() < 4 * deadline, qPrintable(QString::number(timer.elapsed())));
        } else {
            QCOMPARE(outcome.data, QByteArray(bodySize, 't'));
        }
    }

    void connectionClosed_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<qint64>("dropAfter");
        QTest::addColumn<bool>("closeWithoutAnswer");

        QByteArray multistatus = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">";
        QByteArray calendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
        for (int i = 0; i < 100; ++i) {
            multistatus += "<d:response><d:href>/cal/" + QByteArray::number(i) + ".ics</d:href><d:status>HTTP/1.1 200 OK</d:status></d:response>";
            calendar += "BEGIN:VEVENT\r\nUID:" + QByteArray::number(i) + "\r\nSUMMARY:Meeting\r\nEND:VEVENT\r\n";
        }
        multistatus += "</d:multistatus>\n";
        calendar += "END:VCALENDAR\r\n";
        const QByteArray xml = "application/xml; charset=utf-8";
        const QByteArray ical = "text/calendar; charset=utf-8";

        QTest::newRow("get-length-body-cut-short") << Kind::Get << ical << calendar << false << qint64(100) << false;
        QTest::newRow("report-length-body-cut-short") << Kind::Report << xml << multistatus << false << qint64(3000) << false;
        QTest::newRow("report-chunked-body-truncated") << Kind::Report << xml << multistatus << true << qint64(3000) << false;
        // Cut right after an end tag: the body ends with a tag, only not with the root's.
        QTest::newRow("report-chunked-body-cut-after-an-end-tag") << Kind::Report << xml << multistatus << true
                                                                  << qint64(multistatus.indexOf("</d:response>") + 13) << false;
        QTest::newRow("propfind-chunked-body-truncated-early") << Kind::PropFind << xml << multistatus << true << qint64(10) << false;
        QTest::newRow("get-chunked-calendar-truncated") << Kind::Get << ical << calendar << true << qint64(2000) << false;
        QTest::newRow("propfind-closed-without-answer") << Kind::PropFind << xml << multistatus << false << qint64(-1) << true;
    }

    void connectionClosed()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, chunked);
        QFETCH(qint64, dropAfter);
        QFETCH(bool, closeWithoutAnswer);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        Response response = ScriptedHttpServer::status(kind == Kind::Get ? 200 : 207, body, contentType);
        response.chunked = chunked;
        response.dropAfterBodyBytes = dropAfter;
        response.closeWithoutAnswer = closeWithoutAnswer;
        // A handler, not an expectation: the manager may send again on a fresh connection.
        server.setHandler([response](const ScriptedHttpServer::Request &) {
            return response;
        });

        Outcome outcome;
        QVERIFY(finish(createJob(kind, server.url(QStringLiteral("/cut"))), &outcome));
        QCOMPARE(outcome.error, int(ZelIO::ErrorConnectionClosed));
        QCOMPARE(outcome.errorText, QStringLiteral("127.0.0.1"));
        // The status of a body that never came whole is no answer to judge.
        QCOMPARE(outcome.responseCode(), QString());
    }

    void lostConnectionResent_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("precondition");
        QTest::addColumn<int>("drop");
        QTest::addColumn<bool>("everyTime");
        QTest::addColumn<bool>("resent");
        QTest::addColumn<int>("error");

        // Where the kept-alive connection ends: reset before any answer,
        // closed inside the head (after the status line), or inside the body.
        enum { BeforeHead, InsideHead, InsideBody };
        struct Method {
            const char *tag;
            Kind kind;
            const char *precondition;
            bool idempotent;
        };
        const Method methods[] = {
            {"get", Kind::Get, "", true},
            {"propfind", Kind::PropFind, "", true},
            {"report", Kind::Report, "", true},
            {"put-if-match", Kind::Put, "If-Match: \"1\"", true},
            {"put-if-none-match", Kind::Put, "If-None-Match: *", true},
            {"delete-if-match", Kind::Delete, "If-Match: \"1\"", true},
            {"put", Kind::Put, "", false},
            {"delete", Kind::Delete, "", false},
            {"proppatch", Kind::PropPatch, "", false},
            {"mkcol", Kind::MkCol, "", false},
            {"mkcalendar", Kind::MkCalendar, "", false},
        };
        const int closed = ZelIO::ErrorConnectionClosed;
        for (const Method &m : methods) {
            const QString precondition = QString::fromLatin1(m.precondition);
            const QByteArray tag(m.tag);
            const QByteArray outcome = m.idempotent ? "-resent" : "-fails";
            QTest::newRow(tag + "-before-head" + outcome) << m.kind << precondition << int(BeforeHead) << false << m.idempotent << (m.idempotent ? 0 : closed);
            QTest::newRow(tag + "-inside-head" + outcome) << m.kind << precondition << int(InsideHead) << false << m.idempotent << (m.idempotent ? 0 : closed);
            // Part of the answer came: it is not sent again.
            QTest::newRow(tag + "-inside-body-fails") << m.kind << precondition << int(InsideBody) << false << false << closed;
        }
        // Once only: the second sending's failure is the job's.
        QTest::newRow("report-before-head-every-time-resent-once") << Kind::Report << QString() << int(BeforeHead) << true << true << closed;
        QTest::newRow("get-inside-head-every-time-resent-once") << Kind::Get << QString() << int(InsideHead) << true << true << closed;
    }

    void lostConnectionResent()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, precondition);
        QFETCH(int, drop);
        QFETCH(bool, everyTime);
        QFETCH(bool, resent);
        QFETCH(int, error);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString transcript = dir.filePath(QStringLiteral("transcript.txt"));
        QVERIFY(ZelIO::setTranscriptFile(transcript));
        auto readTranscript = [&transcript]() {
            QFile file(transcript);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };

        const QByteArray method = methodOf(kind);
        const QByteArray answerBody = kind == Kind::Get ? QByteArray("BEGIN:VCALENDAR\r\n" + QByteArray(200, 'x') + "\r\nEND:VCALENDAR\r\n")
                                                        : QByteArray("<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">" + QByteArray(200, ' ') + "</d:multistatus>\n");
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // The first request leaves the connection open (no "Connection:
        // close"); the next one loses it. Qt sends a request again by
        // itself in some of these cases, so every sending of it is dropped
        // until the job has recorded its failure in the transcript, as the
        // transport does before it sends the request once more.
        server.expect("GET", QStringLiteral("/warm"), ScriptedHttpServer::status(200, "warm", "text/plain"));
        server.setHandler([&](const ScriptedHttpServer::Request &) {
            Response response = kind == Kind::Get ? ScriptedHttpServer::status(200, answerBody, "text/calendar")
                                                  : ScriptedHttpServer::status(207, answerBody, "application/xml; charset=utf-8");
            if (!everyTime && readTranscript().contains(" no answer: ")) {
                return response;
            }
            if (drop == 0) {
                response.closeWithoutAnswer = true;
                response.resetConnection = true;
            } else if (drop == 1) {
                response.dropAfterHeadBytes = 40;
            } else {
                response.dropAfterBodyBytes = 30;
            }
            return response;
        });
        Outcome warm;
        QVERIFY(finish(createJob(Kind::Get, server.url(QStringLiteral("/warm"))), &warm));
        QCOMPARE(warm.error, 0);

        const QByteArray body = "<?xml version=\"1.0\"?>\n<x>" + QByteArray(5000, 'b') + "</x>\n";
        ZelIO::SimpleJob *job = createJob(kind, server.url(QStringLiteral("/item")), body);
        if (!precondition.isEmpty()) {
            job->addMetaData(QStringLiteral("customHTTPHeader"), precondition);
        }
        Outcome outcome;
        QVERIFY(finish(job, &outcome));
        ZelIO::setTranscriptFile(QString());
        QCOMPARE(outcome.error, error);

        // The transcript shows each sending by the transport, and why the
        // first one was followed by another.
        const QByteArray recorded = readTranscript();
        const QByteArray sending = ' ' + method + ' ' + server.url(QStringLiteral("/item")).toEncoded() + '\n';
        QCOMPARE(recorded.count(sending), resent ? 2 : 1);
        QCOMPARE(recorded.count(" Sent again on a new connection.\n"), resent ? 1 : 0);
        if (error != 0) {
            QCOMPARE(outcome.errorText, QStringLiteral("127.0.0.1"));
            QCOMPARE(outcome.responseCode(), QString());
            return;
        }
        if (kind != Kind::Delete) {
            QCOMPARE(outcome.data, answerBody);
        }
        // The last sending, whole, precondition included, on a connection
        // of its own.
        QVector<ScriptedHttpServer::Request> sent;
        for (const auto &request : server.requests()) {
            if (request.path == QLatin1String("/item")) {
                sent.append(request);
            }
        }
        QVERIFY(!sent.isEmpty());
        const ScriptedHttpServer::Request last = sent.constLast();
        QCOMPARE(last.method, method);
        if (kind != Kind::Get && kind != Kind::Delete) {
            QCOMPARE(last.body, body);
        }
        if (!precondition.isEmpty()) {
            const QByteArray name = precondition.section(QLatin1Char(':'), 0, 0).toLatin1();
            QCOMPARE(last.header(name), precondition.section(QLatin1Char(':'), 1).trimmed().toLatin1());
        }
        for (int i = 0; i + 1 < sent.size(); ++i) {
            QVERIFY(sent.at(i).connection != last.connection);
        }
        QVERIFY(last.connection != server.requests().constFirst().connection);
    }

    void lostConnectionResentWithCredentials()
    {
        // The sending that answered a challenge loses its connection: the
        // one after it carries the same credentials, unasked, and they are
        // kept for the next request.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString transcript = dir.filePath(QStringLiteral("transcript.txt"));
        QVERIFY(ZelIO::setTranscriptFile(transcript));
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.requireBasicAuth(QStringLiteral("alice"), QStringLiteral("secret"));
        server.setHandler([&](const ScriptedHttpServer::Request &request) {
            Response response = ScriptedHttpServer::multistatus("<d:multistatus xmlns:d=\"DAV:\"/>");
            QFile file(transcript);
            // Dropped until the job recorded the loss (Qt's own tries too).
            if (request.path == QLatin1String("/lost") && file.open(QIODevice::ReadOnly) && !file.readAll().contains(" no answer: ")) {
                response.closeWithoutAnswer = true;
                response.resetConnection = true;
            }
            return response;
        });
        Outcome lost;
        QVERIFY(finish(createJob(Kind::Report, withCredentials(server.url(QStringLiteral("/lost")), QStringLiteral("alice"), QStringLiteral("secret"))), &lost));
        Outcome next;
        QVERIFY(finish(createJob(Kind::Report, withCredentials(server.url(QStringLiteral("/next")), QStringLiteral("alice"), QStringLiteral("secret"))), &next));
        ZelIO::setTranscriptFile(QString());
        QCOMPARE(lost.error, 0);
        QCOMPARE(lost.responseCode(), QStringLiteral("207"));
        QCOMPARE(next.error, 0);
        QStringList seen;
        for (const auto &request : server.requests()) {
            seen.append(request.path + (request.authorized ? QLatin1String(" authorized") : QLatin1String(" without")));
        }
        // The challenge, the lost sending (and Qt's own tries), the
        // transport's second sending, then the next request.
        QCOMPARE(seen.first(), QStringLiteral("/lost without"));
        QCOMPARE(seen.count(QStringLiteral("/lost without")), 1);
        QVERIFY(seen.count(QStringLiteral("/lost authorized")) >= 2);
        QCOMPARE(seen.last(), QStringLiteral("/next authorized"));
        QCOMPARE(seen.size(), seen.count(QStringLiteral("/lost without")) + seen.count(QStringLiteral("/lost authorized")) + 1);
    }

    void keptAliveConnectionsEndedByServer_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("precondition");
        QTest::addColumn<int>("closeWhenIdleMs");
        QTest::addColumn<bool>("closeOnNextRequest");
        QTest::addColumn<bool>("reset");

        // As SOGo does: the connection ends right after each answer, or
        // as the next request arrives, without "Connection: close".
        for (const auto &kind : {qMakePair(QByteArray("report"), Kind::Report), qMakePair(QByteArray("propfind"), Kind::PropFind),
                                 qMakePair(QByteArray("put-if-match"), Kind::Put)}) {
            const QString precondition = kind.second == Kind::Put ? QStringLiteral("If-Match: \"1\"") : QString();
            QTest::newRow(kind.first + "-closed-after-each-answer") << kind.second << precondition << 0 << false << false;
            QTest::newRow(kind.first + "-closed-as-next-request-arrives") << kind.second << precondition << -1 << true << false;
            QTest::newRow(kind.first + "-reset-as-next-request-arrives") << kind.second << precondition << -1 << true << true;
        }
    }

    void keptAliveConnectionsEndedByServer()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, precondition);
        QFETCH(int, closeWhenIdleMs);
        QFETCH(bool, closeOnNextRequest);
        QFETCH(bool, reset);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([&](const ScriptedHttpServer::Request &request) {
            Response response = ScriptedHttpServer::status(kind == Kind::Put ? 204 : 207, request.body, "application/xml");
            response.closeWhenIdleMs = closeWhenIdleMs;
            response.closeOnNextRequest = closeOnNextRequest;
            response.resetConnection = reset;
            return response;
        });
        // Enough requests in a row that Qt 5.15 loses some of them when the
        // connection is reset while it writes the body (one in ten to one in
        // two, by the machine's load).
        const int count = 100;
        for (int i = 0; i < count; ++i) {
            const QByteArray body = "<?xml version=\"1.0\"?>\n<x n=\"" + QByteArray::number(i) + "\">" + QByteArray(300, 'b') + "</x>\n";
            ZelIO::SimpleJob *job = createJob(kind, server.url(QStringLiteral("/item")), body);
            if (!precondition.isEmpty()) {
                job->addMetaData(QStringLiteral("customHTTPHeader"), precondition);
            }
            Outcome outcome;
            QVERIFY(finish(job, &outcome));
            QVERIFY2(outcome.error == 0, qPrintable(QStringLiteral("request %1: %2").arg(i).arg(ZelIO::buildErrorString(outcome.error, outcome.errorText))));
            if (kind != Kind::Put) {
                QCOMPARE(outcome.data, body);
            }
        }
        // Each answered on a connection of its own: all were ended.
        QCOMPARE(server.requests().size(), count);
        QCOMPARE(server.connectionCount(), count);
    }

    void completeBodiesAccepted_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("chunked");

        // The checks against cut-short bodies must not refuse what is whole.
        QTest::newRow("chunked-xml") << QByteArray("text/xml") << QByteArray("<a><b/></a>") << true;
        QTest::newRow("chunked-xml-prolog-comment-trailing-space")
            << QByteArray("application/xml") << QByteArray("<?xml version=\"1.0\"?>\n<!-- <b> -->\n<d:a xmlns:d=\"DAV:\"><d:b/></d:a >\r\n") << true;
        QTest::newRow("chunked-xml-self-closed-root") << QByteArray("application/xml") << QByteArray("<d:a xmlns:d=\"DAV:\"/>") << true;
        QTest::newRow("chunked-not-well-formed-xml") << QByteArray("application/xml") << QByteArray("<a></b>") << true;
        QTest::newRow("chunked-calendar-trailing-space") << QByteArray("text/calendar") << QByteArray("BEGIN:VCALENDAR\r\nend:vcalendar\r\n\r\n") << true;
        QTest::newRow("chunked-vcard") << QByteArray("text/vcard") << QByteArray("BEGIN:VCARD\r\nEND:VCARD\r\n") << true;
        QTest::newRow("chunked-other-type") << QByteArray("text/plain") << QByteArray("<a>") << true;
        QTest::newRow("length-xml") << QByteArray("application/xml") << QByteArray("<a/>") << false;
        QTest::newRow("empty-chunked-xml") << QByteArray("application/xml") << QByteArray() << true;
    }

    void completeBodiesAccepted()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, chunked);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        Response response = ScriptedHttpServer::status(200, body, contentType);
        response.chunked = chunked;
        server.expect("GET", QStringLiteral("/whole"), response);
        Outcome outcome;
        QVERIFY(finish(createJob(Kind::Get, server.url(QStringLiteral("/whole"))), &outcome));
        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.data, body);
    }

    void bodiesReadWhole_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<qint64>("size");

        // Larger than what the manager's thread reads ahead: such a body
        // arrives in several pieces, whether its length is announced or not.
        const qint64 large = 3 * 1024 * 1024 + 17;
        QTest::newRow("get-length-empty") << Kind::Get << QByteArray() << false << qint64(0);
        QTest::newRow("get-length-small") << Kind::Get << QByteArray() << false << qint64(9000);
        QTest::newRow("get-length-large") << Kind::Get << QByteArray() << false << large;
        QTest::newRow("report-length-large") << Kind::Report << QByteArray() << false << large;
        QTest::newRow("get-chunked-large") << Kind::Get << QByteArray() << true << large;
        QTest::newRow("propfind-chunked-large") << Kind::PropFind << QByteArray() << true << large;
        // Content-Length then counts the coded bytes, not the body's.
        QTest::newRow("get-deflate-length") << Kind::Get << QByteArray("deflate") << false << qint64(300000);
        QTest::newRow("report-deflate-chunked") << Kind::Report << QByteArray("deflate") << true << large;
    }

    void bodiesReadWhole()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, encoding);
        QFETCH(bool, chunked);
        QFETCH(qint64, size);

        // Lines that do not repeat: a piece lost, doubled or out of order
        // shows in the comparison.
        QByteArray body;
        body.reserve(int(size) + 32);
        for (int line = 0; body.size() < size; ++line) {
            body += "line " + QByteArray::number(line) + ' ' + QByteArray::number(line * 7919 % 10007, 36) + "\r\n";
        }
        body.truncate(int(size));

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        Response response = ScriptedHttpServer::status(kind == Kind::Get ? 200 : 207, body, "text/plain");
        if (!encoding.isEmpty()) {
            // RFC 7230 §4.2.2: "deflate" is the zlib format; qCompress()
            // puts the length in front of it.
            response.body = qCompress(body).mid(4);
            response.header("Content-Encoding", encoding);
        }
        response.chunked = chunked;
        const QByteArray method = kind == Kind::Get ? "GET" : kind == Kind::Report ? "REPORT" : "PROPFIND";
        server.expect(method, QStringLiteral("/body"), response);

        Outcome outcome;
        QVERIFY(finish(createJob(kind, server.url(QStringLiteral("/body"))), &outcome));
        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.data.size(), body.size());
        QVERIFY(outcome.data == body);
    }

    void connectionRefused()
    {
        QUrl url(QStringLiteral("http://127.0.0.1/"));
        url.setPort(closedPort());
        Outcome outcome;
        QVERIFY(finish(createJob(Kind::Get, url), &outcome));
        QCOMPARE(outcome.error, int(ZelIO::ErrorConnectionRefused));
        QCOMPARE(outcome.errorText, QStringLiteral("127.0.0.1"));
        QCOMPARE(outcome.responseCode(), QString());
        QCOMPARE(ZelIO::buildErrorString(outcome.error, outcome.errorText),
                 QStringLiteral("Could not connect to host 127.0.0.1: Connection refused."));
    }

    // The manager looks the host up through the system resolver. ctest runs
    // this test with that asking a name server on loopback only
    // (tests/shared/loopback-resolver), where the responder here answers
    // NXDOMAIN (RFC 1035 §4.1.1): the lookup never leaves the machine.
    void hostNotFound()
    {
        const QString host = QStringLiteral("calendar.velmor-test.invalid");
        LocalDnsServer dns;
        VELMOR_LISTEN_AS_SYSTEM_RESOLVER(dns);

        Outcome outcome;
        QVERIFY(finish(createJob(Kind::PropFind, QUrl(QStringLiteral("http://") + host + QStringLiteral("/dav/"))), &outcome));
        QCOMPARE(outcome.error, int(ZelIO::ErrorHostNotFound));
        QCOMPARE(outcome.errorText, host);
        QCOMPARE(outcome.responseCode(), QString());
        // The answer came from here, not from a resolver that knows nothing.
        const auto questions = dns.questions();
        QVERIFY(std::any_of(questions.cbegin(), questions.cend(), [&host](const LocalDnsServer::Question &question) {
            return question.name == host;
        }));
    }

    void malformedUrl_data()
    {
        QTest::addColumn<QUrl>("url");

        QTest::newRow("ftp-scheme") << QUrl(QStringLiteral("ftp://127.0.0.1/cal/"));
        QTest::newRow("no-host") << QUrl(QStringLiteral("http:///cal/"));
        QTest::newRow("relative") << QUrl(QStringLiteral("cal/item.ics"));
        QTest::newRow("empty") << QUrl();
    }

    void malformedUrl()
    {
        QFETCH(QUrl, url);
        Outcome outcome;
        QVERIFY(finish(createJob(Kind::Put, url, "x"), &outcome));
        QCOMPARE(outcome.error, int(ZelIO::ErrorMalformedUrl));
        QCOMPARE(outcome.responseCode(), QString());
    }

    void responseSizeLimit_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("bodySize");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("expectedError");

        const int limit = 64 * 1024;
        const int tooLarge = ZelIO::ErrorResponseTooLarge;
        QTest::newRow("get-at-limit") << Kind::Get << limit << false << 0;
        QTest::newRow("get-announced-over-limit") << Kind::Get << limit + 1 << false << tooLarge;
        QTest::newRow("report-chunked-at-limit") << Kind::Report << limit << true << 0;
        QTest::newRow("report-chunked-over-limit") << Kind::Report << limit + 1 << true << tooLarge;
        QTest::newRow("propfind-far-over-limit") << Kind::PropFind << 16 * limit << true << tooLarge;
    }

    void responseSizeLimit()
    {
        QFETCH(Kind, kind);
        QFETCH(int, bodySize);
        QFETCH(bool, chunked);
        QFETCH(int, expectedError);

        ZelIO::setMaxResponseSize(64 * 1024);
        QCOMPARE(ZelIO::maxResponseSize(), qint64(64 * 1024));
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        Response response = ScriptedHttpServer::status(kind == Kind::Get ? 200 : 207, QByteArray(bodySize, 'b'));
        response.chunked = chunked;
        server.expect(kind == Kind::Get ? "GET" : kind == Kind::Report ? "REPORT" : "PROPFIND", QStringLiteral("/big"), response);

        Outcome outcome;
        QVERIFY(finish(createJob(kind, server.url(QStringLiteral("/big"))), &outcome));
        QCOMPARE(outcome.error, expectedError);
        if (expectedError) {
            QCOMPARE(outcome.errorText, server.url(QStringLiteral("/big")).toString());
            QVERIFY(outcome.data.isEmpty());
        } else {
            QCOMPARE(outcome.data.size(), bodySize);
        }
    }

    void killAbortsWithoutResult()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        Response stalled;
        stalled.stall = true;
        server.expect("GET", QStringLiteral("/never"), stalled);

        ZelIO::SimpleJob *job = createJob(Kind::Get, server.url(QStringLiteral("/never")));
        QPointer<ZelIO::SimpleJob> guard(job);
        QSignalSpy results(job, &ZelJob::result);
        QSignalSpy received(&server, &ScriptedHttpServer::requestReceived);
        QVERIFY(received.wait());
        QVERIFY(job->kill());
        QTRY_VERIFY(guard.isNull());
        QCOMPARE(results.count(), 0);
    }

    void killBeforeSending()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        ZelIO::SimpleJob *job = createJob(Kind::Delete, server.url(QStringLiteral("/item.ics")));
        QPointer<ZelIO::SimpleJob> guard(job);
        QSignalSpy results(job, &ZelJob::result);
        QVERIFY(job->kill());
        QTRY_VERIFY(guard.isNull());
        // A request sent after all would be on the server by the time a second one is answered.
        server.expect("GET", QStringLiteral("/probe"), ScriptedHttpServer::status(200));
        Outcome probe;
        QVERIFY(finish(createJob(Kind::Get, server.url(QStringLiteral("/probe"))), &probe));
        QCOMPARE(results.count(), 0);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().path, QStringLiteral("/probe"));
    }

    // The one rule for where credentials may go (RFC 6454 §4).
    void sameOrigin_data()
    {
        QTest::addColumn<QUrl>("a");
        QTest::addColumn<QUrl>("b");
        QTest::addColumn<bool>("expected");

        auto row = [](const char *tag, const char *a, const char *b, bool expected) {
            QTest::newRow(tag) << QUrl(QString::fromLatin1(a)) << QUrl(QString::fromLatin1(b)) << expected;
        };
        row("same-origin-other-path", "http://h:8080/a", "http://h:8080/b", true);
        row("user-information-ignored", "http://alice:pw@h/a", "http://bob@h/b", true);
        row("host-letter-case", "http://Host.Example/a", "http://host.example/b", true);
        row("scheme-letter-case", "HTTPS://h/a", "https://h/b", true);
        row("https-default-port-implicit-and-explicit", "https://h/a", "https://h:443/b", true);
        row("http-default-port-implicit-and-explicit", "http://h:80/a", "http://h/b", true);
        row("other-host", "http://h/a", "http://evil.example/b", false);
        row("other-name-of-the-same-host", "http://127.0.0.1:5232/a", "http://localhost:5232/a", false);
        row("other-port", "http://h:8080/a", "http://h:8081/b", false);
        row("explicit-port-not-the-default", "http://h/a", "http://h:8080/b", false);
        row("https-to-http", "https://h/a", "http://h/b", false);
        row("https-to-http-same-port", "https://h:8443/a", "http://h:8443/b", false);
        row("http-to-https", "http://h/a", "https://h/b", false);
        row("http-to-https-same-port", "http://h:8080/a", "https://h:8080/b", false);
        row("http-port-443-is-not-https", "http://h:443/a", "https://h/b", false);
        row("other-scheme", "http://h/a", "ftp://h/b", false);
        row("no-host", "http://h/a", "/relative", false);
        row("neither-has-a-host", "/a", "/b", false);
    }

    void sameOrigin()
    {
        QFETCH(QUrl, a);
        QFETCH(QUrl, b);
        QFETCH(bool, expected);
        QCOMPARE(ZelIO::isSameOrigin(a, b), expected);
        QCOMPARE(ZelIO::isSameOrigin(b, a), expected);
    }

    void withCredentialsOf_data()
    {
        QTest::addColumn<QUrl>("target");
        QTest::addColumn<QUrl>("credentials");
        QTest::addColumn<QString>("expected");

        QUrl account(QStringLiteral("http://127.0.0.1:5232/cal/a.ics"));
        account.setUserName(QStringLiteral("j\u00f6rg@example"));
        account.setPassword(QStringLiteral("p:a@s/s%w"));
        const QString withAccount = QStringLiteral("http://j%C3%B6rg%40example:p:a%40s%2Fs%25w@127.0.0.1:5232/cal/b.ics");

        QTest::newRow("same-origin-gets-credentials") << QUrl(QStringLiteral("http://127.0.0.1:5232/cal/b.ics")) << account << withAccount;
        QTest::newRow("same-origin-replaces-own-credentials")
            << QUrl(QStringLiteral("http://other:secret@127.0.0.1:5232/cal/b.ics")) << account << withAccount;
        QTest::newRow("other-host-gets-none") << QUrl(QStringLiteral("http://evil.example/cal/b.ics")) << account
                                              << QStringLiteral("http://evil.example/cal/b.ics");
        QTest::newRow("other-host-loses-own-credentials")
            << QUrl(QStringLiteral("http://x:y@evil.example/b")) << account << QStringLiteral("http://evil.example/b");
        QTest::newRow("other-port-gets-none") << QUrl(QStringLiteral("http://127.0.0.1:5233/cal/b.ics")) << account
                                              << QStringLiteral("http://127.0.0.1:5233/cal/b.ics");
        QTest::newRow("other-host-name-gets-none") << QUrl(QStringLiteral("http://localhost:5232/cal/b.ics")) << account
                                                   << QStringLiteral("http://localhost:5232/cal/b.ics");
        QTest::newRow("other-scheme-gets-none") << QUrl(QStringLiteral("https://127.0.0.1:5232/cal/b.ics")) << account
                                                << QStringLiteral("https://127.0.0.1:5232/cal/b.ics");
        QTest::newRow("credentials-without-user-information-clear")
            << QUrl(QStringLiteral("http://u:p@127.0.0.1:5232/b")) << QUrl(QStringLiteral("http://127.0.0.1:5232/a"))
            << QStringLiteral("http://127.0.0.1:5232/b");
        QTest::newRow("user-without-password") << QUrl(QStringLiteral("https://dav.example/cal/"))
                                               << QUrl(QStringLiteral("https://alice@dav.example:443/")) << QStringLiteral("https://alice@dav.example/cal/");
        QTest::newRow("encoded-characters-survive")
            << QUrl(QStringLiteral("https://dav.example.com/")) << QUrl(QStringLiteral("https://al%40ice:p%3Aw%20d@dav.example.com/"))
            << QStringLiteral("https://al%40ice:p:w%20d@dav.example.com/");
    }

    void withCredentialsOf()
    {
        QFETCH(QUrl, target);
        QFETCH(QUrl, credentials);
        QFETCH(QString, expected);
        const QUrl result = ZelIO::withCredentialsOf(target, credentials);
        QCOMPARE(result.toString(QUrl::FullyEncoded), QUrl(expected).toString(QUrl::FullyEncoded));
        const bool carries = ZelIO::isSameOrigin(target, credentials);
        QCOMPARE(result.userName(QUrl::FullyDecoded), carries ? credentials.userName(QUrl::FullyDecoded) : QString());
        QCOMPARE(result.password(QUrl::FullyDecoded), carries ? credentials.password(QUrl::FullyDecoded) : QString());
    }

    void buildErrorString_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("no-error") << 0 << QString() << QString();
        QTest::newRow("malformed-url") << int(ZelIO::ErrorMalformedUrl) << "ftp://h/" << "Malformed URL ftp://h/.";
        QTest::newRow("host-not-found") << int(ZelIO::ErrorHostNotFound) << "h.invalid" << "Unknown host h.invalid.";
        QTest::newRow("connection-refused") << int(ZelIO::ErrorConnectionRefused) << "h" << "Could not connect to host h: Connection refused.";
        QTest::newRow("connection-closed") << int(ZelIO::ErrorConnectionClosed) << "h"
                                           << "The connection to host h was closed before the answer was complete.";
        QTest::newRow("timeout") << int(ZelIO::ErrorTimeout) << "h" << "Timeout on server h: no data was received in time.";
        QTest::newRow("tls-failed") << int(ZelIO::ErrorTlsFailed) << "h: The certificate is self-signed, and untrusted"
                                    << "Could not establish a secure connection to h: The certificate is self-signed, and untrusted.";
        QTest::newRow("too-many-redirects") << int(ZelIO::ErrorTooManyRedirects) << "https://h/a"
                                            << "Too many redirections while requesting https://h/a.";
        QTest::newRow("insecure-redirect") << int(ZelIO::ErrorInsecureRedirect) << "http://h/a"
                                           << "Refused a redirection from a secure connection to the insecure URL http://h/a.";
        QTest::newRow("response-too-large") << int(ZelIO::ErrorResponseTooLarge) << "https://h/a"
                                            << "The answer from https://h/a is larger than the size limit.";
        QTest::newRow("aborted") << int(ZelIO::ErrorAborted) << "https://h/a" << "The request to https://h/a was aborted.";
        QTest::newRow("network") << int(ZelIO::ErrorNetwork) << "Protocol failure" << "Network error: Protocol failure.";
        QTest::newRow("deadline-exceeded") << int(ZelIO::ErrorDeadlineExceeded) << "https://h/a"
                                           << "The request to https://h/a did not end within its deadline.";
        QTest::newRow("other-origin-refused") << int(ZelIO::ErrorOtherOriginRefused) << "http://h:8080/a"
                                              << "Refused a request to http://h:8080/a: it is at another origin, and the job allows none.";
        QTest::newRow("resource-gone") << int(ZelIO::ErrorResourceGone) << "https://h/a" << "The resource https://h/a does not exist.";
        QTest::newRow("http-status") << int(ZelIO::ErrorHttpStatus) << "Precondition Failed"
                                     << "The server reported an error: Precondition Failed.";
        QTest::newRow("unknown-code") << 1 << "x" << "Unknown error code 1\nx";
        QTest::newRow("placeholder-in-text-kept") << int(ZelIO::ErrorHostNotFound) << "%1.invalid" << "Unknown host %1.invalid.";
    }

    void buildErrorString()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ZelIO::buildErrorString(code, text), expected);
    }

    void buildErrorStringTranslated()
    {
        OneTextTranslator translator("zavuvuror", "Could not connect to host %1: Connection refused.",
                                     QStringLiteral("Verbindung zu %1 abgelehnt."));
        QVERIFY(QCoreApplication::installTranslator(&translator));
        const QString message = ZelIO::buildErrorString(ZelIO::ErrorConnectionRefused, QStringLiteral("dav.example"));
        QVERIFY(QCoreApplication::removeTranslator(&translator));
        QCOMPARE(message, QStringLiteral("Verbindung zu dav.example abgelehnt."));
    }

    void settingsDefaults()
    {
        QCOMPARE(ZelIO::transferTimeout(), 60000);
        QCOMPARE(ZelIO::maxRedirections(), 10);
        QCOMPARE(ZelIO::maxResponseSize(), qint64(256) * 1024 * 1024);
        QCOMPARE(ZelIO::requestDeadline(), 0);
        QVERIFY(!ZelIO::addCaCertificatesFromFile(QStringLiteral(VELMOR_TEST_DATA_DIR "/no-such-file.pem")));
    }

    void tlsVerification()
    {
        QVERIFY(m_tlsDir.isValid());
        QSslCertificate certificate;
        QSslKey key;
        QVERIFY(makeCertificate(&certificate, &key));
        ScriptedHttpServer server;
        QVERIFY(server.listenTls(certificate, key));
        server.setHandler([](const ScriptedHttpServer::Request &) {
            return ScriptedHttpServer::status(200, "over tls");
        });
        const QUrl url = server.url(QStringLiteral("/secure"));
        QCOMPARE(url.scheme(), QStringLiteral("https"));

        // Self-signed and not trusted: the handshake fails, nothing is sent.
        Outcome untrusted;
        QVERIFY(finish(createJob(Kind::Get, url), &untrusted));
        QCOMPARE(untrusted.error, int(ZelIO::ErrorTlsFailed));
        QVERIFY2(untrusted.errorText.startsWith(QStringLiteral("127.0.0.1: ")), qPrintable(untrusted.errorText));
        QVERIFY(server.requests().isEmpty());

        // Trusted as a certificate authority of our own.
        QVERIFY(ZelIO::addCaCertificatesFromFile(m_tlsDir.filePath(QStringLiteral("cert.pem"))));
        Outcome trusted;
        QVERIFY(finish(createJob(Kind::Get, url), &trusted));
        QCOMPARE(trusted.error, 0);
        QCOMPARE(trusted.data, QByteArray("over tls"));
        QCOMPARE(server.requests().size(), 1);
        // HTTP/1.1 even where the server offers HTTP/2, which Qt 6 takes by
        // default (and then fails against this server).
        QCOMPARE(server.negotiatedProtocols().size(), 1);
        QVERIFY(!server.negotiatedProtocols().contains(QByteArrayLiteral("h2")));
    }

    void basicBeforeChallengeOverTls_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("tls");
        // Whether the first request of the origin carries Basic credentials.
        QTest::addColumn<bool>("basicFirst");
        // The requests of the first job, then of a second one with the same credentials.
        QTest::addColumn<int>("firstJobRequests");
        QTest::addColumn<int>("secondJobRequests");

        QTest::newRow("https-get") << Kind::Get << "basic" << true << true << 1 << 1;
        QTest::newRow("https-put-body-sent-once") << Kind::Put << "basic" << true << true << 1 << 1;
        QTest::newRow("https-report") << Kind::Report << "basic" << true << true << 1 << 1;
        // A server that wants Digest says so in its 401, answered as ever;
        // then the remembered challenge goes first.
        QTest::newRow("https-digest-server") << Kind::Get << "digest" << true << true << 2 << 1;
        // Over plain http the first request waits for the challenge; later
        // ones to the origin go with the answer right away.
        QTest::newRow("http-get") << Kind::Get << "basic" << false << false << 2 << 1;
        QTest::newRow("http-put") << Kind::Put << "basic" << false << false << 2 << 1;
    }

    void basicBeforeChallengeOverTls()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, scheme);
        QFETCH(bool, tls);
        QFETCH(bool, basicFirst);
        QFETCH(int, firstJobRequests);
        QFETCH(int, secondJobRequests);

        ScriptedHttpServer server;
        if (tls) {
            QSslCertificate certificate;
            QSslKey key;
            QVERIFY(loopbackCertificate(&certificate, &key));
            QVERIFY(server.listenTls(certificate, key));
        } else {
            QVERIFY(server.listen());
        }
        const QString password = QStringLiteral("s3cr:et w");
        if (scheme == QLatin1String("basic")) {
            server.requireBasicAuth(QStringLiteral("alice"), password);
        } else {
            server.requireDigestAuth(QStringLiteral("alice"), password);
        }
        server.setHandler([](const ScriptedHttpServer::Request &request) {
            return request.method == "GET" || request.method == "PUT" ? ScriptedHttpServer::status(200, "ok") : ScriptedHttpServer::multistatus("ok");
        });
        const QUrl url = withCredentials(server.url(QStringLiteral("/cal/a.ics")), QStringLiteral("alice"), password);
        const QByteArray basic = "Basic " + QByteArray("alice:" + password.toUtf8()).toBase64();

        Outcome first;
        QVERIFY(finish(createJob(kind, url), &first));
        QCOMPARE(first.error, 0);
        QCOMPARE(server.requests().size(), firstJobRequests);
        const ScriptedHttpServer::Request opening = server.requests().constFirst();
        QCOMPARE(opening.header("Authorization"), basicFirst ? basic : QByteArray());
        if (kind == Kind::Put || kind == Kind::Report) {
            QCOMPARE(opening.body, davBody);
        }

        Outcome second;
        QVERIFY(finish(createJob(kind, url), &second));
        QCOMPARE(second.error, 0);
        QCOMPARE(server.requests().size(), firstJobRequests + secondJobRequests);
        QVERIFY(server.requests().at(firstJobRequests).hasHeader("Authorization"));
    }

    // "preemptive-auth" sends the credentials with the first sending over
    // plain http too: Basic, or the scheme of the challenge the origin had
    // answered. "authorization-sent" tells whether the answered request
    // carried them.
    void credentialsFirstOnRequest_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("preemptive");
        QTest::addColumn<QByteArray>("firstAuthorization");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("authorizationSent");

        QTest::newRow("asked-first") << "basic" << false << QByteArray() << 2 << "true";
        QTest::newRow("basic-first") << "basic" << true << QByteArray("Basic") << 1 << "true";
        QTest::newRow("server-asks-nothing") << "none" << false << QByteArray() << 1 << "false";
        QTest::newRow("server-asks-nothing-basic-first") << "none" << true << QByteArray("Basic") << 1 << "true";
        QTest::newRow("digest-of-the-origin-first") << "digest" << true << QByteArray("Digest") << 1 << "true";
    }

    void credentialsFirstOnRequest()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, preemptive);
        QFETCH(QByteArray, firstAuthorization);
        QFETCH(int, requests);
        QFETCH(QString, authorizationSent);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        const QString password = QStringLiteral("pw");
        if (scheme == QLatin1String("basic")) {
            server.requireBasicAuth(QStringLiteral("alice"), password);
        } else if (scheme == QLatin1String("digest")) {
            server.requireDigestAuth(QStringLiteral("alice"), password);
        }
        server.setHandler([](const ScriptedHttpServer::Request &) {
            return ScriptedHttpServer::multistatus("ok");
        });
        const QUrl url = withCredentials(server.url(QStringLiteral("/dav/")), QStringLiteral("alice"), password);
        int before = 0;
        if (scheme == QLatin1String("digest")) {
            // The origin's challenge, answered once.
            Outcome earlier;
            QVERIFY(finish(createJob(Kind::PropFind, url), &earlier));
            QCOMPARE(earlier.error, 0);
            before = server.requests().size();
            QCOMPARE(before, 2);
        }

        ZelIO::SimpleJob *job = createJob(Kind::PropFind, url);
        if (preemptive) {
            job->addMetaData(QStringLiteral("preemptive-auth"), QStringLiteral("true"));
        }
        Outcome outcome;
        QVERIFY(finish(job, &outcome));
        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.responseCode(), QStringLiteral("207"));
        QCOMPARE(server.requests().size(), before + requests);
        const QByteArray sent = server.requests().at(before).header("Authorization");
        QCOMPARE(sent.left(sent.indexOf(' ')), firstAuthorization);
        if (scheme != QLatin1String("none")) {
            QVERIFY(server.requests().constLast().authorized);
        }
        QCOMPARE(outcome.metaData.value(QStringLiteral("authorization-sent")), authorizationSent);
    }

    void basicBeforeChallengeStaysAtItsOrigin_data()
    {
        QTest::addColumn<QString>("otherHost");

        // Another port, another name of the same address: other origins.
        QTest::newRow("other-port") << "127.0.0.1";
        QTest::newRow("other-host-name") << "localhost";
    }

    void basicBeforeChallengeStaysAtItsOrigin()
    {
        QFETCH(QString, otherHost);

        QSslCertificate certificate;
        QSslKey key;
        QVERIFY(loopbackCertificate(&certificate, &key));
        ScriptedHttpServer first;
        ScriptedHttpServer other;
        QVERIFY(first.listenTls(certificate, key));
        QVERIFY(other.listenTls(certificate, key));
        QUrl target = other.url(QStringLiteral("/elsewhere"));
        target.setHost(otherHost);
        // The first origin sends on within itself, then to the other one.
        first.expect("PROPFIND", QStringLiteral("/start/"), ScriptedHttpServer::status(301).header("Location", "/moved/"));
        first.expect("PROPFIND", QStringLiteral("/moved/"), ScriptedHttpServer::status(307).header("Location", target.toEncoded()));
        other.expect("PROPFIND", QStringLiteral("/elsewhere"), ScriptedHttpServer::multistatus("other"));

        const QUrl start = withCredentials(first.url(QStringLiteral("/start/")), QStringLiteral("alice"), QStringLiteral("pw"));
        Outcome outcome;
        QVERIFY(finish(createJob(Kind::PropFind, start), &outcome));
        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.url, target);
        QVERIFY(first.allExpectationsMet());
        QVERIFY(other.allExpectationsMet());
        QCOMPARE(first.requests().size(), 2);
        for (const auto &request : first.requests()) {
            QCOMPARE(request.header("Authorization"), "Basic " + QByteArray("alice:pw").toBase64());
        }
        QCOMPARE(other.requests().size(), 1);
        QVERIFY(!other.requests().constFirst().hasHeader("Authorization"));

        // Nor does a job of the other origin without credentials get any.
        Outcome direct;
        QVERIFY(finish(createJob(Kind::PropFind, target), &direct));
        QCOMPARE(other.requests().size(), 2);
        QVERIFY(!other.requests().last().hasHeader("Authorization"));
    }

    void insecureRedirectRefused()
    {
        QSslCertificate certificate;
        QSslKey key;
        QVERIFY(makeCertificate(&certificate, &key));
        ZelIO::addCaCertificates({certificate});
        ScriptedHttpServer secure;
        ScriptedHttpServer plain;
        QVERIFY(secure.listenTls(certificate, key));
        QVERIFY(plain.listen());
        const QUrl target = plain.url(QStringLiteral("/plain"));
        secure.expect("PROPFIND", QStringLiteral("/cal/"), ScriptedHttpServer::status(301).header("Location", target.toEncoded()));

        Outcome outcome;
        QVERIFY(finish(createJob(Kind::PropFind, secure.url(QStringLiteral("/cal/"))), &outcome));
        QCOMPARE(outcome.error, int(ZelIO::ErrorInsecureRedirect));
        QCOMPARE(outcome.errorText, target.toString());
        // The refusal is the outcome, not the 301 that asked for it.
        QCOMPARE(outcome.responseCode(), QString());
        QVERIFY(plain.requests().isEmpty());
        QVERIFY(secure.allExpectationsMet());
    }
};

QTEST_GUILESS_MAIN(tst_ZelIO)

#include "tst_zelio.moc"
