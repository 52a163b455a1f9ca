// The wire transcript (ZelIO::setTranscriptFile()): what it records of each
// exchange, and that no password, Authorization header, cookie or URL user
// information of any authentication path reaches it.

#include "scriptedhttpserver.h"
#include "zeliodavjob.h"
#include "zeliostoredtransferjob.h"
#include "zeliotranscript_p.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using Response = ScriptedHttpServer::Response;

namespace
{

const QString User = QStringLiteral("alice");
// The colon, space and '@' have a meaning in URLs, so the password turns up in different
// spellings: percent-encoded it reads s3cr%3Aet%20w%40x. Its first four characters are the same in
// both forms, which is why secretsMasked() also searches for them alone.
const QString Password = QStringLiteral("s3cr:et w@x");
// The same value serves as bearer token, cookie and rspauth, so a single search of the transcript
// covers all of these places.
const QByteArray Token = "tok-9f8e7d6c5b4a";

enum class Path { BasicBeforeChallengeTls, BasicAfterChallenge, Digest, UserInfoInAnswers, RedirectWithUserInfo, CallerHeaders };

QUrl withCredentials(QUrl url)
{
    url.setUserName(User);
    url.setPassword(Password);
    return url;
}

/** Waits for @p job's result; false when none came. */
bool finished(ZelJob *job)
{
    // Nothing here starts the job: it has to get going by itself once wait() runs the event loop.
    // A result emitted before this point would not be seen, and the call would end with false
    // after 20 seconds.
    QSignalSpy spy(job, &ZelJob::result);
    return spy.wait(20000) && spy.count() == 1;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened and an empty one both give an empty array; callers cannot tell
    // them apart.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// QTest::addColumn() and QFETCH need the type known to the meta-type system, and the macro has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Path)

class tst_ZelIOTranscript : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString transcriptPath() const
    {
        return m_dir.filePath(QStringLiteral("trace.txt"));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The tests share m_dir and therefore one path. notRecordingWhenStopped() expects an empty
        // file although earlier tests wrote to the same one, so starting a recording has to
        // discard what the file held.
        QVERIFY(ZelIO::setTranscriptFile(transcriptPath()));
        QCOMPARE(ZelIO::transcriptFile(), transcriptPath());
    }

    void cleanup()
    {
        // An empty path stops the recording. cleanup() also runs after a failed test, so neither
        // an open transcript nor the limit of 10 set by bodyBounded() carries over; the next test
        // starts with 65536 bytes.
        QVERIFY(ZelIO::setTranscriptFile(QString()));
        ZelIO::setTranscriptBodyLimit(64 * 1024);
    }

    void exchangeRecorded()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        const QByteArray query = "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop/></propfind>";
        server.expect("PROPFIND", QStringLiteral("/cal/"), ScriptedHttpServer::multistatus("<multistatus xmlns=\"DAV:\"/>"));
        QVERIFY(finished(ZelIO::davPropFind(server.url(QStringLiteral("/cal/")), QString::fromUtf8(query), QStringLiteral("1"))));

        const QByteArray text = readFile(transcriptPath());
        // The URL is escaped because its dots would otherwise match any character. MultilineOption
        // lets ^ match at the start of each line. The captured digits are the number of the
        // exchange, used below to find the answer that belongs to this request.
        const QRegularExpression request(QStringLiteral("^--> (\\d+) \\S+Z PROPFIND %1\n").arg(QRegularExpression::escape(server.url(QStringLiteral("/cal/")).toString())),
                                         QRegularExpression::MultilineOption);
        const QRegularExpressionMatch opened = request.match(QString::fromUtf8(text));
        QVERIFY2(opened.hasMatch(), text.constData());
        QVERIFY(text.contains("\nDepth: 1\n"));
        QVERIFY(text.contains("\nContent-Type: application/xml; charset=utf-8\n"));
        // A blank line divides the headers from the body, which must appear byte for byte as sent.
        QVERIFY(text.contains("\n\n" + query + "\n"));
        QVERIFY2(text.contains("<-- " + opened.captured(1).toLatin1()), text.constData());
        QVERIFY(text.contains(" 207 Multi-Status\n"));
        QVERIFY(text.contains("\n\n<multistatus xmlns=\"DAV:\"/>\n"));
    }

    void failureRecorded()
    {
        // A port nobody listens on.
        QTcpServer closed;
        // Port 0 lets the system pick a free port. The number must be read before close(), as
        // serverPort() gives 0 on a server that no longer listens.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        QVERIFY(finished(ZelIO::storedGet(QUrl(QStringLiteral("http://127.0.0.1:%1/a.ics").arg(port)))));
        const QString text = QString::fromUtf8(readFile(transcriptPath()));
        // Without MultilineOption ^ matches only at the very start, so the request must be the
        // first thing in the transcript.
        const QRegularExpressionMatch sent = QRegularExpression(QStringLiteral("^--> (\\d+) \\S+Z GET ")).match(text);
        QVERIFY2(sent.hasMatch(), qPrintable(text));
        QVERIFY2(QRegularExpression(QStringLiteral("\n<-- %1 \\S+Z no answer: .+\n").arg(sent.captured(1))).match(text).hasMatch(), qPrintable(text));
    }

    void bodyBounded()
    {
        // The body below has 20 bytes: the first 10 are written, and the note counts the remaining
        // 20 - 10 = 10.
        ZelIO::setTranscriptBodyLimit(10);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("GET", QStringLiteral("/a.ics"), ScriptedHttpServer::status(200, "0123456789abcdefghij", "text/plain"));
        QVERIFY(finished(ZelIO::storedGet(server.url(QStringLiteral("/a.ics")))));
        const QByteArray text = readFile(transcriptPath());
        QVERIFY2(text.contains("\n\n0123456789\n[10 more bytes not recorded]\n"), text.constData());
        QVERIFY(!text.contains("abcdefghij"));
    }

    void notRecordingWhenStopped()
    {
        QVERIFY(ZelIO::setTranscriptFile(QString()));
        QCOMPARE(ZelIO::transcriptFile(), QString());
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("GET", QStringLiteral("/a.ics"), ScriptedHttpServer::status(200, "x"));
        QVERIFY(finished(ZelIO::storedGet(server.url(QStringLiteral("/a.ics")))));
        QCOMPARE(readFile(transcriptPath()), QByteArray());
        // The folder does not exist, so the file cannot be created: the call returns false and
        // leaves recording off, with no file name reported.
        QVERIFY(!ZelIO::setTranscriptFile(m_dir.filePath(QStringLiteral("no-such-folder/trace.txt"))));
        QCOMPARE(ZelIO::transcriptFile(), QString());
    }

    void redactedHeaderValue_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("shown");

        // Only the scheme word survives in an authorization header; it shows which method was used
        // without giving away what follows. The first three rows spell the header name
        // differently, so the match must ignore case.
        QTest::newRow("basic") << QByteArray("Authorization") << QByteArray("Basic YWxpY2U6cHc=") << QByteArray("Basic [redacted]");
        QTest::newRow("digest") << QByteArray("authorization") << QByteArray("Digest username=\"alice\", response=\"abc\"") << QByteArray("Digest [redacted]");
        QTest::newRow("bearer") << QByteArray("AUTHORIZATION") << QByteArray("Bearer " + Token) << QByteArray("Bearer [redacted]");
        // A value without a space has no scheme to tell apart from the secret, so nothing of it
        // may be shown.
        QTest::newRow("no-scheme") << QByteArray("Authorization") << QByteArray("secret") << QByteArray("[redacted]");
        QTest::newRow("proxy") << QByteArray("Proxy-Authorization") << QByteArray("Basic YWxpY2U6cHc=") << QByteArray("Basic [redacted]");
        QTest::newRow("cookie") << QByteArray("Cookie") << QByteArray("sid=" + Token) << QByteArray("[redacted]");
        QTest::newRow("set-cookie") << QByteArray("Set-Cookie") << QByteArray("sid=" + Token + "; Path=/") << QByteArray("[redacted]");
        QTest::newRow("authentication-info") << QByteArray("Authentication-Info") << QByteArray("rspauth=\"d3b07384\", nextnonce=\"n\"") << QByteArray("[redacted]");
        QTest::newRow("token-header") << QByteArray("X-Auth-Token") << Token << QByteArray("[redacted]");
        QTest::newRow("location-user-info") << QByteArray("Location") << QByteArray("https://alice:pw@dav.example/cal/")
                                            << QByteArray("https://[redacted]@dav.example/cal/");
        // This '@' belongs to the path, not to user information, so the address must come through
        // unchanged.
        QTest::newRow("location-plain") << QByteArray("Location") << QByteArray("https://dav.example/a@b.ics") << QByteArray("https://dav.example/a@b.ics");
        QTest::newRow("other-header-kept") << QByteArray("WWW-Authenticate") << QByteArray("Basic realm=\"x\"") << QByteArray("Basic realm=\"x\"");
    }

    void redactedHeaderValue()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, shown);
        QCOMPARE(ZelIO::Transcript::redactedHeaderValue(name, value), shown);
    }

    void secretsMasked_data()
    {
        QTest::addColumn<Path>("path");
        // What the transcript must show for the path taken.
        QTest::addColumn<QByteArray>("shown");

        // The expected text proves that the exchange was recorded on this path; a transcript that
        // lacked it altogether would also contain no secrets.
        QTest::newRow("basic-before-challenge-over-tls") << Path::BasicBeforeChallengeTls << QByteArray("Authorization: Basic [redacted]");
        QTest::newRow("basic-after-challenge") << Path::BasicAfterChallenge << QByteArray("Authorization: Basic [redacted]");
        QTest::newRow("digest") << Path::Digest << QByteArray("Authorization: Digest [redacted]");
        QTest::newRow("user-info-in-answers") << Path::UserInfoInAnswers << QByteArray("[redacted]@127.0.0.1");
        QTest::newRow("redirect-with-user-info") << Path::RedirectWithUserInfo << QByteArray("Location: http://[redacted]@127.0.0.1");
        QTest::newRow("caller-headers-and-cookies") << Path::CallerHeaders << QByteArray("Set-Cookie: [redacted]");
    }

    void secretsMasked()
    {
        QFETCH(Path, path);
        QFETCH(QByteArray, shown);

        ScriptedHttpServer server;
        if (path == Path::BasicBeforeChallengeTls) {
            const QString certificateFile = QStringLiteral(VELMOR_TEST_DATA_DIR "/tls/loopback.crt");
            const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificateFile);
            QFile keyFile(QStringLiteral(VELMOR_TEST_DATA_DIR "/tls/loopback.key"));
            QVERIFY(!certificates.isEmpty() && keyFile.open(QIODevice::ReadOnly));
            // The server's certificate has to be known as a CA before the first request, or the
            // client would refuse the TLS handshake.
            QVERIFY(ZelIO::addCaCertificatesFromFile(certificateFile));
            QVERIFY(server.listenTls(certificates.constFirst(), QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem)));
        } else {
            QVERIFY(server.listen());
        }
        // UserInfoInAnswers and CallerHeaders get no login demand from the server, so in the
        // latter the caller's own bearer header goes through unchallenged.
        if (path == Path::Digest) {
            server.requireDigestAuth(User, Password);
        } else if (path != Path::UserInfoInAnswers && path != Path::CallerHeaders) {
            server.requireBasicAuth(User, Password);
        }
        // This URL goes out in the report body and comes back in Location, Content-Location or
        // href, so user information has to be masked in headers and bodies alike, and in both
        // directions.
        const QByteArray userInfoUrl = withCredentials(server.url(QStringLiteral("/cal/b.ics"))).toEncoded();
        server.setHandler([&](const ScriptedHttpServer::Request &request) {
            // Only the first path is redirected; the target /cal/b.ics falls through to the normal
            // answer, so the redirect cannot loop.
            if (path == Path::RedirectWithUserInfo && request.path == QLatin1String("/cal/a.ics")) {
                return ScriptedHttpServer::status(301).header("Location", userInfoUrl);
            }
            Response answer = ScriptedHttpServer::multistatus("<multistatus xmlns=\"DAV:\"><response><href>" + userInfoUrl + "</href></response></multistatus>");
            answer.header("Content-Location", userInfoUrl).header("Set-Cookie", "sid=" + Token + "; Path=/; HttpOnly");
            if (path == Path::Digest) {
                answer.header("Authentication-Info", "rspauth=\"" + Token + "\", qop=auth");
            }
            return answer;
        });

        const QUrl url = withCredentials(server.url(QStringLiteral("/cal/a.ics")));
        for (int round = 0; round < 2; ++round) {
            // The second round goes out with what the first left: a
            // remembered challenge, a cookie of the jar.
            ZelIO::DavJob *job = ZelIO::davReport(url, QStringLiteral("<x>") + QString::fromUtf8(userInfoUrl) + QStringLiteral("</x>"), QStringLiteral("1"));
            if (path == Path::CallerHeaders) {
                // arg() replaces every %1, so the token lands in three headers of one
                // CRLF-separated string, set before finished() lets the event loop run.
                job->addMetaData(QStringLiteral("customHTTPHeader"),
                                 QStringLiteral("Authorization: Bearer %1\r\nCookie: sid=%1\r\nX-Api-Token: %1").arg(QString::fromLatin1(Token)));
            }
            QVERIFY(finished(job));
        }
        ZelIO::StoredTransferJob *get = ZelIO::storedGet(url);
        QVERIFY(finished(get));

        const QByteArray text = readFile(transcriptPath());
        QVERIFY2(text.contains(shown), text.constData());
        // Every request the server saw is in the transcript ...
        QCOMPARE(text.count("\n--> ") + (text.startsWith("--> ") ? 1 : 0), server.requests().size());
        // ... and none of the secrets it was sent or sent back.
        QList<QByteArray> secrets{Password.toUtf8(), QUrl::toPercentEncoding(Password), QByteArray("s3cr"), QByteArray(User.toUtf8() + ':' + Password.toUtf8()).toBase64(), Token};
        for (const ScriptedHttpServer::Request &request : server.requests()) {
            for (const QByteArray &name : {QByteArray("Authorization"), QByteArray("Cookie")}) {
                const QByteArray value = request.header(name);
                const int space = value.indexOf(' ');
                if (!value.isEmpty()) {
                    // Authorization loses its scheme first, since the transcript may show that
                    // word: in a value starting with "Bearer " the space is at 6 and the token is
                    // taken from 7 on. A cookie is taken whole. Empty values are skipped because
                    // contains() is true for an empty array, which would fail the check below.
                    secrets.append(space > 0 && name == "Authorization" ? value.mid(space + 1) : value);
                }
                // The Digest response hash on its own.
                const QRegularExpressionMatch response = QRegularExpression(QStringLiteral("response=\"?([0-9a-f]+)")).match(QString::fromLatin1(value));
                // The complete Digest parameter string would not be found if only a part of it had
                // leaked, so the hash becomes a search term too.
                if (response.hasMatch()) {
                    secrets.append(response.captured(1).toLatin1());
                }
            }
        }
        for (const QByteArray &secret : qAsConst(secrets)) {
            QVERIFY2(!text.contains(secret), secret.constData());
        }
    }
};

QTEST_GUILESS_MAIN(tst_ZelIOTranscript)

#include "tst_zeliotranscript.moc"
