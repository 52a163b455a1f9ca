/*
 * Runs DavCollectionModifyJob against a scripted HTTP server and checks the PROPPATCH it builds
 * and its verdict on the answer. Properties are queued with setProperty() and removeProperty()
 * before the job starts; a job with none ends at once and sends nothing. The verdict has two
 * levels: an HTTP status of 400 or more is a failed request, while a lower one leads to a look at
 * the multistatus body for rejected properties. The tables hold the request bodies and the
 * answers, and the test functions run the job for one row at a time.
 */
#include "davcollectionmodifyjob.h"

#include "domcompare.h"
#include "jobtestsupport.h"
#include "scriptedhttpserver.h"
#include "xmlcanonical.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Velmor;

// {name, value, namespace} to set, {name, namespace} to remove.
using PropertyList = QVector<QStringList>;
// Lets the list travel through QVariant as a test column. Like other uses of this macro it has to
// stand outside any namespace.
Q_DECLARE_METATYPE(PropertyList)

namespace
{
// Used for failures at the HTTP level; the status code follows in brackets.
const QString modifyFailedText =
    QStringLiteral("There was a problem with the request. The collection has not been modified on the server.\n");
// Used when the request went through but a property in the answer was not accepted. A
// responsedescription from the server is appended after moreInformation.
const QString rejectedText = QStringLiteral("There was an error when modifying the properties");
const QString moreInformation = QStringLiteral("\nThe server returned more information:\n");

// Answers the successful requests with two fixed properties, whatever was sent. The job accepts it
// even for a request that removed other properties, so it does not compare the names with its own.
const QByteArray allAccepted =
    "<?xml version='1.0' encoding='utf-8'?>\n"
    "<multistatus xmlns=\"DAV:\" xmlns:ICAL=\"http://apple.com/ns/ical/\">"
    "<response><href>/cal/work/</href>"
    "<propstat><prop><displayname /><ICAL:calendar-color /></prop><status>HTTP/1.1 200 OK</status></propstat>"
    "</response></multistatus>";

} // namespace

class tst_DavCollectionModifyJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A job without properties must report NothingToModify without touching the network. The
    // second half proves this: one more job is run, and its request is the first the server
    // records.
    void nothingToModify()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        const DavUrl url(server.url(QStringLiteral("/cal/work/")), CalDav);

        QPointer<DavCollectionModifyJob> job = new DavCollectionModifyJob(url);
        // The spy has to be connected before start(), because the result is emitted before that
        // call returns.
        QSignalSpy spy(job.data(), &ZelJob::result);
        // Started directly instead of through runJob(), so that the result can be seen before
        // control goes back to an event loop.
        job->start();
        // The result comes from inside start().
        QCOMPARE(spy.size(), 1);
        QVERIFY(job);
        QCOMPARE(job->error(), int(NothingToModify));
        QCOMPARE(job->errorText(), QStringLiteral("No properties to change or remove"));
        QCOMPARE(job->latestResponseCode(), 0);
        // Retrying is allowed although nothing was sent: the response code is 0, as it is after a
        // lost connection.
        QVERIFY(job->canRetryLater());
        QVERIFY(!job->hasConflict());

        // A later job's PROPPATCH is the only request the server ever sees.
        server.expect("PROPPATCH", QStringLiteral("/cal/work/"), ScriptedHttpServer::multistatus(allAccepted));
        auto *second = new DavCollectionModifyJob(url);
        second->setProperty(QStringLiteral("displayname"), QStringLiteral("Work"), QStringLiteral("DAV:"));
        QVERIFY(runJob(second));
        QCOMPARE(server.requests().size(), 1);
        // The body belongs to the second job, so the single recorded request cannot have come from
        // the first.
        QVERIFY(server.requests().at(0).body.contains("Work"));
    }

    // Each row lists the calls to make and the document they must produce. A list left empty must
    // produce no set or remove element at all, as the first three rows show.
    void requestBody_data()
    {
        QTest::addColumn<PropertyList>("toSet");
        QTest::addColumn<PropertyList>("toRemove");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("set-one") << PropertyList{{"displayname", "Work", "DAV:"}} << PropertyList{}
                                 << QByteArray("<propertyupdate xmlns='DAV:'><set><prop>"
                                               "<displayname>Work</displayname>"
                                               "</prop></set></propertyupdate>");
        // An empty value still sets the property, as an empty element. It must not turn into a
        // removal.
        QTest::newRow("set-empty-value") << PropertyList{{"displayname", "", "DAV:"}} << PropertyList{}
                                         << QByteArray("<propertyupdate xmlns='DAV:'><set><prop>"
                                                       "<displayname/>"
                                                       "</prop></set></propertyupdate>");
        QTest::newRow("remove-only") << PropertyList{} << PropertyList{{"calendar-color", "http://apple.com/ns/ical/"}}
                                     << QByteArray("<propertyupdate xmlns='DAV:'><remove><prop>"
                                                   "<calendar-color xmlns='http://apple.com/ns/ical/'/>"
                                                   "</prop></remove></propertyupdate>");
        // The order matters because a server carries out the instructions of a PROPPATCH in
        // document order. The set block comes first, and inside each block the properties keep the
        // order of the calls: the colour before the display name here.
        QTest::newRow("set-before-remove-in-call-order")
            << PropertyList{{"calendar-color", "#FF0000FF", "http://apple.com/ns/ical/"}, {"displayname", "Arbeit", "DAV:"}}
            << PropertyList{{"calendar-description", "urn:ietf:params:xml:ns:caldav"}, {"getctag", "http://calendarserver.org/ns/"}}
            << QByteArray("<propertyupdate xmlns='DAV:' xmlns:A='http://apple.com/ns/ical/'"
                          " xmlns:C='urn:ietf:params:xml:ns:caldav' xmlns:S='http://calendarserver.org/ns/'>"
                          "<set><prop><A:calendar-color>#FF0000FF</A:calendar-color><displayname>Arbeit</displayname></prop></set>"
                          "<remove><prop><C:calendar-description/><S:getctag/></prop></remove>"
                          "</propertyupdate>");
        // Namespaces outside the DAV family are passed on unchanged, and the two properties keep
        // their separate ones.
        QTest::newRow("property-of-another-namespace")
            << PropertyList{{"note", "hello", "http://example.com/ns/"}} << PropertyList{{"tag", "http://example.org/ns/"}}
            << QByteArray("<propertyupdate xmlns='DAV:'><set><prop><note xmlns='http://example.com/ns/'>hello</note></prop></set>"
                          "<remove><prop><tag xmlns='http://example.org/ns/'/></prop></remove></propertyupdate>");
        // Setting a property again adds a second element and does not replace the first, so both A
        // and B are sent, in that order.
        QTest::newRow("same-property-twice") << PropertyList{{"displayname", "A", "DAV:"}, {"displayname", "B", "DAV:"}}
                                             << PropertyList{}
                                             << QByteArray("<propertyupdate xmlns='DAV:'><set><prop>"
                                                           "<displayname>A</displayname><displayname>B</displayname>"
                                                           "</prop></set></propertyupdate>");
        // A property without a namespace needs xmlns='' here, or it would inherit DAV: from the
        // root and become a different property. The value also shows that markup characters are
        // escaped.
        QTest::newRow("property-without-namespace") << PropertyList{{"plain", "x < y & z", ""}} << PropertyList{{"bare", ""}}
                                                    << QByteArray("<propertyupdate xmlns='DAV:'>"
                                                                  "<set><prop><plain xmlns=''>x &lt; y &amp; z</plain></prop></set>"
                                                                  "<remove><prop><bare xmlns=''/></prop></remove>"
                                                                  "</propertyupdate>");
    }

    // Queues a row's properties, runs the job and compares the single PROPPATCH with the expected
    // document. The answer is a plain success, so that a failure here points at the request.
    void requestBody()
    {
        QFETCH(PropertyList, toSet);
        QFETCH(PropertyList, toRemove);
        QFETCH(QByteArray, expected);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("PROPPATCH", QStringLiteral("/cal/work/"), ScriptedHttpServer::multistatus(allAccepted));

        QPointer<DavCollectionModifyJob> job = new DavCollectionModifyJob(DavUrl(server.url(QStringLiteral("/cal/work/")), CalDav));
        // The inner lists hold name, value and namespace in the order of the setProperty()
        // arguments. A list with fewer entries would make at() assert.
        for (const QStringList &property : toSet) {
            job->setProperty(property.at(0), property.at(1), property.at(2));
        }
        for (const QStringList &property : toRemove) {
            job->removeProperty(property.at(0), property.at(1));
        }
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        // A success leaves the response code at 0, although the server answered 207.
        QCOMPARE(job->latestResponseCode(), 0);

        QVERIFY(server.allExpectationsMet());
        QCOMPARE(server.requests().size(), 1);
        const ScriptedHttpServer::Request request = server.requests().at(0);
        QCOMPARE(request.method, QByteArray("PROPPATCH"));
        QCOMPARE(request.header("Content-Type"), QByteArray("text/xml"));
        // PROPPATCH acts on the one resource named in the URL, so it needs no Depth.
        QVERIFY(!request.hasHeader("Depth"));
        QVERIFY(request.header("User-Agent") != "Orvane DAV groupware client");
        QCOMPARE(canonicalXml(request.body), canonicalXml(expected));
        // Extension properties carry a prefix on the wire, which Cyrus needs to
        // answer them in their namespace.
        QCOMPARE(prefixProblem(parseXml(QString::fromUtf8(request.body)).documentElement(), true), QString());
    }

    // The response code is filled for HTTP errors alone. Where properties are rejected inside a
    // 207 it stays 0, and canRetryLater() is true in those rows.
    void answer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expectedError");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<int>("expectedResponseCode");
        QTest::addColumn<bool>("canRetryLater");

        QTest::newRow("207-all-accepted") << 207 << allAccepted << 0 << QString() << 0 << false;
        QTest::newRow("207-prefixed-all-accepted")
            << 207
            << QByteArray("<d:multistatus xmlns:d='DAV:'><d:response><d:href>/cal/work/</d:href>"
                          "<d:propstat><d:prop><d:displayname/></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                          "</d:response></d:multistatus>")
            << 0 << QString() << 0 << false;
        // The description given for the response becomes the extra information. The 424 and the
        // 403 are both failures, and one failed propstat is enough for a rejection.
        QTest::newRow("207-one-403-with-description")
            << 207
            << QByteArray("<multistatus xmlns='DAV:'><response><href>/cal/work/</href>"
                          "<propstat><prop><displayname/></prop><status>HTTP/1.1 424 Failed Dependency</status></propstat>"
                          "<propstat><prop><getetag/></prop><status>HTTP/1.1 403 Forbidden</status></propstat>"
                          "<responsedescription>getetag is protected</responsedescription>"
                          "</response></multistatus>")
            << int(PropertyUpdateRejected) << rejectedText + moreInformation + QStringLiteral("getetag is protected") << 0 << true;
        // An accepted property does not outweigh a refused one. With no responsedescription the
        // text ends after the first sentence and does not name the property.
        QTest::newRow("207-200-then-403-without-description")
            << 207
            << QByteArray("<ns0:multistatus xmlns:ns0='DAV:'><ns0:response><ns0:href>/cal/work/</ns0:href>"
                          "<ns0:propstat><ns0:prop><ns0:displayname/></ns0:prop><ns0:status>HTTP/1.1 200 OK</ns0:status></ns0:propstat>"
                          "<ns0:propstat><ns0:prop><ns0:resourcetype/></ns0:prop><ns0:status>HTTP/1.1 403 Forbidden</ns0:status></ns0:propstat>"
                          "</ns0:response></ns0:multistatus>")
            << int(PropertyUpdateRejected) << rejectedText << 0 << true;
        // A propstat that lacks a status counts as not accepted, so silence from the server does
        // not pass as success.
        QTest::newRow("207-propstat-without-status")
            << 207
            << QByteArray("<multistatus xmlns='DAV:'><response><propstat><prop><displayname/></prop></propstat>"
                          "</response></multistatus>")
            << int(PropertyUpdateRejected) << rejectedText << 0 << true;
        // The status has to be in the DAV: namespace. This one is not, so the propstat is treated
        // as in the row above.
        QTest::newRow("207-status-in-foreign-namespace-does-not-count")
            << 207
            << QByteArray("<multistatus xmlns='DAV:' xmlns:x='urn:x'><response><propstat><prop><displayname/></prop>"
                          "<x:status>HTTP/1.1 200 OK</x:status></propstat></response></multistatus>")
            << int(PropertyUpdateRejected) << rejectedText << 0 << true;
        // The request concerned one collection, so the 403 for a second href changes nothing, nor
        // does its description.
        QTest::newRow("207-only-first-response-examined")
            << 207
            << QByteArray("<multistatus xmlns='DAV:'>"
                          "<response><href>/cal/work/</href>"
                          "<propstat><prop><displayname/></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                          "<response><href>/cal/other/</href>"
                          "<propstat><prop><displayname/></prop><status>HTTP/1.1 403 Forbidden</status></propstat>"
                          "<responsedescription>not this one</responsedescription></response>"
                          "</multistatus>")
            << 0 << QString() << 0 << false;
        // No response means no rejected property, which leaves the job without an error.
        QTest::newRow("207-no-response") << 207 << QByteArray("<multistatus xmlns='DAV:'/>") << 0 << QString() << 0 << false;
        // A body that does not parse cannot name a rejected property, so the HTTP status decides
        // and 200 means success.
        QTest::newRow("200-not-xml") << 200 << QByteArray("OK, done.") << 0 << QString() << 0 << false;
        // The upper edge of what is no failure; the next row, 400, is the first error status.
        QTest::newRow("399-is-no-failure") << 399 << QByteArray() << 0 << QString() << 0 << false;
        QTest::newRow("400-bad-request") << 400 << QByteArray() << int(CollectionModifyFailed)
                                         << modifyFailedText + QStringLiteral(" (400).") << 400 << false;
        // Retrying makes sense after a 401, as other credentials may be accepted, whereas the 400
        // above allows no retry.
        QTest::newRow("401-unauthorized") << 401 << QByteArray() << int(CollectionModifyFailed)
                                          << modifyFailedText + QStringLiteral(" (401).") << 401 << true;
        // The one row for which hasConflict() must be true; answer() derives that from the 412 in
        // the response code column.
        QTest::newRow("412-precondition") << 412 << QByteArray() << int(CollectionModifyFailed)
                                          << modifyFailedText + QStringLiteral(" (412).") << 412 << false;
        // Storage may be freed later, so a retry is allowed, unlike for the 599 in the last row.
        QTest::newRow("507-insufficient-storage") << 507 << QByteArray() << int(CollectionModifyFailed)
                                                  << modifyFailedText + QStringLiteral(" (507).") << 507 << true;
        QTest::newRow("599-last-error-status") << 599 << QByteArray() << int(CollectionModifyFailed)
                                               << modifyFailedText + QStringLiteral(" (599).") << 599 << false;
    }

    // The request is the same for all rows, a single display name, so that differences in the
    // outcome come from the answer alone.
    void answer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, expectedError);
        QFETCH(QString, expectedText);
        QFETCH(int, expectedResponseCode);
        QFETCH(bool, canRetryLater);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("PROPPATCH", QStringLiteral("/cal/work/"),
                      ScriptedHttpServer::status(status, body, "application/xml; charset=utf-8"));

        QPointer<DavCollectionModifyJob> job = new DavCollectionModifyJob(DavUrl(server.url(QStringLiteral("/cal/work/")), CalDav));
        // At least one property is needed, or the job would end with NothingToModify before
        // sending.
        job->setProperty(QStringLiteral("displayname"), QStringLiteral("Work"), QStringLiteral("DAV:"));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), expectedError);
        QCOMPARE(job->errorText(), expectedText);
        QCOMPARE(job->latestResponseCode(), expectedResponseCode);
        QCOMPARE(job->canRetryLater(), canRetryLater);
        QCOMPARE(job->hasConflict(), expectedResponseCode == 412);
        QVERIFY(server.allExpectationsMet());
    }

    // Without an answer the job fails with CollectionModifyFailed and response code 0. The code
    // and the retry hint are the same as for NothingToModify, so a caller has to look at error()
    // to tell the two apart.
    void answerWithoutConnection()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        dropEveryRequest(server);

        QPointer<DavCollectionModifyJob> job = new DavCollectionModifyJob(DavUrl(server.url(QStringLiteral("/cal/work/")), CalDav));
        // A removal alone is enough to make the job send its request.
        job->removeProperty(QStringLiteral("calendar-color"), QStringLiteral("http://apple.com/ns/ical/"));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), int(CollectionModifyFailed));
        QCOMPARE(job->latestResponseCode(), 0);
        QVERIFY(job->canRetryLater());
        // The number of the transport error is kept, as there is no HTTP status to explain the
        // failure.
        QVERIFY(job->davError().jobErrorCode() != 0);
    }
};

QTEST_GUILESS_MAIN(tst_DavCollectionModifyJob)

#include "tst_davcollectionmodifyjob.moc"
