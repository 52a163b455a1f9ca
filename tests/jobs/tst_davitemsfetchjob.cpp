/*
 * Data-driven Qt tests of DavItemsFetchJob, which asks a collection for many items with a REPORT
 * multiget and turns the multistatus answer into DavItems. A test typically scripts the local HTTP
 * server, with one expected request or with a handler, runs the job against it, and then checks
 * the job's error state and items together with the requests the server recorded. Rows built by a
 * _data method reach the test of the same name through QFETCH. All tests share one server, so it
 * has to listen before the first URL is built and is cleared before every row.
 */
#include "davitemsfetchjob.h"

#include "davitem.h"
#include "davurl.h"
#include "domcompare.h"
#include "error.h"
#include "jobtestsupport.h"
#include "scriptedhttpserver.h"
#include "testfixtures.h"
#include "zelio.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace Velmor;

/** One fetched item as the tests compare it: URL path (or full URL for another host), ETag, data. */
struct Fetched {
    // A value starting with "/" is resolved against the test server by answers(); anything else is
    // taken as a complete URL.
    QString url;
    // Includes the double quotes that are part of an HTTP entity tag; empty when the server sent
    // none.
    QString etag;
    // Raw UTF-8 bytes, line endings included, since the comparison is byte for byte.
    QByteArray data;
};
// QTest columns store their values as QVariant, so a type used in addColumn() and QFETCH() must be
// declared to the meta-type system first, outside any namespace.
Q_DECLARE_METATYPE(Fetched)
Q_DECLARE_METATYPE(QVector<Fetched>)
Q_DECLARE_METATYPE(ScriptedHttpServer::Response)

namespace
{
/** A multistatus in the style of servers that send data as CDATA, with the given responses. */
QByteArray multistatus(const QByteArray &responses)
{
    // Both prefixes are bound on the root, so the fragments passed in can use "d:" and "cal:"
    // without declaring them. Nothing binds a CardDAV prefix here; a row that needs one writes its
    // own root.
    return "<d:multistatus xmlns:d=\"DAV:\" xmlns:cal=\"urn:ietf:params:xml:ns:caldav\">" + responses + "</d:multistatus>";
}

// Builds one response element with a single 200 property block. The arguments are pasted in
// unescaped: the caller supplies the quotes of the ETag, escapes markup in the href, and passes
// the whole data element, not just its text. An empty data argument gives a response that has an
// ETag but no data.
QByteArray response(const QByteArray &href, const QByteArray &etag, const QByteArray &data)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>" + etag + "</d:getetag>" + data
        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// Uses bare LF because an XML reader normalises a literal CRLF to LF; with LF the bytes put into
// the answer can be compared directly with the bytes the job returns.
const QByteArray sampleEvent = "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:x\nEND:VEVENT\nEND:VCALENDAR\n";

/** iCalendar lines (RFC 5545 §3.1) joined with CRLF, as both servers send them. */
QByteArray crlf(const QByteArray &lines)
{
    // replace() changes the array in place, hence the copy. The input must hold bare LF only:
    // "A\nB\n" becomes "A\r\nB\r\n", but an existing CRLF would turn into "\r\r\n".
    QByteArray text = lines;
    return text.replace("\n", "\r\n");
}

// Expected data for the Radicale captures. Property order matters because the data is compared as
// bytes: UID, times, extra, DTSTAMP, SUMMARY. The times and extra arguments are whole lines and
// must bring their own final newline, while uid and summary must not; an empty extra adds no line.
QByteArray radicaleEvent(const QByteArray &uid, const QByteArray &times, const QByteArray &extra, const QByteArray &summary)
{
    return crlf("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Velmor//Capture//EN\nBEGIN:VEVENT\nUID:" + uid + "\n" + times + extra
                + "DTSTAMP:20240101T090000Z\nSUMMARY:" + summary + "\nEND:VEVENT\nEND:VCALENDAR\n");
}

/** The hrefs a multiget body asks for, in order. */
QStringList requestedHrefs(const QByteArray &body)
{
    // Duplicates stay in the list, so its size is the number of URLs in the request, which is what
    // the split tests count.
    QStringList hrefs;
    // Matches the text the job writes, not XML in general: each href has to be unprefixed and
    // carry its own DAV: declaration. Should the job serialise hrefs differently, the list comes
    // back empty and the tests relying on it fail on sizes. The captured text stays
    // percent-encoded.
    static const QRegularExpression href(QStringLiteral("<href xmlns=\"DAV:\">([^<]*)</href>"));
    for (auto it = href.globalMatch(QString::fromUtf8(body)); it.hasNext();) {
        hrefs.append(it.next().captured(1));
    }
    return hrefs;
}

/** One event per href, its data naming it. */
QByteArray itemData(const QString &href)
{
    // Because the data contains the href, an item that ends up under the wrong URL after partial
    // results are merged is noticed.
    return "BEGIN:VCALENDAR\nSUMMARY:" + href.toUtf8() + "\nEND:VCALENDAR\n";
}

// Same arguments and newline rules as radicaleEvent(), but in the order of the Xandikos captures:
// SUMMARY, times, DTSTAMP, UID, then extra.
QByteArray xandikosEvent(const QByteArray &uid, const QByteArray &times, const QByteArray &extra, const QByteArray &summary)
{
    return crlf("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Velmor//Capture//EN\nBEGIN:VEVENT\nSUMMARY:" + summary + "\n" + times
                + "DTSTAMP:20240101T090000Z\nUID:" + uid + "\n" + extra + "END:VEVENT\nEND:VCALENDAR\n");
}
} // namespace

// QTest runs each test slot once for every row of its _data slot, and calls init() before each of
// those runs.
class tst_DavItemsFetchJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before any _data slot, which is what lets requestSent_data() put the server's port into
    // its URLs.
    void initTestCase()
    {
        QVERIFY(mServer.listen());
    }

    // Clears what the previous row left behind. Dropping the handler is essential: the handlers
    // capture local variables of their test by reference, and those are gone once the test has
    // returned.
    void init()
    {
        mServer.reset();
        mServer.setHandler(nullptr);
    }

    // Each row pairs the URLs handed to the job with the request body they must produce. The
    // CalDAV row expects hrefs as absolute paths, the CardDAV row as full URLs. The order of the
    // URLs is kept, and a URL given twice is asked for twice.
    void requestSent_data()
    {
        // The protocol travels as int, which needs no meta-type declaration and also lets
        // multigetUnsupported_data() pass a number outside the enumeration.
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QByteArray>("body");

        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(mServer.port());
        // Hrefs are URI references (RFC 4918 §8.3): spaces and UTF-8 bytes
        // percent-encoded, escapes kept as given ("%25" stays "%25"), whether
        // the URL comes encoded or as its display form.
        QTest::newRow("calendar-multiget")
            << int(CalDav)
            << QStringList{base + QStringLiteral("/cal/b%20c.ics"), base + QStringLiteral("/cal/a.ics"), base + QStringLiteral("/cal/a.ics"),
                           base + QStringLiteral("/cal/r\u00e9union @ 9+1.ics"), base + QStringLiteral("/cal/100%25 sure.ics"),
                           base + QStringLiteral("/cal/code%2541.ics")}
            << QByteArray("<calendar-multiget xmlns=\"urn:ietf:params:xml:ns:caldav\"><prop xmlns=\"DAV:\"><getetag/>"
                          "<calendar-data xmlns=\"urn:ietf:params:xml:ns:caldav\"/></prop>"
                          "<href xmlns=\"DAV:\">/cal/b%20c.ics</href><href xmlns=\"DAV:\">/cal/a.ics</href><href xmlns=\"DAV:\">/cal/a.ics</href>"
                          "<href xmlns=\"DAV:\">/cal/r%C3%A9union%20@%209+1.ics</href><href xmlns=\"DAV:\">/cal/100%25%20sure.ics</href>"
                          "<href xmlns=\"DAV:\">/cal/code%2541.ics</href>"
                          "</calendar-multiget>");
        QTest::newRow("addressbook-multiget")
            << int(CardDav)
            << QStringList{base + QStringLiteral("/book/a.vcf"), base + QStringLiteral("/book/Zo\u00eb \u00c5str\u00f6m.vcf"),
                           base + QStringLiteral("/book/50%25%20off.vcf")}
            << QByteArray("<addressbook-multiget xmlns=\"urn:ietf:params:xml:ns:carddav\"><prop xmlns=\"DAV:\"><getetag/>"
                          "<address-data xmlns=\"urn:ietf:params:xml:ns:carddav\"><allprop xmlns=\"DAV:\"/></address-data></prop>"
                          "<href xmlns=\"DAV:\">"
                          + base.toUtf8() + "/book/a.vcf</href><href xmlns=\"DAV:\">" + base.toUtf8()
                          + "/book/Zo%C3%AB%20%C3%85str%C3%B6m.vcf</href><href xmlns=\"DAV:\">" + base.toUtf8()
                          + "/book/50%25%20off.vcf</href></addressbook-multiget>");
    }

    // Checks the request alone. The answer is an empty multistatus, which is a valid result: the
    // job succeeds with no items although URLs were asked for.
    void requestSent()
    {
        QFETCH(int, protocol);
        QFETCH(QStringList, urls);
        QFETCH(QByteArray, body);

        mServer.expect("REPORT", QStringLiteral("/coll/"), ScriptedHttpServer::multistatus("<multistatus xmlns=\"DAV:\"/>"));
        auto *job = new DavItemsFetchJob(DavUrl(mServer.url(QStringLiteral("/coll/")), Protocol(protocol)), urls);
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);
        QVERIFY(job->items().isEmpty());

        // One request, to the collection, with Depth 0.
        const QVector<ScriptedHttpServer::Request> requests = mServer.requests();
        // All URLs of a row share this single request; the job does not fetch them one by one.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.constFirst().method, QByteArray("REPORT"));
        QCOMPARE(requests.constFirst().path, QStringLiteral("/coll/"));
        QCOMPARE(requests.constFirst().header("Depth"), QByteArray("0"));
        // Compared as parsed XML rather than as text; domDifference() returns an empty string when
        // both trees agree.
        QCOMPARE(domDifference(parseXml(QString::fromUtf8(requests.constFirst().body)), parseXml(QString::fromUtf8(body))), QString());
    }

    // Each row is an answer body and the items it must yield, in the order the job returns them.
    // The first three rows load captured server answers from fixture files; the others are built
    // here to isolate one parsing rule each.
    void answers_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QVector<Fetched>>("expected");

        const QByteArray times1 = "DTSTART:20240110T100000Z\nDTEND:20240110T110000Z\n";
        const QByteArray times2 = "DTSTART:20240301T080000Z\nDTEND:20240301T090000Z\n";
        // Holds "]]>", "&" and "<", the sequences that need escaping in XML text, so the captures
        // show that the data comes back unescaped.
        const QByteArray description = "DESCRIPTION:a ]]> b & <c>\n";
        QTest::newRow("radicale-calendar")
            << int(CalDav) << TestFixtures::load(QStringLiteral("items/radicale-multiget-cal.xml"))
            << QVector<Fetched>{{QStringLiteral("/alice/cal/ev1.ics"), QStringLiteral("\"0ce9bbe23d91cb0bc0727987d7644d3e17971f5b38107cede232b12dc0e4781a\""),
                                 radicaleEvent("ev-1", times1, QByteArray(), "Team meeting")},
                                {QStringLiteral("/alice/cal/ev2.ics"), QStringLiteral("\"f61a8e6f7badbca3a7480ae5f20707448cae499973cf61e341ce4439dbc4ba50\""),
                                 radicaleEvent("ev-2", times2, description, "Dentist")}};
        QTest::newRow("xandikos-calendar")
            << int(CalDav) << TestFixtures::load(QStringLiteral("items/xandikos-multiget-cal.xml"))
            << QVector<Fetched>{{QStringLiteral("/alice/calendars/calendar/ev1.ics"), QStringLiteral("\"9f433349f104eafdf7a5ff28de1f9de08e35b509\""),
                                 xandikosEvent("ev-1", times1, QByteArray(), "Team meeting")},
                                {QStringLiteral("/alice/calendars/calendar/ev2.ics"), QStringLiteral("\"f0645998adc2e8156dc8feb7d8c6477d77e0b51a\""),
                                 xandikosEvent("ev-2", times2, description, "Dentist")}};
        QTest::newRow("radicale-address-book")
            << int(CardDav) << TestFixtures::load(QStringLiteral("items/radicale-multiget-contacts.xml"))
            << QVector<Fetched>{{QStringLiteral("/alice/contacts/c1.vcf"), QStringLiteral("\"12f18cc0703b20e239acfa5fd3871cc5a1381e88e729ffdd59c63513ca7607df\""),
                                 crlf("BEGIN:VCARD\nVERSION:3.0\nUID:card-1\nFN:Ada Lovelace\nN:Lovelace;Ada;;;\nEND:VCARD\n")},
                                {QStringLiteral("/alice/contacts/c2.vcf"), QStringLiteral("\"c4437578db2177c55f45bed48ccfea1880eec7259c2201406e41ca979a50a8d8\""),
                                 crlf("BEGIN:VCARD\nVERSION:3.0\nUID:card-2\nFN:Alan Turing\nN:Turing;Alan;;;\nEND:VCARD\n")}};
        // Address data in the CalDAV namespace, or calendar data in CardDAV's, is not the data.
        QTest::newRow("data-in-other-namespace")
            << int(CardDav) << multistatus(response("/b/a.vcf", "\"a\"", "<cal:address-data>BEGIN:VCARD\nEND:VCARD\n</cal:address-data>"))
            << QVector<Fetched>();
        // Inside CDATA nothing is an entity, so "&amp;" must stay five characters and not shrink
        // to "&".
        QTest::newRow("cdata-whole-content")
            << int(CalDav) << multistatus(response("/c/a.ics", "\"a\"", "<cal:calendar-data><![CDATA[" + sampleEvent + "DESCRIPTION:<b>&amp;</b>\n]]></cal:calendar-data>"))
            << QVector<Fetched>{{QStringLiteral("/c/a.ics"), QStringLiteral("\"a\""), sampleEvent + "DESCRIPTION:<b>&amp;</b>\n"}};
        // A CDATA section cannot hold "]]>": servers split it in two.
        QTest::newRow("cdata-split")
            << int(CalDav) << multistatus(response("/c/a.ics", "\"a\"", "<cal:calendar-data><![CDATA[DESCRIPTION:a ]]]]><![CDATA[> b\n]]></cal:calendar-data>"))
            << QVector<Fetched>{{QStringLiteral("/c/a.ics"), QStringLiteral("\"a\""), "DESCRIPTION:a ]]> b\n"}};
        // Plain text and CDATA within one element are pieces of one value and are joined in
        // document order.
        QTest::newRow("text-then-cdata")
            << int(CalDav) << multistatus(response("/c/a.ics", "\"a\"", "<cal:calendar-data>BEGIN:VCALENDAR\n<![CDATA[SUMMARY:<x>\n]]>END:VCALENDAR\n</cal:calendar-data>"))
            << QVector<Fetched>{{QStringLiteral("/c/a.ics"), QStringLiteral("\"a\""), "BEGIN:VCALENDAR\nSUMMARY:<x>\nEND:VCALENDAR\n"}};
        // A comment contributes nothing, but the text on both sides of it has to be joined;
        // reading only up to the first non-text token would lose "END:VCALENDAR".
        QTest::newRow("comment-inside-data")
            << int(CalDav) << multistatus(response("/c/a.ics", "\"a\"", "<cal:calendar-data>BEGIN:VCALENDAR\n<!-- generated -->END:VCALENDAR\n</cal:calendar-data>"))
            << QVector<Fetched>{{QStringLiteral("/c/a.ics"), QStringLiteral("\"a\""), "BEGIN:VCALENDAR\nEND:VCALENDAR\n"}};
        // Covers raw multi-byte UTF-8 and a character reference together: "&#xE9;" comes back as
        // the two bytes C3 A9.
        QTest::newRow("non-ascii-data")
            << int(CalDav) << multistatus(response("/c/a.ics", "\"a\"", "<cal:calendar-data>SUMMARY:K\xc3\xa4se \xf0\x9f\x98\x80 &#xE9;\n</cal:calendar-data>"))
            << QVector<Fetched>{{QStringLiteral("/c/a.ics"), QStringLiteral("\"a\""), "SUMMARY:K\xc3\xa4se \xf0\x9f\x98\x80 \xc3\xa9\n"}};
        // Only the first property block counts (RFC 4791 §7.9 puts the data there).
        QTest::newRow("first-propstat-only")
            << int(CalDav)
            << multistatus("<d:response><d:href>/c/skipped.ics</d:href>"
                           "<d:propstat><d:prop><d:getetag/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
                           "<d:propstat><d:prop><d:getetag>\"s\"</d:getetag><cal:calendar-data>"
                           + sampleEvent
                           + "</cal:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                             "<d:response><d:href>/c/kept.ics</d:href>"
                             "<d:propstat><d:prop><d:getetag>\"k\"</d:getetag><cal:calendar-data>"
                           + sampleEvent
                           + "</cal:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                             "<d:propstat><d:prop><d:displayname/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>"
                             "<d:response><d:href>/c/no-status.ics</d:href><d:propstat><d:prop><cal:calendar-data>"
                           + sampleEvent + "</cal:calendar-data></d:prop></d:propstat></d:response>")
            << QVector<Fetched>{{QStringLiteral("/c/kept.ics"), QStringLiteral("\"k\""), sampleEvent}};
        // Six responses, one item. Empty elements, a missing element and element content give no
        // data, and without data there is no item. In mixed.ics a child element sits between two
        // pieces of text: unlike a comment, it voids the whole value instead of being skipped.
        QTest::newRow("empty-and-missing-data")
            << int(CalDav)
            << multistatus(response("/c/empty.ics", "\"e\"", "<cal:calendar-data/>") + response("/c/blank.ics", "\"b\"", "<cal:calendar-data></cal:calendar-data>")
                           + response("/c/missing.ics", "\"m\"", QByteArray()) + response("/c/ok.ics", "\"o\"", "<cal:calendar-data>" + sampleEvent + "</cal:calendar-data>")
                           + response("/c/element.ics", "\"x\"", "<cal:calendar-data><cal:comp name=\"VCALENDAR\"/></cal:calendar-data>")
                           + response("/c/mixed.ics", "\"y\"", "<cal:calendar-data>BEGIN:VCALENDAR\n<d:x/>END:VCALENDAR\n</cal:calendar-data>"))
            << QVector<Fetched>{{QStringLiteral("/c/ok.ics"), QStringLiteral("\"o\""), sampleEvent}};
        // A missing ETag does not cost the item: it is returned with its data and an empty ETag.
        // Written by hand because response() writes a getetag element in every case.
        QTest::newRow("no-etag") << int(CalDav)
                                 << multistatus("<d:response><d:href>/c/a.ics</d:href><d:propstat><d:prop><cal:calendar-data>" + sampleEvent
                                                + "</cal:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>")
                                 << QVector<Fetched>{{QStringLiteral("/c/a.ics"), QString(), sampleEvent}};
        // Two answers for one URL: the one read last is kept. Items come sorted by URL.
        QTest::newRow("duplicates-and-order")
            << int(CalDav)
            << multistatus(response("/c/z.ics", "\"z\"", "<cal:calendar-data>Z\n</cal:calendar-data>")
                           + response("/c/a.ics", "\"old\"", "<cal:calendar-data>OLD\n</cal:calendar-data>")
                           + response("/c/a.ics", "\"new\"", "<cal:calendar-data>NEW\n</cal:calendar-data>"))
            << QVector<Fetched>{{QStringLiteral("/c/a.ics"), QStringLiteral("\"new\""), "NEW\n"}, {QStringLiteral("/c/z.ics"), QStringLiteral("\"z\""), "Z\n"}};
        // DAV: is the default namespace here and CardDAV has a prefix, the reverse of what the
        // job's own requests do, so elements must be matched by namespace and not by prefix. The
        // absolute href keeps its own host and port instead of being resolved against the
        // collection.
        QTest::newRow("other-host")
            << int(CardDav)
            << QByteArray("<multistatus xmlns=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\"><response><href>https://dav.example.org:8443/books/a.vcf</href>"
               "<propstat><prop><getetag>\"a\"</getetag><card:address-data>BEGIN:VCARD\nEND:VCARD\n</card:address-data></prop>"
               "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>")
            << QVector<Fetched>{{QStringLiteral("https://dav.example.org:8443/books/a.vcf"), QStringLiteral("\"a\""), "BEGIN:VCARD\nEND:VCARD\n"}};
        // Without a reference the data cannot be told apart from the collection's.
        QTest::newRow("response-without-href")
            << int(CalDav)
            << multistatus("<d:response><d:propstat><d:prop><d:getetag>\"n\"</d:getetag><cal:calendar-data>" + sampleEvent
                           + "</cal:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                           + response(" \n ", "\"b\"", "<cal:calendar-data>" + sampleEvent + "</cal:calendar-data>")
                           + response("/c/a.ics", "\"a\"", "<cal:calendar-data>" + sampleEvent + "</cal:calendar-data>"))
            << QVector<Fetched>{{QStringLiteral("/c/a.ics"), QStringLiteral("\"a\""), sampleEvent}};
    }

    // Runs the job against one canned answer and checks the items, their URLs and the lookup by
    // URL.
    void answers()
    {
        QFETCH(int, protocol);
        QFETCH(QByteArray, answer);
        QFETCH(QVector<Fetched>, expected);

        mServer.expect("REPORT", QStringLiteral("/coll/"), ScriptedHttpServer::multistatus(answer));
        // Credentials of the collection URL go to every item URL at its
        // origin, never elsewhere and never into the keys.
        const QUrl collection = withCredentials(mServer.url(QStringLiteral("/coll/")), QStringLiteral("alice"), QStringLiteral("p@ss:word"));
        // The URL asked for appears in none of the answers. Items are built from what the server
        // reports, not from the request, and an asked URL that stays unanswered is no error.
        auto *job = new DavItemsFetchJob(DavUrl(collection, Protocol(protocol)), {mServer.url(QStringLiteral("/coll/a")).toString()});
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), 0);

        const QVector<DavItem> items = job->items();
        // Comes before the loop because a failed QCOMPARE leaves the function, which keeps
        // expected.at(i) in range below.
        QCOMPARE(items.size(), expected.size());
        for (int i = 0; i < items.size(); ++i) {
            const DavItem &item = items.at(i);
            // Paths belong to the test server; the other-host row brings a full URL.
            const QUrl url = expected.at(i).url.startsWith(QLatin1Char('/')) ? mServer.url(expected.at(i).url) : QUrl(expected.at(i).url);
            QCOMPARE(item.url().toDisplayString(), url.toDisplayString());
            // The port tells the two origins apart: the test server's items must carry alice's
            // credentials, the item at port 8443 must have none. The display form compared above
            // is without user info in both cases.
            QCOMPARE(item.url().url(), url.port() == mServer.port() ? withCredentials(url, QStringLiteral("alice"), QStringLiteral("p@ss:word")) : url);
            QCOMPARE(int(item.url().protocol()), protocol);
            QCOMPARE(item.etag(), expected.at(i).etag);
            QCOMPARE(item.data(), expected.at(i).data);
            // The request asks for the ETag and the data only, so no content type is known.
            QVERIFY(item.contentType().isEmpty());

            // The display form of an item's URL is the key under which item() finds it again.
            QCOMPARE(job->item(item.url().toDisplayString()).data(), item.data());
        }
        // Only the display form finds an item.
        if (!items.isEmpty()) {
            // toString() keeps user name and password, so this string differs from the key only by
            // its user info; the lookup must then give an empty DavItem.
            const QUrl withUserInfo = withCredentials(items.constFirst().url().url(), QStringLiteral("alice"), QStringLiteral("p@ss:word"));
            const DavItem notFound = job->item(withUserInfo.toString());
            QVERIFY(notFound.url().url().isEmpty());
            QVERIFY(notFound.etag().isEmpty());
            QVERIFY(notFound.data().isEmpty());
        }
    }

    // The row without URLs shows that the protocol is judged even when there is nothing to fetch:
    // an empty list does not turn the error into a success.
    void multigetUnsupported_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QStringList>("urls");

        QTest::newRow("groupdav") << int(GroupDav) << QStringList{QStringLiteral("http://h/a.ics")};
        QTest::newRow("groupdav-no-urls") << int(GroupDav) << QStringList();
        QTest::newRow("protocol-outside-enumeration") << 5 << QStringList{QStringLiteral("http://h/a.ics")};
    }

    // The job must fail by itself, without contacting the server.
    void multigetUnsupported()
    {
        QFETCH(int, protocol);
        QFETCH(QStringList, urls);

        // Only the number outside the enumeration logs this message. ignoreMessage() also works as
        // a check, because QTest fails the test if the announced message does not appear.
        if (protocol > GroupDav) {
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Unknown protocol: 5$")));
        }
        auto *job = new DavItemsFetchJob(DavUrl(mServer.url(QStringLiteral("/coll/")), Protocol(protocol)), urls);
        QSignalSpy spy(job, &ZelJob::result);
        job->start();
        // No event loop has run since start(), so the result signal must have been emitted from
        // within start(), exactly once.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(job->error(), int(MultigetUnsupported));
        QCOMPARE(job->errorText(), QStringLiteral("Protocol for the collection does not support MULTIGET"));
        // 0 stands for "no HTTP answer", which also holds for failed connections in the tests
        // below.
        QCOMPARE(job->latestResponseCode(), 0);
        QVERIFY(job->items().isEmpty());
        // Gives a request sent by mistake time to reach the server; checking at once could miss
        // it.
        QTest::qWait(50);
        QVERIFY(mServer.requests().isEmpty());
    }

    // Every row is a failure of the request itself, with the text shown to the user and the status
    // code the job keeps.
    void requestFails_data()
    {
        QTest::addColumn<ScriptedHttpServer::Response>("answer");
        QTest::addColumn<int>("responseCode");
        QTest::addColumn<QString>("errorText");

        // The body is a complete multistatus with items. It must be ignored, since the status
        // alone makes the request a failure.
        QTest::newRow("500-server-error") << ScriptedHttpServer::status(500, TestFixtures::load(QStringLiteral("items/radicale-multiget-cal.xml"))) << 500
                                          << QStringLiteral("There was a problem with the request.\nHTTP error (500).");
        QTest::newRow("400-bad-request") << ScriptedHttpServer::status(400) << 400 << QStringLiteral("There was a problem with the request.\nHTTP error (400).");
        QTest::newRow("403-forbidden") << ScriptedHttpServer::status(403) << 403 << QStringLiteral("There was a problem with the request.\nAccess forbidden (403).");
        QTest::newRow("599-last-error-status") << ScriptedHttpServer::status(599) << 599 << QStringLiteral("There was a problem with the request.\nHTTP error (599).");
        // No answer at all: the connection is closed on every attempt.
        QTest::newRow("transport-failure-no-answer") << ScriptedHttpServer::Response() << 0 << QStringLiteral("There was a problem with the request.\nThe connection to host 127.0.0.1 was closed before the answer was complete. (113).");
    }

    // Fetches a single URL, so a status such as 500, which would split a larger multiget, fails
    // the job directly.
    void requestFails()
    {
        QFETCH(ScriptedHttpServer::Response, answer);
        QFETCH(int, responseCode);
        QFETCH(QString, errorText);

        // The empty Response in that row is never served; the server is told to drop connections
        // instead, for however many attempts are made.
        if (QByteArray(QTest::currentDataTag()) == "transport-failure-no-answer") {
            dropEveryRequest(mServer);
        } else {
            mServer.expect("REPORT", QStringLiteral("/alice/cal/"), answer);
        }
        // The item is given as a path without host, a form the job accepts as well as full URLs.
        auto *job = new DavItemsFetchJob(DavUrl(mServer.url(QStringLiteral("/alice/cal/")), CalDav), {QStringLiteral("/alice/cal/ev1.ics")});
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), errorText.isEmpty() ? 0 : int(RequestFailed));
        QCOMPARE(job->errorText(), errorText);
        QCOMPARE(job->latestResponseCode(), responseCode);
        QVERIFY(job->items().isEmpty());
    }

    // An answer that is no multistatus says nothing about the items: the
    // multiget fails instead of returning none.
    void notMultistatus_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<ScriptedHttpServer::Response>("answer");

        // A login page sent with status 200 is the typical case: HTTP reports success, yet the
        // answer is no DAV.
        const QByteArray page = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body><p>Welcome</p></body></html>\n";
        QTest::newRow("html-page-200") << int(CalDav) << ScriptedHttpServer::status(200, page, "text/html; charset=utf-8");
        QTest::newRow("html-page-carddav") << int(CardDav) << ScriptedHttpServer::status(200, page, "text/html");
        QTest::newRow("xhtml-page-207") << int(CalDav)
                                        << ScriptedHttpServer::multistatus("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>x</p></body></html>");
        // A "response" element in the right namespace is not enough; the root element has to be
        // multistatus.
        QTest::newRow("dav-error-element") << int(CardDav) << ScriptedHttpServer::status(200, "<d:error xmlns:d=\"DAV:\"><d:response/></d:error>", "application/xml");
        // The root is right but the document ends early, so the elements read up to then must not
        // count as an answer.
        QTest::newRow("truncated-multistatus") << int(CalDav) << ScriptedHttpServer::multistatus("<d:multistatus xmlns:d=\"DAV:\"><d:response>");
        QTest::newRow("empty-answer") << int(CalDav) << ScriptedHttpServer::multistatus(QByteArray());
        // Read by QXmlStreamReader alone: what is no namespace-well-formed
        // XML 1.0 is no multistatus either.
        const QByteArray item = "<d:response><d:href>/alice/cal/ev1.ics</d:href><d:propstat><d:prop><d:getetag>\"1\"</d:getetag>"
                                "<c:calendar-data>BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n</c:calendar-data></d:prop>"
                                "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        // The item uses the prefix "c", which this root does not bind. The same item under a root
        // that binds it is the base of the next two rows, so each of them differs from a valid
        // answer in one point only.
        QTest::newRow("undeclared-prefix") << int(CalDav) << ScriptedHttpServer::multistatus("<d:multistatus xmlns:d=\"DAV:\">" + item + "</d:multistatus>");
        const QByteArray declared = "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" + item + "</d:multistatus>";
        QTest::newRow("xml-1.1") << int(CalDav) << ScriptedHttpServer::multistatus("<?xml version=\"1.1\"?>" + declared);
        // The literal is split after \xfe because a hex escape takes every hex digit that follows:
        // "\xfe1" would be read as one escape.
        QTest::newRow("invalid-utf-8") << int(CalDav)
                                       << ScriptedHttpServer::multistatus(QByteArray(declared).replace("ev1.ics", "ev\xff\xfe" "1.ics"));
        // 399 and 600 lie just outside the range 400 to 599 that counts as a failed request. Such
        // an answer is read like a success and then fails for want of a multistatus.
        QTest::newRow("399-without-body") << int(CalDav) << ScriptedHttpServer::status(399);
        QTest::newRow("600-without-body") << int(CalDav) << ScriptedHttpServer::status(600);
    }

    // Unlike requestFails(), the error is InvalidCollectionResponse, because the request went
    // through and only its content is unusable.
    void notMultistatus()
    {
        QFETCH(int, protocol);
        QFETCH(ScriptedHttpServer::Response, answer);

        mServer.expect("REPORT", QStringLiteral("/alice/cal/"), answer);
        auto *job = new DavItemsFetchJob(DavUrl(mServer.url(QStringLiteral("/alice/cal/")), Protocol(protocol)),
                                         {mServer.url(QStringLiteral("/alice/cal/ev1.ics")).toString()});
        QVERIFY(runJob(job));
        // Makes sure the error stems from reading the answer and not from a request that was never
        // sent.
        QVERIFY(mServer.allExpectationsMet());
        QCOMPARE(job->error(), int(InvalidCollectionResponse));
        QCOMPARE(job->errorText(), QStringLiteral("Invalid responses from backend"));
        QCOMPARE(job->errorText(), job->davError().errorText());
        QVERIFY(job->items().isEmpty());
    }

    // A server that answers a multiget for at most "limit" items and
    // refuses a larger one with "refusal": the job splits until the parts
    // go through (or the depth is reached), first half first.
    void splitsWhatTheServerRefuses_data()
    {
        QTest::addColumn<ScriptedHttpServer::Response>("refusal");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("depth");
        // Number of URLs in each request, in the order the server receives them, refused requests
        // included.
        QTest::addColumn<QVector<int>>("sizes");
        // The size of the first half made by the last split that followed a refusal, or 0 if
        // nothing was split. It is set even if that half is refused too, as in the depth-bound
        // row.
        QTest::addColumn<int>("workingBatchSize");
        QTest::addColumn<int>("responseCode");

        // The second half of ten is as large as the five refused: it goes in halves at once.
        const QVector<int> halving{10, 5, 3, 2, 3, 2};
        // With a limit of 3: 10 is refused, its first half 5 is refused, then 3 and 2 go through.
        // The other 5 is not sent as a whole but directly as 3 and 2. An odd part gives the larger
        // share to its first half.
        for (const int code : {413, 507, 500, 502, 503, 504, 599}) {
            QTest::newRow(QByteArray::number(code).constData()) << ScriptedHttpServer::status(code) << 3 << 4 << halving << 3 << 0;
        }
        // The server takes the request and does not answer, so the job runs into the transfer
        // timeout set by the test.
        ScriptedHttpServer::Response stalled;
        stalled.stall = true;
        QTest::newRow("timeout") << stalled << 3 << 4 << halving << 3 << 0;
        // Above the response size bound the test sets.
        QTest::newRow("answer-too-large") << ScriptedHttpServer::multistatus("<multistatus xmlns=\"DAV:\">" + QByteArray(100 * 1024, ' ') + "</multistatus>")
                                          << 3 << 4 << halving << 3 << 0;
        // With a limit of 2 the refusals are 10, 5 and 3; then 2 and 1 pass, followed by the 2
        // left over from the first five. The second five is known to be too large, and so is its
        // half of 3, which leaves 2, 1 and 2 to send.
        QTest::newRow("uneven-halves") << ScriptedHttpServer::status(413) << 2 << 4 << QVector<int>{10, 5, 3, 2, 1, 2, 2, 1, 2} << 2 << 0;
        // The depth reached: the part's failure is the job's.
        QTest::newRow("depth-bound") << ScriptedHttpServer::status(413) << 1 << 2 << QVector<int>{10, 5, 3} << 3 << 413;
        // With depth 0 the first refusal is final: one request, no working size, and the server's
        // status as the job's.
        QTest::newRow("depth-0-splits-nothing") << ScriptedHttpServer::status(507) << 3 << 0 << QVector<int>{10} << 0 << 507;
        // A single URL cannot be split.
        QTest::newRow("down-to-one") << ScriptedHttpServer::status(500) << 0 << 8 << QVector<int>{10, 5, 3, 2, 1} << 1 << 500;
    }

    // Fetches ten items from a server that enforces the row's limit, then compares the recorded
    // requests and the merged result.
    void splitsWhatTheServerRefuses()
    {
        QFETCH(ScriptedHttpServer::Response, refusal);
        QFETCH(int, limit);
        QFETCH(int, depth);
        QFETCH(QVector<int>, sizes);
        QFETCH(int, workingBatchSize);
        QFETCH(int, responseCode);

        // Timeout and size bound are static settings of ZelIO shared by later tests, so the old
        // values are saved here and put back by the guard, even when a failed check leaves the
        // function early.
        const int transferTimeout = ZelIO::transferTimeout();
        const qint64 maxResponseSize = ZelIO::maxResponseSize();
        // Short, but long enough for the answers that do come on a busy machine.
        ZelIO::setTransferTimeout(1000);
        // The oversized refusal carries 100 KiB of blanks, above this bound of 64 KiB. Without the
        // lower bound it would pass as a valid, empty multistatus and the job would succeed with
        // no items.
        ZelIO::setMaxResponseSize(64 * 1024);
        const auto restore = qScopeGuard([&] {
            ZelIO::setTransferTimeout(transferTimeout);
            ZelIO::setMaxResponseSize(maxResponseSize);
        });
        // Answers by request size, so the same handler serves every part. It refers to refusal and
        // limit by reference, and both live until the job has finished.
        mServer.setHandler([&](const ScriptedHttpServer::Request &request) {
            const QStringList hrefs = requestedHrefs(request.body);
            if (hrefs.size() > limit) {
                return refusal;
            }
            QByteArray responses;
            for (const QString &href : hrefs) {
                responses += response(href.toUtf8(), "\"" + href.toUtf8() + "\"", "<cal:calendar-data>" + itemData(href) + "</cal:calendar-data>");
            }
            // The inner multistatus() is this file's helper that builds the XML; the outer one
            // makes an HTTP response of it.
            return ScriptedHttpServer::multistatus(multistatus(responses));
        });
        QStringList urls;
        // Ten items numbered 0 to 9 sort the same as text and as numbers. The job returns items
        // sorted by URL, so an eleventh, "item-10", would land before "item-2" and break the
        // comparison by index at the end.
        for (int i = 0; i < 10; ++i) {
            urls.append(QStringLiteral("/cal/item-%1.ics").arg(i));
        }
        auto *job = new DavItemsFetchJob(DavUrl(mServer.url(QStringLiteral("/cal/")), CalDav), urls);
        // Pins the default; the rows with depth 4 therefore describe what a job does when nobody
        // sets the depth.
        QCOMPARE(job->maxSplitDepth(), 4);
        job->setMaxSplitDepth(depth);
        QVERIFY(runJob(job));

        // Depth first, each part's URLs in their order: what was sent, one
        // request after the other, is the URLs' order at every level.
        QVector<int> sent;
        QStringList answered;
        for (const ScriptedHttpServer::Request &request : mServer.requests()) {
            const QStringList hrefs = requestedHrefs(request.body);
            sent.append(hrefs.size());
            QCOMPARE(request.header("Depth"), QByteArray("0"));
            // The handler's own condition, so these are exactly the URLs that got an answer.
            if (hrefs.size() <= limit) {
                answered += hrefs;
            }
        }
        QCOMPARE(sent, sizes);
        QCOMPARE(job->workingBatchSize(), workingBatchSize);
        QCOMPARE(job->latestResponseCode(), responseCode);
        // A part that fails for good fails the whole job, and then no items are reported.
        if (responseCode != 0) {
            QCOMPARE(job->error(), int(RequestFailed));
            QVERIFY(job->items().isEmpty());
            return;
        }
        QCOMPARE(job->error(), 0);
        // Across all accepted requests each URL was asked for exactly once and in the original
        // order, so splitting neither drops nor repeats one.
        QCOMPARE(answered, urls);
        // One result, as one request would have given it.
        const QVector<DavItem> items = job->items();
        QCOMPARE(items.size(), urls.size());
        for (int i = 0; i < items.size(); ++i) {
            QCOMPARE(items.at(i).url().toDisplayString(), mServer.url(urls.at(i)).toDisplayString());
            // The handler used the quoted href as ETag, which ties ETag, data and URL of an item
            // together.
            QCOMPARE(items.at(i).etag(), QLatin1Char('"') + urls.at(i) + QLatin1Char('"'));
            QCOMPARE(items.at(i).data(), itemData(urls.at(i)));
        }
    }

    // Failures that fewer items would not cure: the job fails as it did
    // with one request, and every request asked for every URL.
    void notSplit_data()
    {
        // A plain 503 splits, as the test above shows.
        QTest::addColumn<ScriptedHttpServer::Response>("answer");
        QTest::addColumn<int>("responseCode");

        // Retry-After turns a 503 into a matter of time rather than size. Its value plays no part:
        // neither zero seconds nor a date long past makes the job split.
        QTest::newRow("503-retry-after-seconds") << ScriptedHttpServer::status(503).header("Retry-After", "0") << 503;
        QTest::newRow("503-retry-after-date") << ScriptedHttpServer::status(503).header("Retry-After", "Fri, 31 Dec 1999 23:59:59 GMT") << 503;
        // 501, 505 and 511 are server errors too, but they do not depend on how many items were
        // asked for, so the 5xx range as a whole must not lead to a split.
        QTest::newRow("501-not-implemented") << ScriptedHttpServer::status(501) << 501;
        QTest::newRow("505-http-version") << ScriptedHttpServer::status(505) << 505;
        QTest::newRow("511-network-authentication") << ScriptedHttpServer::status(511) << 511;
        QTest::newRow("400-bad-request") << ScriptedHttpServer::status(400) << 400;
        QTest::newRow("403-forbidden") << ScriptedHttpServer::status(403) << 403;
        QTest::newRow("429-without-retry-after") << ScriptedHttpServer::status(429) << 429;
        QTest::newRow("connection-closed") << ScriptedHttpServer::Response() << 0;
    }

    // Unlike the split tests this one leaves the depth at its default, so splitting is permitted
    // and is declined because of the kind of failure.
    void notSplit()
    {
        QFETCH(ScriptedHttpServer::Response, answer);
        QFETCH(int, responseCode);

        // Code 0 marks the row without any HTTP answer. The other rows use a handler, which gives
        // the same answer to however many requests arrive.
        if (responseCode == 0) {
            dropEveryRequest(mServer);
        } else {
            mServer.setHandler([&](const ScriptedHttpServer::Request &) {
                return answer;
            });
        }
        // Four URLs, so that the job could split if it wanted to; with one URL the test would
        // prove nothing.
        const QStringList urls{QStringLiteral("/cal/a.ics"), QStringLiteral("/cal/b.ics"), QStringLiteral("/cal/c.ics"), QStringLiteral("/cal/d.ics")};
        auto *job = new DavItemsFetchJob(DavUrl(mServer.url(QStringLiteral("/cal/")), CalDav), urls);
        QVERIFY(runJob(job));
        QCOMPARE(job->error(), int(RequestFailed));
        QCOMPARE(job->latestResponseCode(), responseCode);
        QCOMPARE(job->workingBatchSize(), 0);
        // Without a recorded request the loop below would pass without checking anything.
        QVERIFY(!mServer.requests().isEmpty());
        for (const ScriptedHttpServer::Request &request : mServer.requests()) {
            // A repeated request is acceptable, but each must ask for the full list in the same
            // order; a shorter one would mean a split.
            QCOMPARE(requestedHrefs(request.body), urls);
        }
    }

private:
    // Keeps its port for the whole run; scripted answers and recorded requests last for one row.
    ScriptedHttpServer mServer;
};

// Provides an event loop through QCoreApplication, which the network code needs, without requiring
// a display.
QTEST_GUILESS_MAIN(tst_DavItemsFetchJob)
#include "tst_davitemsfetchjob.moc"
