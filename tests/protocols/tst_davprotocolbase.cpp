/*
 * Runs the CalDAV, CardDAV and GroupDAV strategies through shared data-driven tests, so that their
 * differences appear as differing row values. A row names its strategy as text, and makeStrategy()
 * turns that name into a new object, so no strategy state passes from one row to the next. The
 * tests cover the fixed answers, the query builders handed out, the multiget report, and how the
 * properties of a collection are recognised and mapped to content-type bits. Small helpers build
 * the propstat XML and turn builder types into names that can be stored in a row and compared.
 */
#include "caldavcollectionquerybuilder.h"
#include "caldavlisteventquerybuilder.h"
#include "caldavlistjournalquerybuilder.h"
#include "caldavlisttodoquerybuilder.h"
#include "caldavmultigetquerybuilder.h"
#include "caldavprotocol.h"
#include "carddavcollectionquerybuilder.h"
#include "carddavlistitemsquerybuilder.h"
#include "carddavmultigetquerybuilder.h"
#include "carddavprotocol.h"
#include "groupdavcollectionquerybuilder.h"
#include "groupdavitemquerybuilder.h"
#include "groupdavprotocol.h"

#include "domcompare.h"

#include <QTest>

#include <memory>
#include <typeinfo>

using namespace Velmor;

// The three protocol strategies, side by side.
class tst_DavProtocolBase : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void answers_data();
    void answers();
    void builders_data();
    void builders();
    void multiget_data();
    void multiget();
    void containsCollection_data();
    void containsCollection();
    void collectionContentTypes_data();
    void collectionContentTypes();
};

namespace
{
// The caller owns the returned object. A name that matches none of the branches gives null, so a
// new row must use one of these exact lower-case spellings.
std::unique_ptr<DavProtocolBase> makeStrategy(const QString &name)
{
    if (name == QLatin1String("caldav")) {
        return std::unique_ptr<DavProtocolBase>(new CaldavProtocol);
    }
    if (name == QLatin1String("carddav")) {
        return std::unique_ptr<DavProtocolBase>(new CarddavProtocol);
    }
    if (name == QLatin1String("groupdav")) {
        return std::unique_ptr<DavProtocolBase>(new GroupdavProtocol);
    }
    return nullptr;
}

// Gives the expected side of a type comparison, from a type known at compile time; typeNameOf()
// gives the actual side from an object. Both use typeid, so the texts match exactly when the types
// do.
template<typename T>
QString typeName()
{
    return QString::fromLatin1(typeid(T).name());
}

QString typeNameOf(const XMLQueryBuilder::Ptr &builder)
{
    // A null builder becomes an empty name, so the comparison in the test fails with a readable
    // message instead of dereferencing null.
    if (!builder) {
        return QString();
    }
    // typeid has to see the object itself to report the derived builder class; given the smart
    // pointer, it would name the pointer type.
    const XMLQueryBuilder &object = *builder;
    return QString::fromLatin1(typeid(object).name());
}

// A propstat in the shape servers send, around @p prop's content.
QString propstat(const QString &prop)
{
    // The prefixes D, C, CR and G are declared here, so row fragments can use them freely; a
    // fragment with another prefix, such as X, must declare it itself. The fragment is inserted
    // without escaping and must therefore be well-formed XML.
    return QStringLiteral(R"(<D:propstat xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"
        xmlns:CR="urn:ietf:params:xml:ns:carddav" xmlns:G="http://groupdav.org/">
      <D:prop>%1</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>)")
        .arg(prop);
}

// Wraps one C:comp per name in a component set. An empty list still yields the set element, only
// without children, which is a different input from leaving the element out.
QString components(const QStringList &names)
{
    QString comps;
    for (const QString &name : names) {
        comps += QStringLiteral("<C:comp name=\"%1\"/>").arg(name);
    }
    return QStringLiteral("<C:supported-calendar-component-set>%1</C:supported-calendar-component-set>").arg(comps);
}
} // namespace

void tst_DavProtocolBase::answers_data()
{
    QTest::addColumn<QString>("strategy");
    QTest::addColumn<bool>("principals");
    QTest::addColumn<bool>("report");
    QTest::addColumn<bool>("multiget");
    QTest::addColumn<QString>("homeSet");
    QTest::addColumn<QString>("homeSetNs");

    QTest::newRow("caldav") << "caldav" << true << true << true << "calendar-home-set" << "urn:ietf:params:xml:ns:caldav";
    QTest::newRow("carddav") << "carddav" << true << false << true << "addressbook-home-set"
                             << "urn:ietf:params:xml:ns:carddav";
    // GroupDAV has no principals, so the home set and its namespace are both expected to be empty.
    QTest::newRow("groupdav") << "groupdav" << false << false << false << "" << "";
}

void tst_DavProtocolBase::answers()
{
    QFETCH(QString, strategy);
    QFETCH(bool, principals);
    QFETCH(bool, report);
    QFETCH(bool, multiget);
    QFETCH(QString, homeSet);
    QFETCH(QString, homeSetNs);

    const auto s = makeStrategy(strategy);
    QVERIFY(s);
    QCOMPARE(s->supportsPrincipals(), principals);
    QCOMPARE(s->useReport(), report);
    QCOMPARE(s->useMultiget(), multiget);
    QCOMPARE(s->principalHomeSet(), homeSet);
    QCOMPARE(s->principalHomeSetNS(), homeSetNs);
    // The multiget job goes by the type, so the type and the answer agree.
    QCOMPARE(dynamic_cast<DavMultigetProtocol *>(s.get()) != nullptr, multiget);
}

void tst_DavProtocolBase::builders_data()
{
    QTest::addColumn<QString>("strategy");
    QTest::addColumn<QString>("collectionBuilder");
    QTest::addColumn<QStringList>("itemBuilders");
    QTest::addColumn<QStringList>("itemMimeTypes");

    QTest::newRow("caldav") << "caldav" << typeName<CaldavCollectionQueryBuilder>()
                            << QStringList{typeName<CaldavListEventQueryBuilder>(), typeName<CaldavListTodoQueryBuilder>(),
                                           typeName<CaldavListJournalQueryBuilder>()}
                            << QStringList{"application/x-vnd.corran.calendar.event", "application/x-vnd.corran.calendar.todo",
                                           "application/x-vnd.corran.calendar.journal"};
    QTest::newRow("carddav") << "carddav" << typeName<CarddavCollectionQueryBuilder>()
                             << QStringList{typeName<CarddavListItemsQueryBuilder>()} << QStringList{"text/directory"};
    // One empty string, not an empty list: there is one item builder, and its MIME type is empty.
    QTest::newRow("groupdav") << "groupdav" << typeName<GroupdavCollectionQueryBuilder>()
                              << QStringList{typeName<GroupdavItemQueryBuilder>()} << QStringList{""};
}

void tst_DavProtocolBase::builders()
{
    QFETCH(QString, strategy);
    QFETCH(QString, collectionBuilder);
    QFETCH(QStringList, itemBuilders);
    QFETCH(QStringList, itemMimeTypes);

    const auto s = makeStrategy(strategy);
    QVERIFY(s);
    const XMLQueryBuilder::Ptr collections = s->collectionsQuery();
    QCOMPARE(typeNameOf(collections), collectionBuilder);
    // The first builder is still held while the second is created, so the two cannot share an
    // address by reuse, and differing pointers do mean separate objects.
    QVERIFY(collections.get() != s->collectionsQuery().get());

    const QVector<XMLQueryBuilder::Ptr> first = s->itemsQueries();
    QStringList types;
    QStringList mimeTypes;
    for (const XMLQueryBuilder::Ptr &b : first) {
        types << typeNameOf(b);
        mimeTypes << b->mimeType();
        // A new builder must start without a time range; this also gives the check on the second
        // set below its meaning.
        QVERIFY(!b->parameter(QStringLiteral("start")).isValid());
    }
    QCOMPARE(types, itemBuilders);
    QCOMPARE(mimeTypes, itemMimeTypes);

    // Each call gives new builders: parameters set on one call's do not show in the next.
    for (const XMLQueryBuilder::Ptr &b : first) {
        b->setParameter(QStringLiteral("start"), QStringLiteral("20240101T000000Z"));
    }
    const QVector<XMLQueryBuilder::Ptr> second = s->itemsQueries();
    QCOMPARE(second.size(), first.size());
    for (int i = 0; i < second.size(); ++i) {
        // The first set is still alive here, so an equal pointer could only mean that a builder
        // was handed out twice.
        QVERIFY(second.at(i).get() != first.at(i).get());
        QVERIFY(!second.at(i)->parameter(QStringLiteral("start")).isValid());
    }
}

void tst_DavProtocolBase::multiget_data()
{
    QTest::addColumn<QString>("strategy");
    QTest::addColumn<QString>("builderType");
    QTest::addColumn<QString>("responseNamespace");
    QTest::addColumn<QString>("dataTagName");
    QTest::addColumn<QStringList>("urls");

    // The order b, a, b reveals any tidying of the list: sorting would give a, b, b, and removing
    // duplicates would give b, a.
    const QStringList urls = {QStringLiteral("http://h/b.ics"), QStringLiteral("http://h/a.ics"),
                              QStringLiteral("http://h/b.ics")};
    QTest::newRow("caldav-unsorted-duplicates-kept") << "caldav" << typeName<CaldavMultigetQueryBuilder>()
                                                     << "urn:ietf:params:xml:ns:caldav" << "calendar-data" << urls;
    QTest::newRow("carddav-unsorted-duplicates-kept") << "carddav" << typeName<CarddavMultigetQueryBuilder>()
                                                      << "urn:ietf:params:xml:ns:carddav" << "address-data" << urls;
    // An empty list is still stored as the urls parameter, but the query built from it has no root
    // element.
    QTest::newRow("caldav-empty-list") << "caldav" << typeName<CaldavMultigetQueryBuilder>()
                                       << "urn:ietf:params:xml:ns:caldav" << "calendar-data" << QStringList();
    QTest::newRow("carddav-empty-list") << "carddav" << typeName<CarddavMultigetQueryBuilder>()
                                        << "urn:ietf:params:xml:ns:carddav" << "address-data" << QStringList();
}

void tst_DavProtocolBase::multiget()
{
    QFETCH(QString, strategy);
    QFETCH(QString, builderType);
    QFETCH(QString, responseNamespace);
    QFETCH(QString, dataTagName);
    QFETCH(QStringList, urls);

    const auto s = makeStrategy(strategy);
    // The cast goes from the protocol base to the multiget interface and gives null for a strategy
    // without it, which is why GroupDAV has no row here. The pointer refers into the object owned
    // by s and is valid only as long as s is.
    const auto *m = dynamic_cast<const DavMultigetProtocol *>(s.get());
    QVERIFY(m);
    QCOMPARE(m->responseNamespace(), responseNamespace);
    QCOMPARE(m->dataTagName(), dataTagName);

    const XMLQueryBuilder::Ptr builder = m->itemsReportQuery(urls);
    QCOMPARE(typeNameOf(builder), builderType);
    const QVariant stored = builder->parameter(QStringLiteral("urls"));
    // The stored type is checked first because toStringList() would also convert a QVariant
    // holding a single string.
    QCOMPARE(stored.userType(), int(QMetaType::QStringList));
    QCOMPARE(stored.toStringList(), urls);
    // Ties both cases together: with URLs the document must have a root element, and without them
    // it must have none, so isNull() has to equal isEmpty().
    QCOMPARE(builder->buildQuery().documentElement().isNull(), urls.isEmpty());
}

void tst_DavProtocolBase::containsCollection_data()
{
    QTest::addColumn<QString>("strategy");
    QTest::addColumn<QString>("prop");
    QTest::addColumn<bool>("expected");

    QTest::newRow("caldav-calendar") << "caldav" << "<D:resourcetype><D:collection/><C:calendar/></D:resourcetype>" << true;
    QTest::newRow("caldav-plain-collection") << "caldav" << "<D:resourcetype><D:collection/></D:resourcetype>" << false;
    // The marker is found at any depth below prop and needs no resourcetype around it: here
    // C:calendar sits inside two unrelated elements.
    QTest::newRow("caldav-calendar-at-any-depth")
        << "caldav" << "<D:displayname>x</D:displayname><X:deep xmlns:X=\"urn:x\"><X:er><C:calendar/></X:er></X:deep>" << true;
    // The local name alone is not enough. D:calendar has the right name in the DAV: namespace and
    // must not match.
    QTest::newRow("caldav-calendar-in-dav-namespace") << "caldav" << "<D:resourcetype><D:calendar/></D:resourcetype>" << false;
    QTest::newRow("caldav-addressbook-is-not-calendar")
        << "caldav" << "<D:resourcetype><D:collection/><CR:addressbook/></D:resourcetype>" << false;
    QTest::newRow("caldav-empty-prop") << "caldav" << "" << false;
    QTest::newRow("carddav-addressbook") << "carddav" << "<D:resourcetype><D:collection/><CR:addressbook/></D:resourcetype>"
                                         << true;
    QTest::newRow("carddav-plain-collection") << "carddav" << "<D:resourcetype><D:collection/></D:resourcetype>" << false;
    QTest::newRow("carddav-calendar-is-not-addressbook") << "carddav" << "<D:resourcetype><C:calendar/></D:resourcetype>"
                                                         << false;
    QTest::newRow("groupdav-vevent") << "groupdav" << "<D:resourcetype><D:collection/><G:vevent-collection/></D:resourcetype>"
                                     << true;
    QTest::newRow("groupdav-vtodo") << "groupdav" << "<D:resourcetype><G:vtodo-collection/></D:resourcetype>" << true;
    QTest::newRow("groupdav-vcard") << "groupdav" << "<D:resourcetype><G:vcard-collection/></D:resourcetype>" << true;
    // As with CalDAV, a marker directly under prop is accepted. The content types are stricter:
    // the same marker outside resourcetype yields 0 there.
    QTest::newRow("groupdav-marker-outside-resourcetype") << "groupdav" << "<G:vcard-collection/>" << true;
    QTest::newRow("groupdav-plain-collection") << "groupdav" << "<D:resourcetype><D:collection/></D:resourcetype>" << false;
    QTest::newRow("groupdav-marker-in-dav-namespace") << "groupdav" << "<D:resourcetype><D:vevent-collection/></D:resourcetype>"
                                                      << false;
}

void tst_DavProtocolBase::containsCollection()
{
    QFETCH(QString, strategy);
    QFETCH(QString, prop);
    QFETCH(bool, expected);

    const QDomDocument doc = parseXml(propstat(prop));
    // containsCollection() is given the prop element, not the propstat around it. The check that
    // follows confirms that the first child is prop, and since localName() is empty without
    // namespace processing, also that the parser handled namespaces.
    const QDomElement propElement = doc.documentElement().firstChildElement();
    QCOMPARE(propElement.localName(), QStringLiteral("prop"));
    QCOMPARE(makeStrategy(strategy)->containsCollection(propElement), expected);
}

void tst_DavProtocolBase::collectionContentTypes_data()
{
    QTest::addColumn<QString>("strategy");
    QTest::addColumn<QString>("propstat");
    QTest::addColumn<int>("expected");

    // RFC 4791 §5.2.3.
    QTest::newRow("caldav-no-component-set") << "caldav" << propstat("<D:displayname>x</D:displayname>") << 0x3b;
    QTest::newRow("caldav-empty-component-set") << "caldav" << propstat(components({})) << 0x3b;
    // A comp outside the CalDAV namespace does not count, so this set is treated like an empty one
    // and not as events only.
    QTest::newRow("caldav-comp-in-dav-namespace-only")
        << "caldav"
        << propstat("<C:supported-calendar-component-set><D:comp name=\"VEVENT\"/></C:supported-calendar-component-set>")
        << 0x3b;
    QTest::newRow("caldav-no-prop") << "caldav" << "<D:propstat xmlns:D=\"DAV:\"/>" << 0x3b;
    QTest::newRow("caldav-events") << "caldav" << propstat(components({"VEVENT"})) << 0x01;
    QTest::newRow("caldav-upper-case-event-todo") << "caldav" << propstat(components({"VEVENT", "VTODO"})) << 0x03;
    // Component names are matched without regard to case: vJournal gives 0x10 and VFreeBusy 0x08,
    // together 0x18.
    QTest::newRow("caldav-mixed-case") << "caldav" << propstat(components({"vJournal", "VFreeBusy"})) << 0x18;
    // The set is not empty, so the fallback to all kinds must not apply. VTIMEZONE maps to no bit,
    // and the result is 0 rather than 0x3b.
    QTest::newRow("caldav-timezone-only") << "caldav" << propstat(components({"VTIMEZONE"})) << 0;
    // Naming all five kinds adds up to the same 0x3b as the fallback, reached through the
    // individual bits.
    QTest::newRow("caldav-all-five") << "caldav"
                                     << propstat(components({"VCALENDAR", "VEVENT", "VTODO", "VJOURNAL", "VFREEBUSY"})) << 0x3b;
    // A comp without a name adds nothing and does not end the scan: the VTODO after it still gives
    // 0x02.
    QTest::newRow("caldav-comp-without-name") << "caldav"
                                              << propstat("<C:supported-calendar-component-set><C:comp/><C:comp name=\"VTODO\"/>"
                                                          "</C:supported-calendar-component-set>")
                                              << 0x02;
    // The foreign element stands between two valid ones to show that it is skipped and the scan
    // goes on: 0x01 + 0x10 = 0x11. Counting its VTODO would give 0x13, and stopping there 0x01.
    QTest::newRow("caldav-foreign-comp-skipped")
        << "caldav"
        << propstat("<C:supported-calendar-component-set><C:comp name=\"VEVENT\"/><X:comp xmlns:X=\"urn:x\" name=\"VTODO\"/>"
                    "<C:comp name=\"VJOURNAL\"/></C:supported-calendar-component-set>")
        << 0x11;
    // CardDAV answers contacts whatever it is given, even for an element that is no propstat at
    // all, as in the next row.
    QTest::newRow("carddav-anything-is-contacts") << "carddav" << propstat("") << 0x04;
    QTest::newRow("carddav-empty-element") << "carddav" << "<x/>" << 0x04;
    QTest::newRow("groupdav-event-and-todo")
        << "groupdav" << propstat("<D:resourcetype><G:vevent-collection/><G:vtodo-collection/></D:resourcetype>") << 0x03;
    QTest::newRow("groupdav-vcard") << "groupdav" << propstat("<D:resourcetype><G:vcard-collection/></D:resourcetype>") << 0x04;
    QTest::newRow("groupdav-none") << "groupdav" << propstat("<D:resourcetype><D:collection/></D:resourcetype>") << 0;
    // Only markers that are direct children of resourcetype count. Here the marker is a sibling of
    // resourcetype, and in the next row it is wrapped in another element; both give 0, although
    // containsCollection() accepts a marker outside resourcetype.
    QTest::newRow("groupdav-marker-outside-resourcetype-counts-nothing")
        << "groupdav" << propstat("<D:resourcetype/><G:vcard-collection/>") << 0;
    QTest::newRow("groupdav-nested-marker-counts-nothing")
        << "groupdav" << propstat("<D:resourcetype><X:w xmlns:X=\"urn:x\"><G:vevent-collection/></X:w></D:resourcetype>") << 0;
}

void tst_DavProtocolBase::collectionContentTypes()
{
    QFETCH(QString, strategy);
    // This variable hides the propstat() helper inside the function. The rows already hold
    // finished XML, so the helper is not needed here.
    QFETCH(QString, propstat);
    QFETCH(int, expected);

    const QDomDocument doc = parseXml(propstat);
    // Guards against XML that failed to parse. The CardDAV rows expect 0x04 for any element, so a
    // broken document could otherwise go unnoticed.
    QVERIFY(!doc.documentElement().isNull());
    // The whole propstat is passed here, while containsCollection() takes the prop inside it. The
    // result is cast to int because QCOMPARE needs both sides to have the type of the data column.
    QCOMPARE(int(makeStrategy(strategy)->collectionContentTypes(doc.documentElement())), expected);
}

QTEST_GUILESS_MAIN(tst_DavProtocolBase)

#include "tst_davprotocolbase.moc"
