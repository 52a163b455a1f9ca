#include "davcollectionsmultifetchjob.h"

#include "error.h"

#include "jobtestsupport.h"
#include "scriptedhttpserver.h"
#include "testfixtures.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Velmor;
using TestFixtures::Script;
using TestFixtures::ScriptStep;

namespace
{
// A listing of @p path holding one calendar at @p href (as GroupDAV and
// CalDAV both see it); a bare status when @p href is empty.
ScriptStep listing(const QString &path, int status, const QByteArray &href = QByteArray(), int delayMs = 0)
{
    ScriptStep step("PROPFIND", path, status, QString(), "resourcetype");
    if (!href.isEmpty()) {
        step.fixture = QStringLiteral("collections/calendar-and-groupdav-template.xml");
        step.replacements = {{"@HREF@", href}};
    }
    step.delayMs = delayMs;
    return step;
}

QStringList paths(const QVector<DavCollection> &collections)
{
    QStringList result;
    for (const DavCollection &collection : collections) {
        result.append(collection.url().url().path());
    }
    return result;
}
} // namespace

class tst_DavCollectionsMultiFetchJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void emptyUrlList();
    void mergeAndForward_data();
    void mergeAndForward();
    void announcedThenFailed();
    void unknownProtocolAmongOthers();
};

void tst_DavCollectionsMultiFetchJob::initTestCase()
{
    qRegisterMetaType<Velmor::Protocol>();
}

void tst_DavCollectionsMultiFetchJob::emptyUrlList()
{
    auto *job = new DavCollectionsMultiFetchJob({});
    QSignalSpy result(job, &ZelJob::result);
    job->start();
    // Nothing to wait for: the result comes from start() itself.
    QCOMPARE(result.size(), 1);
    QCOMPARE(job->error(), 0);
    QVERIFY(job->collections().isEmpty());
}

void tst_DavCollectionsMultiFetchJob::mergeAndForward_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("expectedError");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<QStringList>("expectedPaths");
    QTest::addColumn<int>("expectedAnnouncements");

    const int later = 500;
    QTest::newRow("merged-in-order-of-finishing")
        << Script{listing("/a/", 207, "/a/cal/", later), listing("/b/", 207, "/b/cal/")} << 0 << "" << QStringList{"/b/cal/", "/a/cal/"} << 2;
    QTest::newRow("duplicates-across-discoveries-kept")
        << Script{listing("/a/", 207, "/shared/cal/"), listing("/b/", 207, "/shared/cal/", later)} << 0 << ""
        << QStringList{"/shared/cal/", "/shared/cal/"} << 2;
    QTest::newRow("one-fails")
        << Script{listing("/a/", 500), listing("/b/", 207, "/b/cal/")} << int(RequestFailed) << "There was a problem with the request.\nHTTP error (500)."
        << QStringList{"/b/cal/"} << 1;
    QTest::newRow("first-failure-to-finish-wins")
        << Script{listing("/a/", 404, QByteArray(), later), ScriptStep{"PROPFIND", "/b/", 200, "principal/not-xml.html"}} << int(InvalidCollectionResponse)
        << "Invalid responses from backend" << QStringList() << 0;
    QTest::newRow("all-fail-in-order")
        << Script{listing("/a/", 403), listing("/b/", 500, QByteArray(), later)} << int(RequestFailed)
        << "There was a problem with the request.\nAccess forbidden (403)." << QStringList() << 0;
}

void tst_DavCollectionsMultiFetchJob::mergeAndForward()
{
    QFETCH(Script, script);
    QFETCH(int, expectedError);
    QFETCH(QString, expectedText);
    QFETCH(QStringList, expectedPaths);
    QFETCH(int, expectedAnnouncements);

    // Both discoveries in flight at once, so that they can finish in either order.
    const RequestsInFlight together(2);
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, script);

    const QVector<DavUrl> urls{DavUrl(server.url(QStringLiteral("/a/")), GroupDav), DavUrl(server.url(QStringLiteral("/b/")), GroupDav)};
    auto *job = new DavCollectionsMultiFetchJob(urls);
    QSignalSpy discovered(job, &DavCollectionsMultiFetchJob::collectionDiscovered);
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), expectedError);
    QCOMPARE(job->errorText(), expectedText);
    QCOMPARE(paths(job->collections()), expectedPaths);
    QCOMPARE(discovered.size(), expectedAnnouncements);
    // Each announcement names the configured URL of the discovery that made it.
    for (const QList<QVariant> &arguments : qAsConst(discovered)) {
        QCOMPARE(arguments.at(0).value<Velmor::Protocol>(), GroupDav);
        const QUrl collection(arguments.at(1).toString());
        const QString configured = arguments.at(2).toString();
        QVERIFY(configured == urls.at(0).toDisplayString() || configured == urls.at(1).toDisplayString());
        if (!collection.path().startsWith(QLatin1String("/shared/"))) {
            QVERIFY2(collection.path().startsWith(QUrl(configured).path()), qPrintable(configured));
        }
    }
    QVERIFY(server.allExpectationsMet());
}

void tst_DavCollectionsMultiFetchJob::announcedThenFailed()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    // The CalDAV discovery finds a calendar in its first home set, then fails
    // on the second one and on the configured URL.
    TestFixtures::addScript(server, {ScriptStep{"PROPFIND", "/principals/alice/", 207, "collections/principal-two-home-sets.xml", "home-set"},
                                     listing("/h1/", 207, "/h1/cal/"), listing("/h2/", 500, QByteArray(), 500), listing("/principals/alice/", 500),
                                     listing("/groupdav/", 207, "/groupdav/cal/")});
    const QVector<DavUrl> urls{DavUrl(server.url(QStringLiteral("/principals/alice/")), CalDav), DavUrl(server.url(QStringLiteral("/groupdav/")), GroupDav)};
    auto *job = new DavCollectionsMultiFetchJob(urls);
    QSignalSpy discovered(job, &DavCollectionsMultiFetchJob::collectionDiscovered);
    QVERIFY(runJob(job));

    QVERIFY(server.allExpectationsMet());
    QCOMPARE(job->error(), int(RequestFailed));
    QCOMPARE(job->errorText(), QStringLiteral("There was a problem with the request.\nHTTP error (500)."));
    QCOMPARE(paths(job->collections()), QStringList{QStringLiteral("/groupdav/cal/")});
    QStringList announced;
    for (const QList<QVariant> &arguments : qAsConst(discovered)) {
        announced.append(QUrl(arguments.at(1).toString()).path());
    }
    announced.sort();
    QCOMPARE(announced, (QStringList{QStringLiteral("/groupdav/cal/"), QStringLiteral("/h1/cal/")}));
}

void tst_DavCollectionsMultiFetchJob::unknownProtocolAmongOthers()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, {listing("/groupdav/", 207, "/groupdav/cal/")});

    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Unknown protocol: *5")));
    const QVector<DavUrl> urls{DavUrl(server.url(QStringLiteral("/x/")), Protocol(5)), DavUrl(server.url(QStringLiteral("/groupdav/")), GroupDav)};
    auto *job = new DavCollectionsMultiFetchJob(urls);
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), int(RequestFailed));
    QCOMPARE(paths(job->collections()), QStringList{QStringLiteral("/groupdav/cal/")});
    QCOMPARE(server.requests().size(), 1);
}

QTEST_GUILESS_MAIN(tst_DavCollectionsMultiFetchJob)

#include "tst_davcollectionsmultifetchjob.moc"
