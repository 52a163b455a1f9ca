/*
 * Checks that DavManager hands out one shared instance, keeps one strategy object per known
 * protocol, and builds DAV jobs with the right metadata and depth. The strategy tests capture log
 * output and expect silence for known protocols and a single critical message for unknown ones.
 * The job test inspects a new job before the event loop runs, then lets it reach a scripted HTTP
 * server and compares the request that arrived. The manager outlives the individual tests, so none
 * of them may assume that a strategy has not been created yet.
 */
#include "davmanager.h"

#include "caldavprotocol.h"
#include "carddavprotocol.h"
#include "groupdavprotocol.h"
#include "velmordebug_p.h"
#include "zeliodavjob.h"

#include "messagecapture.h"
#include "scriptedhttpserver.h"

#include <QSignalSpy>
#include <QTest>

#include <typeinfo>

using namespace Velmor;

class tst_DavManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void singleton();
    void loggingCategory();
    void registry_data();
    void registry();
    void unknownProtocol_data();
    void unknownProtocol();
    void requestJobs_data();
    void requestJobs();
};

void tst_DavManager::singleton()
{
    DavManager *manager = DavManager::self();
    QVERIFY(manager);
    QCOMPARE(DavManager::self(), manager);
}

void tst_DavManager::loggingCategory()
{
    QCOMPARE(QLatin1String(VELMOR_LOG().categoryName()), QLatin1String("nalta.dav"));
    QVERIFY(VELMOR_LOG().isCriticalEnabled());
    QVERIFY(VELMOR_LOG().isWarningEnabled());
    QVERIFY(VELMOR_LOG().isInfoEnabled());
    // Logging rules take part in this answer: a QT_LOGGING_RULES setting that enables debug output
    // for nalta.dav makes the check fail.
    QVERIFY(!VELMOR_LOG().isDebugEnabled());
}

void tst_DavManager::registry_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("type");

    // The expected type is stored as its typeid name. That text differs between compilers but is
    // consistent within one program, so it is computed here rather than written out.
    QTest::newRow("caldav") << int(CalDav) << QString::fromLatin1(typeid(CaldavProtocol).name());
    QTest::newRow("carddav") << int(CardDav) << QString::fromLatin1(typeid(CarddavProtocol).name());
    QTest::newRow("groupdav") << int(GroupDav) << QString::fromLatin1(typeid(GroupdavProtocol).name());
}

void tst_DavManager::registry()
{
    QFETCH(int, protocol);
    QFETCH(QString, type);

    // Capturing starts before the first lookup, so a message logged while the strategy is being
    // created would be caught as well.
    MessageCapture capture;
    DavProtocolBase *strategy = DavManager::davProtocol(static_cast<Protocol>(protocol));
    QVERIFY(strategy);
    // Dereferencing makes typeid report the dynamic type; applied to the pointer it would only
    // name DavProtocolBase *.
    QCOMPARE(QString::fromLatin1(typeid(*strategy).name()), type);
    // Created once, then kept.
    QCOMPARE(DavManager::davProtocol(static_cast<Protocol>(protocol)), strategy);
    QVERIFY(capture.messages().isEmpty());
}

void tst_DavManager::unknownProtocol_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("message");

    // Values on both sides of the valid ones are tried, so a check of the upper bound alone would
    // not be enough: -1 has to be rejected too.
    QTest::newRow("just-past-groupdav") << 3 << "Unknown protocol: 3";
    QTest::newRow("just-below-caldav") << -1 << "Unknown protocol: -1";
    QTest::newRow("far-out") << 1000 << "Unknown protocol: 1000";
}

void tst_DavManager::unknownProtocol()
{
    QFETCH(int, protocol);
    QFETCH(QString, message);

    // Fetched before the bad lookup, to have a pointer to compare with afterwards.
    DavProtocolBase *caldav = DavManager::davProtocol(CalDav);
    {
        MessageCapture capture;
        QVERIFY(!DavManager::davProtocol(static_cast<Protocol>(protocol)));
        QCOMPARE(capture.texts(QStringLiteral("nalta.dav"), QtCriticalMsg), QStringList{message});
        // The line above filters by category and level; the total of one shows that nothing else
        // was logged beside the critical message.
        QCOMPARE(capture.messages().size(), 1);
    }
    // No slot was touched.
    QCOMPARE(DavManager::davProtocol(CalDav), caldav);
}

void tst_DavManager::requestJobs_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("depth"); // empty: the default
    // An empty string stands for an absent header here, while "0" is a real depth that must be
    // sent.
    QTest::addColumn<QString>("expectedDepth"); // empty: no Depth at all
    QTest::addColumn<bool>("propPatch");

    QTest::newRow("propfind-default-depth") << QByteArray("PROPFIND") << "" << "1" << false;
    QTest::newRow("propfind-depth-0") << QByteArray("PROPFIND") << "0" << "0" << false;
    QTest::newRow("report-default-depth") << QByteArray("REPORT") << "" << "1" << false;
    QTest::newRow("report-depth-0") << QByteArray("REPORT") << "0" << "0" << false;
    QTest::newRow("proppatch") << QByteArray("PROPPATCH") << "" << "" << true;
}

void tst_DavManager::requestJobs()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, depth);
    QFETCH(QString, expectedDepth);
    QFETCH(bool, propPatch);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    const QString path = QStringLiteral("/dav/cal/");
    server.expect(method, path, ScriptedHttpServer::multistatus(QByteArray(R"(<d:multistatus xmlns:d="DAV:"/>)")));

    // The line breaks and indentation matter: the body is later compared as exact text, so
    // trimming or reserialising the document would show up.
    const QString document = QStringLiteral("<propfind xmlns=\"DAV:\">\n <prop xmlns=\"DAV:\"/>\n</propfind>\n");
    const DavManager *manager = DavManager::self();
    ZelIO::DavJob *job = nullptr;
    if (method == "PROPFIND") {
        // With an empty depth the argument is left out altogether, so the default of the factory
        // method is tested. The row then expects "1". Passing the empty string on would test
        // something else.
        job = depth.isEmpty() ? manager->createPropFindJob(server.url(path), document)
                              : manager->createPropFindJob(server.url(path), document, depth);
    } else if (method == "REPORT") {
        job = depth.isEmpty() ? manager->createReportJob(server.url(path), document)
                              : manager->createReportJob(server.url(path), document, depth);
    } else {
        job = manager->createPropPatchJob(server.url(path), document);
    }
    QVERIFY(job);

    // What the factory put on the job, before anything went out.
    QMap<QString, QString> expectedMetaData{{QStringLiteral("cookies"), QStringLiteral("none")},
                                            {QStringLiteral("no-auth-prompt"), QStringLiteral("true")}};
    if (propPatch) {
        expectedMetaData.insert(QStringLiteral("customHTTPHeader"), QStringLiteral("Content-Type: text/xml"));
    }
    // The whole map is compared, so an extra entry fails just as a missing one does.
    QCOMPARE(job->outgoingMetaData(), expectedMetaData);
    // property() returns an invalid QVariant for a property that was never set, which tells "no
    // depth" apart from an empty one. The type is checked as well, because a number 1 would also
    // convert to "1".
    const QVariant davDepth = job->property("davDepth");
    if (propPatch) {
        QVERIFY(!davDepth.isValid());
    } else {
        QCOMPARE(davDepth.userType(), int(QMetaType::QString));
        QCOMPARE(davDepth.toString(), expectedDepth);
    }

    // What the server saw.
    QSignalSpy spy(job, &ZelJob::result);
    // Nothing before this point runs the event loop, so the spy is connected before the job can
    // report its result.
    QVERIFY(spy.wait());
    QCOMPARE(job->error(), 0);
    QVERIFY(server.unexpectedRequests().isEmpty());
    // Exactly one request means the job neither repeated it nor sent a preliminary one.
    QCOMPARE(server.requests().size(), 1);
    const ScriptedHttpServer::Request request = server.requests().at(0);
    QCOMPARE(request.method, method);
    QCOMPARE(request.path, path);
    QCOMPARE(QString::fromUtf8(request.body), document);
    QVERIFY(!request.hasHeader("Cookie"));
    if (propPatch) {
        QVERIFY(!request.hasHeader("Depth"));
        QCOMPARE(request.header("Content-Type"), QByteArray("text/xml"));
    } else {
        QCOMPARE(QString::fromLatin1(request.header("Depth")), expectedDepth);
    }
}

QTEST_GUILESS_MAIN(tst_DavManager)

#include "tst_davmanager.moc"
