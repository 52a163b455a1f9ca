#include "davcollectionsfetchjob.h"
#include "davcollectionsfetchjob_p.h"

#include "velmordebug_p.h"

#include "jobtestsupport.h"
#include "messagecapture.h"
#include "scriptedhttpserver.h"
#include "testfixtures.h"
#include "zelio.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace Velmor;
using TestFixtures::Replacements;
using TestFixtures::Script;
using TestFixtures::ScriptStep;

namespace
{
const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("s3cret");

// A home-set lookup (both stages ask for "...-home-set") answered from
// tests/data/<fixture>, or with a bare status.
ScriptStep homeSetStep(const QString &path, int status, const QString &fixture = QString())
{
    return ScriptStep{"PROPFIND", path, status, fixture, "home-set"};
}

// A collection listing; only the discovery bodies ask for the resource type.
ScriptStep listingStep(const QString &path, int status, const QString &fixture = QString(), const Replacements &replacements = Replacements())
{
    ScriptStep step{"PROPFIND", path, status, fixture, "resourcetype"};
    step.replacements = replacements;
    return step;
}

// One calendar at @p href, from the template fixture.
ScriptStep calendarStep(const QString &path, const QByteArray &href, const QByteArray &color = QByteArray(), const QByteArray &privileges = QByteArray())
{
    return listingStep(path, 207, QStringLiteral("collections/calendar-template.xml"),
                       {{"@HREF@", href}, {"@NAME@", "Calendar"}, {"@COLOR@", color}, {"@PRIVILEGES@", privileges}});
}

QUrl withCredentials(const QUrl &url)
{
    return ::withCredentials(url, user, password);
}

// A collection URL as the tests write it: a path on the scripted server, or
// a complete URL elsewhere.
QUrl expectedUrl(const ScriptedHttpServer &server, const QString &pathOrUrl)
{
    return pathOrUrl.startsWith(QLatin1Char('/')) ? server.url(pathOrUrl) : QUrl(pathOrUrl);
}

QStringList displayUrls(const QVector<DavCollection> &collections)
{
    QStringList urls;
    for (const DavCollection &collection : collections) {
        urls.append(collection.url().toDisplayString());
    }
    return urls;
}

struct ExpectedCollection {
    QString url;
    QString displayName;
    QString ctag;
    QColor color;
    int contentTypes;
    int privileges;
};
using ExpectedCollections = QVector<ExpectedCollection>;

/** Compares what discovery found with @p want, whose URL is @p url; the collection carries the test's credentials. */
void compareCollection(const DavCollection &collection, const ExpectedCollection &want, const QUrl &url, const QUrl &account)
{
    // A collection on another server gets no credentials.
    const bool atAccount = url.host() == account.host() && url.port() == account.port();
    QCOMPARE(collection.url().url(), atAccount ? withCredentials(url) : url);
    QCOMPARE(collection.displayName(), want.displayName);
    QCOMPARE(collection.CTag(), want.ctag);
    QCOMPARE(collection.color().isValid(), want.color.isValid());
    QCOMPARE(collection.color().rgba(), want.color.rgba());
    QCOMPARE(int(collection.contentTypes()), want.contentTypes);
    QCOMPARE(int(collection.privileges()), want.privileges);
}
} // namespace

Q_DECLARE_METATYPE(ExpectedCollection)

class tst_DavCollectionsFetchJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void discoveryPaths_data();
    void discoveryPaths();
    void collectionProperties_data();
    void collectionProperties();
    void colours_data();
    void colours();
    void privileges_data();
    void privileges();
    void syncSupport_data();
    void syncSupport();
    void groupdavOneLevelDown_data();
    void groupdavOneLevelDown();
    void groupdavMemberElsewhere_data();
    void groupdavMemberElsewhere();
    void hrefs_data();
    void hrefs();
    void duplicates_data();
    void duplicates();
    void homeSetListingFailures_data();
    void homeSetListingFailures();
    void knownHomeSets_data();
    void knownHomeSets();
    void failures_data();
    void failures();
    void principalLookupWithoutAnswer();
    void answerAfterFailureIsNotRead();
    void logsNeverShowCredentials();
    void unknownProtocolFailsWithoutRequest();
    void requestBodies_data();
    void requestBodies();
};

void tst_DavCollectionsFetchJob::initTestCase()
{
    qRegisterMetaType<Velmor::Protocol>();
}

void tst_DavCollectionsFetchJob::discoveryPaths_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("configuredPath");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("expectedUrls");

    const QString principal = QStringLiteral("principal/caldav-principal.xml");
    const QString radicale = QStringLiteral("collections/calendars-home-radicale.xml");
    const QStringList aliceCalendars{QStringLiteral("/calendars/alice/tasks/"), QStringLiteral("/calendars/alice/work/")};

    QTest::newRow("caldav-configured-principal")
        << int(CalDav) << "/principals/alice/"
        << Script{homeSetStep("/principals/alice/", 207, principal), listingStep("/calendars/alice/", 207, radicale)} << aliceCalendars;
    QTest::newRow("caldav-server-root-with-current-user-principal")
        << int(CalDav) << "/"
        << Script{homeSetStep("/", 207, "principal/root-current-user-principal.xml"), homeSetStep("/principals/alice/", 207, principal),
                  listingStep("/calendars/alice/", 207, radicale)}
        << aliceCalendars;
    QTest::newRow("caldav-home-set-without-principal")
        << int(CalDav) << "/calendars/alice/"
        << Script{homeSetStep("/calendars/alice/", 207, "collections/home-set-no-principal.xml"), listingStep("/calendars/alice/", 207, radicale)}
        << aliceCalendars;
    QTest::newRow("caldav-home-set-naming-principal")
        << int(CalDav) << "/calendars/alice/"
        << Script{homeSetStep("/calendars/alice/", 207, "collections/home-set-names-principal.xml"), homeSetStep("/principals/alice/", 207, principal),
                  listingStep("/calendars/alice/", 207, radicale)}
        << aliceCalendars;
    QTest::newRow("caldav-calendar-principal-lookup-http-error")
        << int(CalDav) << "/calendars/alice/work/"
        << Script{homeSetStep("/calendars/alice/work/", 403), listingStep("/calendars/alice/work/", 207, "collections/calendar-single.xml")}
        << QStringList{QStringLiteral("/calendars/alice/work/")};
    QTest::newRow("caldav-calendar-without-principal")
        << int(CalDav) << "/calendars/alice/work/"
        << Script{homeSetStep("/calendars/alice/work/", 207, "principal/empty-multistatus.xml"),
                  listingStep("/calendars/alice/work/", 207, "collections/calendar-single.xml")}
        << QStringList{QStringLiteral("/calendars/alice/work/")};
    QTest::newRow("caldav-two-home-sets")
        << int(CalDav) << "/principals/alice/"
        << Script{homeSetStep("/principals/alice/", 207, "collections/principal-two-home-sets.xml"), listingStep("/h1/", 207, radicale),
                  listingStep("/h2/", 207, "collections/calendars-home-sabre.xml")}
        << QStringList{QStringLiteral("/calendars/alice/personal/"), QStringLiteral("/calendars/alice/tasks/"), QStringLiteral("/calendars/alice/work/"),
                       QStringLiteral("https://shared.example.com:8443/calendars/team/")};
    QTest::newRow("carddav-configured-principal")
        << int(CardDav) << "/principals/alice/"
        << Script{homeSetStep("/principals/alice/", 207, "principal/carddav-principal.xml"),
                  listingStep("/addressbooks/alice/", 207, "collections/addressbooks-home.xml")}
        << QStringList{QStringLiteral("/addressbooks/alice/contacts/")};
    QTest::newRow("carddav-server-root-with-current-user-principal")
        << int(CardDav) << "/"
        << Script{homeSetStep("/", 207, "principal/root-current-user-principal.xml"), homeSetStep("/principals/alice/", 207, "principal/carddav-principal.xml"),
                  listingStep("/addressbooks/alice/", 207, "collections/addressbooks-home.xml")}
        << QStringList{QStringLiteral("/addressbooks/alice/contacts/")};
    QTest::newRow("carddav-address-book-without-principal")
        << int(CardDav) << "/addressbooks/alice/"
        << Script{homeSetStep("/addressbooks/alice/", 404), listingStep("/addressbooks/alice/", 207, "collections/addressbooks-home.xml")}
        << QStringList{QStringLiteral("/addressbooks/alice/contacts/")};
    QTest::newRow("groupdav-lists-configured-url")
        << int(GroupDav) << "/groupdav/" << Script{listingStep("/groupdav/", 207, "collections/groupdav-collections.xml")}
        << QStringList{QStringLiteral("/groupdav/Calendar/"), QStringLiteral("/groupdav/Contacts/"), QStringLiteral("/groupdav/Tasks/")};
}

void tst_DavCollectionsFetchJob::discoveryPaths()
{
    QFETCH(int, protocol);
    QFETCH(QString, configuredPath);
    QFETCH(Script, script);
    QFETCH(QStringList, expectedUrls);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, script);

    auto *job = new DavCollectionsFetchJob(DavUrl(server.url(configuredPath), Protocol(protocol)));
    QSignalSpy discovered(job, &DavCollectionsFetchJob::collectionDiscovered);
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), 0);
    QStringList urls = displayUrls(job->collections());
    urls.sort();
    QStringList expected;
    for (const QString &url : qAsConst(expectedUrls)) {
        expected.append(expectedUrl(server, url).toDisplayString());
    }
    QCOMPARE(urls, expected);
    QCOMPARE(discovered.size(), expected.size());
    QVERIFY(server.allExpectationsMet());
    QVERIFY(server.unexpectedRequests().isEmpty());
    QCOMPARE(server.requests().size(), script.size());
}

void tst_DavCollectionsFetchJob::collectionProperties_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<ExpectedCollections>("expected");

    const int all = int(All);
    QTest::newRow("radicale-calendars") << int(CalDav) << "collections/calendars-home-radicale.xml"
                                        << ExpectedCollections{
                                               {"/calendars/alice/work/", "Work", "\"1a2b3c-work\"", QColor(255, 0, 0, 0x80), DavCollection::Events, Read | WriteContent | Bind},
                                               {"/calendars/alice/tasks/", "Tasks", "\"77-tasks\"", QColor(0x33, 0x66, 0xCC), DavCollection::Todos, all},
                                           };
    QTest::newRow("sabre-calendars") << int(CalDav) << "collections/calendars-home-sabre.xml"
                                     << ExpectedCollections{
                                            {"/calendars/alice/personal/", "Personal", "http://sabre.io/ns/sync/12", QColor(QStringLiteral("steelblue")),
                                             DavCollection::Events | DavCollection::Todos | DavCollection::Journal, all},
                                            {"https://shared.example.com:8443/calendars/team/", "Team", "", QColor(), 0x3B, Read},
                                        };
    QTest::newRow("carddav-address-books") << int(CardDav) << "collections/addressbooks-home.xml"
                                           << ExpectedCollections{{"/addressbooks/alice/contacts/", "Contacts", "\"contacts-42\"", QColor(), DavCollection::Contacts, all}};
    QTest::newRow("groupdav-collections") << int(GroupDav) << "collections/groupdav-collections.xml"
                                          << ExpectedCollections{
                                                 {"/groupdav/Calendar/", "Calendar", "", QColor(), DavCollection::Events, all},
                                                 {"/groupdav/Tasks/", "Tasks", "", QColor(), DavCollection::Todos, all},
                                                 {"/groupdav/Contacts/", "Contacts", "", QColor(), DavCollection::Contacts, all},
                                             };
    QTest::newRow("multistatus-in-upper-case-other-namespace") << int(CalDav) << "collections/multistatus-upper-case.xml"
                                                               << ExpectedCollections{{"/calendars/alice/work/", "Work", "", QColor(), 0x3B, all}};
}

void tst_DavCollectionsFetchJob::collectionProperties()
{
    QFETCH(int, protocol);
    QFETCH(QString, fixture);
    QFETCH(ExpectedCollections, expected);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.requireBasicAuth(user, password);
    if (protocol != GroupDav) {
        // The principal lookup fails with an answer: the configured URL is listed.
        TestFixtures::addScript(server, {homeSetStep("/home/", 404)});
    }
    TestFixtures::addScript(server, {listingStep("/home/", 207, fixture)});

    const QUrl configured = withCredentials(server.url(QStringLiteral("/home/")));
    auto *job = new DavCollectionsFetchJob(DavUrl(configured, Protocol(protocol)));

    // Each announcement comes right after its collection joined the list.
    QVector<int> sizesAtSignal;
    QSignalSpy result(job, &ZelJob::result);
    connect(job, &DavCollectionsFetchJob::collectionDiscovered, this, [&](Velmor::Protocol, const QString &, const QString &) {
        QVERIFY(result.isEmpty());
        sizesAtSignal.append(job->collections().size());
    });
    QSignalSpy discovered(job, &DavCollectionsFetchJob::collectionDiscovered);
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), 0);
    QCOMPARE(job->davUrl().url(), configured);
    const QVector<DavCollection> collections = job->collections();
    QCOMPARE(collections.size(), expected.size());
    QCOMPARE(discovered.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const DavCollection &collection = collections.at(i);
        const ExpectedCollection &want = expected.at(i);
        const QUrl url = expectedUrl(server, want.url);
        compareCollection(collection, want, url, server.url());
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(int(collection.url().protocol()), protocol);

        const QList<QVariant> arguments = discovered.at(i);
        QCOMPARE(arguments.at(0).value<Velmor::Protocol>(), Protocol(protocol));
        QCOMPARE(arguments.at(1).toString(), url.toDisplayString());
        QCOMPARE(arguments.at(2).toString(), server.url(QStringLiteral("/home/")).toDisplayString());
        QVERIFY(!arguments.at(1).toString().contains(password));
        QCOMPARE(sizesAtSignal.at(i), i + 1);
    }
}

void tst_DavCollectionsFetchJob::colours_data()
{
    QTest::addColumn<QByteArray>("colorProperty");
    QTest::addColumn<QColor>("expected");

    const auto prop = [](const QByteArray &text) {
        return "<ic:calendar-color>" + text + "</ic:calendar-color>";
    };
    QTest::newRow("rgba-alpha-moved-to-front") << prop("#FF000080") << QColor(255, 0, 0, 0x80);
    QTest::newRow("rgba-lower-case") << prop("#3366cc40") << QColor(0x33, 0x66, 0xCC, 0x40);
    QTest::newRow("rgba-opaque") << prop("#0000FFFF") << QColor(0, 0, 255);
    QTest::newRow("rgb-stays-opaque") << prop("#3366CC") << QColor(0x33, 0x66, 0xCC);
    QTest::newRow("nine-letter-name") << prop("steelblue") << QColor(70, 130, 180);
    QTest::newRow("short-name") << prop("red") << QColor(255, 0, 0);
    QTest::newRow("no-colour") << prop("sunshine") << QColor();
    QTest::newRow("rgba-bad-digits") << prop("#GG000080") << QColor();
    QTest::newRow("empty-element") << QByteArray("<ic:calendar-color/>") << QColor();
    QTest::newRow("absent") << QByteArray() << QColor();
    QTest::newRow("wrong-namespace") << QByteArray("<d:calendar-color>#FF0000</d:calendar-color>") << QColor();
}

void tst_DavCollectionsFetchJob::colours()
{
    QFETCH(QByteArray, colorProperty);
    QFETCH(QColor, expected);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, {homeSetStep("/home/", 404), calendarStep("/home/", "/home/cal/", colorProperty)});

    auto *job = new DavCollectionsFetchJob(DavUrl(server.url(QStringLiteral("/home/")), CalDav));
    QVERIFY(runJob(job));
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->collections().size(), 1);
    const QColor color = job->collections().constFirst().color();
    QCOMPARE(color.isValid(), expected.isValid());
    QCOMPARE(color.rgba(), expected.rgba());
}

void tst_DavCollectionsFetchJob::privileges_data()
{
    QTest::addColumn<QByteArray>("privilegeSet");
    QTest::addColumn<int>("expected");

    QTest::newRow("present")
        << QByteArray("<d:current-user-privilege-set><d:privilege><d:read/></d:privilege><d:privilege><d:write-content/></d:privilege>"
                      "<d:privilege><d:bind/></d:privilege></d:current-user-privilege-set>")
        << int(Read | WriteContent | Bind);
    QTest::newRow("aggregate-not-expanded")
        << QByteArray("<d:current-user-privilege-set><d:privilege><d:all/></d:privilege></d:current-user-privilege-set>") << int(All);
    QTest::newRow("empty-set-is-none") << QByteArray("<d:current-user-privilege-set/>") << int(None);
    QTest::newRow("absent-is-all") << QByteArray() << int(All);
}

void tst_DavCollectionsFetchJob::privileges()
{
    QFETCH(QByteArray, privilegeSet);
    QFETCH(int, expected);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, {homeSetStep("/home/", 404), calendarStep("/home/", "/home/cal/", QByteArray(), privilegeSet)});

    auto *job = new DavCollectionsFetchJob(DavUrl(server.url(QStringLiteral("/home/")), CalDav));
    QVERIFY(runJob(job));
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->collections().size(), 1);
    QCOMPARE(int(job->collections().constFirst().privileges()), expected);
}

void tst_DavCollectionsFetchJob::syncSupport_data()
{
    QTest::addColumn<QByteArray>("properties");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("supported");

    // RFC 6578 §4: a collection whose server sends a DAV:sync-token unasked
    // offers the report, and the token is kept.
    QTest::newRow("token-sent-unasked") << QByteArray("<d:sync-token>http://radicale.org/ns/sync/5f0c</d:sync-token>")
                                    << QStringLiteral("http://radicale.org/ns/sync/5f0c") << true;
    QTest::newRow("token-blanks-trimmed") << QByteArray("<d:sync-token>\n  data:,42\n</d:sync-token>") << QStringLiteral("data:,42") << true;
    // RFC 6578 §3.1: or it names the report among those it supports.
    QTest::newRow("report-named")
        << QByteArray("<d:supported-report-set><d:supported-report><d:report><cal:calendar-multiget/></d:report></d:supported-report>"
                      "<d:supported-report><d:report><d:sync-collection/></d:report></d:supported-report></d:supported-report-set>")
        << QString() << true;
    QTest::newRow("report-set-without-sync")
        << QByteArray("<d:supported-report-set><d:supported-report><d:report><cal:calendar-query/></d:report></d:supported-report>"
                      "</d:supported-report-set>")
        << QString() << false;
    QTest::newRow("empty-token-and-nothing-else") << QByteArray("<d:sync-token/>") << QString() << false;
    QTest::newRow("neither") << QByteArray() << QString() << false;
}

void tst_DavCollectionsFetchJob::syncSupport()
{
    QFETCH(QByteArray, properties);
    QFETCH(QString, token);
    QFETCH(bool, supported);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, {homeSetStep("/home/", 404), calendarStep("/home/", "/home/cal/", QByteArray(), properties)});

    auto *job = new DavCollectionsFetchJob(DavUrl(server.url(QStringLiteral("/home/")), CalDav));
    QVERIFY(runJob(job));
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->collections().size(), 1);
    QCOMPARE(job->collections().constFirst().syncToken(), token);
    QCOMPARE(job->collections().constFirst().supportsSyncCollection(), supported);
}

void tst_DavCollectionsFetchJob::groupdavOneLevelDown_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<ExpectedCollections>("expected");
    QTest::addColumn<int>("expectedError");

    const ScriptStep principal = listingStep("/SOGo/dav/alice/", 207, "collections/sogo-principal.xml");
    const ScriptStep calendarHome = listingStep("/SOGo/dav/alice/Calendar/", 207, "collections/sogo-calendar-home.xml");
    const ScriptStep contactsHome = listingStep("/SOGo/dav/alice/Contacts/", 207, "collections/sogo-contacts-home.xml");
    const ExpectedCollection calendar{"/SOGo/dav/alice/Calendar/personal/", "Personal Calendar", "1735102800", QColor(0xAA, 0xAA, 0xAA),
                                      DavCollection::Events | DavCollection::Todos, Read | Write | Bind | Unbind};
    const ExpectedCollections contacts{
        {"/SOGo/dav/alice/Contacts/personal/", "Personal Address Book", "1735102801", QColor(), DavCollection::Contacts, int(All)},
        {"/SOGo/dav/alice/Contacts/shared-team/", "Team", "1735102802", QColor(), DavCollection::Contacts, int(Read)},
    };

    // The principal holds only the plain homes: each is listed, the
    // principal itself and its other resources are not.
    QTest::newRow("principal-homes-listed") << Script{principal, calendarHome, contactsHome} << (ExpectedCollections{calendar} + contacts) << 0;
    // Once: a home that holds plain collections only is not looked into.
    QTest::newRow("no-second-level")
        << Script{principal, calendarHome,
                  listingStep("/SOGo/dav/alice/Contacts/", 207, "collections/plain-collection-template.xml", {{"@HREF@", "/SOGo/dav/alice/Contacts/folder/"}})}
        << ExpectedCollections{calendar} << 0;
    // A home is a collection itself: the URL of a GroupDAV collection's home lists it without going further.
    QTest::newRow("home-configured") << Script{contactsHome} << contacts << 0;
    // A home that cannot be listed fails the discovery as the configured
    // URL would; what the other home listed before stays.
    ScriptStep forbidden = listingStep("/SOGo/dav/alice/Contacts/", 403);
    forbidden.delayMs = 300;
    QTest::newRow("home-listing-fails") << Script{principal, calendarHome, forbidden} << ExpectedCollections{calendar} << int(RequestFailed);
}

void tst_DavCollectionsFetchJob::groupdavOneLevelDown()
{
    QFETCH(Script, script);
    QFETCH(ExpectedCollections, expected);
    QFETCH(int, expectedError);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.requireBasicAuth(user, password);
    TestFixtures::addScript(server, script);

    auto *job = new DavCollectionsFetchJob(DavUrl(withCredentials(server.url(script.constFirst().path)), GroupDav));
    QVERIFY(runJob(job));
    QCOMPARE(job->error(), expectedError);
    QVERIFY(server.allExpectationsMet());
    QVERIFY(server.unexpectedRequests().isEmpty());

    QVector<DavCollection> collections = job->collections();
    std::sort(collections.begin(), collections.end(), [](const DavCollection &a, const DavCollection &b) {
        return a.url().toDisplayString() < b.url().toDisplayString();
    });
    QCOMPARE(collections.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        compareCollection(collections.at(i), expected.at(i), server.url(expected.at(i).url), server.url());
        QVERIFY(!QTest::currentTestFailed());
    }
    for (const ScriptedHttpServer::Request &request : server.requests()) {
        QCOMPARE(request.header("Depth"), QByteArray("1"));
    }
}

void tst_DavCollectionsFetchJob::groupdavMemberElsewhere_data()
{
    QTest::addColumn<bool>("otherOriginsAllowed");
    QTest::newRow("allowed") << true;
    QTest::newRow("not-allowed") << false;
}

// A plain member that the listing names at another origin is looked into
// there, without the credentials; a job that allows no other origin does
// not ask it at all and says so.
void tst_DavCollectionsFetchJob::groupdavMemberElsewhere()
{
    QFETCH(bool, otherOriginsAllowed);

    ScriptedHttpServer server;
    ScriptedHttpServer other;
    QVERIFY(server.listen());
    QVERIFY(other.listen());
    server.requireBasicAuth(user, password);
    const QByteArray member = other.url(QStringLiteral("/SOGo/dav/alice/Calendar/")).toEncoded();
    TestFixtures::addScript(server, {listingStep("/SOGo/dav/alice/", 207, "collections/plain-collection-template.xml", {{"@HREF@", member}})});
    other.setHandler([](const ScriptedHttpServer::Request &) {
        return ScriptedHttpServer::multistatus("<d:multistatus xmlns:d=\"DAV:\"/>");
    });

    auto *job = new DavCollectionsFetchJob(DavUrl(withCredentials(server.url(QStringLiteral("/SOGo/dav/alice/"))), GroupDav));
    job->setOtherOriginsAllowed(otherOriginsAllowed);
    QVERIFY(runJob(job));
    QVERIFY(server.allExpectationsMet());
    QVERIFY(job->collections().isEmpty());
    if (otherOriginsAllowed) {
        QCOMPARE(job->error(), 0);
        QCOMPARE(other.requests().size(), 1);
        QVERIFY(!other.requests().constFirst().hasHeader("Authorization"));
        return;
    }
    QCOMPARE(job->error(), int(RequestFailed));
    QCOMPARE(job->davError().jobErrorCode(), int(ZelIO::ErrorOtherOriginRefused));
    QVERIFY2(job->errorText().contains(QString::fromLatin1(member)), qPrintable(job->errorText()));
    QVERIFY(other.requests().isEmpty());
}

void tst_DavCollectionsFetchJob::hrefs_data()
{
    QTest::addColumn<QByteArray>("href");
    QTest::addColumn<QString>("expectedUrl");
    QTest::addColumn<QString>("expectedDisplay");
    // Whether the collection's URL carries the account's credentials: only at the account's origin.
    QTest::addColumn<bool>("credentials");

    QTest::newRow("absolute-path-without-slash") << QByteArray("/calendars/alice/work") << "@ORIGIN@/calendars/alice/work/"
                                                 << "@ORIGIN@/calendars/alice/work/" << true;
    QTest::newRow("absolute-path-percent-encoded") << QByteArray("/calendars/alice/caf%C3%A9%20bar/") << "@ORIGIN@/calendars/alice/caf%C3%A9%20bar/"
                                                   << QString::fromUtf8("@ORIGIN@/calendars/alice/caf\xc3\xa9 bar/") << true;
    QTest::newRow("complete-url-other-host") << QByteArray("https://other.example.com:8443/dav/cal") << "https://other.example.com:8443/dav/cal/"
                                             << "https://other.example.com:8443/dav/cal/" << false;
    QTest::newRow("complete-url-with-own-credentials") << QByteArray("https://bob:hunter2@other.example.com/cal/") << "https://other.example.com/cal/"
                                                       << "https://other.example.com/cal/" << false;
    QTest::newRow("complete-url-same-server") << QByteArray("@ORIGIN@/calendars/alice/work/") << "@ORIGIN@/calendars/alice/work/"
                                              << "@ORIGIN@/calendars/alice/work/" << true;
    QTest::newRow("relative-reference") << QByteArray("work/") << "@ORIGIN@/calendars/alice/work/" << "@ORIGIN@/calendars/alice/work/" << true;
    QTest::newRow("blanks-around-href") << QByteArray("\n    /calendars/alice/work/\n   ") << "@ORIGIN@/calendars/alice/work/"
                                        << "@ORIGIN@/calendars/alice/work/" << true;
}

void tst_DavCollectionsFetchJob::hrefs()
{
    QFETCH(QByteArray, href);
    QFETCH(QString, expectedUrl);
    QFETCH(QString, expectedDisplay);
    QFETCH(bool, credentials);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.requireBasicAuth(user, password);
    TestFixtures::addScript(server, {homeSetStep("/calendars/alice/", 404), calendarStep("/calendars/alice/", href)});
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    expectedUrl.replace(QLatin1String("@ORIGIN@"), origin);
    expectedDisplay.replace(QLatin1String("@ORIGIN@"), origin);

    auto *job = new DavCollectionsFetchJob(DavUrl(withCredentials(server.url(QStringLiteral("/calendars/alice/"))), CalDav));
    QSignalSpy discovered(job, &DavCollectionsFetchJob::collectionDiscovered);
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), 0);
    QCOMPARE(job->collections().size(), 1);
    QCOMPARE(job->collections().constFirst().url().url(), credentials ? withCredentials(QUrl(expectedUrl)) : QUrl(expectedUrl));
    QCOMPARE(discovered.size(), 1);
    QCOMPARE(discovered.constFirst().at(1).toString(), expectedDisplay);
}

void tst_DavCollectionsFetchJob::duplicates_data()
{
    QTest::addColumn<Script>("script");

    const ScriptStep principal = homeSetStep("/principals/alice/", 207, "collections/principal-two-home-sets.xml");
    QTest::newRow("same-calendar-in-two-home-sets")
        << Script{principal, calendarStep("/h1/", "/shared/cal/"), calendarStep("/h2/", "/shared/cal/")};
    QTest::newRow("path-and-complete-url-of-same-calendar")
        << Script{principal, calendarStep("/h1/", "/shared/cal/"), calendarStep("/h2/", "@ORIGIN@/shared/cal")};
    QTest::newRow("retry-on-configured-url-lists-it-again")
        << Script{principal, calendarStep("/h1/", "/shared/cal/"), listingStep("/h2/", 500), calendarStep("/principals/alice/", "/shared/cal/")};
}

void tst_DavCollectionsFetchJob::duplicates()
{
    QFETCH(Script, script);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, script);

    auto *job = new DavCollectionsFetchJob(DavUrl(server.url(QStringLiteral("/principals/alice/")), CalDav));
    QSignalSpy discovered(job, &DavCollectionsFetchJob::collectionDiscovered);
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), 0);
    QCOMPARE(displayUrls(job->collections()), QStringList{server.url(QStringLiteral("/shared/cal/")).toDisplayString()});
    QCOMPARE(discovered.size(), 1);
    QVERIFY(server.allExpectationsMet());
    QCOMPARE(server.requests().size(), script.size());
}

void tst_DavCollectionsFetchJob::homeSetListingFailures_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("expectedError");
    QTest::addColumn<int>("expectedResponseCode");
    QTest::addColumn<QStringList>("expectedPaths");

    const ScriptStep twoHomeSets = homeSetStep("/principals/alice/", 207, "collections/principal-two-home-sets.xml");
    QTest::newRow("failed-home-set-retried-on-configured-url")
        << Script{twoHomeSets, listingStep("/h1/", 500), calendarStep("/h2/", "/h2/cal/"), calendarStep("/principals/alice/", "/principals/alice/cal/")}
        << 0 << 0 << QStringList{QStringLiteral("/h2/cal/"), QStringLiteral("/principals/alice/cal/")};
    QTest::newRow("retry-fails-too")
        << Script{twoHomeSets, listingStep("/h1/", 503), listingStep("/h2/", 500), listingStep("/principals/alice/", 500),
                  listingStep("/principals/alice/", 500)}
        << int(RequestFailed) << 500 << QStringList();

    // A listing that the server redirects reports another URL than the one
    // configured; its retry must not be retried again.
    ScriptStep redirectHome = listingStep("/calendars/alice/", 307);
    redirectHome.headers.append(qMakePair(QByteArray("Location"), QByteArray("/moved/")));
    ScriptStep redirectRetry = listingStep("/principals/alice/", 307);
    redirectRetry.headers.append(qMakePair(QByteArray("Location"), QByteArray("/moved-again/")));
    QTest::newRow("redirected-retry-is-not-repeated")
        << Script{homeSetStep("/principals/alice/", 207, "principal/caldav-principal.xml"), redirectHome, listingStep("/moved/", 500), redirectRetry,
                  listingStep("/moved-again/", 502)}
        << int(RequestFailed) << 502 << QStringList();
}

void tst_DavCollectionsFetchJob::homeSetListingFailures()
{
    QFETCH(Script, script);
    QFETCH(int, expectedError);
    QFETCH(int, expectedResponseCode);
    QFETCH(QStringList, expectedPaths);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, script);

    auto *job = new DavCollectionsFetchJob(DavUrl(server.url(QStringLiteral("/principals/alice/")), CalDav));
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), expectedError);
    QCOMPARE(job->latestResponseCode(), expectedResponseCode);
    QStringList urls = displayUrls(job->collections());
    urls.sort();
    QStringList expected;
    for (const QString &path : qAsConst(expectedPaths)) {
        expected.append(server.url(path).toDisplayString());
    }
    QCOMPARE(urls, expected);
    QVERIFY(server.allExpectationsMet());
    QCOMPARE(server.requests().size(), script.size());
    QVERIFY(server.unexpectedRequests().isEmpty());
}

void tst_DavCollectionsFetchJob::knownHomeSets_data()
{
    QTest::addColumn<QStringList>("known");
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("expectedListed");
    QTest::addColumn<QStringList>("expectedPaths");
    QTest::addColumn<QStringList>("expectedHomeSets");

    // Listed at once: no principal lookup at all.
    QTest::newRow("listed-without-principal-lookup")
        << QStringList{QStringLiteral("/h1/"), QStringLiteral("/h2/")} << Script{calendarStep("/h1/", "/h1/cal/"), calendarStep("/h2/", "/h2/cal/")} << true
        << QStringList{QStringLiteral("/h1/cal/"), QStringLiteral("/h2/cal/")} << QStringList{QStringLiteral("/h1/"), QStringLiteral("/h2/")};

    // Whatever way a known home set fails, the principal says where the
    // collections are now, in the same run.
    const Script fullDiscovery{homeSetStep("/principals/alice/", 207, "principal/caldav-principal.xml"), calendarStep("/calendars/alice/", "/calendars/alice/cal/")};
    const auto fallback = [&fullDiscovery](const ScriptStep &failing) {
        Script script{failing};
        script += fullDiscovery;
        return script;
    };
    ScriptStep dropped = listingStep("/old/", 0);
    dropped.dropConnection = true;
    const QVector<QPair<const char *, ScriptStep>> failures{
        {"moved-404", listingStep("/old/", 404)},
        {"forbidden-403", listingStep("/old/", 403)},
        {"unauthorized-401", listingStep("/old/", 401)},
        {"server-error-500", listingStep("/old/", 500)},
        {"no-multistatus", listingStep("/old/", 200, "collections/not-multistatus.xml")},
        {"no-xml", listingStep("/old/", 200, "principal/not-xml.html")},
        {"no-collections", listingStep("/old/", 207, "principal/empty-multistatus.xml")},
        {"connection-dropped", dropped},
    };
    for (const auto &failure : failures) {
        QTest::newRow(failure.first) << QStringList{QStringLiteral("/old/")} << fallback(failure.second) << false
                                     << QStringList{QStringLiteral("/calendars/alice/cal/")} << QStringList{QStringLiteral("/calendars/alice/")};
    }
    // One of two fails: what the other found is not announced twice.
    Script oneOfTwo{calendarStep("/calendars/alice/", "/calendars/alice/cal/"), listingStep("/old/", 404)};
    oneOfTwo += fullDiscovery;
    QTest::newRow("one-of-two-fails") << QStringList{QStringLiteral("/calendars/alice/"), QStringLiteral("/old/")} << oneOfTwo << false
                                      << QStringList{QStringLiteral("/calendars/alice/cal/")} << QStringList{QStringLiteral("/calendars/alice/")};
}

void tst_DavCollectionsFetchJob::knownHomeSets()
{
    QFETCH(QStringList, known);
    QFETCH(Script, script);
    QFETCH(bool, expectedListed);
    QFETCH(QStringList, expectedPaths);
    QFETCH(QStringList, expectedHomeSets);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, script);

    const QUrl configured = withCredentials(server.url(QStringLiteral("/principals/alice/")));
    auto *job = new DavCollectionsFetchJob(DavUrl(configured, CalDav));
    QStringList knownUrls;
    for (const QString &path : qAsConst(known)) {
        knownUrls.append(server.url(path).toString());
    }
    job->setKnownHomeSets(knownUrls);
    QSignalSpy discovered(job, &DavCollectionsFetchJob::collectionDiscovered);
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), 0);
    QCOMPARE(job->knownHomeSetsListed(), expectedListed);
    QStringList expected;
    for (const QString &path : qAsConst(expectedPaths)) {
        expected.append(server.url(path).toDisplayString());
    }
    QStringList urls = displayUrls(job->collections());
    urls.sort();
    QCOMPARE(urls, expected);
    QCOMPARE(discovered.size(), expectedPaths.size());
    // The account's credentials went along, and stay out of homeSets().
    for (const DavCollection &collection : job->collections()) {
        QCOMPARE(collection.url().url().userName(), user);
    }
    QStringList homeSets;
    for (const QString &path : qAsConst(expectedHomeSets)) {
        homeSets.append(server.url(path).toString());
    }
    QCOMPARE(job->homeSets(), homeSets);
    QVERIFY(server.allExpectationsMet());
    // A dropped connection is sent again by the transport; the rest once each.
    QSet<QString> dropped;
    int answered = 0;
    for (const ScriptStep &step : qAsConst(script)) {
        if (step.dropConnection) {
            dropped.insert(step.path);
        } else {
            ++answered;
        }
    }
    const auto requests = server.requests();
    const int sent = int(std::count_if(requests.cbegin(), requests.cend(), [&dropped](const ScriptedHttpServer::Request &request) {
        return !dropped.contains(request.path);
    }));
    QCOMPARE(sent, answered);
    QVERIFY(server.unexpectedRequests().isEmpty());
}

void tst_DavCollectionsFetchJob::failures_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("expectedError");
    QTest::addColumn<int>("expectedResponseCode");
    QTest::addColumn<bool>("expectedRetry");
    QTest::addColumn<QString>("expectedText");

    QTest::newRow("configured-url-500") << int(GroupDav) << Script{listingStep("/dav/", 500)} << int(RequestFailed) << 500 << false
                                        << "There was a problem with the request.\nHTTP error (500).";
    QTest::newRow("configured-url-401") << int(GroupDav) << Script{listingStep("/dav/", 401)} << int(RequestFailed) << 401 << true
                                        << "There was a problem with the request.\nInvalid username/password (401).";
    QTest::newRow("root-is-no-multistatus") << int(GroupDav) << Script{listingStep("/dav/", 200, "collections/not-multistatus.xml")}
                                            << int(InvalidCollectionResponse) << 0 << true << "Invalid responses from backend";
    QTest::newRow("answer-is-no-xml") << int(CardDav)
                                      << Script{homeSetStep("/dav/", 207, "principal/empty-multistatus.xml"), listingStep("/dav/", 200, "principal/not-xml.html")}
                                      << int(InvalidCollectionResponse) << 0 << true << "Invalid responses from backend";
    // No namespace-well-formed XML 1.0, however lenient parsers read it.
    const auto calendarWith = [](const QByteArray &name, const QByteArray &privileges) {
        return Script{homeSetStep("/dav/", 404),
                      listingStep("/dav/", 207, QStringLiteral("collections/calendar-template.xml"),
                                  {{"@HREF@", "/dav/work/"}, {"@NAME@", name}, {"@COLOR@", ""}, {"@PRIVILEGES@", privileges}})};
    };
    QTest::newRow("listing-undeclared-prefix") << int(CalDav) << calendarWith("Work", "<x:odd/>") << int(InvalidCollectionResponse) << 0 << true
                                               << "Invalid responses from backend";
    QTest::newRow("listing-broken-utf-8") << int(CalDav) << calendarWith("W\xff\xferk", "") << int(InvalidCollectionResponse) << 0 << true
                                          << "Invalid responses from backend";
    QTest::newRow("only-404-propstat-is-no-error") << int(CalDav)
                                                   << Script{homeSetStep("/dav/", 404), listingStep("/dav/", 207, "collections/only-404-propstat.xml")} << 0
                                                   << 0 << false << "";

    ScriptStep dropped = listingStep("/dav/", 0);
    dropped.dropConnection = true;
    QTest::newRow("listing-connection-dropped") << int(GroupDav) << Script{dropped} << int(RequestFailed) << 0 << true
                                                << "There was a problem with the request.\nThe connection to host 127.0.0.1 was closed before the answer was complete. (113).";
}

void tst_DavCollectionsFetchJob::failures()
{
    QFETCH(int, protocol);
    QFETCH(Script, script);
    QFETCH(int, expectedError);
    QFETCH(int, expectedResponseCode);
    QFETCH(bool, expectedRetry);
    QFETCH(QString, expectedText);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    TestFixtures::addScript(server, script);

    auto *job = new DavCollectionsFetchJob(DavUrl(server.url(QStringLiteral("/dav/")), Protocol(protocol)));
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), expectedError);
    QCOMPARE(job->latestResponseCode(), expectedResponseCode);
    QCOMPARE(job->canRetryLater(), expectedRetry);
    QCOMPARE(job->errorText(), expectedText);
    QCOMPARE(job->davError().errorText(), expectedText);
    QVERIFY(job->collections().isEmpty());
    QVERIFY(server.allExpectationsMet());
    QVERIFY(server.unexpectedRequests().isEmpty());
}

void tst_DavCollectionsFetchJob::principalLookupWithoutAnswer()
{
    // The home-set lookup fails without any HTTP answer: discovery takes
    // over its error and lists nothing.
    auto *job = new DavCollectionsFetchJob(DavUrl(TestFixtures::unreachableUrl(QStringLiteral("/dav/")), CalDav));
    QSignalSpy discovered(job, &DavCollectionsFetchJob::collectionDiscovered);
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), int(RequestFailed));
    QCOMPARE(job->latestResponseCode(), 0);
    QVERIFY(job->davError().jobErrorCode() != 0);
    QVERIFY(!job->davError().internalErrorText().isEmpty());
    // The transport's cause, not a status.
    QCOMPARE(job->errorText(), QStringLiteral("There was a problem with the request.\n%1 (%2).")
                                   .arg(ZelIO::buildErrorString(job->davError().jobErrorCode(), job->davError().internalErrorText()))
                                   .arg(job->davError().jobErrorCode()));
    QVERIFY(job->canRetryLater());
    QVERIFY(job->collections().isEmpty());
    QCOMPARE(discovered.size(), 0);
}

void tst_DavCollectionsFetchJob::answerAfterFailureIsNotRead()
{
    // Both home sets asked at once, so that the second answer comes after the failure.
    const RequestsInFlight together(4);
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    ScriptStep late = calendarStep("/h2/", "/h2/cal/");
    late.delayMs = 500;
    TestFixtures::addScript(server, {homeSetStep("/principals/alice/", 207, "collections/principal-two-home-sets.xml"), listingStep("/h1/", 500),
                                     listingStep("/principals/alice/", 500), late});

    auto *job = new DavCollectionsFetchJob(DavUrl(server.url(QStringLiteral("/principals/alice/")), CalDav));
    QSignalSpy discovered(job, &DavCollectionsFetchJob::collectionDiscovered);
    QVERIFY(runJob(job));

    // The result waits for the late answer, which is counted but not used.
    QVERIFY(server.allExpectationsMet());
    QCOMPARE(job->error(), int(RequestFailed));
    QCOMPARE(job->latestResponseCode(), 500);
    QVERIFY(job->collections().isEmpty());
    QCOMPARE(discovered.size(), 0);
}

void tst_DavCollectionsFetchJob::logsNeverShowCredentials()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.requireBasicAuth(user, password);
    // The home set comes with other credentials of its own; the configured ones replace them.
    TestFixtures::addScript(server, {homeSetStep("/principals/alice/", 207, "collections/principal-home-set-with-user-info.xml"),
                                     calendarStep("/h1/", "/h1/cal/")});

    auto &category = const_cast<QLoggingCategory &>(VELMOR_LOG());
    const bool debugWasEnabled = category.isDebugEnabled();
    category.setEnabled(QtDebugMsg, true);
    MessageCapture capture;
    auto *job = new DavCollectionsFetchJob(DavUrl(withCredentials(server.url(QStringLiteral("/principals/alice/"))), CalDav));
    const bool finished = runJob(job);
    category.setEnabled(QtDebugMsg, debugWasEnabled);
    QVERIFY(finished);

    QCOMPARE(job->error(), 0);
    QCOMPARE(job->collections().size(), 1);
    QCOMPARE(job->collections().constFirst().url().url(), withCredentials(server.url(QStringLiteral("/h1/cal/"))));
    const QStringList lines = capture.texts(QStringLiteral("nalta.dav"), QtDebugMsg);
    QVERIFY(lines.join(QLatin1Char('\n')).contains(QLatin1String("PRIVS")));
    for (const QString &line : lines) {
        QVERIFY2(!line.contains(password) && !line.contains(QLatin1String("hunter2")) && !line.contains(QLatin1String("alice:")), qPrintable(line));
    }
}

void tst_DavCollectionsFetchJob::unknownProtocolFailsWithoutRequest()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());

    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Unknown protocol: *-1")));
    auto *job = new DavCollectionsFetchJob(DavUrl(server.url(QStringLiteral("/dav/")), Protocol(-1)));
    QVERIFY(runJob(job));

    QCOMPARE(job->error(), int(RequestFailed));
    QCOMPARE(job->latestResponseCode(), 0);
    QCOMPARE(job->errorText(), job->davError().errorText());
    QVERIFY(job->collections().isEmpty());
    QTest::qWait(0);
    QVERIFY(server.requests().isEmpty());
}

void tst_DavCollectionsFetchJob::requestBodies_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("expectedBody");

    QTest::newRow("caldav") << int(CalDav) << "caldav-collections.xml";
    QTest::newRow("carddav") << int(CardDav) << "carddav-collections.xml";
    QTest::newRow("groupdav") << int(GroupDav) << "groupdav-collections.xml";
}

void tst_DavCollectionsFetchJob::requestBodies()
{
    QFETCH(int, protocol);
    QFETCH(QString, expectedBody);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    if (protocol != GroupDav) {
        TestFixtures::addScript(server, {homeSetStep("/dav/", 207, "principal/empty-multistatus.xml")});
    }
    TestFixtures::addScript(server, {listingStep("/dav/", 207, "principal/empty-multistatus.xml")});

    auto *job = new DavCollectionsFetchJob(DavUrl(server.url(QStringLiteral("/dav/")), Protocol(protocol)));
    QVERIFY(runJob(job));
    QCOMPARE(job->error(), 0);
    QVERIFY(server.allExpectationsMet());

    const QVector<ScriptedHttpServer::Request> requests = server.requests();
    QCOMPARE(requests.size(), protocol == GroupDav ? 1 : 2);
    if (protocol != GroupDav) {
        QCOMPARE(requests.constFirst().header("Depth"), QByteArray("0"));
    }
    const ScriptedHttpServer::Request &listing = requests.constLast();
    QCOMPARE(listing.method, QByteArray("PROPFIND"));
    QCOMPARE(listing.path, QStringLiteral("/dav/"));
    QCOMPARE(listing.header("Depth"), QByteArray("1"));
    // Radicale works the DAV:sync-token out over every member of the
    // collection whenever it is asked for: discovery leaves it out.
    QVERIFY(!listing.body.contains("sync-token"));
    QCOMPARE(TestFixtures::xmlDifference(listing.body, TestFixtures::load(QStringLiteral("collections/requests/") + expectedBody)), QString());
}

QTEST_GUILESS_MAIN(tst_DavCollectionsFetchJob)

#include "tst_davcollectionsfetchjob.moc"
