/*
 * Checks, against a scripted HTTP server in the same process, that a sync token fetch sends one
 * PROPFIND and turns the answer into a token or an error. The two helpers wrap property blocks
 * into a multistatus body, so a data row spells out only the part that varies. Each test queues a
 * reply for /cal/, runs a new job to its end and then reads the job's getters. One server instance
 * serves all tests and is reset before each of them.
 */
#include "davsynctokenfetchjob.h"

#include "davurl.h"
#include "domcompare.h"
#include "error.h"
#include "jobtestsupport.h"
#include "scriptedhttpserver.h"

#include <QTest>

using namespace Velmor;

// Lets a Response travel through QTest's data table in failures_data(). The macro has to stand at
// global scope, ahead of the first use of the type as a column.
Q_DECLARE_METATYPE(ScriptedHttpServer::Response)

namespace
{
// The collection's own response to a Depth 0 PROPFIND, with @p blocks as its property blocks.
ScriptedHttpServer::Response answer(const QByteArray &blocks)
{
    // The blocks go in unescaped and only the prefix d is bound, so a block using another prefix
    // makes the document ill-formed.
    return ScriptedHttpServer::multistatus("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/cal/</d:href>" + blocks
                                           + "</d:response></d:multistatus>");
}

QByteArray block(const QByteArray &prop, const QByteArray &status)
{
    // The status is code and reason together: "200 OK" becomes "HTTP/1.1 200 OK".
    return "<d:propstat><d:prop>" + prop + "</d:prop><d:status>HTTP/1.1 " + status + "</d:status></d:propstat>";
}
} // namespace

class tst_DavSyncTokenFetchJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(mServer.listen());
    }

    void init()
    {
        // QTest calls init() before each data row too. No test listens again, so the server has to
        // keep its port across the reset.
        mServer.reset();
    }

    void requestSent()
    {
        mServer.expect("PROPFIND", QStringLiteral("/cal/"), answer(block("<d:sync-token>t1</d:sync-token>", "200 OK")));
        auto *job = new DavSyncTokenFetchJob(DavUrl(mServer.url(QStringLiteral("/cal/")), CalDav));
        // The getters are read after runJob() returns, so the job must still exist then.
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);

        const QVector<ScriptedHttpServer::Request> requests = mServer.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.constFirst().method, QByteArray("PROPFIND"));
        // RFC 6578 §4: the collection's own property, not its members'.
        QCOMPARE(requests.constFirst().header("Depth"), QByteArray("0"));
        // An empty string means no difference; comparing parsed documents keeps serialisation
        // details such as the XML declaration out of the test.
        QCOMPARE(domDifference(parseXml(QString::fromUtf8(requests.constFirst().body)),
                               parseXml(QStringLiteral("<D:propfind xmlns:D=\"DAV:\"><D:prop><D:sync-token/></D:prop></D:propfind>"))),
                 QString());
    }

    void tokenRead_data()
    {
        QTest::addColumn<QByteArray>("blocks");
        QTest::addColumn<QString>("token");

        QTest::newRow("radicale") << block("<d:sync-token>http://radicale.org/ns/sync/5f0c</d:sync-token>", "200 OK")
                                  << QStringLiteral("http://radicale.org/ns/sync/5f0c");
        QTest::newRow("blanks-trimmed") << block("<d:sync-token>\n  data:,42\n</d:sync-token>", "200 OK") << QStringLiteral("data:,42");
        // A server without the property answers it in a 404 block: no token, no failure.
        QTest::newRow("not-found") << block("<d:sync-token/>", "404 Not Found") << QString();
        // The token is in the second block: stopping at the first sync-token element would give an
        // empty string instead of t7.
        QTest::newRow("found-after-missing") << block("<d:sync-token/>", "404 Not Found") + block("<d:sync-token>t7</d:sync-token>", "200 OK")
                                             << QStringLiteral("t7");
        QTest::newRow("no-response-blocks") << QByteArray() << QString();
    }

    void tokenRead()
    {
        QFETCH(QByteArray, blocks);
        QFETCH(QString, token);

        mServer.expect("PROPFIND", QStringLiteral("/cal/"), answer(blocks));
        auto *job = new DavSyncTokenFetchJob(DavUrl(mServer.url(QStringLiteral("/cal/")), CardDav));
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);
        // QString compares null and empty as equal, so the rows expecting QString() accept either.
        QCOMPARE(job->syncToken(), token);
    }

    void failures_data()
    {
        QTest::addColumn<ScriptedHttpServer::Response>("reply");
        QTest::addColumn<int>("expectedError");
        QTest::addColumn<int>("responseCode");

        QTest::newRow("404") << ScriptedHttpServer::status(404) << int(RequestFailed) << 404;
        QTest::newRow("500") << ScriptedHttpServer::status(500) << int(RequestFailed) << 500;
        // The body is well-formed XML, so parsing alone would not reject it. The expected response
        // code is 0, not 207, because the HTTP exchange itself succeeded.
        QTest::newRow("207-not-multistatus") << ScriptedHttpServer::status(207, "<html/>", "text/html") << int(InvalidCollectionResponse) << 0;
        // No namespace-well-formed XML 1.0, however lenient parsers read it.
        const QByteArray token = block("<d:sync-token>t1</d:sync-token>", "200 OK");
        // The valid token t1 comes before the bad element, so this row also shows that a token
        // already seen is not handed out.
        QTest::newRow("207-undeclared-prefix") << answer(token + "<x:odd/>") << int(InvalidCollectionResponse) << 0;
        QTest::newRow("207-xml-1.1")
            << ScriptedHttpServer::multistatus("<?xml version=\"1.1\"?>" + answer(token).body) << int(InvalidCollectionResponse) << 0;
        // The bytes FF and FE occur nowhere in valid UTF-8. The "<" after them ends the hex
        // escape; a hex digit there would be taken into it.
        QTest::newRow("207-broken-utf-8") << answer(block("<d:sync-token>t\xff\xfe</d:sync-token>", "200 OK")) << int(InvalidCollectionResponse) << 0;
    }

    void failures()
    {
        QFETCH(ScriptedHttpServer::Response, reply);
        QFETCH(int, expectedError);
        QFETCH(int, responseCode);

        mServer.expect("PROPFIND", QStringLiteral("/cal/"), reply);
        auto *job = new DavSyncTokenFetchJob(DavUrl(mServer.url(QStringLiteral("/cal/")), CalDav));
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), expectedError);
        QCOMPARE(job->latestResponseCode(), responseCode);
        QCOMPARE(job->errorText(), job->davError().errorText());
        // A failed job must leave no token behind, even where the reply contained one.
        QVERIFY(job->syncToken().isEmpty());
    }

private:
    ScriptedHttpServer mServer;
};

QTEST_GUILESS_MAIN(tst_DavSyncTokenFetchJob)

#include "tst_davsynctokenfetchjob.moc"
