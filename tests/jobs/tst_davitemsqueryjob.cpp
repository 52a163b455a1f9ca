/*
 * Runs DavItemsQueryJob against a scripted HTTP server and checks the REPORT requests it sends,
 * the items it signals while reading and the error it ends with. The helpers at the top build
 * multistatus answers in which item i has a predictable href, etag and UID, so the tests can work
 * out what must come back. A test scripts its answers with expect(), sets up the job, connects to
 * itemReceived where it needs the signals, and only then calls runJob(); results are read from the
 * job and the server afterwards. One server is shared by the whole run, so init() has to clear it
 * before the next test or data row.
 */
#include "davitemsqueryjob.h"

#include "davitem.h"
#include "davurl.h"
#include "domcompare.h"
#include "error.h"
#include "jobtestsupport.h"
#include "scriptedhttpserver.h"
#include "testfixtures.h"
#include "zelio.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Velmor;

// Lets a Response be stored in a QVariant, which the "answer" column of failures_data() needs. The
// macro has to stand outside any namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(ScriptedHttpServer::Response)

namespace
{
// Declares the prefixes d, cal and card that the fragments of response() and calendarData() use
// without declaring them. With an empty argument the result is a complete root without responses,
// which serves as the "nothing found" answer.
QByteArray multistatus(const QByteArray &responses)
{
    return "<d:multistatus xmlns:d=\"DAV:\" xmlns:cal=\"urn:ietf:params:xml:ns:caldav\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\">"
        + responses + "</d:multistatus>";
}

// The data goes into the prop element unescaped, so it must be well-formed XML. The single
// propstat has status 200, which makes the etag and the data count as found.
QByteArray response(const QByteArray &href, const QByteArray &etag, const QByteArray &data)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>" + etag + "</d:getetag>" + data
        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// The XML standard has parsers turn CR LF into LF, inside CDATA too, so the line ends written here
// are a real test of whether the job hands the calendar text on unchanged.
QByteArray calendarData(int i)
{
    return "<cal:calendar-data><![CDATA[BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:ev-" + QByteArray::number(i)
        + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n]]></cal:calendar-data>";
}

// Numbering starts at 0: events(2) holds /cal/ev0.ics and /cal/ev1.ics. Answers of different
// counts therefore share their lowest items, on which the tests of duplicates rely.
QByteArray events(int count)
{
    QByteArray responses;
    for (int i = 0; i < count; ++i) {
        // The quotes are part of the etag, so the second item has "e1" with its quotes, and
        // itemsAnnouncedAsRead() expects them back.
        responses += response("/cal/ev" + QByteArray::number(i) + ".ics", "\"e" + QByteArray::number(i) + "\"", calendarData(i));
    }
    return multistatus(responses);
}

// Content types for setContentMimeTypes(); the expected bodies of requestsSent_data() show this
// one asked for as VEVENT and the next as VTODO.
const QString eventType = QStringLiteral("application/x-vnd.corran.calendar.event");
const QString todoType = QStringLiteral("application/x-vnd.corran.calendar.todo");
} // namespace

// Qt Test calls the private slots by name: initTestCase() once, init() before each test function
// and data row, and a slot ending in _data() to fill the table of its namesake.
class tst_DavItemsQueryJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // If the server cannot listen, the failed check here keeps Qt Test from running the test
    // functions at all.
    void initTestCase()
    {
        QVERIFY(mServer.listen());
    }

    // nothingSentWithout() demands an empty list of requests and other tests compare its exact
    // size, so requests and expectations left by an earlier row must be gone.
    void init()
    {
        mServer.reset();
        mServer.setHandler(nullptr);
    }

    // Protocols travel as int, which QVariant knows without registration, and are cast back in the
    // test. An empty type list asks for everything, and an empty start sets no time range.
    void requestsSent_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QString>("start");
        // One body for each expected request, in sending order; the length of the list also
        // decides how many answers are scripted.
        QTest::addColumn<QStringList>("bodies");

        // RFC 4791 §7.8: one query over all of VCALENDAR, with the data.
        QTest::newRow("caldav-everything") << int(CalDav) << QStringList() << QString()
                                           << QStringList{QStringLiteral(R"(<C:calendar-query xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
              <D:prop><D:getetag/><C:calendar-data/></D:prop><C:filter><C:comp-filter name="VCALENDAR"/></C:filter></C:calendar-query>)")};
        // The listing's queries with the data, one after another.
        QTest::newRow("caldav-two-types-in-range")
            << int(CalDav) << QStringList{todoType, eventType} << QStringLiteral("20240101T000000Z")
            << QStringList{QStringLiteral(R"(<C:calendar-query xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
              <D:prop><D:getetag/><C:calendar-data/></D:prop><C:filter><C:comp-filter name="VCALENDAR"><C:comp-filter name="VEVENT">
              <C:time-range start="20240101T000000Z"/></C:comp-filter></C:comp-filter></C:filter></C:calendar-query>)"),
                           QStringLiteral(R"(<C:calendar-query xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
              <D:prop><D:getetag/><C:calendar-data/></D:prop><C:filter><C:comp-filter name="VCALENDAR"><C:comp-filter name="VTODO">
              <C:time-range start="20240101T000000Z"/></C:comp-filter></C:comp-filter></C:filter></C:calendar-query>)")};
        // RFC 6352 §8.6.
        const QString addressbookQuery = QStringLiteral(R"(<C:addressbook-query xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">
              <D:prop><D:getetag/><C:address-data/></D:prop><C:filter/></C:addressbook-query>)");
        // No type at all and text/directory must lead to the same query, so both rows share one
        // body.
        QTest::newRow("carddav") << int(CardDav) << QStringList() << QString() << QStringList{addressbookQuery};
        QTest::newRow("carddav-its-type") << int(CardDav) << QStringList{QStringLiteral("text/directory")} << QString()
                                          << QStringList{addressbookQuery};
    }

    void requestsSent()
    {
        QFETCH(int, protocol);
        QFETCH(QStringList, types);
        QFETCH(QString, start);
        QFETCH(QStringList, bodies);

        // The answers hold an item on purpose: an empty answer to the query for the whole calendar
        // makes the job ask again by component, and "caldav-everything" would then see four
        // requests instead of one.
        for (int i = 0; i < bodies.size(); ++i) {
            mServer.expect("REPORT", QStringLiteral("/coll/"), ScriptedHttpServer::multistatus(events(1)));
        }
        auto *job = new DavItemsQueryJob(DavUrl(mServer.url(QStringLiteral("/coll/")), Protocol(protocol)));
        // The two-type row passes the to-do type first but expects the VEVENT query first, so the
        // order of the queries does not follow the caller's list.
        job->setContentMimeTypes(types);
        // The end stays null, and the expected time-range accordingly has a start attribute and no
        // end.
        job->setTimeRange(start, QString());
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);

        const QVector<ScriptedHttpServer::Request> requests = mServer.requests();
        // Checked before the loop, since a failed QCOMPARE returns and at(i) would otherwise run
        // past a shorter list.
        QCOMPARE(requests.size(), bodies.size());
        for (int i = 0; i < bodies.size(); ++i) {
            QCOMPARE(requests.at(i).method, QByteArray("REPORT"));
            QCOMPARE(requests.at(i).header("Depth"), QByteArray("1"));
            // An empty string stands for equal documents; on a mismatch the test output shows the
            // difference itself.
            QCOMPARE(domDifference(parseXml(QString::fromUtf8(requests.at(i).body)), parseXml(bodies.at(i))), QString());
        }
    }

    void itemsAnnouncedAsRead_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("kept") << true;
        QTest::newRow("not-kept") << false;
    }

    // The signals and itemCount() must report three items whether or not items are kept; the keep
    // flag changes nothing but items().
    void itemsAnnouncedAsRead()
    {
        QFETCH(bool, keep);
        ScriptedHttpServer::Response answer = ScriptedHttpServer::multistatus(events(3));
        answer.chunked = true;
        mServer.expect("REPORT", QStringLiteral("/cal/"), answer);
        // The password contains "@" and ":", which also separate the parts of a URL, so it comes
        // back intact only if it is encoded properly on the way.
        const QUrl collection = withCredentials(mServer.url(QStringLiteral("/cal/")), QStringLiteral("alice"), QStringLiteral("p@ss:word"));
        auto *job = new DavItemsQueryJob(DavUrl(collection, CalDav));
        job->setKeepItems(keep);
        QVector<DavItem> announced;
        // Once true it stays true, so a single item signalled after the job counts as finished is
        // enough to fail the test.
        bool finishedBeforeLast = false;
        connect(job, &DavItemsQueryJob::itemReceived, this, [&](const DavItem &item) {
            announced.append(item);
            finishedBeforeLast = finishedBeforeLast || job->isFinished();
        });
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);
        QVERIFY(!finishedBeforeLast);
        QCOMPARE(announced.size(), 3);
        QCOMPARE(job->itemCount(), 3);
        for (int i = 0; i < 3; ++i) {
            const DavItem &item = announced.at(i);
            const QUrl url = mServer.url(QStringLiteral("/cal/ev%1.ics").arg(i));
            // The hrefs in the answer are bare paths; the expected item URL has the server's host
            // and port and the collection's credentials added.
            QCOMPARE(item.url().url(), withCredentials(url, QStringLiteral("alice"), QStringLiteral("p@ss:word")));
            QCOMPARE(item.url().protocol(), CalDav);
            QCOMPARE(item.etag(), QStringLiteral("\"e%1\"").arg(i));
            // The CR LF line ends of iCalendar (RFC 5545 §3.1) are kept.
            QCOMPARE(item.data(), "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:ev-" + QByteArray::number(i) + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        }
        QCOMPARE(job->items().size(), keep ? 3 : 0);
        if (keep) {
            // constLast() needs a list that is not empty, which the size check above guarantees in
            // the "kept" row.
            QCOMPARE(job->items().constLast().url().url(), announced.constLast().url().url());
        }
    }

    void answerLargerThanAnyBodyLimit()
    {
        // 20,000 items in one answer of about 4 MB, through a transport that
        // takes no body over 64 KiB: the answer is read as it arrives and
        // never held whole.
        const qint64 limit = ZelIO::maxResponseSize();
        ZelIO::setMaxResponseSize(64 * 1024);
        const QByteArray body = events(20000);
        // Guards the premise of the test: 4,000,000 bytes are more than 61 times the limit of
        // 65,536.
        QVERIFY(body.size() > 4000000);
        mServer.expect("REPORT", QStringLiteral("/cal/"), ScriptedHttpServer::multistatus(body));
        auto *job = new DavItemsQueryJob(DavUrl(mServer.url(QStringLiteral("/cal/")), CalDav));
        int announced = 0;
        QByteArray lastData;
        connect(job, &DavItemsQueryJob::itemReceived, this, [&](const DavItem &item) {
            ++announced;
            lastData = item.data();
        });
        const bool ran = runJob(job);
        // The limit is global and is put back before the first check after the run, because a
        // failed QVERIFY returns at once and would leave 64 KiB in force for the tests that
        // follow.
        ZelIO::setMaxResponseSize(limit);
        QVERIFY(ran);
        QCOMPARE(job->error(), 0);
        QCOMPARE(announced, 20000);
        // Items count from 0, so 19999 is the last of 20,000, and its data shows that reading went
        // on to the end.
        QVERIFY(lastData.contains("UID:ev-19999\r\n"));
        // setKeepItems() was not called, so by default the items are signalled but not collected.
        QVERIFY(job->items().isEmpty());
    }

    // The last argument of expect() tells the queries apart. The first text ends in a self-closed
    // VCALENDAR filter, which the component queries do not have, as they nest another filter
    // inside it.
    void emptyWholeCalendarAskedByComponent()
    {
        // Quirk: SOGo finds nothing for a filter of VCALENDAR alone; the
        // component queries find the items.
        mServer.expect("REPORT", QStringLiteral("/cal/"), ScriptedHttpServer::multistatus(multistatus(QByteArray())), "name=\"VCALENDAR\"/>");
        mServer.expect("REPORT", QStringLiteral("/cal/"), ScriptedHttpServer::multistatus(events(2)), "VEVENT");
        mServer.expect("REPORT", QStringLiteral("/cal/"), ScriptedHttpServer::multistatus(multistatus(QByteArray())), "VTODO");
        mServer.expect("REPORT", QStringLiteral("/cal/"), ScriptedHttpServer::multistatus(events(1)), "VJOURNAL");
        auto *job = new DavItemsQueryJob(DavUrl(mServer.url(QStringLiteral("/cal/")), CalDav));
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);
        QVERIFY(mServer.allExpectationsMet());
        QCOMPARE(mServer.requests().size(), 4);
        // VEVENT brings ev0 and ev1, and VJOURNAL brings ev0 again, which makes two distinct items
        // and not three. The empty VTODO answer in between does not stop the sequence.
        QCOMPARE(job->itemCount(), 2);
    }

    void duplicateAcrossQueriesCountsOnce()
    {
        // An item holding an event and a to-do matches both queries.
        mServer.expect("REPORT", QStringLiteral("/cal/"), ScriptedHttpServer::multistatus(events(2)), "VEVENT");
        mServer.expect("REPORT", QStringLiteral("/cal/"), ScriptedHttpServer::multistatus(events(3)), "VTODO");
        auto *job = new DavItemsQueryJob(DavUrl(mServer.url(QStringLiteral("/cal/")), CalDav));
        job->setContentMimeTypes({eventType, todoType});
        job->setKeepItems(true);
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);
        // The answers hold ev0 and ev1, then ev0, ev1 and ev2: five responses, but three different
        // items, both in the count and in the kept list.
        QCOMPARE(job->itemCount(), 3);
        QCOMPARE(job->items().size(), 3);
        QCOMPARE(mServer.requests().size(), 2);
    }

    void failures_data()
    {
        QTest::addColumn<ScriptedHttpServer::Response>("answer");
        QTest::addColumn<int>("expectedError");
        // Expected latestResponseCode(): 0 where the request succeeded but its body was unusable,
        // and 507 where the status stands inside the multistatus.
        QTest::addColumn<int>("responseCode");
        // Number of items signalled before the job failed; a caller can thus have received items
        // from a job that ends in an error.
        QTest::addColumn<int>("announced");

        // A server that does not do the query: the caller lists and multigets instead.
        const QByteArray supportedReport = "<d:error xmlns:d=\"DAV:\"><d:supported-report/></d:error>";
        QTest::newRow("403-supported-report-refused")
            << ScriptedHttpServer::status(403, supportedReport, "application/xml") << int(ItemsQueryRefused) << 403 << 0;
        QTest::newRow("501-refused") << ScriptedHttpServer::status(501) << int(ItemsQueryRefused) << 501 << 0;
        QTest::newRow("400-refused") << ScriptedHttpServer::status(400) << int(ItemsQueryRefused) << 400 << 0;
        QTest::newRow("405-refused") << ScriptedHttpServer::status(405) << int(ItemsQueryRefused) << 405 << 0;
        // Unlike the refusals above, 404 and 500 end in RequestFailed, so a caller that falls back
        // on ItemsQueryRefused does not do so for them.
        QTest::newRow("404-failed") << ScriptedHttpServer::status(404) << int(RequestFailed) << 404 << 0;
        QTest::newRow("500-failed") << ScriptedHttpServer::status(500) << int(RequestFailed) << 500 << 0;
        QTest::newRow("207-html-page") << ScriptedHttpServer::status(207, "<html><body>Hi</body></html>", "text/html")
                                       << int(InvalidCollectionResponse) << 0 << 0;
        QByteArray cut = events(2);
        // The closing root tag takes 16 of the 20 bytes and the other 4 come off the second
        // closing response tag. The first item is complete and still announced, hence the 1 in the
        // row.
        cut.chop(20);
        QTest::newRow("207-root-never-closed") << ScriptedHttpServer::multistatus(cut) << int(InvalidCollectionResponse) << 0 << 1;
        // RFC 4918 §11.5: the server says it left items out.
        QTest::newRow("507-in-answer")
            << ScriptedHttpServer::multistatus(multistatus(response("/cal/a.ics", "\"a\"", calendarData(1))
                                                           + "<d:response><d:href>/cal/</d:href><d:status>HTTP/1.1 507 Insufficient Storage"
                                                             "</d:status><d:error><d:number-of-matches-within-limits/></d:error></d:response>"))
            << int(ItemsQueryTruncated) << 507 << 1;
    }

    void failures()
    {
        QFETCH(ScriptedHttpServer::Response, answer);
        QFETCH(int, expectedError);
        QFETCH(int, responseCode);
        QFETCH(int, announced);

        mServer.expect("REPORT", QStringLiteral("/cal/"), answer);
        auto *job = new DavItemsQueryJob(DavUrl(mServer.url(QStringLiteral("/cal/")), CalDav));
        // The spy has to exist before runJob(), or items signalled during the run would not be
        // counted.
        QSignalSpy items(job, &DavItemsQueryJob::itemReceived);
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), expectedError);
        QCOMPARE(job->latestResponseCode(), responseCode);
        QCOMPARE(job->errorText(), job->davError().errorText());
        QCOMPARE(items.size(), announced);
    }

    void cutShortByServer()
    {
        // The connection closes in the middle of the answer.
        ScriptedHttpServer::Response answer = ScriptedHttpServer::multistatus(events(50));
        answer.chunked = true;
        // One response is roughly 280 bytes long, so 2000 bytes end in about the seventh of the
        // fifty items.
        answer.dropAfterBodyBytes = 2000;
        mServer.expect("REPORT", QStringLiteral("/cal/"), answer);
        auto *job = new DavItemsQueryJob(DavUrl(mServer.url(QStringLiteral("/cal/")), CalDav));
        QVERIFY(runJob(job));
        // Both outcomes are accepted: the break can show up as a failed transfer or as a document
        // that ends too early.
        QVERIFY(job->error() == RequestFailed || job->error() == InvalidCollectionResponse);
    }

    void nothingSentWithout_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<int>("expectedError");
        QTest::newRow("groupdav") << int(GroupDav) << QStringList() << int(ItemsQueryUnsupported);
        QTest::newRow("unknown-type") << int(CalDav) << QStringList{QStringLiteral("text/plain")} << int(MimeTypesUnsupported);
        // The event type is valid for CalDAV, so this row shows that types are judged against the
        // protocol of the URL.
        QTest::newRow("carddav-calendar-type") << int(CardDav) << QStringList{eventType} << int(MimeTypesUnsupported);
    }

    void nothingSentWithout()
    {
        QFETCH(int, protocol);
        QFETCH(QStringList, types);
        QFETCH(int, expectedError);
        auto *job = new DavItemsQueryJob(DavUrl(mServer.url(QStringLiteral("/coll/")), Protocol(protocol)));
        job->setContentMimeTypes(types);
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), expectedError);
        QCOMPARE(job->errorText(), job->davError().errorText());
        // The error must come from the job's own checks, before anything reaches the network.
        QVERIFY(mServer.requests().isEmpty());
    }

private:
    ScriptedHttpServer mServer;
};

QTEST_GUILESS_MAIN(tst_DavItemsQueryJob)

#include "tst_davitemsqueryjob.moc"
