#include "caldavcollectionquerybuilder.h"
#include "caldavitemsquerybuilder.h"
#include "caldavlisteventquerybuilder.h"
#include "caldavlistjournalquerybuilder.h"
#include "caldavlisttodoquerybuilder.h"
#include "caldavmultigetquerybuilder.h"
#include "carddavcollectionquerybuilder.h"
#include "carddavitemsquerybuilder.h"
#include "carddavlistitemsquerybuilder.h"
#include "carddavmultigetquerybuilder.h"
#include "davsynccollectionquerybuilder.h"
#include "groupdavcollectionquerybuilder.h"
#include "groupdavitemquerybuilder.h"

#include "domcompare.h"

#include <QTest>

#include <functional>

using Velmor::XMLQueryBuilder;

class tst_XMLQueryBuilder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parameters();
    void documents_data();
    void documents();
    void wireText();
    void emptyMultigetHasNoText_data();
    void emptyMultigetHasNoText();
    void multigetHrefsAsQUrlGivesThem_data();
    void multigetHrefsAsQUrlGivesThem();
};

namespace
{
XMLQueryBuilder::Ptr makeBuilder(const QString &name)
{
    static const QMap<QString, std::function<XMLQueryBuilder::Ptr()>> factories = {
        {QStringLiteral("CaldavCollection"), [] { return std::make_shared<CaldavCollectionQueryBuilder>(); }},
        {QStringLiteral("CarddavCollection"), [] { return std::make_shared<CarddavCollectionQueryBuilder>(); }},
        {QStringLiteral("GroupdavCollection"), [] { return std::make_shared<GroupdavCollectionQueryBuilder>(); }},
        {QStringLiteral("CaldavListEvent"), [] { return std::make_shared<CaldavListEventQueryBuilder>(); }},
        {QStringLiteral("CaldavListTodo"), [] { return std::make_shared<CaldavListTodoQueryBuilder>(); }},
        {QStringLiteral("CaldavListJournal"), [] { return std::make_shared<CaldavListJournalQueryBuilder>(); }},
        {QStringLiteral("CarddavListItems"), [] { return std::make_shared<CarddavListItemsQueryBuilder>(); }},
        {QStringLiteral("GroupdavItem"), [] { return std::make_shared<GroupdavItemQueryBuilder>(); }},
        {QStringLiteral("CaldavMultiget"), [] { return std::make_shared<CaldavMultigetQueryBuilder>(); }},
        {QStringLiteral("CarddavMultiget"), [] { return std::make_shared<CarddavMultigetQueryBuilder>(); }},
        {QStringLiteral("CaldavItems"), [] { return std::make_shared<CaldavItemsQueryBuilder>(); }},
        {QStringLiteral("CarddavItems"), [] { return std::make_shared<CarddavItemsQueryBuilder>(); }},
        {QStringLiteral("DavSyncCollection"), [] { return std::make_shared<DavSyncCollectionQueryBuilder>(); }},
    };
    const auto factory = factories.value(name);
    return factory ? factory() : XMLQueryBuilder::Ptr();
}

QString calendarQuery(const QString &component, const QString &timeRange)
{
    return QStringLiteral(R"(<C:calendar-query xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
      <D:prop><D:getetag/><D:resourcetype/></D:prop>
      <C:filter><C:comp-filter name="VCALENDAR"><C:comp-filter name="%1">%2</C:comp-filter></C:comp-filter></C:filter>
    </C:calendar-query>)")
        .arg(component, timeRange);
}
} // namespace

void tst_XMLQueryBuilder::parameters()
{
    CaldavListEventQueryBuilder builder;
    QVERIFY(!builder.parameter(QStringLiteral("start")).isValid());

    builder.setParameter(QStringLiteral("start"), QStringLiteral("20240101T000000Z"));
    builder.setParameter(QStringLiteral("start"), QStringLiteral("20250101T000000Z"));
    QCOMPARE(builder.parameter(QStringLiteral("start")).toString(), QStringLiteral("20250101T000000Z"));
    // Names are case-sensitive.
    QVERIFY(!builder.parameter(QStringLiteral("Start")).isValid());

    // Building reads the parameters and leaves them in place.
    const QDomDocument first = builder.buildQuery();
    const QDomDocument second = builder.buildQuery();
    QCOMPARE(domDifference(first, second), QString());
    QCOMPARE(builder.parameter(QStringLiteral("start")).toString(), QStringLiteral("20250101T000000Z"));
    QVERIFY(first.toString(1).contains(QLatin1String("start=\"20250101T000000Z\"")));
}

void tst_XMLQueryBuilder::documents_data()
{
    QTest::addColumn<QString>("builder");
    QTest::addColumn<QVariantMap>("parameters");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("mimeType");

    // Collection discovery, RFC 4918 §9.1 with the CalDAV, Apple and CalendarServer properties.
    QTest::newRow("caldav-collection") << "CaldavCollection" << QVariantMap() << R"(
        <D:propfind xmlns:D="DAV:" xmlns:A="http://apple.com/ns/ical/" xmlns:C="urn:ietf:params:xml:ns:caldav"
                    xmlns:S="http://calendarserver.org/ns/">
          <D:prop><D:displayname/><D:resourcetype/><A:calendar-color/><C:supported-calendar-component-set/>
                  <D:current-user-privilege-set/><S:getctag/><D:supported-report-set/></D:prop>
        </D:propfind>)" << "";
    // Every protocol asks for the privileges (RFC 3744 §5.4); GroupDAV for
    // the CTag and colour too. CalDAV and CardDAV ask whether sync-collection
    // is offered (RFC 6578 §3.1), but not for the DAV:sync-token (§4), which
    // servers such as Radicale work out over every member on each request.
    QTest::newRow("carddav-collection") << "CarddavCollection" << QVariantMap() << R"(
        <D:propfind xmlns:D="DAV:" xmlns:S="http://calendarserver.org/ns/">
          <D:prop><D:displayname/><D:resourcetype/><D:current-user-privilege-set/><S:getctag/>
                  <D:supported-report-set/></D:prop>
        </D:propfind>)" << "";
    const QString groupdavCollection = QStringLiteral(R"(
        <D:propfind xmlns:D="DAV:" xmlns:A="http://apple.com/ns/ical/" xmlns:S="http://calendarserver.org/ns/">
          <D:prop><D:displayname/><D:resourcetype/><A:calendar-color/><D:current-user-privilege-set/><S:getctag/></D:prop>
        </D:propfind>)");
    QTest::newRow("groupdav-collection") << "GroupdavCollection" << QVariantMap() << groupdavCollection << "";
    QTest::newRow("collection-ignores-parameters")
        << "GroupdavCollection" << QVariantMap{{"start", "20240101T000000Z"}, {"urls", QStringList{"http://h/a"}}} << groupdavCollection << "";

    // Item listing by PROPFIND: the same body, different labels.
    const QString itemList = QStringLiteral(R"(
        <D:propfind xmlns:D="DAV:"><D:prop><D:displayname/><D:resourcetype/><D:getetag/></D:prop></D:propfind>)");
    QTest::newRow("carddav-list-items") << "CarddavListItems" << QVariantMap() << itemList << "text/directory";
    QTest::newRow("groupdav-items") << "GroupdavItem" << QVariantMap() << itemList << "";

    // Item listing by calendar-query, RFC 4791 §7.8.
    const QString event = QStringLiteral("application/x-vnd.corran.calendar.event");
    const QString todo = QStringLiteral("application/x-vnd.corran.calendar.todo");
    const QString journal = QStringLiteral("application/x-vnd.corran.calendar.journal");
    QTest::newRow("list-events-no-range") << "CaldavListEvent" << QVariantMap() << calendarQuery("VEVENT", "") << event;
    QTest::newRow("list-todos-no-range") << "CaldavListTodo" << QVariantMap() << calendarQuery("VTODO", "") << todo;
    QTest::newRow("list-journals-no-range") << "CaldavListJournal" << QVariantMap() << calendarQuery("VJOURNAL", "")
                                            << journal;
    QTest::newRow("list-events-full-range")
        << "CaldavListEvent" << QVariantMap{{"start", "20240101T000000Z"}, {"end", "20241231T235959Z"}}
        << calendarQuery("VEVENT", R"(<C:time-range start="20240101T000000Z" end="20241231T235959Z"/>)") << event;
    QTest::newRow("list-todos-start-only") << "CaldavListTodo" << QVariantMap{{"start", "20240101T000000Z"}}
                                           << calendarQuery("VTODO", R"(<C:time-range start="20240101T000000Z"/>)") << todo;
    QTest::newRow("list-journals-end-only") << "CaldavListJournal" << QVariantMap{{"end", "20241231T235959Z"}}
                                            << calendarQuery("VJOURNAL", R"(<C:time-range end="20241231T235959Z"/>)")
                                            << journal;
    QTest::newRow("list-events-empty-end-left-out")
        << "CaldavListEvent" << QVariantMap{{"start", "20240101T000000Z"}, {"end", ""}}
        << calendarQuery("VEVENT", R"(<C:time-range start="20240101T000000Z"/>)") << event;
    QTest::newRow("list-events-both-empty") << "CaldavListEvent" << QVariantMap{{"start", ""}, {"end", ""}}
                                            << calendarQuery("VEVENT", "") << event;
    QTest::newRow("list-events-values-unchecked") << "CaldavListEvent" << QVariantMap{{"start", "yesterday"}}
                                                  << calendarQuery("VEVENT", R"(<C:time-range start="yesterday"/>)")
                                                  << event;
    QTest::newRow("list-events-number-converted") << "CaldavListEvent" << QVariantMap{{"end", 20240101}}
                                                  << calendarQuery("VEVENT", R"(<C:time-range end="20240101"/>)") << event;
    QTest::newRow("list-events-ignores-urls") << "CaldavListEvent" << QVariantMap{{"urls", QStringList{"http://h/a"}}}
                                              << calendarQuery("VEVENT", "") << event;

    // Items with their data in one answer: calendar-query (RFC 4791 §7.8)
    // over all of VCALENDAR or one component, addressbook-query (RFC 6352 §8.6).
    QTest::newRow("caldav-items-all-components") << "CaldavItems" << QVariantMap{{"start", "20240101T000000Z"}} << R"(
        <C:calendar-query xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
          <D:prop><D:getetag/><C:calendar-data/></D:prop>
          <C:filter><C:comp-filter name="VCALENDAR"/></C:filter>
        </C:calendar-query>)" << "";
    QTest::newRow("caldav-items-one-component-in-range")
        << "CaldavItems" << QVariantMap{{"component", "VTODO"}, {"end", "20241231T235959Z"}} << R"(
        <C:calendar-query xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
          <D:prop><D:getetag/><C:calendar-data/></D:prop>
          <C:filter><C:comp-filter name="VCALENDAR"><C:comp-filter name="VTODO">
            <C:time-range end="20241231T235959Z"/></C:comp-filter></C:comp-filter></C:filter>
        </C:calendar-query>)" << "";
    QTest::newRow("list-events-with-data") << "CaldavListEvent" << QVariantMap{{"data", true}} << R"(
        <C:calendar-query xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
          <D:prop><D:getetag/><C:calendar-data/></D:prop>
          <C:filter><C:comp-filter name="VCALENDAR"><C:comp-filter name="VEVENT"/></C:comp-filter></C:filter>
        </C:calendar-query>)" << event;
    QTest::newRow("carddav-items") << "CarddavItems" << QVariantMap() << R"(
        <C:addressbook-query xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">
          <D:prop><D:getetag/><C:address-data/></D:prop><C:filter/>
        </C:addressbook-query>)" << "";

    // sync-collection, RFC 6578 §3.2: an empty token the first time.
    QTest::newRow("sync-collection-first") << "DavSyncCollection" << QVariantMap() << R"(
        <D:sync-collection xmlns:D="DAV:"><D:sync-token/><D:sync-level>1</D:sync-level>
          <D:prop><D:getetag/></D:prop></D:sync-collection>)" << "";
    QTest::newRow("sync-collection-token-and-data")
        << "DavSyncCollection"
        << QVariantMap{{"token", "http://radicale.org/ns/sync/abc"}, {"data-namespace", "urn:ietf:params:xml:ns:carddav"}, {"data-name", "address-data"}}
        << R"(
        <D:sync-collection xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">
          <D:sync-token>http://radicale.org/ns/sync/abc</D:sync-token><D:sync-level>1</D:sync-level>
          <D:prop><D:getetag/><C:address-data/></D:prop></D:sync-collection>)" << "";

    // Multiget, RFC 4791 §7.9 and RFC 6352 §8.7.
    const QStringList urls = {QStringLiteral("https://dav.example.com/cal/My%20Event.ics"),
                              QStringLiteral("https://dav.example.com/cal/b.ics"),
                              QStringLiteral("https://dav.example.com/cal/My%20Event.ics")};
    QTest::newRow("caldav-multiget-encoded-paths-in-order") << "CaldavMultiget" << QVariantMap{{"urls", urls}} << R"(
        <C:calendar-multiget xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
          <D:prop><D:getetag/><C:calendar-data/></D:prop>
          <D:href>/cal/My%20Event.ics</D:href><D:href>/cal/b.ics</D:href><D:href>/cal/My%20Event.ics</D:href>
        </C:calendar-multiget>)" << "";
    QTest::newRow("caldav-multiget-credentials-and-query-dropped")
        << "CaldavMultiget" << QVariantMap{{"urls", QStringList{"https://u:p@dav.example.com:8443/c/%C3%A9.ics?x=1"}}}
        << QString::fromUtf8(R"(
        <C:calendar-multiget xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
          <D:prop><D:getetag/><C:calendar-data/></D:prop><D:href>/c/%C3%A9.ics</D:href>
        </C:calendar-multiget>)") << "";
    QTest::newRow("caldav-multiget-meaningful-escapes-kept")
        << "CaldavMultiget"
        << QVariantMap{{"urls", QStringList{"https://dav.example.com/cal/100%25%20sure.ics", "https://dav.example.com/cal/code%2541.ics",
                                            "https://dav.example.com/cal/a%3Fb%23c%2Fd.ics"}}}
        << R"(
        <C:calendar-multiget xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
          <D:prop><D:getetag/><C:calendar-data/></D:prop>
          <D:href>/cal/100%25%20sure.ics</D:href><D:href>/cal/code%2541.ics</D:href><D:href>/cal/a%3Fb%23c%2Fd.ics</D:href>
        </C:calendar-multiget>)" << "";
    // Item URLs as listings give them (display forms: spaces and letters
    // decoded, "%25" kept) go out as URI references (RFC 3986): a "%" is
    // never decoded a second time.
    const QStringList displayForms = {QStringLiteral("https://dav.example.com/cal/r\u00e9union \u00e9l\u00e8ve.ics"),
                                      QStringLiteral("https://dav.example.com/cal/a b+c@d.ics"),
                                      QStringLiteral("https://dav.example.com/cal/100%25 sure.ics"),
                                      QStringLiteral("https://dav.example.com/cal/code%2541.ics")};
    QTest::newRow("caldav-multiget-odd-names-encoded") << "CaldavMultiget" << QVariantMap{{"urls", displayForms}} << R"(
        <C:calendar-multiget xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
          <D:prop><D:getetag/><C:calendar-data/></D:prop>
          <D:href>/cal/r%C3%A9union%20%C3%A9l%C3%A8ve.ics</D:href><D:href>/cal/a%20b+c@d.ics</D:href>
          <D:href>/cal/100%25%20sure.ics</D:href><D:href>/cal/code%2541.ics</D:href>
        </C:calendar-multiget>)" << "";
    QTest::newRow("carddav-multiget-odd-names-encoded") << "CarddavMultiget" << QVariantMap{{"urls", displayForms}} << R"(
        <C:addressbook-multiget xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">
          <D:prop><D:getetag/><C:address-data><D:allprop/></C:address-data></D:prop>
          <D:href>https://dav.example.com/cal/r%C3%A9union%20%C3%A9l%C3%A8ve.ics</D:href>
          <D:href>https://dav.example.com/cal/a%20b+c@d.ics</D:href>
          <D:href>https://dav.example.com/cal/100%25%20sure.ics</D:href>
          <D:href>https://dav.example.com/cal/code%2541.ics</D:href>
        </C:addressbook-multiget>)" << "";
    QTest::newRow("carddav-multiget-full-urls-in-order") << "CarddavMultiget" << QVariantMap{{"urls", urls}} << R"(
        <C:addressbook-multiget xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">
          <D:prop><D:getetag/><C:address-data><D:allprop/></C:address-data></D:prop>
          <D:href>https://dav.example.com/cal/My%20Event.ics</D:href>
          <D:href>https://dav.example.com/cal/b.ics</D:href>
          <D:href>https://dav.example.com/cal/My%20Event.ics</D:href>
        </C:addressbook-multiget>)" << "";
    QTest::newRow("carddav-multiget-user-input-completed")
        << "CarddavMultiget" << QVariantMap{{"urls", QStringList{"dav.example.com/book/a.vcf"}}} << R"(
        <C:addressbook-multiget xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">
          <D:prop><D:getetag/><C:address-data><D:allprop/></C:address-data></D:prop>
          <D:href>http://dav.example.com/book/a.vcf</D:href>
        </C:addressbook-multiget>)" << "";
    // A caller may pass item URLs as listed, with the account's credentials
    // in them: they must not travel in the request body.
    QTest::newRow("carddav-multiget-no-credentials-in-href")
        << "CarddavMultiget" << QVariantMap{{"urls", QStringList{"https://alice:s3cret@dav.example.com/book/a.vcf"}}} << R"(
        <C:addressbook-multiget xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">
          <D:prop><D:getetag/><C:address-data><D:allprop/></C:address-data></D:prop>
          <D:href>https://dav.example.com/book/a.vcf</D:href>
        </C:addressbook-multiget>)" << "";
}

void tst_XMLQueryBuilder::documents()
{
    QFETCH(QString, builder);
    QFETCH(QVariantMap, parameters);
    QFETCH(QString, expected);
    QFETCH(QString, mimeType);

    const XMLQueryBuilder::Ptr b = makeBuilder(builder);
    QVERIFY(b);
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        b->setParameter(it.key(), it.value());
    }

    const QDomDocument doc = b->buildQuery();
    const QDomDocument expectedDoc = parseXml(expected);
    QVERIFY(!expectedDoc.documentElement().isNull());
    QCOMPARE(domDifference(doc, expectedDoc), QString());
    QCOMPARE(prefixProblem(doc.documentElement()), QString());
    // What goes on the wire reads back as the same document.
    QCOMPARE(domDifference(parseXml(doc.toString(1)), expectedDoc), QString());
    QVERIFY(!doc.toString(1).startsWith(QLatin1String("<?xml")));
    QCOMPARE(b->mimeType(), mimeType);
}

void tst_XMLQueryBuilder::wireText()
{
    CaldavListTodoQueryBuilder builder;
    // One attribute per element: Qt's DOM writes several in hash order,
    // which changes from run to run (the documents test covers both bounds).
    builder.setParameter(QStringLiteral("end"), QStringLiteral("20240201T000000Z"));
    const QString expected = QStringLiteral(
        "<calendar-query xmlns=\"urn:ietf:params:xml:ns:caldav\">\n"
        " <prop xmlns=\"DAV:\">\n"
        "  <getetag xmlns=\"DAV:\"/>\n"
        "  <resourcetype xmlns=\"DAV:\"/>\n"
        " </prop>\n"
        " <filter xmlns=\"urn:ietf:params:xml:ns:caldav\">\n"
        "  <comp-filter xmlns=\"urn:ietf:params:xml:ns:caldav\" name=\"VCALENDAR\">\n"
        "   <comp-filter xmlns=\"urn:ietf:params:xml:ns:caldav\" name=\"VTODO\">\n"
        "    <time-range xmlns=\"urn:ietf:params:xml:ns:caldav\" end=\"20240201T000000Z\"/>\n"
        "   </comp-filter>\n"
        "  </comp-filter>\n"
        " </filter>\n"
        "</calendar-query>\n");
    QCOMPARE(builder.buildQuery().toString(1), expected);

    // An extension property declares its namespace with a prefix of its own.
    const QString collection = QStringLiteral(
        "<propfind xmlns=\"DAV:\">\n"
        " <prop xmlns=\"DAV:\">\n"
        "  <displayname xmlns=\"DAV:\"/>\n"
        "  <resourcetype xmlns=\"DAV:\"/>\n"
        "  <A:calendar-color xmlns:A=\"http://apple.com/ns/ical/\"/>\n"
        "  <supported-calendar-component-set xmlns=\"urn:ietf:params:xml:ns:caldav\"/>\n"
        "  <current-user-privilege-set xmlns=\"DAV:\"/>\n"
        "  <CS:getctag xmlns:CS=\"http://calendarserver.org/ns/\"/>\n"
        "  <supported-report-set xmlns=\"DAV:\"/>\n"
        " </prop>\n"
        "</propfind>\n");
    QCOMPARE(CaldavCollectionQueryBuilder().buildQuery().toString(1), collection);
}

void tst_XMLQueryBuilder::emptyMultigetHasNoText_data()
{
    QTest::addColumn<QString>("builder");
    QTest::addColumn<bool>("setEmptyList");

    QTest::newRow("caldav-urls-never-set") << "CaldavMultiget" << false;
    QTest::newRow("caldav-urls-empty") << "CaldavMultiget" << true;
    QTest::newRow("carddav-urls-never-set") << "CarddavMultiget" << false;
    QTest::newRow("carddav-urls-empty") << "CarddavMultiget" << true;
}

void tst_XMLQueryBuilder::emptyMultigetHasNoText()
{
    QFETCH(QString, builder);
    QFETCH(bool, setEmptyList);

    const XMLQueryBuilder::Ptr b = makeBuilder(builder);
    QVERIFY(b);
    if (setEmptyList) {
        b->setParameter(QStringLiteral("urls"), QStringList());
    }
    const QDomDocument doc = b->buildQuery();
    QVERIFY(doc.documentElement().isNull());
    QCOMPARE(doc.toString(1), QString());
    QVERIFY(b->mimeType().isEmpty());
}



namespace
{
QStringList hrefTexts(const QDomDocument &doc)
{
    QStringList texts;
    for (QDomElement href = doc.documentElement().firstChildElement(QStringLiteral("href")); !href.isNull();
         href = href.nextSiblingElement(QStringLiteral("href"))) {
        texts.append(href.text());
    }
    return texts;
}
} // namespace

void tst_XMLQueryBuilder::multigetHrefsAsQUrlGivesThem_data()
{
    QTest::addColumn<QStringList>("urls");

    QStringList urls = {
        QStringLiteral("http://dav.example.com/cal/a.ics"),
        QStringLiteral("https://dav.example.com:8443/user@example.com/cal/uid-1.ics"),
        QStringLiteral("http://127.0.0.1:5232/bench/calendar/event-000001-2f1c.ics"),
        QStringLiteral("http://dav.example.com/"),
        QStringLiteral("http://dav.example.com"),
        QStringLiteral("http://Dav.Example.com/a.ics"),
        QStringLiteral("HTTP://dav.example.com/a.ics"),
        QStringLiteral("http://xn--bcher-kva.example/a.ics"),
        QStringLiteral("http://dav.example.com./a.ics"),
        QStringLiteral("http://dav..example.com/a.ics"),
        QStringLiteral("http://dav.example.com:080/a.ics"),
        QStringLiteral("http://dav.example.com:80/a.ics"),
        QStringLiteral("http://dav.example.com:99999/a.ics"),
        QStringLiteral("http://dav.example.com:/a.ics"),
        QStringLiteral("http://user:secret@dav.example.com/a.ics"),
        QStringLiteral("http://dav.example.com/a b.ics"),
        QStringLiteral("http://dav.example.com/a%2Fb.ics"),
        QStringLiteral("http://dav.example.com/a.ics?x=1"),
        QStringLiteral("http://dav.example.com/a.ics#f"),
        QStringLiteral("http://dav.example.com/cal/./a.ics"),
        QStringLiteral("http://dav.example.com/cal/../a.ics"),
        QStringLiteral("http://dav.example.com/cal/.."),
        QStringLiteral("http://dav.example.com/cal/...ics/..a"),
        QStringLiteral("http://dav.example.com//a.ics"),
        QStringLiteral("http://dav.example.com/caf\u00e9.ics"),
        QStringLiteral("http://[::1]:8080/a.ics"),
        QStringLiteral("dav.example.com/a.ics"),
        QStringLiteral("http://dav.example.com/a.ics "),
        QStringLiteral("http://dav.example.com/a") + QChar(0) + QStringLiteral(".ics"),
        QStringLiteral("http://dav.example.com/a\tb.ics"),
    };
    QTest::newRow("plain-and-near-misses") << urls;

    // Every printable ASCII character in the host, the port and the path.
    QStringList characters;
    for (char c = 0x21; c < 0x7f; ++c) {
        const QString one(QLatin1Char{c});
        characters << QStringLiteral("http://da%1v.example.com/a.ics").arg(one) << QStringLiteral("http://dav.example.com:8%1/a.ics").arg(one)
                   << QStringLiteral("https://dav.example.com/c%1l/a%1.ics").arg(one) << QStringLiteral("http://dav.example.com/%1").arg(one);
    }
    QTest::newRow("every-ascii-character") << characters;

    // What else callers hand in: markup, escapes, relative references,
    // blanks and controls, empty entries, characters beyond the BMP and
    // lone surrogates.
    QTest::newRow("markup-escapes-relative-blank-and-odd") << QStringList{
        QStringLiteral("http://h/c/a&b<c>d\"e'f ]]> ]> ]]]>.ics"),
        QStringLiteral("/c/a&b<c>]]>.ics"),
        QStringLiteral("a]]>b&<"),
        QStringLiteral("http://h/c/a%40b%3A%2F%3F%23.ics"),
        QStringLiteral("http://h/c/%zz%4.ics"),
        QStringLiteral("https://alice:s3cret@h:8443/c/a.ics?x=1&y=<2>#frag"),
        QStringLiteral("c/a.ics"),
        QStringLiteral("../x.ics"),
        QStringLiteral("?x=1"),
        QStringLiteral("h:8080/c/a.ics"),
        QStringLiteral("mailto:a@h"),
        QStringLiteral(" http://h/c/a.ics "),
        QStringLiteral("\thttp://h/c/a.ics"),
        QStringLiteral("http://h/c/a\r\nb\tc\x01.ics"),
        QString(),
        QStringLiteral(" "),
        QStringLiteral("http://h/c/\U0001F600.ics"),
        QStringLiteral("http://h/c/") + QChar(0xD83D) + QStringLiteral("x.ics"),
        QStringLiteral("/c/") + QChar(0xDE00),
    };
}

void tst_XMLQueryBuilder::multigetHrefsAsQUrlGivesThem()
{
    QFETCH(QStringList, urls);

    CaldavMultigetQueryBuilder caldav;
    caldav.setParameter(QStringLiteral("urls"), urls);
    CarddavMultigetQueryBuilder carddav;
    carddav.setParameter(QStringLiteral("urls"), urls);
    const QStringList paths = hrefTexts(caldav.buildQuery());
    const QStringList fullUrls = hrefTexts(carddav.buildQuery());
    QCOMPARE(paths.size(), urls.size());
    QCOMPARE(fullUrls.size(), urls.size());
    for (int i = 0; i < urls.size(); ++i) {
        const QUrl url = QUrl::fromUserInput(urls.at(i));
        QCOMPARE(paths.at(i), url.path(QUrl::FullyEncoded));
        QCOMPARE(fullUrls.at(i), QString::fromLatin1(url.toEncoded(QUrl::RemoveUserInfo)));
    }
}

QTEST_GUILESS_MAIN(tst_XMLQueryBuilder)

#include "tst_xmlquerybuilder.moc"
