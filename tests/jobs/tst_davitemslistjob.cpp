/*
 * Runs a DavItemsListJob against a scripted HTTP server and checks both the requests it sends and
 * what it makes of the answers. A typical test scripts the answers, remembers ETags in an
 * EtagCache, runs the job and compares its full, changed and deleted item lists with a table row.
 * CalDAV collections are listed by one REPORT per calendar component, CardDAV and GroupDAV ones by
 * a single PROPFIND. The tests share one server, which is reset before each row, and the order in
 * which parallel requests arrive is never relied on.
 */
#include "davitemslistjob.h"

#include "davitem.h"
#include "davurl.h"
#include "domcompare.h"
#include "error.h"
#include "jobtestsupport.h"
#include "etagcache.h"
#include "scriptedhttpserver.h"
#include "testfixtures.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Velmor;

/** One listed item as the tests compare it. */
struct Listed {
    // In the expected tables this may be a bare path such as "/gd/a.ics"; serverAnswers() turns it
    // into a full URL on the scripted server before comparing.
    QString url;
    // The surrounding double quotes are part of the value, as in the getetag element. An item
    // listed without an ETag has an empty string here.
    QString etag;
    // Follows from the query that listed the item, not from the answer: a VEVENT query gives
    // eventType, a CardDAV listing gives "text/directory", and a GroupDAV listing leaves it empty.
    QString contentType;
};
// URL or href first, ETag second. The same shape serves for cache contents, for the entries of a
// scripted listing and for the job's brief forms.
typedef QList<QPair<QString, QString>> UrlEtagList;
// The component name whose query gets the answer, then the body of that answer. The name is empty
// for protocols that send a single PROPFIND.
typedef QList<QPair<QString, QByteArray>> AnswerList;
// addColumn() and QFETCH store values in the meta-type system, so the custom column types must be
// declared here, at global scope. The two typedefs above need no such line, because Qt handles
// QList and QPair of known types itself.
Q_DECLARE_METATYPE(Listed)
Q_DECLARE_METATYPE(QVector<Listed>)
Q_DECLARE_METATYPE(ScriptedHttpServer::Response)

namespace
{
// The job has to match these strings exactly, including case: the upper-case form of eventType
// selects no query in noQueryLeft().
const QString eventType = QStringLiteral("application/x-vnd.corran.calendar.event");
const QString todoType = QStringLiteral("application/x-vnd.corran.calendar.todo");
const QString journalType = QStringLiteral("application/x-vnd.corran.calendar.journal");

/** A multistatus body in Xandikos' style (ns0: prefixes) listing the given href/ETag pairs. */
QByteArray listing(const UrlEtagList &entries)
{
    // Hrefs and ETags go in without XML escaping, so entries must not contain characters such as
    // "&" or "<". No entries give a valid multistatus with no responses. deletedItems() searches
    // for this exact opening tag to insert another response after it; if the tag changes here,
    // that replacement silently does nothing.
    QByteArray body = "<ns0:multistatus xmlns:ns0=\"DAV:\">";
    for (const auto &entry : entries) {
        // The getetag element is written even for an empty ETag. A test that needs the element to
        // be absent has to build its own body, as changeDetection() does. The status stands before
        // the prop here, while the handwritten bodies in serverAnswers_data() put it after, so
        // both orders get read.
        body += "<ns0:response><ns0:href>" + entry.first.toUtf8() + "</ns0:href><ns0:propstat><ns0:status>HTTP/1.1 200 OK</ns0:status>"
                "<ns0:prop><ns0:getetag>" + entry.second.toUtf8() + "</ns0:getetag><ns0:resourcetype /></ns0:prop></ns0:propstat></ns0:response>";
    }
    return body + "</ns0:multistatus>";
}

/** A calendar-query body as RFC 4791 §7.8 has it, for one component and an optional time range. */
QByteArray calendarQuery(const char *component, const QByteArray &timeRange = QByteArray())
{
    // The time range is pasted as raw XML into the inner comp-filter, the one naming the
    // component, so it limits that component and not the whole VCALENDAR. requestsSent() compares
    // the parsed documents, so this text need not equal the job's output byte for byte.
    return "<calendar-query xmlns=\"urn:ietf:params:xml:ns:caldav\">"
           "<prop xmlns=\"DAV:\"><getetag/><resourcetype/></prop>"
           "<filter><comp-filter name=\"VCALENDAR\"><comp-filter name=\""
        + QByteArray(component) + "\">" + timeRange + "</comp-filter></comp-filter></filter></calendar-query>";
}

// Expected for CardDAV and GroupDAV alike. Unlike the calendar query it also asks for displayname.
const QByteArray itemsPropfind = "<propfind xmlns=\"DAV:\"><prop><displayname/><resourcetype/><getetag/></prop></propfind>";

QVector<Listed> listed(const QVector<DavItem> &items)
{
    // Keeps the order of the items. toString() leaves a user name and password in the URL, so the
    // result matches a plain server URL only when the collection URL had no credentials.
    QVector<Listed> result;
    for (const DavItem &item : items) {
        result.append({item.url().url().toString(), item.etag(), item.contentType()});
    }
    return result;
}

// Takes its argument by value and sorts that copy, so the job's own list keeps its order. Only the
// URL is compared; two entries with the same URL would end up in no defined order.
QVector<Listed> sortedByUrl(QVector<Listed> items)
{
    std::sort(items.begin(), items.end(), [](const Listed &a, const Listed &b) {
        return a.url < b.url;
    });
    return items;
}

// Joins each item into one line of URL, ETag and type, so that a failing QCOMPARE can print the
// entry that differs instead of a struct it cannot show. A failure returns from this helper only:
// the test is marked as failed, but the calling function goes on.
void compareListed(const QVector<Listed> &actual, const QVector<Listed> &expected)
{
    QStringList actualText;
    for (const Listed &item : actual) {
        actualText.append(item.url + QLatin1Char(' ') + item.etag + QLatin1Char(' ') + item.contentType);
    }
    QStringList expectedText;
    for (const Listed &item : expected) {
        expectedText.append(item.url + QLatin1Char(' ') + item.etag + QLatin1Char(' ') + item.contentType);
    }
    QCOMPARE(actualText, expectedText);
}

/** The brief forms agree with the items: itemCount() and changedEtags() (display-form URL and ETag, same order). */
void compareBriefForms(const DavItemsListJob *job)
{
    // itemCount() covers all listed items, while changedEtags() covers only the changed ones. With
    // one listed item whose ETag is unchanged, the count is 1 and both changed lists are empty.
    QCOMPARE(job->itemCount(), job->items().size());
    UrlEtagList brief;
    for (const auto &item : job->changedEtags()) {
        brief.append({item.url, item.etag});
    }
    // The expected URLs are in display form, without credentials, since that is also the form of
    // the cache keys. The lists are compared unsorted, so changedEtags() must follow the order of
    // changedItems().
    UrlEtagList expected;
    for (const DavItem &item : job->changedItems()) {
        expected.append({item.url().toDisplayString(), item.etag()});
    }
    QCOMPARE(brief, expected);
}

// Stores each key exactly as given, so callers must pass display-form URLs for the job to find
// them. An empty list gives an empty cache, not a null pointer; withoutCache() covers the null
// case.
std::shared_ptr<EtagCache> cacheOf(const UrlEtagList &entries)
{
    auto cache = std::make_shared<EtagCache>();
    for (const auto &entry : entries) {
        cache->setEtag(entry.first, entry.second);
    }
    return cache;
}
} // namespace

// Each test slot runs once for every row of the slot with the same name and the suffix _data. A
// row gets its own job and cache, and only the server lives on from one row to the next.
class tst_DavItemsListJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Runs once before all tests. If the server cannot listen, the failure here makes Qt Test
        // skip the other tests instead of letting each of them fail in turn.
        QVERIFY(mServer.listen());
    }

    void init()
    {
        // Runs before every data row. requestsSent() installs a handler that answers whatever
        // comes; it must not stay in place, as the other tests depend on their own scripted
        // expectations.
        mServer.reset();
        mServer.setHandler(nullptr);
    }

    void requestsSent_data()
    {
        // "bodies" also fixes the number of requests: a row with three bodies expects exactly
        // three. Their order in the row does not matter. A null start or end leaves that side of
        // the time range open.
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QStringList>("mimeTypes");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QList<QByteArray>>("bodies");

        const QByteArray both = "<time-range start=\"20240101T000000Z\" end=\"20240201T000000Z\"/>";
        // Without a type filter a calendar is asked for all three components, each in its own
        // request.
        QTest::newRow("caldav-every-query") << int(CalDav) << QStringList() << QString() << QString() << QByteArray("REPORT")
                                            << QList<QByteArray>{calendarQuery("VEVENT"), calendarQuery("VTODO"), calendarQuery("VJOURNAL")};
        QTest::newRow("caldav-todo-filter") << int(CalDav) << QStringList{todoType} << QString() << QString() << QByteArray("REPORT")
                                            << QList<QByteArray>{calendarQuery("VTODO")};
        // "text/directory" belongs to no calendar component and is passed over, while the other
        // two types still get their queries. Only a filter with no usable type at all is an error;
        // see noQueryLeft().
        QTest::newRow("caldav-event-and-journal-filter")
            << int(CalDav) << QStringList{journalType, QStringLiteral("text/directory"), eventType} << QString() << QString() << QByteArray("REPORT")
            << QList<QByteArray>{calendarQuery("VEVENT"), calendarQuery("VJOURNAL")};
        QTest::newRow("caldav-time-range") << int(CalDav) << QStringList{eventType} << QStringLiteral("20240101T000000Z")
                                           << QStringLiteral("20240201T000000Z") << QByteArray("REPORT")
                                           << QList<QByteArray>{calendarQuery("VEVENT", both)};
        // An open side leaves its attribute out altogether; an empty end attribute would not match
        // the expected body.
        QTest::newRow("caldav-open-end") << int(CalDav) << QStringList{eventType} << QStringLiteral("20240101T000000Z") << QString()
                                         << QByteArray("REPORT")
                                         << QList<QByteArray>{calendarQuery("VEVENT", "<time-range start=\"20240101T000000Z\"/>")};
        QTest::newRow("caldav-open-start") << int(CalDav) << QStringList{todoType} << QString() << QStringLiteral("20240201T000000Z")
                                           << QByteArray("REPORT")
                                           << QList<QByteArray>{calendarQuery("VTODO", "<time-range end=\"20240201T000000Z\"/>")};
        QTest::newRow("carddav") << int(CardDav) << QStringList() << QString() << QString() << QByteArray("PROPFIND") << QList<QByteArray>{itemsPropfind};
        // The time range is set on the job but has no place in a PROPFIND, so the expected body is
        // the same as in the row without one.
        QTest::newRow("carddav-time-range-not-used") << int(CardDav) << QStringList{QStringLiteral("text/directory")}
                                                     << QStringLiteral("20240101T000000Z") << QStringLiteral("20240201T000000Z")
                                                     << QByteArray("PROPFIND") << QList<QByteArray>{itemsPropfind};
        QTest::newRow("groupdav") << int(GroupDav) << QStringList() << QString() << QString() << QByteArray("PROPFIND") << QList<QByteArray>{itemsPropfind};
    }

    void requestsSent()
    {
        QFETCH(int, protocol);
        QFETCH(QStringList, mimeTypes);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QByteArray, method);
        QFETCH(QList<QByteArray>, bodies);

        // Every request gets a valid but empty listing, so the job ends without error whatever it
        // asked for. The checks then work on the requests the server recorded.
        mServer.setHandler([](const ScriptedHttpServer::Request &) {
            return ScriptedHttpServer::multistatus("<multistatus xmlns=\"DAV:\"/>");
        });
        // The filter and the time range go into the request bodies, so they have to be set before
        // the job runs.
        auto *job = new DavItemsListJob(DavUrl(mServer.url(QStringLiteral("/dav/coll/")), Protocol(protocol)), cacheOf({}));
        job->setContentMimeTypes(mimeTypes);
        job->setTimeRange(start, end);
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);

        const QVector<ScriptedHttpServer::Request> requests = mServer.requests();
        // Together with the matching below this makes the comparison exact: with equal counts and
        // a separate match for each expected body, no request can be left over.
        QCOMPARE(requests.size(), bodies.size());
        // The requests run side by side: match each expected body with one received.
        QList<QByteArray> received;
        for (const ScriptedHttpServer::Request &request : requests) {
            QCOMPARE(request.method, method);
            QCOMPARE(request.path, QStringLiteral("/dav/coll/"));
            QCOMPARE(request.header("Depth"), QByteArray("1"));
            received.append(request.body);
        }
        // A matched request is removed, so it cannot serve for two expected bodies. If the job
        // sent VEVENT twice where VEVENT and VTODO are expected, the first body would match, and
        // VTODO would then find only the second VEVENT and fail.
        for (const QByteArray &body : bodies) {
            const auto match = std::find_if(received.begin(), received.end(), [&body](const QByteArray &r) {
                return domDifference(parseXml(QString::fromUtf8(r)), parseXml(QString::fromUtf8(body))).isEmpty();
            });
            QVERIFY2(match != received.end(), body.constData());
            received.erase(match);
        }
    }

    void noQueryLeft_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QStringList>("mimeTypes");

        // "text/calendar" names the file format, but the filter works with the type of each
        // component, so this leaves no query to send.
        QTest::newRow("caldav-unknown-type") << int(CalDav) << QStringList{QStringLiteral("text/calendar")};
        QTest::newRow("caldav-type-in-other-case") << int(CalDav) << QStringList{eventType.toUpper()};
        QTest::newRow("carddav-calendar-types") << int(CardDav) << QStringList{eventType, todoType};
        // GroupDAV items carry no content type, so here even "text/directory", which CardDAV
        // accepts, leaves nothing to ask for.
        QTest::newRow("groupdav-any-filter") << int(GroupDav) << QStringList{QStringLiteral("text/directory")};
        // The value is cast to Protocol although no enumerator has it. There is no type filter in
        // this row, so the error comes from the protocol alone.
        QTest::newRow("protocol-outside-enumeration") << 7 << QStringList();
    }

    void noQueryLeft()
    {
        QFETCH(int, protocol);
        QFETCH(QStringList, mimeTypes);

        // ignoreMessage() also fails the test if the message never comes, so it is set only for
        // the row that provokes it. The pattern contains the number 7; a row with another unknown
        // value needs its own text.
        if (protocol > GroupDav) {
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Unknown protocol: 7$")));
        }
        // The cache remembers an item on purpose. If the job took "nothing asked" for "nothing
        // there", this item would show up in deletedItems().
        auto *job = new DavItemsListJob(DavUrl(mServer.url(QStringLiteral("/dav/coll/")), Protocol(protocol)), cacheOf({{QStringLiteral("a"), QStringLiteral("1")}}));
        job->setContentMimeTypes(mimeTypes);
        // The spy has to exist before start(), because the signal is sent during that call and a
        // spy made afterwards would miss it.
        QSignalSpy spy(job, &ZelJob::result);
        job->start();
        // The result comes from inside start().
        QCOMPARE(spy.count(), 1);
        QCOMPARE(job->error(), int(MimeTypesUnsupported));
        QCOMPARE(job->errorText(), QStringLiteral("There was a problem with the request. The requested MIME types are not supported."));
        // No HTTP exchange took place, so there is no response code to report, although the job
        // has failed.
        QCOMPARE(job->latestResponseCode(), 0);
        QVERIFY(job->canRetryLater());
        QVERIFY(job->items().isEmpty());
        QVERIFY(job->changedItems().isEmpty());
        QVERIFY(job->deletedItems().isEmpty());
        // Gives a request that was sent by mistake the time to reach the server; without the wait
        // the check below could pass too early. All checks on the job come before the wait, so
        // they don't depend on how long the job lives.
        QTest::qWait(50);
        QVERIFY(mServer.requests().isEmpty());
    }

    void serverAnswers_data()
    {
        // "expected" must be in ascending URL order, because the test sorts only the job's side.
        // For example, "no-etag.ics" has to come before "two.ics" even if the answer lists them
        // the other way round.
        QTest::addColumn<QString>("collectionPath");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<AnswerList>("answers");
        QTest::addColumn<QVector<Listed>>("expected");

        const QString radicale = QStringLiteral("/alice/cal/");
        QTest::newRow("radicale-calendar") << radicale << int(CalDav)
                                           << AnswerList{{QStringLiteral("VEVENT"), TestFixtures::load(QStringLiteral("items/radicale-list-vevent.xml"))},
                                                                                 {QStringLiteral("VTODO"), TestFixtures::load(QStringLiteral("items/radicale-list-vtodo.xml"))},
                                                                                 {QStringLiteral("VJOURNAL"), TestFixtures::load(QStringLiteral("items/radicale-list-vjournal.xml"))}}
                                           << QVector<Listed>{
                                                  {QStringLiteral("/alice/cal/ev1.ics"), QStringLiteral("\"0ce9bbe23d91cb0bc0727987d7644d3e17971f5b38107cede232b12dc0e4781a\""), eventType},
                                                  {QStringLiteral("/alice/cal/ev2.ics"), QStringLiteral("\"f61a8e6f7badbca3a7480ae5f20707448cae499973cf61e341ce4439dbc4ba50\""), eventType},
                                                  {QStringLiteral("/alice/cal/j1.ics"), QStringLiteral("\"3fa5dd461a7804d4e23ebf513e6a82086182130b7fba3ba1b7ba4cfa0eb3906a\""), journalType},
                                                  {QStringLiteral("/alice/cal/todo1.ics"), QStringLiteral("\"55a549b38214c1cd2ffdb5549618bcbb60553f4e5e05cfc6209d62f253f76bbf\""), todoType}};
        const QString xandikos = QStringLiteral("/alice/calendars/calendar/");
        QTest::newRow("xandikos-calendar") << xandikos << int(CalDav)
                                           << AnswerList{{QStringLiteral("VEVENT"), TestFixtures::load(QStringLiteral("items/xandikos-list-vevent.xml"))},
                                                                                 {QStringLiteral("VTODO"), TestFixtures::load(QStringLiteral("items/xandikos-list-vtodo.xml"))},
                                                                                 {QStringLiteral("VJOURNAL"), TestFixtures::load(QStringLiteral("items/xandikos-list-vjournal.xml"))}}
                                           << QVector<Listed>{{xandikos + QStringLiteral("ev1.ics"), QStringLiteral("\"9f433349f104eafdf7a5ff28de1f9de08e35b509\""), eventType},
                                                              {xandikos + QStringLiteral("ev2.ics"), QStringLiteral("\"f0645998adc2e8156dc8feb7d8c6477d77e0b51a\""), eventType},
                                                              {xandikos + QStringLiteral("j1.ics"), QStringLiteral("\"64cfadb878121c0a3a42baa712076e9cee4163db\""), journalType},
                                                              {xandikos + QStringLiteral("todo1.ics"), QStringLiteral("\"96ef8d0468350da956818b8a147a385a3db950bf\""), todoType}};
        // The address book's own entry (resource type collection) is no item.
        QTest::newRow("radicale-address-book") << QStringLiteral("/alice/contacts/") << int(CardDav)
                                               << AnswerList{{QString(), TestFixtures::load(QStringLiteral("items/radicale-list-contacts.xml"))}}
                                               << QVector<Listed>{{QStringLiteral("/alice/contacts/c1.vcf"), QStringLiteral("\"12f18cc0703b20e239acfa5fd3871cc5a1381e88e729ffdd59c63513ca7607df\""), QStringLiteral("text/directory")},
                                                                  {QStringLiteral("/alice/contacts/c2.vcf"), QStringLiteral("\"c4437578db2177c55f45bed48ccfea1880eec7259c2201406e41ca979a50a8d8\""), QStringLiteral("text/directory")}};
        QTest::newRow("xandikos-address-book") << QStringLiteral("/alice/contacts/addressbook/") << int(CardDav)
                                               << AnswerList{{QString(), TestFixtures::load(QStringLiteral("items/xandikos-list-contacts.xml"))}}
                                               << QVector<Listed>{{QStringLiteral("/alice/contacts/addressbook/c1.vcf"), QStringLiteral("\"5d443987d6b2f79b57828f57f087385d72f7c384\""), QStringLiteral("text/directory")},
                                                                  {QStringLiteral("/alice/contacts/addressbook/c2.vcf"), QStringLiteral("\"b693829f7787c4c8f6887b4ebb661fd5c2f1ebdc\""), QStringLiteral("text/directory")}};
        // Both the collection itself and the one below it are left out because of the collection
        // element in their resource type, so one of three responses remains. Its content type is
        // empty, as GroupDAV tells none.
        QTest::newRow("groupdav-sub-collection-skipped")
            << QStringLiteral("/gd/") << int(GroupDav)
            << AnswerList{{QString(),
                                                   "<D:multistatus xmlns:D=\"DAV:\" xmlns:G=\"http://groupdav.org/\">"
                                                   "<D:response><D:href>/gd/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/><G:vevent-collection/></D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                                                   "<D:response><D:href>/gd/sub/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                                                   "<D:response><D:href>/gd/a.ics</D:href><D:propstat><D:prop><D:getetag>\"a1\"</D:getetag><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                                                   "</D:multistatus>"}}
            << QVector<Listed>{{QStringLiteral("/gd/a.ics"), QStringLiteral("\"a1\""), QString()}};
        // Among several successful blocks the last one counts; a response without one is not listed.
        QTest::newRow("propstat-choice")
            << QStringLiteral("/gd/") << int(GroupDav)
            << AnswerList{{QString(),
                                                   "<multistatus xmlns=\"DAV:\">"
                                                   "<response><href>/gd/two.ics</href><propstat><prop><getetag>\"first\"</getetag></prop><status>HTTP/1.1 200 OK</status></propstat>"
                                                   "<propstat><prop><getetag>\"second\"</getetag></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                                                   "<response><href>/gd/forbidden.ics</href><propstat><prop><getetag>\"x\"</getetag></prop><status>HTTP/1.1 403 Forbidden</status></propstat></response>"
                                                   "<response><href>/gd/no-status.ics</href><propstat><prop><getetag>\"y\"</getetag></prop></propstat></response>"
                                                   "<response><href>/gd/no-etag.ics</href><propstat><prop><resourcetype/></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                                                   "</multistatus>"}}
            << QVector<Listed>{{QStringLiteral("/gd/no-etag.ics"), QString(), QString()}, {QStringLiteral("/gd/two.ics"), QStringLiteral("\"second\""), QString()}};
        // A response without a reference (or with a blank one) names no item, not the collection.
        QTest::newRow("response-without-href")
            << QStringLiteral("/gd/") << int(GroupDav)
            << AnswerList{{QString(),
                           "<multistatus xmlns=\"DAV:\">"
                           "<response><propstat><prop><getetag>\"n\"</getetag><resourcetype/></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                           "<response><href> </href><propstat><prop><getetag>\"b\"</getetag><resourcetype/></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                           "<response><href>/gd/a.ics</href><propstat><prop><getetag>\"a\"</getetag><resourcetype/></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                           "</multistatus>"}}
            << QVector<Listed>{{QStringLiteral("/gd/a.ics"), QStringLiteral("\"a\""), QString()}};
        // A complete URL in an href is kept with its own scheme, host and port and is not moved to
        // the collection's server. It does not start with "/", so the test leaves the expected
        // value as it is.
        QTest::newRow("absolute-href-other-host")
            << QStringLiteral("/gd/") << int(GroupDav)
            << AnswerList{{QString(), listing({{QStringLiteral("https://other.example:8443/gd/b.ics"), QStringLiteral("\"b\"")}})}}
            << QVector<Listed>{{QStringLiteral("https://other.example:8443/gd/b.ics"), QStringLiteral("\"b\""), QString()}};
    }

    void serverAnswers()
    {
        QFETCH(QString, collectionPath);
        QFETCH(int, protocol);
        QFETCH(AnswerList, answers);
        QFETCH(QVector<Listed>, expected);

        // The three calendar queries go to the same path with the same method, so only the
        // component name in the body tells them apart. The closing quote belongs to the text to
        // match, for instance name="VTODO". A PROPFIND row has one request and needs no such
        // condition.
        for (const auto &answer : answers) {
            mServer.expect(protocol == CalDav ? "REPORT" : "PROPFIND", collectionPath, ScriptedHttpServer::multistatus(answer.second),
                           answer.first.isEmpty() ? QByteArray() : QByteArray("name=\"") + answer.first.toUtf8() + '"');
        }
        auto *job = new DavItemsListJob(DavUrl(mServer.url(collectionPath), Protocol(protocol)), cacheOf({}));
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);
        // Both checks are needed: this one finds a request that was never sent, the next one finds
        // a request that was not scripted.
        QVERIFY(mServer.allExpectationsMet());
        QVERIFY(mServer.unexpectedRequests().isEmpty());

        // Paths in the table stand for URLs on the scripted server.
        for (Listed &item : expected) {
            // The server's port is not known when the table is built, so paths are completed only
            // now. The absolute URL of another host does not start with "/" and passes through
            // unchanged.
            if (item.url.startsWith(QLatin1Char('/'))) {
                item.url = mServer.url(item.url).toString();
            }
        }
        // Answers arrive in any order; with an empty cache every item is changed.
        compareListed(sortedByUrl(listed(job->items())), expected);
        compareListed(sortedByUrl(listed(job->changedItems())), expected);
        compareBriefForms(job);
        // Each item takes over the protocol of the collection it was listed in. Its data stays
        // empty, since a listing brings only URL and ETag, not the content.
        for (const DavItem &item : job->items()) {
            QCOMPARE(int(item.url().protocol()), protocol);
            QVERIFY(item.data().isEmpty());
        }
        QVERIFY(job->deletedItems().isEmpty());
    }

    void firstListingWins_data()
    {
        QTest::addColumn<int>("eventDelay");
        QTest::addColumn<int>("todoDelay");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("etag");

        // The delays in milliseconds decide which answer is read first: with 0 and 300 the event
        // listing wins and the shared item keeps both its type and its ETag. The second row swaps
        // the delays and expects the to-do values, so a fixed preference for one component would
        // fail one of the rows.
        QTest::newRow("event-answer-read-first") << 0 << 300 << eventType << QStringLiteral("\"from-events\"");
        QTest::newRow("todo-answer-read-first") << 300 << 0 << todoType << QStringLiteral("\"from-todos\"");
    }

    void firstListingWins()
    {
        QFETCH(int, eventDelay);
        QFETCH(int, todoDelay);
        QFETCH(QString, contentType);
        QFETCH(QString, etag);

        // The three listings in flight at once, so that their answers can come in either order.
        const RequestsInFlight together(3);
        const QString path = QStringLiteral("/cal/");
        // shared.ics is first in this answer and second in the to-do answer, each time with
        // another ETag. The result therefore shows whose values were taken, and does not hang on
        // the place within an answer.
        ScriptedHttpServer::Response events = ScriptedHttpServer::multistatus(
            listing({{QStringLiteral("/cal/shared.ics"), QStringLiteral("\"from-events\"")}, {QStringLiteral("/cal/e.ics"), QStringLiteral("\"e\"")}}));
        events.delayMs = eventDelay;
        ScriptedHttpServer::Response todos = ScriptedHttpServer::multistatus(
            listing({{QStringLiteral("/cal/t.ics"), QStringLiteral("\"t\"")}, {QStringLiteral("/cal/shared.ics"), QStringLiteral("\"from-todos\"")}}));
        todos.delayMs = todoDelay;
        mServer.expect("REPORT", path, events, "name=\"VEVENT\"");
        mServer.expect("REPORT", path, todos, "name=\"VTODO\"");
        mServer.expect("REPORT", path, ScriptedHttpServer::multistatus("<multistatus xmlns=\"DAV:\"/>"), "name=\"VJOURNAL\"");

        auto *job = new DavItemsListJob(DavUrl(mServer.url(path), CalDav), cacheOf({}));
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);
        const QVector<Listed> items = listed(job->items());
        // Two events and two to-dos with one URL in common make 2 + 2 - 1 = 3 items; a count of 4
        // would mean that the shared item was listed twice.
        QCOMPARE(items.size(), 3);
        const QString shared = mServer.url(QStringLiteral("/cal/shared.ics")).toString();
        // Looked up by URL, because its position in the list depends on which answer came first.
        const auto sharedItem = std::find_if(items.begin(), items.end(), [&shared](const Listed &item) {
            return item.url == shared;
        });
        QVERIFY(sharedItem != items.end());
        QCOMPARE(sharedItem->contentType, contentType);
        QCOMPARE(sharedItem->etag, etag);
        QCOMPARE(job->changedItems().size(), 3);
        compareBriefForms(job);
    }

    void changeDetection_data()
    {
        // "ITEM" and "USERITEM" are placeholders: the real keys contain the server's port, so
        // changeDetection() puts them in at run time. "changed" tells whether the item is expected
        // in changedItems().
        QTest::addColumn<UrlEtagList>("cached");
        QTest::addColumn<QString>("answeredEtag");
        QTest::addColumn<bool>("changed");

        QTest::newRow("unknown-item") << UrlEtagList{} << QStringLiteral("\"1\"") << true;
        QTest::newRow("same-etag") << UrlEtagList{{QStringLiteral("ITEM"), QStringLiteral("\"1\"")}} << QStringLiteral("\"1\"") << false;
        QTest::newRow("other-etag") << UrlEtagList{{QStringLiteral("ITEM"), QStringLiteral("\"1\"")}} << QStringLiteral("\"2\"") << true;
        // ETags are compared as exact strings, so a difference in case, or missing quotes as in
        // the next row, counts as a change.
        QTest::newRow("etag-in-other-case") << UrlEtagList{{QStringLiteral("ITEM"), QStringLiteral("\"abc\"")}} << QStringLiteral("\"ABC\"") << true;
        QTest::newRow("etag-without-quotes") << UrlEtagList{{QStringLiteral("ITEM"), QStringLiteral("\"1\"")}} << QStringLiteral("1") << true;
        QTest::newRow("no-etag-against-remembered") << UrlEtagList{{QStringLiteral("ITEM"), QStringLiteral("\"1\"")}} << QString() << true;
        // An item without an ETag in the answer is unchanged only if the cache also holds an empty
        // ETag for it. In the row before, the remembered value is "1" with quotes, so the missing
        // one counts as a change.
        QTest::newRow("no-etag-against-empty") << UrlEtagList{{QStringLiteral("ITEM"), QString()}} << QString() << false;
        // The ETag is the same, yet the item counts as changed: the cache entry stands under a URL
        // with a user name, and the job looks it up without one.
        QTest::newRow("remembered-under-url-with-user")
            << UrlEtagList{{QStringLiteral("USERITEM"), QStringLiteral("\"1\"")}} << QStringLiteral("\"1\"") << true;
    }

    void changeDetection()
    {
        QFETCH(UrlEtagList, cached);
        QFETCH(QString, answeredEtag);
        QFETCH(bool, changed);

        // The collection URL carries credentials: the cache is keyed without them.
        const QUrl collection = withCredentials(mServer.url(QStringLiteral("/book/")), QStringLiteral("alice"), QStringLiteral("s3cret"));
        // The plain server URL has no credentials, so this is the key under which the job is
        // expected to look.
        const QString key = mServer.url(QStringLiteral("/book/item.vcf")).toDisplayString();
        // QUrl::toDisplayString() removes only the password. With the user name set, the text
        // differs from the key above, which is what the USERITEM row needs.
        QUrl withUser = mServer.url(QStringLiteral("/book/item.vcf"));
        withUser.setUserName(QStringLiteral("alice"));
        // Iterates by reference, as the placeholders are replaced in the fetched copy; the table
        // itself is not touched.
        for (auto &entry : cached) {
            if (entry.first == QLatin1String("ITEM")) {
                entry.first = key;
            } else if (entry.first == QLatin1String("USERITEM")) {
                entry.first = withUser.toDisplayString();
            }
        }

        QByteArray answer = "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/book/item.vcf</d:href><d:propstat><d:prop>";
        // A null ETag leaves the getetag element out, so the row tests a server that sends none at
        // all. listing() cannot produce this answer.
        if (!answeredEtag.isNull()) {
            answer += "<d:getetag>" + answeredEtag.toUtf8() + "</d:getetag>";
        }
        answer += "<d:resourcetype/></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
        mServer.expect("PROPFIND", QStringLiteral("/book/"), ScriptedHttpServer::multistatus(answer));

        auto *job = new DavItemsListJob(DavUrl(collection, CardDav), cacheOf(cached));
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->items().size(), 1);
        const DavItem item = job->items().constFirst();
        QCOMPARE(item.etag(), answeredEtag.isNull() ? QString() : answeredEtag);
        // The item's URL gets the collection's credentials back; the key has none.
        QCOMPARE(item.url().url().userName(), QStringLiteral("alice"));
        QCOMPARE(item.url().url().password(), QStringLiteral("s3cret"));
        QCOMPARE(item.url().url().port(), int(mServer.port()));
        // DavUrl's display form drops the user name as well as the password, unlike the QUrl form
        // used for withUser. The item's real URL keeps both, as checked above, so it can still be
        // used for requests to the server.
        QCOMPARE(item.url().toDisplayString(), key);
        QCOMPARE(job->changedItems().size(), changed ? 1 : 0);
        if (changed) {
            // The changed list must carry the same full URL, with credentials, and not the
            // shortened form that was used for the cache lookup.
            QCOMPARE(job->changedItems().constFirst().url().url(), item.url().url());
        }
        compareBriefForms(job);
    }

    void deletedItems_data()
    {
        QTest::addColumn<QStringList>("cachedPaths");
        QTest::addColumn<QStringList>("listedPaths");
        QTest::addColumn<QStringList>("deletedPaths");

        QTest::newRow("one-gone") << QStringList{QStringLiteral("/c/a"), QStringLiteral("/c/b"), QStringLiteral("/c/c")}
                                  << QStringList{QStringLiteral("/c/a"), QStringLiteral("/c/c")} << QStringList{QStringLiteral("/c/b")};
        // The cache is filled in the order c, a, b, and the result is expected as a, b, c, so the
        // job has to return the deleted items sorted.
        QTest::newRow("all-gone-sorted") << QStringList{QStringLiteral("/c/c"), QStringLiteral("/c/a"), QStringLiteral("/c/b")} << QStringList()
                                         << QStringList{QStringLiteral("/c/a"), QStringLiteral("/c/b"), QStringLiteral("/c/c")};
        QTest::newRow("nothing-gone") << QStringList{QStringLiteral("/c/b")} << QStringList{QStringLiteral("/c/a"), QStringLiteral("/c/b")} << QStringList();
        QTest::newRow("empty-cache") << QStringList() << QStringList{QStringLiteral("/c/a")} << QStringList();
        // The answer does contain an entry for "/c/", but a collection is no item. A remembered
        // entry for it therefore matches nothing in the listing and is reported as deleted.
        QTest::newRow("collection-itself-remembered") << QStringList{QStringLiteral("/c/"), QStringLiteral("/c/a")} << QStringList{QStringLiteral("/c/a")}
                                                      << QStringList{QStringLiteral("/c/")};
    }

    void deletedItems()
    {
        QFETCH(QStringList, cachedPaths);
        QFETCH(QStringList, listedPaths);
        QFETCH(QStringList, deletedPaths);

        // The remembered and the listed ETags always differ, "old" against "new". Whether an item
        // counts as deleted must depend on its URL alone, so a changed item must not turn up here.
        UrlEtagList cached;
        for (const QString &path : cachedPaths) {
            cached.append({mServer.url(path).toDisplayString(), QStringLiteral("\"old\"")});
        }
        UrlEtagList entries;
        for (const QString &path : listedPaths) {
            entries.append({path, QStringLiteral("\"new\"")});
        }
        QByteArray answer = listing(entries);
        // The collection's own entry comes first, as servers send it.
        answer.replace("<ns0:multistatus xmlns:ns0=\"DAV:\">",
                       "<ns0:multistatus xmlns:ns0=\"DAV:\"><ns0:response><ns0:href>/c/</ns0:href><ns0:propstat><ns0:status>HTTP/1.1 200 OK</ns0:status>"
                       "<ns0:prop><ns0:resourcetype><ns0:collection/></ns0:resourcetype></ns0:prop></ns0:propstat></ns0:response>");
        mServer.expect("REPORT", QStringLiteral("/c/"), ScriptedHttpServer::multistatus(answer), "name=\"VEVENT\"");
        // An empty to-do listing must not make the other items look deleted. An item is gone only
        // if none of the three answers lists it: "/c/a" is missing here but stands in the event
        // answer.
        mServer.expect("REPORT", QStringLiteral("/c/"), ScriptedHttpServer::multistatus("<multistatus xmlns=\"DAV:\"/>"), "name=\"VTODO\"");
        // The journal query lists the same items again: each counts once.
        mServer.expect("REPORT", QStringLiteral("/c/"), ScriptedHttpServer::multistatus(listing(entries)), "name=\"VJOURNAL\"");

        auto *job = new DavItemsListJob(DavUrl(mServer.url(QStringLiteral("/c/")), CalDav), cacheOf(cached));
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);
        QStringList deleted;
        for (const QString &path : deletedPaths) {
            deleted.append(mServer.url(path).toDisplayString());
        }
        // Compared without sorting, unlike the item lists elsewhere, because the order is part of
        // what is tested. The entries are display-form URLs, the same strings as the cache keys.
        QCOMPARE(job->deletedItems(), deleted);
    }

    void withoutCache()
    {
        mServer.expect("PROPFIND", QStringLiteral("/book/"),
                       ScriptedHttpServer::multistatus(listing({{QStringLiteral("/book/a.vcf"), QStringLiteral("\"a\"")}})));
        // A null pointer, not an empty cache. The job has to do without remembered ETags: the
        // listed item counts as changed, and nothing can be reported as deleted.
        auto *job = new DavItemsListJob(DavUrl(mServer.url(QStringLiteral("/book/")), CardDav), std::shared_ptr<EtagCache>());
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->items().size(), 1);
        QCOMPARE(job->changedItems().size(), 1);
        QVERIFY(job->deletedItems().isEmpty());
    }

    void oneRequestFails_data()
    {
        // Only the answer to the to-do query varies; the event and journal queries succeed in each
        // row. The other columns are what the job as a whole reports afterwards.
        QTest::addColumn<ScriptedHttpServer::Response>("todoAnswer");
        QTest::addColumn<int>("errorNumber");
        QTest::addColumn<int>("responseCode");
        QTest::addColumn<bool>("canRetryLater");
        QTest::addColumn<QString>("errorText");

        // A 404 is taken as final, so trying again later is not offered, whereas the 503 in the
        // next row may pass. The 404 also has its own wording, while other codes give the general
        // "HTTP error" text.
        QTest::newRow("404-not-found") << ScriptedHttpServer::status(404, "gone") << int(RequestFailed) << 404 << false
                                       << QStringLiteral("There was a problem with the request.\nResource not found (404).");
        QTest::newRow("503-retry-later") << ScriptedHttpServer::status(503) << int(RequestFailed) << 503 << true
                                         << QStringLiteral("There was a problem with the request.\nHTTP error (503).");
        // No answer at all: the connection is closed on every attempt.
        QTest::newRow("transport-failure-no-answer")
            << ScriptedHttpServer::Response() << int(RequestFailed) << 0 << true
            << QStringLiteral("There was a problem with the request.\nThe connection to host 127.0.0.1 was closed before the answer was complete. (113).");
        // A success status with something else than a multistatus lists
        // nothing about the items, so it must not pass for an empty listing.
        // As in discovery, no response code is recorded for it.
        const QString invalid = QStringLiteral("Invalid responses from backend");
        QTest::newRow("html-page-200")
            << ScriptedHttpServer::status(200, "<!DOCTYPE html>\n<html><body><p>Sign in</p></body></html>\n", "text/html; charset=utf-8")
            << int(InvalidCollectionResponse) << 0 << true << invalid;
        // The XML is well-formed and even contains a response element, but the root is not
        // multistatus, so it must not be read as a listing.
        QTest::newRow("other-xml-root-207") << ScriptedHttpServer::multistatus("<d:prop xmlns:d=\"DAV:\"><d:response/></d:prop>")
                                            << int(InvalidCollectionResponse) << 0 << true << invalid;
        // The text breaks off inside a closing tag. Nothing may be taken from the part that did
        // arrive, not even the href that was already complete.
        QTest::newRow("truncated-multistatus")
            << ScriptedHttpServer::multistatus("<multistatus xmlns=\"DAV:\"><response><href>/alice/cal/todo1.ics</hr")
            << int(InvalidCollectionResponse) << 0 << true << invalid;
        QTest::newRow("empty-207") << ScriptedHttpServer::multistatus(QByteArray()) << int(InvalidCollectionResponse) << 0 << true << invalid;
        // The entry itself would be usable, but the prefix "x" is never declared, which breaks the
        // namespace rules. The whole answer is refused, not only the element concerned.
        QTest::newRow("undeclared-prefix-207")
            << ScriptedHttpServer::multistatus("<multistatus xmlns=\"DAV:\"><response><href>/alice/cal/todo1.ics</href><propstat><prop>"
                                               "<getetag>\"t\"</getetag><x:y/></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>")
            << int(InvalidCollectionResponse) << 0 << true << invalid;
        // Apart from the version in the XML declaration this would be a usable listing; XML 1.1 is
        // refused as a whole.
        QTest::newRow("xml-1.1-207")
            << ScriptedHttpServer::multistatus("<?xml version=\"1.1\"?><multistatus xmlns=\"DAV:\"><response><href>/alice/cal/todo1.ics</href><propstat>"
                                               "<prop><getetag>\"t\"</getetag></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>")
            << int(InvalidCollectionResponse) << 0 << true << invalid;
    }

    void oneRequestFails()
    {
        QFETCH(ScriptedHttpServer::Response, todoAnswer);
        QFETCH(int, errorNumber);
        QFETCH(int, responseCode);
        QFETCH(bool, canRetryLater);
        QFETCH(QString, errorText);

        const QString path = QStringLiteral("/alice/cal/");
        // The failure is the first to arrive: the two others still end the job.
        ScriptedHttpServer::Response events = ScriptedHttpServer::multistatus(TestFixtures::load(QStringLiteral("items/radicale-list-vevent.xml")));
        // 200 ms for the events and the journals leave the to-do answer, which has no delay, to
        // arrive first. A job that stopped at its first error would then lack the three items
        // checked below.
        events.delayMs = 200;
        ScriptedHttpServer::Response journals = ScriptedHttpServer::multistatus(TestFixtures::load(QStringLiteral("items/radicale-list-vjournal.xml")));
        journals.delayMs = 200;
        mServer.expect("REPORT", path, events, "name=\"VEVENT\"");
        // Chosen by the name of the row, so renaming the row would send its default Response as an
        // ordinary scripted answer. The to-do query has no expectation in this case, while the
        // event and journal answers must still come through, as the checks below require.
        if (QByteArray(QTest::currentDataTag()) == "transport-failure-no-answer") {
            dropEveryRequest(mServer);
        } else {
            mServer.expect("REPORT", path, todoAnswer, "name=\"VTODO\"");
        }
        mServer.expect("REPORT", path, journals, "name=\"VJOURNAL\"");

        // The cache remembers the to-do, which only the failed request lists,
        // and an item that no request lists.
        const auto cache = cacheOf({{mServer.url(QStringLiteral("/alice/cal/todo1.ics")).toDisplayString(), QStringLiteral("\"t\"")},
                                    {mServer.url(QStringLiteral("/alice/cal/gone.ics")).toDisplayString(), QStringLiteral("\"g\"")}});
        auto *job = new DavItemsListJob(DavUrl(mServer.url(path), CalDav), cache);
        // A true result means here that the job came to its end, not that it succeeded: each row
        // expects an error code afterwards.
        QVERIFY(runJob(job));
        QVERIFY(mServer.allExpectationsMet());
        QCOMPARE(job->error(), errorNumber);
        QCOMPARE(job->latestResponseCode(), responseCode);
        QCOMPARE(job->canRetryLater(), canRetryLater);
        QCOMPARE(job->errorText(), errorText);
        // The job's text and that of its DavError must not drift apart, since callers may read
        // either of them.
        QCOMPARE(job->errorText(), job->davError().errorText());
        QStringList urls;
        for (const DavItem &item : job->items()) {
            urls.append(item.url().url().path());
        }
        // The two successful answers can arrive in either order, so the paths are sorted before
        // the comparison. ev1 and ev2 come from the events, j1 from the journals; the to-do is
        // missing because its listing failed.
        urls.sort();
        QCOMPARE(urls, QStringList({QStringLiteral("/alice/cal/ev1.ics"), QStringLiteral("/alice/cal/ev2.ics"), QStringLiteral("/alice/cal/j1.ics")}));
        QCOMPARE(job->changedItems().size(), 3);
        // Which remembered items are gone cannot be told after a failed request.
        QVERIFY(job->deletedItems().isEmpty());
    }

private:
    // Shared by all tests: it starts listening in initTestCase(), and init() clears it before
    // every row, so no test may count on what an earlier one scripted.
    ScriptedHttpServer mServer;
};

// Creates a QCoreApplication, which gives the network code its event loop without needing a
// display. The moc output is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(tst_DavItemsListJob)
#include "tst_davitemslistjob.moc"
