// Every job against real servers: Radicale, Xandikos, DAViCal, Cyrus and SOGo
// (the one GroupDAV server among them), started and seeded on loopback by
// scripts/davservers.py, which hands each server's URLs,
// credentials and seeded items over in a JSON file named by the environment
// (VELMOR_INTEROP_SERVERS, VELMOR_INTEROP_<NAME>). Rows are one per server
// and protocol. Changes "behind the library's back" go over plain HTTP
// (InteropHttp), and every change a test makes to seeded data is undone when
// the test function ends, pass or fail.

#include "davcollection.h"
#include "davcollectioncreatejob.h"
#include "davcollectiondeletejob.h"
#include "davcollectionmodifyjob.h"
#include "davcollectionsfetchjob.h"
#include "davcollectionsmultifetchjob.h"
#include "davcollectionsyncjob.h"
#include "davitem.h"
#include "davitemcreatejob.h"
#include "davitemdeletejob.h"
#include "davitemfetchjob.h"
#include "davitemmodifyjob.h"
#include "davitemsfetchjob.h"
#include "davitemslistjob.h"
#include "davitemsqueryjob.h"
#include "davnamespaces_p.h"
#include "davprincipalhomesetsfetchjob.h"
#include "davprincipalsearchjob.h"
#include "davservicediscoveryjob.h"
#include "davurl.h"
#include "error.h"
#include "etagcache.h"
#include "interophttp.h"
#include "zelio.h"

#include <QColor>
#include <QDomDocument>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

using namespace Velmor;

namespace
{

// A real server answering a job takes well under a second; this only keeps
// a hung server from hanging the suite.
constexpr int JobTimeoutMs = 60000;

// The content types the library reports for listed items, also used as filter values for
// setContentMimeTypes(). They are not the types sent with a PUT: listing() expects the event type
// for a seeded VEVENT, the to-do type for a VTODO and text/directory for anything else, while
// itemContentType() gives text/calendar or text/vcard.
const char CalendarMimeEvent[] = "application/x-vnd.corran.calendar.event";
const char CalendarMimeTodo[] = "application/x-vnd.corran.calendar.todo";
const char ContactsMime[] = "text/directory";

// One resource the server was seeded with, as the JSON description gives it. The tests take data
// as the exact bytes to expect back and path as the identity of the item, compared after
// percent-decoding because a server may escape the same name differently in its hrefs.
struct SeedItem {
    QString name;
    /** Path as it was PUT, percent-encoded. */
    QString path;
    // VEVENT or VTODO for calendar items. Any other value, as for a contact, makes listing()
    // expect the contacts MIME type.
    QString component;
    bool recurring = false;
    // Whether a listing from the server's rangeStart to rangeEnd has to return this item;
    // timeRangeListing() builds its expected lists from it, split by component and by the
    // recurring flag above.
    bool inRange = false;
    QString contentType;
    // withProperty() and propertyValue() find a property only behind a CRLF, so the line ends have
    // to be kept as they were seeded.
    QByteArray data;
};

// What is known about one server under test. initTestCase() fills it once from JSON, and the tests
// read it through server(). Paths are stored as text and become full URLs, with credentials, only
// in url().
struct Server {
    QString name;
    QUrl root;
    /** Where current-user-principal is asked (RFC 6764 §6): "/" or a server's DAV prefix. */
    QString contextRoot;
    // An empty user means that the server checks no password: url() and InteropHttp then add no
    // credentials, and the rows of wrongPassword() leave the server out.
    QString user;
    QString password;
    QString principal;
    QString principalDisplayName;
    /** The address in the principal's calendar-user-address-set, without "mailto:". */
    QString calendarUserAddress;
    // The homes and the collection paths below have to end in a slash, because tests make the
    // paths of children by plain concatenation: the home "/u/" and the name "x" give "/u/x/".
    QString calendarHome;
    QString addressbookHome;
    QString calendar;
    QString addressbook;
    QString calendarDisplayName;
    QString addressbookDisplayName;
    // Both bounds go unchanged to setTimeRange(), and the inRange flags of the calendar seed are
    // relative to exactly this range. Changing one without the other makes timeRangeListing() fail
    // on servers that filter correctly.
    QString rangeStart;
    QString rangeEnd;
    /** Whether the collections also answer as GroupDAV collections. */
    bool groupDav = false;
    /** A path that answers PROPFIND and REPORT with a 200 HTML page; empty when none is known. */
    QString webPage;
    // Tests pick items by position, not by name; oddNames() reads index 20, so both lists need at
    // least 21 entries. Reordering them changes which names and which data each test covers.
    QVector<SeedItem> calendarSeed;
    QVector<SeedItem> addressbookSeed;
};

// One known departure of a server. The scenario text is the link to the check: it has to equal the
// text at an EXPECT_SERVER_FAILURE() or expectedFailureReason() call. A misspelt one matches
// nothing, and the check then fails as an ordinary failure.
struct ExpectedFailure {
    const char *server;
    const char *protocol; // "caldav", "carddav" or nullptr for both
    const char *scenario;
    const char *reason;
};

// Where a server departs from the RFCs. Each entry turns the one check it
// names into QEXPECT_FAIL for that row, so an entry that starts to pass is
// reported (XPASS fails the run) and can be removed.
const ExpectedFailure ExpectedFailures[] = {
    {"radicale", nullptr, "principal-search",
     "Radicale has no principal-property-search REPORT (RFC 3744 §9.4) and answers it with an empty 207 "
     "multistatus instead of 403 DAV:supported-report (RFC 3253 §3.6)"},
    {"xandikos", nullptr, "principal-search",
     "Xandikos reports no DAV:principal-collection-set (404) and refuses principal-property-search "
     "with 403 DAV:supported-report, so no principal can be searched (RFC 3744 §9.4)"},
    {"xandikos", "caldav", "time-range-recurring",
     "Xandikos's time-range filter misses recurring events whose first instance lies before the range and a "
     "later one inside it; RFC 4791 §9.9 matches a recurring component by any of its instances"},
    {"xandikos", "caldav", "time-range-todos",
     "Xandikos's time-range filter matches to-dos with DTSTART and DUE that begin after the range's end "
     "(RFC 4791 §9.9: end > DTSTART or end >= DUE)"},
    {"xandikos", nullptr, "sync-collection-data",
     "Xandikos answers calendar-data and address-data asked for in a sync-collection REPORT with a 404 "
     "propstat; RFC 6578 §3.2 lets the report ask for any property, and RFC 4791 §9.6 and RFC 6352 §10.4 "
     "make the data one"},
    {"xandikos", nullptr, "invalid-sync-token",
     "Xandikos answers a sync token it never gave out with 500 instead of 403 with DAV:valid-sync-token "
     "(RFC 6578 §3.2)"},
    {"xandikos", "caldav", "collection-creation-properties",
     "Xandikos creates the calendar but sets neither calendar-color nor supported-calendar-component-set "
     "(201 with a 404 propstat for each); RFC 4791 §5.3.1 wants every property of a MKCALENDAR set or the "
     "request failed"},
    {"xandikos", "carddav", "collection-modification",
     "Xandikos refuses calendar-color on an address book with 404 and still applies the display name of "
     "the same PROPPATCH; RFC 4918 §9.2 wants a PROPPATCH applied whole or not at all (424 for the rest)"},
    {"davical", nullptr, "collection-display-name",
     "DAViCal stores the display name of a PROPPATCH with its markup characters escaped and escapes them again "
     "when it answers, so \"<\" comes back as the text \"&lt;\" (RFC 4918 §4.3: a property value is read back as "
     "it was set)"},
    {"cyrus", nullptr, "principal-search-address",
     "Cyrus matches a principal-property-search on calendar-user-address-set against the user id alone, so "
     "the address \"user@internal\" of \"mailto:user@internal\" finds nothing (RFC 3744 §9.4 matches the "
     "property's text)"},
    {"sogo", nullptr, "principal-search-address",
     "SOGo's principal-property-search answers only for calendar-home-set and email-address-set; a search on "
     "calendar-user-address-set gives an empty 207 multistatus (RFC 3744 §9.4)"},
    {"sogo", nullptr, "principal-search",
     "SOGo's principal-property-search answers only for calendar-home-set and email-address-set; a search on "
     "the display name gives an empty 207 multistatus (RFC 3744 §9.4)"},
    {"sogo", nullptr, "multiget-data",
     "SOGo's multiget answer carries the items with LF line ends where GET gives CRLF: it drops the CRs that "
     "XML text has to carry as &#13; (XML 1.0 §2.11), and iCalendar and vCard lines end in CRLF (RFC 5545 §3.1, "
     "RFC 6350 §3.2)"},
    {"sogo", "caldav", "query-data",
     "SOGo's calendar-query answer carries the items with LF line ends where GET gives CRLF (XML 1.0 §2.11 "
     "keeps a CR only as &#13;; RFC 5545 §3.1)"},
    {"sogo", "carddav", "query-href-escapes",
     "SOGo writes the hrefs of its addressbook-query answer unencoded, as the names are stored: the item "
     "\"x%2Fy.vcf\" comes back as the href \"x%2Fy.vcf\", which names \"x/y.vcf\" (RFC 4918 §8.3: an href "
     "is a URI reference; RFC 3986 §2.4)"},
    {"sogo", nullptr, "sync-href-escapes",
     "SOGo writes the hrefs of its sync-collection answer unencoded, as the names are stored: the items "
     "\"x%2Fy.vcf\" and \"code%41.ics\" come back as hrefs that name \"x/y.vcf\" and \"codeA.ics\" "
     "(RFC 4918 §8.3: an href is a URI reference; RFC 3986 §2.4)"},
    {"sogo", nullptr, "invalid-sync-token",
     "SOGo answers a sync token it never gave out with a 207 that lists every member, as for an empty token, "
     "instead of 403 with DAV:valid-sync-token (RFC 6578 §3.2): what was removed since goes unreported"},
    {"davical", nullptr, "invalid-sync-token",
     "DAViCal answers a sync token it never gave out with a 207 that lists every member, as for an empty "
     "token, instead of 403 with DAV:valid-sync-token (RFC 6578 §3.2): what was removed since goes unreported"},
    {"davical", nullptr, "sync-collection-data",
     "DAViCal answers calendar-data and address-data asked for in a sync-collection REPORT with a 404 "
     "propstat; RFC 6578 §3.2 lets the report ask for any property, and RFC 4791 §9.6 and RFC 6352 §10.4 "
     "make the data one"},
    {"sogo", "carddav", "vcard-content-type",
     "SOGo serves vCards as text/x-vcard; a vCard's media type is text/vcard (RFC 6350 §10.1, RFC 6352 §5.1)"},
    {"sogo", nullptr, "create-if-none-match",
     "SOGo ignores If-None-Match: * on a PUT to an existing item and overwrites it (204) instead of answering "
     "412 (RFC 9110 §13.1.2)"},
    {"sogo", nullptr, "delete-if-match",
     "SOGo ignores If-Match on DELETE and deletes the item (204) whose ETag differs instead of answering 412 "
     "(RFC 9110 §13.1.1)"},
    {"sogo", "caldav", "collection-color-alpha",
     "SOGo keeps calendar-color only as #RRGGBB and drops the alpha of #RRGGBBAA (RFC 4918 §4.3: a property "
     "value is read back as it was set)"},
    {"sogo", "carddav", "collection-modification",
     "SOGo refuses calendar-color on an address book with 403 for the whole PROPPATCH and an error page; "
     "RFC 4918 §9.2 answers with a 207 multistatus: 403 for the property refused, 424 for the others"},
    {"davical", nullptr, "odd-name-escape-lookalike",
     "DAViCal decodes a request path twice: \"code%2541\" is stored as \"codeA\", so the item is listed under "
     "another name (RFC 3986 §2.4: a path is decoded once)"},
    {"sogo", "carddav", "mkcol-display-name",
     "SOGo makes an address book by extended MKCOL but drops the displayname set in it and names the book "
     "after its URL; RFC 5689 §3 sets the properties of a MKCOL as a PROPPATCH does, or fails the MKCOL"},
    {"sogo", nullptr, "groupdav-mkcol-display-name",
     "SOGo makes a GroupDAV collection by extended MKCOL but drops the displayname set in it and names the "
     "collection after its URL; RFC 5689 §3 sets the properties of a MKCOL as a PROPPATCH does, or fails the MKCOL"},
    {"davical", "caldav", "time-range-end",
     "DAViCal's time-range filter counts the range's end as inside it and matches an event that begins there "
     "(RFC 4791 §9.9: the event begins before the end)"},
    {"sogo", "caldav", "time-range-end",
     "SOGo's time-range filter counts the range's end as inside it and matches an event that begins there "
     "(RFC 4791 §9.9: the event begins before the end)"},
    {"sogo", "caldav", "time-range-recurring",
     "SOGo's time-range filter returns every recurring event, whether or not one of its instances overlaps "
     "the range (RFC 4791 §9.9)"},
};

// Whether the server's /.well-known/caldav and /.well-known/carddav lead to
// its DAV service (RFC 6764 §5). SOGo answers them with its web interface.
bool answersWellKnown(const Server &server)
{
    // Consulted in two places: serviceDiscovery_data() adds no rows for such a server, and
    // collectionCreation() starts its discovery from the principal's URL instead of the host and
    // port.
    return server.name != QLatin1String("sogo");
}

// The text goes into row tags and collection names and is also what the protocol column of
// ExpectedFailures is compared with, so it cannot be changed on its own. Any value other than
// CardDav gives "caldav".
QString protocolName(Protocol protocol)
{
    return protocol == CardDav ? QStringLiteral("carddav") : QStringLiteral("caldav");
}

// Returns the reason of the first matching entry, or nullptr when the server is expected to
// behave. An entry without protocol matches both: "delete-if-match" for sogo covers its calendar
// and address book rows, while "time-range-end" for sogo covers the calendar rows only. GroupDAV
// rows are matched by the kind of collection in their protocol column.
const char *expectedFailureReason(const Server &server, Protocol protocol, const char *scenario)
{
    for (const ExpectedFailure &entry : ExpectedFailures) {
        if (server.name == QLatin1String(entry.server) && qstrcmp(entry.scenario, scenario) == 0
            && (!entry.protocol || protocolName(protocol) == QLatin1String(entry.protocol))) {
            return entry.reason;
        }
    }
    return nullptr;
}

// Marks the next check as failing on servers listed in ExpectedFailures;
// mode is Abort or Continue, as for QEXPECT_FAIL.
#define EXPECT_SERVER_FAILURE(server, protocol, scenario, mode)                                                        \
    do {                                                                                                               \
        if (const char *reason_ = expectedFailureReason(server, protocol, scenario)) {                                 \
            QEXPECT_FAIL("", reason_, mode);                                                                           \
        }                                                                                                              \
    } while (false)

// Starts a job and waits for its result. `read` runs in the result slot,
// while the job still exists (a finished job releases itself).
template<typename Job, typename Read>
bool runJob(Job *job, Read read)
{
    // The spy and the callback have to be in place before start(), because a job may report its
    // result from within start(). The spy is then no longer empty and the wait is skipped; waiting
    // for a second signal would run into the timeout.
    QSignalSpy spy(job, &ZelJob::result);
    // The job is the context object, so the connection ends with it. The callback is held by
    // reference, which is enough because the function stays on the stack until the result has
    // come.
    const QMetaObject::Connection connection = QObject::connect(job, &ZelJob::result, job, [job, &read](ZelJob *) {
        read(job);
    });
    job->start();
    if (spy.isEmpty() && !spy.wait(JobTimeoutMs)) {
        // After a timeout the job may still be running. Without the disconnect a late result would
        // call the callback, and through it write to the caller's locals, when both are gone. The
        // caller sees false, and the QVERIFY around the call ends the test.
        QObject::disconnect(connection);
        return false;
    }
    return true;
}

// What every job reports about its failure.
struct Outcome {
    // Starts at -1 and not 0, so an outcome that was never filled fails VERIFY_SUCCESS instead of
    // passing for a success.
    int error = -1;
    QString errorText;
    int responseCode = -1;
    bool conflict = false;

    // Copies the values out, since the tests look at them after runJob() has returned, when the
    // job pointer must not be used any more.
    void read(const DavJobBase *job)
    {
        error = job->error();
        errorText = job->errorText();
        responseCode = job->latestResponseCode();
        conflict = job->hasConflict();
    }
};

// What a job reported of its progress when it finished.
struct Progress {
    // The amounts done and the totals are kept apart because they need not meet: a multiget counts
    // its total from the URLs asked for, a query from the items that came. multigetMissing() and
    // itemsQuery() check one case each.
    qulonglong bytes = 0;
    qulonglong bytesTotal = 0;
    qulonglong items = 0;
    qulonglong itemsTotal = 0;
    unsigned long percent = 0;

    void read(const ZelJob *job)
    {
        bytes = job->processedAmount(ZelJob::Bytes);
        bytesTotal = job->totalAmount(ZelJob::Bytes);
        items = job->processedAmount(ZelJob::Items);
        itemsTotal = job->totalAmount(ZelJob::Items);
        percent = job->percent();
    }
};

// A modification or deletion the server refused, with the server's version.
struct Refusal {
    Outcome outcome;
    // The server's current item, which the job brings along with a conflict. The tests compare its
    // data and ETag with what plain HTTP reads from the same URL.
    DavItem fresh;
    // Starts at a value that is no HTTP status, so a refusal that was never read cannot pass for
    // the 200 the conflict tests look for.
    int freshResponseCode = -2;
};

template<typename Job>
bool runRefused(Job *job, Refusal *refusal)
{
    // Works for job types that have freshItem() and freshResponseCode(), here the modification and
    // the deletion. That the job really was refused is not checked here: the return value says
    // only that a result came, and a job that succeeded shows as error 0 when the caller compares.
    return runJob(job, [refusal](Job *j) {
        refusal->outcome.read(j);
        refusal->fresh = j->freshItem();
        refusal->freshResponseCode = j->freshResponseCode();
    });
}

// Runs a job that reports one item (creation, modification, fetch).
template<typename Job>
bool runItemJob(Job *job, Outcome *outcome, DavItem *item)
{
    // The return value says only that the job reported in time. A failed job returns true as well,
    // with its error in the outcome, so callers need VERIFY_SUCCESS before they look at the item.
    return runJob(job, [outcome, item](Job *j) {
        outcome->read(j);
        *item = j->item();
    });
}

// Expands to QVERIFY2, which returns from the enclosing function on failure, so the lines after it
// may rely on success. In a helper it leaves only the helper. The argument is evaluated more than
// once and should be a plain variable.
#define VERIFY_SUCCESS(outcome) QVERIFY2((outcome).error == 0, qPrintable(QStringLiteral("error %1: %2").arg((outcome).error).arg((outcome).errorText)))

SeedItem seedItemFrom(const QJsonObject &object)
{
    // A key that is absent from the JSON gives an empty string or false and no error, so a contact
    // needs no component and no recurring or inRange entry.
    SeedItem item;
    item.name = object.value(QStringLiteral("name")).toString();
    item.path = object.value(QStringLiteral("path")).toString();
    item.component = object.value(QStringLiteral("component")).toString();
    item.recurring = object.value(QStringLiteral("recurring")).toBool();
    item.inRange = object.value(QStringLiteral("inRange")).toBool();
    item.contentType = object.value(QStringLiteral("contentType")).toString();
    // JSON carries the item as text; encoding it as UTF-8 gives the bytes that are compared with
    // what the server sends.
    item.data = object.value(QStringLiteral("data")).toString().toUtf8();
    return item;
}

QString decodedPath(const QUrl &url)
{
    return url.path(QUrl::FullyDecoded);
}

QString decodedPath(const QString &encodedPath)
{
    // The counterpart for paths kept as text, such as SeedItem::path. It decodes exactly once:
    // "code%2541.ics" gives "code%41.ics", not "codeA.ics", which is how a server that decodes
    // twice is noticed.
    return QUrl::fromPercentEncoding(encodedPath.toUtf8());
}

/** Replaces the first occurrence of a property line's value ("NAME:" up to the line end). */
QByteArray withProperty(const QByteArray &data, const QByteArray &name, const QByteArray &value)
{
    // The CRLF in front makes the name match only at the start of a line, and never on the first
    // line of the data. The colon directly behind it means that a property with parameters, such
    // as "FN;X=1:", is not found. Data without a match is returned unchanged.
    const QByteArray key = "\r\n" + name + ':';
    const int start = data.indexOf(key);
    if (start < 0) {
        return data;
    }
    const int valueStart = start + key.size();
    const int end = data.indexOf("\r\n", valueStart);
    // Only the text between the colon and the next CRLF is exchanged: with "UID:old" and the value
    // "new" the line becomes "UID:new", and the bytes before and after it stay as they were. The
    // value's line therefore has to end in a CRLF.
    return data.left(valueStart) + value + data.mid(end);
}

QByteArray propertyValue(const QByteArray &data, const QByteArray &name)
{
    // Searches in the same way as withProperty(), so the two agree about which line they mean. An
    // absent property and one without a value both give an empty array; changedItemData() treats
    // the two alike.
    const QByteArray key = "\r\n" + name + ':';
    const int start = data.indexOf(key);
    if (start < 0) {
        return QByteArray();
    }
    const int valueStart = start + key.size();
    return data.mid(valueStart, data.indexOf("\r\n", valueStart) - valueStart);
}

/** A seeded item's data as a new resource: another UID, the property order the server keeps. */
QByteArray newItemData(const SeedItem &seed, const QByteArray &uid)
{
    // The UID has to be another one because a CalDAV or CardDAV server may refuse a second
    // resource with a UID that the collection already holds. All other bytes stay those of the
    // seed, which the server has accepted before.
    return withProperty(seed.data, "UID", uid);
}

/** The same item with a changed text property (summary or formatted name). */
QByteArray changedItemData(const QByteArray &data, const QByteArray &prefix)
{
    // An item with a SUMMARY is taken for a calendar item, one without for a vCard, whose FN is
    // changed instead. With the prefix "Changed", "SUMMARY:Lunch" becomes "SUMMARY:Changed Lunch".
    // The prefix also tells successive versions apart, as "First" and "Second" do in
    // modification().
    const QByteArray name = propertyValue(data, "SUMMARY").isEmpty() ? QByteArrayLiteral("FN") : QByteArrayLiteral("SUMMARY");
    return withProperty(data, name, prefix + ' ' + propertyValue(data, name));
}

// Plain HTTP steps that undo a test's changes on the server when the test
// function ends, pass or fail; last added, first run.
class Undo
{
public:
    // Declare the object before the first change to the server. A failing QVERIFY returns from the
    // test function, and the destructor then still runs the steps added so far.
    Undo(const QString &user, const QString &password)
        : m_user(user)
        , m_password(password)
    {
    }
    ~Undo()
    {
        // The answers are ignored. A step may meet something the test has already deleted, and the
        // 404 it gets changes nothing.
        InteropHttp http(m_user, m_password);
        for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it) {
            (*it)(http);
        }
    }
    void remove(const QUrl &url)
    {
        // The URL is captured by value, because the step runs in the destructor, when the variable
        // the caller passed may be gone already.
        m_steps.push_back([url](InteropHttp &http) {
            http.del(url);
        });
    }
    void put(const QUrl &url, const QByteArray &data, const QString &contentType)
    {
        // Goes out as a PUT without precondition, which fits both uses: it overwrites a changed
        // item and makes a deleted one anew. The ETag may still differ from the one before the
        // test, so no test may carry an ETag of a seeded item over to the next.
        m_steps.push_back([url, data, contentType](InteropHttp &http) {
            http.put(url, data, contentType);
        });
    }

private:
    QString m_user;
    QString m_password;
    std::vector<std::function<void(InteropHttp &)>> m_steps;
};

bool isSuccess(const InteropHttp::Answer &answer)
{
    // A status of 0, when no answer came, lies outside the range and counts as failure. So does a
    // 3xx, since InteropHttp does not follow redirects.
    return answer.status >= 200 && answer.status < 300;
}

// Checks that a plain request succeeded; a failure shows the status, the
// transport's failure text and the start of the body.
#define VERIFY_ANSWER(answer)                                                                                          \
    do {                                                                                                               \
        const InteropHttp::Answer answer_ = (answer);                                                                  \
        QVERIFY2(isSuccess(answer_), qPrintable(QStringLiteral("status %1 %2 %3")                                      \
                                                    .arg(answer_.status)                                               \
                                                    .arg(answer_.failure, QString::fromUtf8(answer_.body.left(300))))); \
    } while (false)

QStringList sorted(QStringList list)
{
    // The order in which a server lists its items is its own affair, so results are compared
    // sorted. Duplicates are kept, so an item listed twice still makes a comparison fail.
    list.sort();
    return list;
}

// What changeSeed() did. The two items hold the seeded state from before the change, and addedPath
// is the path as it was handed to url(), escapes included, so it has to be decoded before it is
// compared with a listed one.
struct SeedChanges {
    SeedItem modified;
    SeedItem deleted;
    QString addedPath;
};

// The copy of a DavItemsListJob's result. items is the whole listing, while changed and deleted
// are relative to the cache given to the job. Deleted items are only URLs, so their paths have to
// be taken out with QUrl.
struct Listing {
    Outcome outcome;
    QVector<DavItem> items;
    QVector<DavItem> changed;
    QStringList deleted;
};

// The most exchanges of a transcript open at one time: from "--> N" to "<-- N".
int peakInFlight(const QByteArray &transcript)
{
    static const QRegularExpression record(QStringLiteral("^(-->|<--) (\\d+) "));
    // Holds the numbers of the exchanges still open, so answers may arrive in any order. For "-->
    // 1", "--> 2", "<-- 1", "--> 3" its size goes 1, 2, 1, 2, and the peak is 2. Lines that do not
    // start with an arrow and a number are skipped.
    QSet<QString> open;
    int peak = 0;
    for (const QByteArray &line : transcript.split('\n')) {
        const QRegularExpressionMatch match = record.match(QString::fromLatin1(line));
        if (!match.hasMatch()) {
            continue;
        }
        if (match.captured(1) == QLatin1String("-->")) {
            open.insert(match.captured(2));
            peak = qMax(peak, int(open.size()));
        } else {
            open.remove(match.captured(2));
        }
    }
    return peak;
}

} // namespace

// The test functions take their server and protocol from the current data row through server() and
// protocol(), so the helpers built on these work only while a row is running. The rows share the
// seeded collections and run one after the other; a test that changes something has to register
// its undo steps, or the rows after it compare against data that is no longer there.
class tst_Interop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before the data functions, which need m_servers to make their rows. If it
    // fails, none of the tests run.
    void initTestCase();

    void homeSets_data();
    void homeSets();
    void discovery_data();
    void discovery();
    void multiDiscovery_data();
    void multiDiscovery();
    void wrongPassword_data();
    void wrongPassword();
    void listing_data();
    void listing();
    void filteredListing_data();
    void filteredListing();
    void changeDetection_data();
    void changeDetection();
    void multiget_data();
    void multiget();
    void multigetMissing_data();
    void multigetMissing();
    void requestLimit_data();
    void requestLimit();
    void itemsQuery_data();
    void itemsQuery();
    void syncCollection_data();
    void syncCollection();
    void invalidSyncToken_data();
    void invalidSyncToken();
    void singleFetch_data();
    void singleFetch();
    void creation_data();
    void creation();
    void modification_data();
    void modification();
    void deletion_data();
    void deletion();
    void deletionOfGone_data();
    void deletionOfGone();
    void nonDavAnswer_data();
    void nonDavAnswer();
    void collectionModification_data();
    void collectionModification();
    void collectionDeletion_data();
    void collectionDeletion();
    void collectionCreation_data();
    void collectionCreation();
    void serviceDiscovery_data();
    void serviceDiscovery();
    void contextRootDiscovery_data();
    void contextRootDiscovery();
    void timeRangeListing_data();
    void timeRangeListing();
    void principalSearch_data();
    void principalSearch();
    void oddNames_data();
    void oddNames();
    void groupDavDiscovery_data();
    void groupDavDiscovery();
    void groupDavListing_data();
    void groupDavListing();
    void groupDavItems_data();
    void groupDavItems();
    void groupDavCollectionCreation_data();
    void groupDavCollectionCreation();

private:
    /** Rows per server and protocol; with @p authenticatedOnly, only of servers that check a password. */
    void addServerRows(bool authenticatedOnly = false);
    /** Rows per GroupDAV server and kind of collection (the "protocol" column: CalDav for the
     *  calendar, CardDav for the address book), both reached over GroupDAV. */
    void addGroupDavRows();
    const Server &server() const;
    Protocol protocol() const;
    InteropHttp http() const;

    /** A URL on the server: the root with @p path (percent-encoded or plain) and the credentials. */
    QUrl url(const QString &path) const;
    QString collectionPath() const;
    QString homePath() const;
    const QVector<SeedItem> &seed() const;
    QString collectionDisplayName() const;
    DavUrl collectionUrl() const;
    QString itemContentType() const;
    QString itemSuffix() const;

    // An empty range and an empty list of types mean no restriction. Passing a fresh EtagCache
    // makes every item count as changed; a test that wants to detect changes keeps one cache for
    // both listings and enters the ETags itself in between.
    bool list(Listing *listing, const std::shared_ptr<EtagCache> &cache, const QString &rangeStart = QString(),
              const QString &rangeEnd = QString(), const QStringList &mimeTypes = QStringList()) const;
    bool discover(const QUrl &configured, QVector<DavCollection> *collections, Outcome *outcome) const;
    /** The checks of the seeded collection as discovery reports it (name, CTag, credentials, privileges, content). */
    void verifySeededCollection(const DavCollection &found) const;
    /** The principal that RFC 6764 discovery finds for @p address, over plain http. */
    bool findPrincipal(const QString &address, DavUrl *principal, DavServiceDiscoveryJob::Source *source, Outcome *outcome) const;
    /** Creates a collection for the test with plain HTTP; it is deleted when @p undo runs. */
    bool createCollection(const QString &name, Undo *undo, QUrl *created) const;
    bool collectionExists(const QUrl &url) const;
    /**
     * Changes a seeded item, adds one named @p addedName and deletes another,
     * with plain HTTP; @p undo puts everything back. Names with a percent
     * sign, a plus and non-ASCII letters on purpose. A failed request fails
     * the test (QTest::currentTestFailed()).
     */
    void changeSeed(const QString &addedName, Undo *undo, SeedChanges *changes) const;
    /** The URL of an item a test makes itself; it is deleted when @p undo runs. */
    QUrl scratchItem(const QString &path, Undo *undo) const;

    // Filled by initTestCase() and not changed afterwards. This matters because the data rows name
    // a server by its index here, and server() and seed() hand out references into it.
    QVector<Server> m_servers;
};

void tst_Interop::initTestCase()
{
    // SkipEmptyParts makes an unset variable give an empty list and not a list with one empty
    // name, which the check below relies on.
    const QStringList names = qEnvironmentVariable("VELMOR_INTEROP_SERVERS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QVERIFY2(!names.isEmpty(),
             "VELMOR_INTEROP_SERVERS is not set: run the suite through ctest or scripts/davservers.py run -- tst_interop");
    for (const QString &name : names) {
        // An unset variable gives an empty path. Opening the file then fails, and the message
        // names the server whose description is lacking.
        const QString path = qEnvironmentVariable(("VELMOR_INTEROP_" + name.toUpper()).toLatin1().constData());
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(QStringLiteral("cannot read %1 for %2").arg(path, name)));
        const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
        Server s;
        s.name = name;
        s.root = QUrl(state.value(QStringLiteral("url")).toString());
        s.contextRoot = state.value(QStringLiteral("contextRoot")).toString();
        s.user = state.value(QStringLiteral("user")).toString();
        s.password = state.value(QStringLiteral("password")).toString();
        s.principal = state.value(QStringLiteral("principal")).toString();
        s.principalDisplayName = state.value(QStringLiteral("principalDisplayName")).toString();
        s.calendarUserAddress = state.value(QStringLiteral("calendarUserAddress")).toString();
        s.calendarHome = state.value(QStringLiteral("calendarHome")).toString();
        s.addressbookHome = state.value(QStringLiteral("addressbookHome")).toString();
        s.calendar = state.value(QStringLiteral("calendar")).toString();
        s.addressbook = state.value(QStringLiteral("addressbook")).toString();
        s.calendarDisplayName = state.value(QStringLiteral("calendarDisplayName")).toString();
        s.addressbookDisplayName = state.value(QStringLiteral("addressbookDisplayName")).toString();
        s.groupDav = state.value(QStringLiteral("groupDav")).toBool();
        s.webPage = state.value(QStringLiteral("webPage")).toString();
        const QJsonObject range = state.value(QStringLiteral("timeRange")).toObject();
        s.rangeStart = range.value(QStringLiteral("start")).toString();
        s.rangeEnd = range.value(QStringLiteral("end")).toString();
        const QJsonObject seeded = state.value(QStringLiteral("seed")).toObject();
        const QJsonArray calendarSeed = seeded.value(QStringLiteral("calendar")).toArray();
        for (const QJsonValue &item : calendarSeed) {
            s.calendarSeed.append(seedItemFrom(item.toObject()));
        }
        const QJsonArray addressbookSeed = seeded.value(QStringLiteral("addressbook")).toArray();
        for (const QJsonValue &item : addressbookSeed) {
            s.addressbookSeed.append(seedItemFrom(item.toObject()));
        }
        // Keys missing from the JSON raise no error above, so a file that describes no server is
        // caught here. Only the root and the two seeds are required. Other fields may stay empty,
        // and for some that has a meaning: no user is no password check, no webPage leaves the
        // server out of nonDavAnswer(), and groupDav is false.
        QVERIFY2(s.root.isValid() && !s.calendarSeed.isEmpty() && !s.addressbookSeed.isEmpty(),
                 qPrintable(QStringLiteral("incomplete server description in %1").arg(path)));
        m_servers.append(s);
    }
}

void tst_Interop::addServerRows(bool authenticatedOnly)
{
    // Each server gets two rows, for example "cyrus-caldav" and "cyrus-carddav". The column names
    // and the type int are fixed by server() and protocol(), which read the columns by name; a
    // data function that makes its own rows has to declare the two in the same way.
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("protocol");
    for (int i = 0; i < m_servers.size(); ++i) {
        if (authenticatedOnly && m_servers[i].user.isEmpty()) {
            continue;
        }
        for (const Protocol p : {CalDav, CardDav}) {
            QTest::addRow("%s-%s", qPrintable(m_servers[i].name), qPrintable(protocolName(p))) << i << int(p);
        }
    }
}

void tst_Interop::addGroupDavRows()
{
    // The protocol column tells only the kind of collection here, so that collectionPath(), seed()
    // and the other helpers pick the right half of the server. collectionUrl() and list() would
    // turn it into CalDAV or CardDAV, which is why the GroupDAV tests make their own DavUrl with
    // GroupDav.
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("protocol");
    for (int i = 0; i < m_servers.size(); ++i) {
        if (!m_servers[i].groupDav) {
            continue;
        }
        QTest::addRow("%s-calendar", qPrintable(m_servers[i].name)) << i << int(CalDav);
        QTest::addRow("%s-addressbook", qPrintable(m_servers[i].name)) << i << int(CardDav);
    }
}

const Server &tst_Interop::server() const
{
    // This is what QFETCH does, written as an expression so that helpers can use it without a
    // local variable. The column has to hold an int, since the raw pointer is cast, and a row has
    // to be running.
    return m_servers.at(*static_cast<const int *>(QTest::qData("server", qMetaTypeId<int>())));
}

Protocol tst_Interop::protocol() const
{
    // Gives CalDav or CardDav, also in the GroupDAV rows: no data function stores GroupDav in the
    // column.
    return Protocol(*static_cast<const int *>(QTest::qData("protocol", qMetaTypeId<int>())));
}

InteropHttp tst_Interop::http() const
{
    // Each call makes a client with a network manager of its own, so what it reads does not pass
    // through the library's transport. InteropHttp cannot be copied or moved because of that
    // manager; returning it like this works by C++17's guaranteed elision, and returning a named
    // local would not compile.
    return InteropHttp(server().user, server().password);
}

QUrl tst_Interop::url(const QString &path) const
{
    QUrl result = server().root;
    // TolerantMode keeps escapes that are already there and encodes what must not stand bare, so
    // the encoded path of a seed and a name with spaces both work. A percent sign meant literally
    // has to be given as "%25", or the two characters after it may be read as an escape.
    result.setPath(path, QUrl::TolerantMode);
    // list() and discover() give their jobs nothing else to log in with, so the credentials have
    // to be in the URL's user info.
    if (!server().user.isEmpty()) {
        result.setUserName(server().user);
        result.setPassword(server().password);
    }
    return result;
}

QString tst_Interop::collectionPath() const
{
    // This and the following accessors choose the calendar or the address book side of the server
    // by the row's protocol, which lets one test body serve both. They have to agree with each
    // other, since tests combine the path of one with the data of another.
    return protocol() == CalDav ? server().calendar : server().addressbook;
}

QString tst_Interop::homePath() const
{
    return protocol() == CalDav ? server().calendarHome : server().addressbookHome;
}

const QVector<SeedItem> &tst_Interop::seed() const
{
    return protocol() == CalDav ? server().calendarSeed : server().addressbookSeed;
}

QString tst_Interop::collectionDisplayName() const
{
    return protocol() == CalDav ? server().calendarDisplayName : server().addressbookDisplayName;
}

DavUrl tst_Interop::collectionUrl() const
{
    return DavUrl(url(collectionPath()), protocol());
}

QString tst_Interop::itemContentType() const
{
    // The type for items the tests make themselves; a seeded item is put back with its own
    // contentType. The GroupDAV tests send text/x-vcard for contacts and so do not use this.
    return protocol() == CalDav ? QStringLiteral("text/calendar") : QStringLiteral("text/vcard");
}

QString tst_Interop::itemSuffix() const
{
    return protocol() == CalDav ? QStringLiteral(".ics") : QStringLiteral(".vcf");
}

bool tst_Interop::list(Listing *listing, const std::shared_ptr<EtagCache> &cache, const QString &rangeStart,
                       const QString &rangeEnd, const QStringList &mimeTypes) const
{
    auto *job = new DavItemsListJob(collectionUrl(), cache, nullptr);
    job->setContentMimeTypes(mimeTypes);
    // One bound is enough to set a range; the other one is then handed over empty. With both
    // empty, setTimeRange() is not called at all.
    if (!rangeStart.isEmpty() || !rangeEnd.isEmpty()) {
        job->setTimeRange(rangeStart, rangeEnd);
    }
    // True says only that the job finished in time. Its error is in listing->outcome, which
    // filteredListing() uses to check a job that is meant to fail.
    return runJob(job, [listing](DavItemsListJob *j) {
        listing->outcome.read(j);
        listing->items = j->items();
        listing->changed = j->changedItems();
        listing->deleted = j->deletedItems();
    });
}

// A failing check returns from this helper and not from the test that called it. A caller that
// goes on afterwards has to look at QTest::currentTestFailed() first, as discovery() does.
void tst_Interop::verifySeededCollection(const DavCollection &found) const
{
    QCOMPARE(found.displayName(), collectionDisplayName());
    QVERIFY(!found.CTag().isEmpty());
    QCOMPARE(found.url().url().userName(), server().user);
    QCOMPARE(found.url().url().password(), server().password);
    // One of the two is enough, since a server may report the privilege that stands for all others
    // instead of listing read by itself.
    QVERIFY(found.privileges() & (Read | All));
    if (protocol() == CalDav) {
        // The mask with the two seeded kinds lets a calendar pass that can hold further kinds of
        // component. An address book is compared without a mask: it has to report contacts and
        // nothing else.
        const DavCollection::ContentTypes seeded = DavCollection::Events | DavCollection::Todos;
        QCOMPARE(found.contentTypes() & seeded, seeded);
        QVERIFY(!(found.contentTypes() & DavCollection::Contacts));
    } else {
        QCOMPARE(found.contentTypes(), DavCollection::ContentTypes(DavCollection::Contacts));
    }
}

bool tst_Interop::discover(const QUrl &configured, QVector<DavCollection> *collections, Outcome *outcome) const
{
    // The collections are copied also when the job failed. nonDavAnswer() needs that to see that a
    // failed discovery does not hand out any.
    auto *job = new DavCollectionsFetchJob(DavUrl(configured, protocol()), nullptr);
    return runJob(job, [collections, outcome](DavCollectionsFetchJob *j) {
        outcome->read(j);
        *collections = j->collections();
    });
}

bool tst_Interop::findPrincipal(const QString &address, DavUrl *principal, DavServiceDiscoveryJob::Source *source, Outcome *outcome) const
{
    auto *job = new DavServiceDiscoveryJob(address, protocol(), nullptr);
    // The credentials are given beside the address. serviceDiscovery() and contextRootDiscovery()
    // pass addresses without any and then check that the user name appears in the principal's URL,
    // which can only come from here.
    job->setCredentials(server().user, server().password);
    // The servers run on loopback without TLS, which the job has to be told to accept.
    job->setPlainHttpAllowed(true);
    return runJob(job, [principal, source, outcome](DavServiceDiscoveryJob *j) {
        outcome->read(j);
        *principal = j->principalUrl();
        *source = j->source();
    });
}

bool tst_Interop::createCollection(const QString &name, Undo *undo, QUrl *created) const
{
    *created = url(homePath() + name + QLatin1Char('/'));
    InteropHttp plain = http();
    const InteropHttp::Answer answer = protocol() == CalDav ? plain.mkcalendar(*created, name) : plain.mkaddressbook(*created, name);
    // Only 201 will do. MKCOL and MKCALENDAR are refused where something exists already, so a
    // collection left under this name does not pass for a new one.
    if (answer.status != 201) {
        qWarning("creating %s answered %d %s", qPrintable(created->toDisplayString()), answer.status,
                 answer.body.constData());
        return false;
    }
    // Registered only after the creation succeeded, so the undo never deletes a collection that
    // was not made by this call.
    undo->remove(*created);
    return true;
}

void tst_Interop::changeSeed(const QString &addedName, Undo *undo, SeedChanges *changes) const
{
    // The positions have to differ from each other, since one item is changed and the other
    // deleted. The copies are taken from the seed before anything is sent, so they are also what
    // the undo steps write back.
    changes->modified = seed().at(protocol() == CalDav ? 4 : 3); // "100% sure" / "Zoë Åström"
    changes->deleted = seed().at(2); // "c++ review" / "a+b"
    changes->addedPath = collectionPath() + addedName + itemSuffix();
    InteropHttp plain = http();
    const QUrl modifiedUrl = url(changes->modified.path);
    const QUrl deletedUrl = url(changes->deleted.path);
    const QUrl addedUrl = url(changes->addedPath);
    // All three steps are registered before the first request, so a failure halfway still restores
    // everything. A step whose change never took place only writes the seeded bytes again or
    // deletes an item that is not there.
    undo->put(modifiedUrl, changes->modified.data, changes->modified.contentType);
    undo->put(deletedUrl, changes->deleted.data, changes->deleted.contentType);
    undo->remove(addedUrl);
    // Encoding the name makes the UID plain ASCII, and as each caller passes another name, it also
    // differs from test to test: a name "a b" gives a UID that starts with "a%20b@".
    const QByteArray uid = QUrl::toPercentEncoding(addedName) + "@velmor.test";
    VERIFY_ANSWER(plain.put(modifiedUrl, changedItemData(changes->modified.data, "Changed"), changes->modified.contentType));
    // Exactly 201 is asked for here. A 204 would mean that an item of this name was there before,
    // and the caller could not expect it to be reported as an addition.
    QCOMPARE(plain.put(addedUrl, newItemData(seed().at(10), uid), itemContentType()).status, 201);
    VERIFY_ANSWER(plain.del(deletedUrl));
}

QUrl tst_Interop::scratchItem(const QString &path, Undo *undo) const
{
    const QUrl result = url(path);
    // Registered before the item exists, so an item is cleaned up also when the request that made
    // it reported a failure. Deleting one that was never made gets a 404, which Undo ignores.
    undo->remove(result);
    return result;
}

bool tst_Interop::collectionExists(const QUrl &url) const
{
    // Xandikos answers a PROPFIND on a missing resource with a 207 that holds
    // a 404 response; a collection exists when its properties came with 200.
    const InteropHttp::Answer answer = http().propfind(
        url, "0", QStringLiteral("<propfind xmlns=\"%1\"><prop><resourcetype/></prop></propfind>").arg(Ns::dav()).toUtf8());
    // Looks for the status of a propstat, as in "HTTP/1.1 200 OK", by the number with its spaces.
    // The 207 alone says nothing, because it is also the answer for a missing resource on one of
    // the servers.
    return answer.status == 207 && answer.body.contains(" 200 ");
}

// The home-set job alone, from the DAV context root: one request finds the
// principal, a second its home set, given back exactly as the server wrote it.
void tst_Interop::homeSets_data()
{
    addServerRows();
}

void tst_Interop::homeSets()
{
    auto *job = new DavPrincipalHomeSetsFetchJob(DavUrl(url(server().contextRoot), protocol()), nullptr);
    Outcome outcome;
    QStringList homeSets;
    QVERIFY(runJob(job, [&](DavPrincipalHomeSetsFetchJob *j) {
        outcome.read(j);
        homeSets = j->homeSets();
    }));
    VERIFY_SUCCESS(outcome);
    // Compares text with text, without decoding, so the trailing slash and the escapes count as
    // well. A second home set in the answer would also fail the check.
    QCOMPARE(homeSets, QStringList{homePath()});
}

// Discovery from the DAV context root (through current-user-principal), from the
// principal and from the collection itself: each finds the seeded collection
// with its properties, and nothing of the other protocol.
void tst_Interop::discovery_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("start");
    for (int i = 0; i < m_servers.size(); ++i) {
        for (const Protocol p : {CalDav, CardDav}) {
            // Gives six rows per server, such as "cyrus-carddav-from-principal". The word is
            // translated into a path only in discovery(), because the helpers for paths need a
            // running row.
            for (const char *start : {"root", "principal", "collection"}) {
                QTest::addRow("%s-%s-from-%s", qPrintable(m_servers[i].name), qPrintable(protocolName(p)), start)
                    << i << int(p) << QString::fromLatin1(start);
            }
        }
    }
}

void tst_Interop::discovery()
{
    QFETCH(QString, start);
    const QString startPath = start == QLatin1String("root") ? server().contextRoot
        : start == QLatin1String("principal")                ? server().principal
                                                             : collectionPath();
    const QUrl configured = url(startPath);

    auto *job = new DavCollectionsFetchJob(DavUrl(configured, protocol()), nullptr);
    struct Announcement {
        int protocol;
        QString collectionUrl;
        QString configuredUrl;
    };
    QVector<Announcement> announcements;
    // Connected before runJob() starts the job, since announcements come while discovery is
    // running and a later connection would miss them.
    connect(job, &DavCollectionsFetchJob::collectionDiscovered, this,
            [&announcements](Protocol p, const QString &collectionUrl, const QString &configuredUrl) {
                announcements.append({int(p), collectionUrl, configuredUrl});
            });
    Outcome outcome;
    QVector<DavCollection> collections;
    QVERIFY(runJob(job, [&](DavCollectionsFetchJob *j) {
        outcome.read(j);
        collections = j->collections();
    }));
    VERIFY_SUCCESS(outcome);

    // A server may keep both collections in one home, so the other one can lie right beside the
    // wanted one. Finding it in the result would mean that resource types were not told apart.
    const QString otherCollection = protocol() == CalDav ? server().addressbook : server().calendar;
    const DavCollection *found = nullptr;
    QStringList paths;
    for (const DavCollection &collection : qAsConst(collections)) {
        const QString path = collection.url().url().path();
        paths << path;
        QVERIFY2(path != otherCollection, qPrintable(QStringLiteral("the other protocol's collection was listed: %1").arg(path)));
        QCOMPARE(collection.url().protocol(), protocol());
        if (path == collectionPath()) {
            // Points into the vector, which must not be changed from here on; the pointer is used
            // until the end of the function.
            found = &collection;
        }
    }
    QVERIFY2(found, qPrintable(QStringLiteral("%1 not among %2").arg(collectionPath(), paths.join(QLatin1Char(' ')))));
    verifySeededCollection(*found);
    // A check that fails inside verifySeededCollection() only returns to this place. Without the
    // test here the function would go on and report failures that follow from the first.
    if (QTest::currentTestFailed()) {
        return;
    }

    QCOMPARE(announcements.size(), collections.size());
    bool announced = false;
    for (const Announcement &announcement : qAsConst(announcements)) {
        QCOMPARE(announcement.protocol, int(protocol()));
        // Announced URLs carry no user info, neither the configured one nor the collection's,
        // while the collections themselves do, as verifySeededCollection() checks. The expected
        // texts are therefore made by removing it first.
        QCOMPARE(announcement.configuredUrl, configured.adjusted(QUrl::RemoveUserInfo).toDisplayString());
        QVERIFY(QUrl(announcement.collectionUrl).userInfo().isEmpty());
        announced = announced || announcement.collectionUrl == found->url().url().adjusted(QUrl::RemoveUserInfo).toDisplayString();
    }
    QVERIFY(announced);
}

// Discovery over several URLs: one discovery per URL, each one's collections
// kept (the seeded one three times) and every announcement passed on.
void tst_Interop::multiDiscovery_data()
{
    addServerRows();
}

void tst_Interop::multiDiscovery()
{
    const QVector<DavUrl> configured = {DavUrl(url(server().contextRoot), protocol()), DavUrl(url(server().principal), protocol()),
                                        collectionUrl()};
    auto *job = new DavCollectionsMultiFetchJob(configured, nullptr);
    QStringList announcedFor;
    connect(job, &DavCollectionsMultiFetchJob::collectionDiscovered, this,
            [&announcedFor](Protocol, const QString &, const QString &configuredUrl) {
                announcedFor << configuredUrl;
            });
    int error = -1;
    QString errorText;
    QVector<DavCollection> collections;
    QVERIFY(runJob(job, [&](DavCollectionsMultiFetchJob *j) {
        error = j->error();
        errorText = j->errorText();
        collections = j->collections();
    }));
    QVERIFY2(error == 0, qPrintable(errorText));
    int seeded = 0;
    for (const DavCollection &collection : qAsConst(collections)) {
        seeded += collection.url().url().path() == collectionPath() ? 1 : 0;
    }
    // The starting points are compared by number: three URLs lead to the same collection, so
    // merging equal results would give 1 here, and a discovery that was dropped would give 2.
    QCOMPARE(seeded, configured.size());
    QCOMPARE(announcedFor.size(), collections.size());
    QStringList expectedFor;
    for (const DavUrl &u : configured) {
        expectedFor << u.toDisplayString();
    }
    // There is one entry per announced collection, so a starting URL that found four of them is in
    // the list four times. With duplicates removed only the distinct starting URLs are left, and
    // the comparison shows that each of them announced something.
    announcedFor.removeDuplicates();
    QCOMPARE(sorted(announcedFor), sorted(expectedFor));
}

// A wrong password: the server's 401 ends discovery and a fetch with
// RequestFailed. Only for servers that check a password.
void tst_Interop::wrongPassword_data()
{
    addServerRows(true);
}

void tst_Interop::wrongPassword()
{
    QUrl principal = url(server().principal);
    // The prefix makes the password differ from the right one, whatever that is.
    principal.setPassword(QStringLiteral("wrong-") + server().password);
    QVector<DavCollection> collections;
    Outcome discovery;
    auto *job = new DavCollectionsFetchJob(DavUrl(principal, protocol()), nullptr);
    QVERIFY(runJob(job, [&](DavCollectionsFetchJob *j) {
        discovery.read(j);
        collections = j->collections();
    }));
    QCOMPARE(discovery.error, int(RequestFailed));
    QCOMPARE(discovery.responseCode, 401);
    QVERIFY(collections.isEmpty());

    QUrl item = url(seed().first().path);
    // The single fetch is tried with the same wrong password, because discovery and item jobs are
    // different job types and each has to report the 401 by itself.
    item.setPassword(principal.password());
    auto *fetch = new DavItemFetchJob(DavItem(DavUrl(item, protocol()), QString(), QByteArray(), QString()), nullptr);
    Outcome outcome;
    QVERIFY(runJob(fetch, [&](DavItemFetchJob *j) {
        outcome.read(j);
    }));
    QCOMPARE(outcome.error, int(RequestFailed));
    QCOMPARE(outcome.responseCode, 401);
    // A refused login must not look like a conflict: no other version of the item is involved, and
    // there is nothing for a caller to merge.
    QVERIFY(!outcome.conflict);
}

// Listing with an empty cache: every seeded item, each with an ETag and the
// MIME type of the query that found it; all changed, none deleted.
void tst_Interop::listing_data()
{
    addServerRows();
}

void tst_Interop::listing()
{
    Listing listing;
    QVERIFY(list(&listing, std::make_shared<EtagCache>()));
    VERIFY_SUCCESS(listing.outcome);

    QHash<QString, SeedItem> seedByPath;
    for (const SeedItem &item : seed()) {
        seedByPath.insert(decodedPath(item.path), item);
    }
    QStringList listed;
    for (const DavItem &item : qAsConst(listing.items)) {
        const QString path = decodedPath(item.url().url());
        listed << path;
        // Rejects an unknown path before its component is looked up below; the lookup would give
        // an empty component and the contacts type, and the failure would then be about the wrong
        // thing.
        QVERIFY2(seedByPath.contains(path), qPrintable(QStringLiteral("unexpected item %1").arg(path)));
        // An entity tag is a quoted string, and the quote shows that it was kept as the server
        // sent it. A weak one, which starts with W/, does not pass either.
        QVERIFY2(item.etag().startsWith(QLatin1Char('"')), qPrintable(item.etag()));
        QCOMPARE(item.url().protocol(), protocol());
        QCOMPARE(item.url().url().userName(), server().user);
        // A listing brings URLs and ETags only; the data comes by multiget, as in multiget(), or
        // by a query, as in itemsQuery().
        QVERIFY(item.data().isEmpty());
        const QString component = seedByPath.value(path).component;
        const QString mime = component == QLatin1String("VEVENT") ? QLatin1String(CalendarMimeEvent)
            : component == QLatin1String("VTODO")                 ? QLatin1String(CalendarMimeTodo)
                                                                  : QLatin1String(ContactsMime);
        QCOMPARE(item.contentType(), mime);
    }
    // Together with the check for unexpected paths in the loop this finds missing items and items
    // listed twice, since sorted() keeps duplicates and the keys of the hash are unique.
    QCOMPARE(sorted(listed), sorted(seedByPath.keys()));
    QCOMPARE(listing.changed.size(), listing.items.size());
    QCOMPARE(listing.deleted, QStringList());
}

// A listing for the to-do MIME type alone: the to-dos of a calendar; an
// address book has no such query, so nothing is sent and the job fails.
void tst_Interop::filteredListing_data()
{
    addServerRows();
}

void tst_Interop::filteredListing()
{
    Listing listing;
    QVERIFY(list(&listing, std::make_shared<EtagCache>(), QString(), QString(), {QLatin1String(CalendarMimeTodo)}));
    if (protocol() == CardDav) {
        // The job did finish, so list() returned true; that it was refused shows only in the
        // outcome.
        QCOMPARE(listing.outcome.error, int(MimeTypesUnsupported));
        QVERIFY(listing.items.isEmpty());
        return;
    }
    VERIFY_SUCCESS(listing.outcome);
    QStringList expected;
    for (const SeedItem &item : seed()) {
        if (item.component == QLatin1String("VTODO")) {
            expected << decodedPath(item.path);
        }
    }
    QStringList listed;
    for (const DavItem &item : qAsConst(listing.items)) {
        QCOMPARE(item.contentType(), QLatin1String(CalendarMimeTodo));
        listed << decodedPath(item.url().url());
    }
    // Without a seeded to-do both lists would be empty and the comparison would prove nothing.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(sorted(listed), sorted(expected));
}

// A second listing against the cache of the first, after an item was changed,
// one added and one deleted with plain HTTP.
void tst_Interop::changeDetection_data()
{
    addServerRows();
}

void tst_Interop::changeDetection()
{
    auto cache = std::make_shared<EtagCache>();
    Listing first;
    QVERIFY(list(&first, cache));
    VERIFY_SUCCESS(first.outcome);
    for (const DavItem &item : qAsConst(first.items)) {
        // The test fills the cache itself, under the text that identifies an item to the list job.
        // The last check of this function shows that a deleted item is reported under the same
        // text.
        cache->setEtag(item.url().toDisplayString(), item.etag());
    }

    Undo undo(server().user, server().password);
    SeedChanges changes;
    // The "%25" is a percent sign in encoded form: url() keeps the escape, so on the server the
    // name of the calendar item ends in "ü%.ics".
    changeSeed(QStringLiteral("added @ item+ü%25"), &undo, &changes);
    if (QTest::currentTestFailed()) {
        return;
    }
    const SeedItem &modified = changes.modified;
    const SeedItem &deleted = changes.deleted;
    const QString &addedPath = changes.addedPath;

    Listing second;
    QVERIFY(list(&second, cache));
    VERIFY_SUCCESS(second.outcome);
    QStringList changed;
    for (const DavItem &item : qAsConst(second.changed)) {
        changed << decodedPath(item.url().url());
    }
    QCOMPARE(sorted(changed), sorted({decodedPath(modified.path), decodedPath(addedPath)}));
    // One item was added and one deleted, so the number stays the same. A listing that still held
    // the deleted item would be longer by one.
    QCOMPARE(second.items.size(), first.items.size());
    QCOMPARE(second.deleted.size(), 1);
    QCOMPARE(decodedPath(QUrl(second.deleted.first())), decodedPath(deleted.path));
    // The job reports the deleted item but leaves its entry in the cache. Taking the entry out is
    // up to the caller, who would otherwise be told of the same deletion by the next listing.
    QVERIFY(cache->contains(second.deleted.first()));
}

// One multiget of every listed item: the data is byte for byte what was seeded.
void tst_Interop::multiget_data()
{
    addServerRows();
}

void tst_Interop::multiget()
{
    Listing listing;
    QVERIFY(list(&listing, std::make_shared<EtagCache>()));
    VERIFY_SUCCESS(listing.outcome);
    QStringList urls;
    QHash<QString, QString> etagByPath;
    for (const DavItem &item : qAsConst(listing.items)) {
        // The URLs are asked for as the listing gave them, so that the same text can serve as the
        // key for item() afterwards.
        urls << item.url().toDisplayString();
        etagByPath.insert(decodedPath(item.url().url()), item.etag());
    }

    auto *job = new DavItemsFetchJob(collectionUrl(), urls, nullptr);
    Outcome outcome;
    QVector<DavItem> fetched;
    DavItem byKey;
    // value() gives an empty text for an empty listing, where first() would read from an empty
    // list.
    const QString firstKey = urls.value(0);
    Progress progress;
    qulonglong answered = 0;
    QVERIFY(runJob(job, [&](DavItemsFetchJob *j) {
        outcome.read(j);
        fetched = j->items();
        byKey = j->item(firstKey);
        progress.read(j);
        for (const QString &url : qAsConst(urls)) {
            // Adds 1 for each key that finds an item; a key without an item gives one with an
            // empty URL. An item the server answered under another spelling of its href is in
            // items() but is not counted here, which is why this number and not the size of
            // fetched is compared with the progress.
            answered += !j->item(url).url().url().isEmpty();
        }
    }));
    VERIFY_SUCCESS(outcome);
    // The hrefs answered under the key asked for, of those asked; the
    // bytes of the whole answer, whatever its framing.
    QCOMPARE(progress.itemsTotal, qulonglong(urls.size()));
    QCOMPARE(progress.items, answered);
    QVERIFY(progress.bytes > 0);
    QCOMPARE(progress.bytesTotal, progress.bytes);

    QHash<QString, DavItem> fetchedByPath;
    for (const DavItem &item : qAsConst(fetched)) {
        fetchedByPath.insert(decodedPath(item.url().url()), item);
    }
    // Differences are collected by name and checked after the loop. One run then shows all items
    // concerned, and an expected failure can be attached to the check of the data alone.
    QStringList missing;
    QStringList otherData;
    QStringList otherEtag;
    for (const SeedItem &item : seed()) {
        const QString path = decodedPath(item.path);
        if (!fetchedByPath.contains(path)) {
            missing << item.name;
            continue;
        }
        const DavItem got = fetchedByPath.value(path);
        if (got.data() != item.data) {
            otherData << item.name;
        }
        if (got.etag() != etagByPath.value(path)) {
            otherEtag << item.name;
        }
    }
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not returned: ") + missing.join(QStringLiteral(", "))));
    QVERIFY2(otherEtag.isEmpty(), qPrintable(QStringLiteral("other ETag: ") + otherEtag.join(QStringLiteral(", "))));
    // The mark applies to the next check only, so it has to stand directly before the one on the
    // data. Missing items and wrong ETags are checked before it and are not excused for any
    // server. With Continue the checks below still run.
    EXPECT_SERVER_FAILURE(server(), protocol(), "multiget-data", Continue);
    QVERIFY2(otherData.isEmpty(), qPrintable(QStringLiteral("other data: ") + otherData.join(QStringLiteral(", "))));
    QCOMPARE(fetched.size(), seed().size());
    QCOMPARE(byKey.url().toDisplayString(), firstKey);
    QCOMPARE(fetched.first().url().url().userName(), server().user);
}

// Many multigets and a listing handed to the transport at once, with the
// default limit of requests in flight per server, one at a time and three:
// the server never has more than the limit at once (the wire transcript
// shows what was open), and it answers the same under each. How fast each
// limit is, is measured by bench/bench_scheduler.
void tst_Interop::requestLimit_data()
{
    addServerRows();
}

void tst_Interop::requestLimit()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The limit in force is read first, so that the first run can set it explicitly and its peak
    // can be compared with a number.
    const int standard = ZelIO::maxRequestsPerOrigin();
    struct Run {
        int limit = 0;
        int peak = 0;
        QMap<QString, QByteArray> fetched;
        QStringList listed;
    };
    QVector<Run> runs;
    for (const int limit : {standard, 1, 3}) {
        Run run;
        run.limit = limit;
        ZelIO::setMaxRequestsPerOrigin(limit);
        const QString trace = dir.filePath(QStringLiteral("trace-%1.txt").arg(runs.size()));
        QVERIFY(ZelIO::setTranscriptFile(trace));
        // peakInFlight() needs only the lines with the arrows, so the bodies are kept out of the
        // transcript.
        ZelIO::setTranscriptBodyLimit(0);
        QVector<DavJobBase *> jobs;
        // Splits the seed into multigets of at most twelve items: 30 items would give groups of
        // 12, 12 and 6, and with the listing below four jobs. The number of jobs has to be larger
        // than the largest limit, or the limit would never hold anything back.
        for (int i = 0; i < seed().size(); i += 12) {
            QStringList urls;
            for (const SeedItem &item : seed().mid(i, 12)) {
                urls << url(item.path).adjusted(QUrl::RemoveUserInfo).toDisplayString();
            }
            jobs.append(new DavItemsFetchJob(collectionUrl(), urls, nullptr));
        }
        jobs.append(new DavItemsListJob(collectionUrl(), std::make_shared<EtagCache>(), nullptr));
        int left = jobs.size();
        QStringList failures;
        for (DavJobBase *job : qAsConst(jobs)) {
            // The lambda writes to locals of this function by reference, and the jobs are all
            // started before the event loop runs. The wait below keeps those locals in place until
            // the last job has reported and left is 0.
            connect(job, &ZelJob::result, this, [&](ZelJob *finished) {
                --left;
                if (finished->error() != 0) {
                    failures << finished->errorText();
                }
                // Both kinds of job share this slot, and the cast tells them apart. The multigets
                // fill one map together, so its size can be compared with the whole seed
                // afterwards.
                if (auto *multiget = qobject_cast<DavItemsFetchJob *>(finished)) {
                    for (const DavItem &item : multiget->items()) {
                        run.fetched.insert(decodedPath(item.url().url()), item.data());
                    }
                } else if (auto *listing = qobject_cast<DavItemsListJob *>(finished)) {
                    for (const DavItem &item : listing->items()) {
                        run.listed << decodedPath(item.url().url());
                    }
                }
            });
            job->start();
        }
        QTRY_VERIFY_WITH_TIMEOUT(left == 0, JobTimeoutMs);
        // Ends the transcript before it is read below. These settings hold for the whole process,
        // so they are changed back ahead of the checks that follow, which may leave the function.
        ZelIO::setTranscriptFile(QString());
        ZelIO::setTranscriptBodyLimit(64 * 1024);
        ZelIO::setMaxRequestsPerOrigin(0);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        QFile file(trace);
        QVERIFY(file.open(QIODevice::ReadOnly));
        run.peak = peakInFlight(file.readAll());
        run.listed.sort();
        runs.append(run);
    }
    for (const Run &run : qAsConst(runs)) {
        // The lower bound shows that the transcript was written and understood; a peak of 0 would
        // otherwise satisfy any limit.
        QVERIFY2(run.peak >= 1 && run.peak <= run.limit, qPrintable(QStringLiteral("%1 in flight at the limit %2").arg(run.peak).arg(run.limit)));
        QCOMPARE(run.fetched.size(), seed().size());
        // The map is ordered by path and the list was sorted above, so the order in which answers
        // arrived does not matter. The data is compared as well, not only the names.
        QCOMPARE(run.fetched, runs.first().fetched);
        QCOMPARE(run.listed, runs.first().listed);
    }
    // With room for more, more go at once: the limit is what holds them.
    QVERIFY2(runs.last().peak >= 2, qPrintable(QString::number(runs.last().peak)));
}

// A multiget of two items and one that does not exist: the two come, the
// missing one is absent (a server may answer it with 404 or leave it out),
// and the job succeeds.
void tst_Interop::multigetMissing_data()
{
    addServerRows();
}

void tst_Interop::multigetMissing()
{
    // The URL is made as a display text without user info, like the two beside it. The spaces in
    // the name are encoded by url(), so the request itself is well formed and only the item is
    // missing.
    const QString missing = url(collectionPath() + QStringLiteral("no such item") + itemSuffix()).adjusted(QUrl::RemoveUserInfo).toDisplayString();
    const QStringList urls = {url(seed().at(0).path).adjusted(QUrl::RemoveUserInfo).toDisplayString(), missing,
                              url(seed().at(8).path).adjusted(QUrl::RemoveUserInfo).toDisplayString()};
    Outcome outcome;
    QVector<DavItem> fetched;
    Progress progress;
    QVERIFY(runJob(new DavItemsFetchJob(collectionUrl(), urls, nullptr), [&](DavItemsFetchJob *j) {
        outcome.read(j);
        fetched = j->items();
        progress.read(j);
    }));
    VERIFY_SUCCESS(outcome);
    // Two answered of three asked: the job ends short of its total.
    QCOMPARE(progress.itemsTotal, 3ull);
    QCOMPARE(progress.items, qulonglong(fetched.size()));
    // Integer division: with two of three items received the job ends at 2 * 100 / 3 = 66 percent.
    // It is not raised to 100 at the end, so a caller must not take 100 percent as the sign that a
    // multiget is done.
    QCOMPARE(progress.percent, progress.items * 100 / 3);
    QStringList paths;
    for (const DavItem &item : qAsConst(fetched)) {
        paths << decodedPath(item.url().url());
    }
    QCOMPARE(sorted(paths), sorted({decodedPath(seed().at(0).path), decodedPath(seed().at(8).path)}));
}

// One query with the data (calendar-query, addressbook-query): every seeded
// item with the data byte for byte as seeded and the ETag the listing gives;
// for a calendar, the to-dos alone as well.
void tst_Interop::itemsQuery_data()
{
    addServerRows();
}

void tst_Interop::itemsQuery()
{
    Listing listing;
    QVERIFY(list(&listing, std::make_shared<EtagCache>()));
    VERIFY_SUCCESS(listing.outcome);
    QHash<QString, QString> etagByPath;
    for (const DavItem &item : qAsConst(listing.items)) {
        etagByPath.insert(decodedPath(item.url().url()), item.etag());
    }

    auto *job = new DavItemsQueryJob(collectionUrl(), nullptr);
    QHash<QString, DavItem> received;
    // Items arrive one by one through this signal, which has to be connected before the job
    // starts. The second query below uses setKeepItems() and reads items() at the end instead.
    connect(job, &DavItemsQueryJob::itemReceived, this, [&received](const DavItem &item) {
        received.insert(decodedPath(item.url().url()), item);
    });
    Outcome outcome;
    int count = 0;
    Progress progress;
    QVERIFY(runJob(job, [&](DavItemsQueryJob *j) {
        outcome.read(j);
        count = j->itemCount();
        progress.read(j);
    }));
    VERIFY_SUCCESS(outcome);
    QCOMPARE(progress.items, qulonglong(count));
    // Unlike a multiget, a query cannot know beforehand how many items will come. Its total is
    // therefore the number received, and it ends at 100 percent.
    QCOMPARE(progress.itemsTotal, progress.items);
    QVERIFY(progress.bytes > 0);
    QCOMPARE(progress.bytesTotal, progress.bytes);
    QCOMPARE(progress.percent, 100ul);
    QStringList missing;
    QStringList otherData;
    QStringList otherEtag;
    for (const SeedItem &item : seed()) {
        const QString path = decodedPath(item.path);
        if (!received.contains(path)) {
            missing << item.name;
            // An item that did not come under its own path is reported as missing only; its data
            // and ETag are not counted as different on top of that.
            continue;
        }
        if (received.value(path).data() != item.data) {
            otherData << item.name;
        }
        if (received.value(path).etag() != etagByPath.value(path)) {
            otherEtag << item.name;
        }
    }
    QCOMPARE(count, seed().size());
    // The map is keyed by decoded path, so two hrefs that decode to one path would make it smaller
    // than the job's own count, which is checked just before.
    QCOMPARE(received.size(), seed().size());
    QCOMPARE(received.constBegin()->url().url().userName(), server().user);
    QVERIFY2(otherEtag.isEmpty(), qPrintable(QStringLiteral("other ETag: ") + otherEtag.join(QStringLiteral(", "))));
    // Each mark excuses only the check that follows it: a server that writes wrong hrefs still has
    // to send the right data for the items that were found, and the other way round. The counts
    // and ETags above are checked for all servers alike.
    EXPECT_SERVER_FAILURE(server(), protocol(), "query-href-escapes", Continue);
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not returned: ") + missing.join(QStringLiteral(", "))));
    EXPECT_SERVER_FAILURE(server(), protocol(), "query-data", Continue);
    QVERIFY2(otherData.isEmpty(), qPrintable(QStringLiteral("other data: ") + otherData.join(QStringLiteral(", "))));

    // An address book has no query for to-dos, as filteredListing() shows, so the filtered query
    // is run for calendars only.
    if (protocol() != CalDav) {
        return;
    }
    auto *todos = new DavItemsQueryJob(collectionUrl(), nullptr);
    todos->setContentMimeTypes({QLatin1String(CalendarMimeTodo)});
    todos->setKeepItems(true);
    QStringList queried;
    QVERIFY(runJob(todos, [&](DavItemsQueryJob *j) {
        outcome.read(j);
        for (const DavItem &item : j->items()) {
            queried << decodedPath(item.url().url());
        }
    }));
    VERIFY_SUCCESS(outcome);
    QStringList expected;
    for (const SeedItem &item : seed()) {
        if (item.component == QLatin1String("VTODO")) {
            expected << decodedPath(item.path);
        }
    }
    QVERIFY(!expected.isEmpty());
    QCOMPARE(sorted(queried), sorted(expected));
}

// RFC 6578: discovery finds the report offered; a first sync from an empty
// token lists every item (with the data as seeded); after a change, an
// addition and a deletion with plain HTTP, a sync from its token names
// exactly those, and a sync from the newest token nothing.
void tst_Interop::syncCollection_data()
{
    addServerRows();
}

// What one sync reported. The keys of changed and the entries of removed are both decoded paths,
// so they compare directly with decodedPath() of a seed. token is the one to hand to the next
// runSync(); after a refused sync it is empty.
struct SyncResult {
    Outcome outcome;
    QString token;
    QHash<QString, DavItem> changed;
    QStringList removed;
};

static bool runSync(const DavUrl &collection, const QString &token, bool fetchData, SyncResult *result)
{
    auto *job = new DavCollectionSyncJob(collection, token, nullptr);
    // Without the data an item comes with its URL and ETag only, which the second sync of
    // syncCollection() checks. An empty token in the constructor call above asks for the first,
    // complete sync.
    job->setFetchData(fetchData);
    QObject::connect(job, &DavCollectionSyncJob::itemChanged, job, [result](const DavItem &item) {
        // Takes the path in its encoded form and decodes it once, the same treatment that
        // decodedPath() gives to the path of a seed, so both sides of the later comparisons are
        // made alike.
        result->changed.insert(QUrl::fromPercentEncoding(item.url().url().path(QUrl::FullyEncoded).toUtf8()), item);
    });
    QObject::connect(job, &DavCollectionSyncJob::itemRemoved, job, [result](const QString &url) {
        result->removed << QUrl(url).path(QUrl::FullyDecoded);
    });
    return runJob(job, [result](DavCollectionSyncJob *j) {
        result->outcome.read(j);
        result->token = j->syncToken();
    });
}

void tst_Interop::syncCollection()
{
    QVector<DavCollection> collections;
    Outcome discovery;
    QVERIFY(discover(url(homePath()), &collections, &discovery));
    VERIFY_SUCCESS(discovery);
    bool offered = false;
    for (const DavCollection &collection : qAsConst(collections)) {
        if (decodedPath(collection.url().url()) == decodedPath(collectionPath())) {
            // Whether the report is offered is learned from discovery, as a client has to learn
            // it, and not taken for granted because the test knows the server.
            offered = collection.supportsSyncCollection();
        }
    }
    QVERIFY(offered);

    // Quirk: the sync tokens of SOGo and DAViCal stand for a time in
    // seconds, and a sync reports again what changed in the second of its
    // token (the seeding included): each step waits for the next second there.
    const bool secondsTokens = server().name == QLatin1String("sogo") || server().name == QLatin1String("davical");
    // The wait of 1100 ms is a little more than a second, so the clock has moved to another second
    // for certain: from 10.95 s it leads to 12.05 s, from 10.00 s to 11.10 s.
    if (secondsTokens) {
        QTest::qWait(1100);
    }
    SyncResult first;
    QVERIFY(runSync(collectionUrl(), QString(), true, &first));
    // Parts the token just given from the changes made below. The wait after changeSeed() parts
    // those changes from the token of the second sync; without it the third sync could report them
    // again.
    if (secondsTokens) {
        QTest::qWait(1100);
    }
    VERIFY_SUCCESS(first.outcome);
    QVERIFY(!first.token.isEmpty());
    QStringList missing;
    QStringList different;
    for (const SeedItem &item : seed()) {
        const QString path = decodedPath(item.path);
        if (!first.changed.contains(path)) {
            missing << item.name;
        } else if (first.changed.value(path).data() != item.data) {
            different << item.name;
        }
    }
    // The number is checked before the names. A server whose hrefs name other paths still returns
    // the right number of items, so only the check by name needs a mark.
    QCOMPARE(first.changed.size(), seed().size());
    EXPECT_SERVER_FAILURE(server(), protocol(), "sync-href-escapes", Continue);
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not returned: ") + missing.join(QStringLiteral(", "))));
    EXPECT_SERVER_FAILURE(server(), protocol(), "sync-collection-data", Continue);
    QVERIFY2(different.isEmpty(), qPrintable(QStringLiteral("other data: ") + different.join(QStringLiteral(", "))));

    // Declared after the first sync, so all changes fall between the first token and the second.
    // They are undone when the function ends, after the third sync.
    Undo undo(server().user, server().password);
    SeedChanges changes;
    changeSeed(QStringLiteral("synced @ item+ü%25"), &undo, &changes);
    if (QTest::currentTestFailed()) {
        return;
    }
    if (secondsTokens) {
        QTest::qWait(1100);
    }
    const SeedItem &modified = changes.modified;
    const SeedItem &deleted = changes.deleted;
    const QString &addedPath = changes.addedPath;

    SyncResult second;
    QVERIFY(runSync(collectionUrl(), first.token, false, &second));
    VERIFY_SUCCESS(second.outcome);
    QVERIFY(!second.token.isEmpty());
    QVERIFY(second.token != first.token);
    // Exactly the changes; a member reported again with the ETag it had
    // (DAViCal does so now and then) changes nothing for a client that
    // compares ETags, and is let pass.
    QStringList changedPaths;
    for (auto it = second.changed.cbegin(); it != second.changed.cend(); ++it) {
        // The added item passes by the first condition, because the first sync did not have it,
        // and the modified one by the second, because its ETag is another one.
        if (!first.changed.contains(it.key()) || first.changed.value(it.key()).etag() != it->etag()) {
            changedPaths << it.key();
        }
    }
    QVERIFY2(sorted(changedPaths) == sorted({decodedPath(modified.path), decodedPath(addedPath)}), qPrintable(changedPaths.join(QStringLiteral(", "))));
    QCOMPARE(second.removed, QStringList{decodedPath(deleted.path)});
    // The second sync ran without data, so the item must come empty but with an ETag, from which a
    // client can tell that it has to fetch it.
    QVERIFY(second.changed.value(decodedPath(modified.path)).data().isEmpty());
    QVERIFY(second.changed.value(decodedPath(modified.path)).etag().startsWith(QLatin1Char('"')));

    SyncResult third;
    QVERIFY(runSync(collectionUrl(), second.token, false, &third));
    VERIFY_SUCCESS(third.outcome);
    QStringList changedAgain;
    for (auto it = third.changed.cbegin(); it != third.changed.cend(); ++it) {
        // The base of the comparison is now the second sync: only a repeat of what that one
        // reported, with the same ETag, is let pass. Any other member counts as a change, even one
        // that was never touched.
        if (!second.changed.contains(it.key()) || second.changed.value(it.key()).etag() != it->etag()) {
            changedAgain << it.key();
        }
    }
    QVERIFY2(changedAgain.isEmpty(), qPrintable(changedAgain.join(QStringLiteral(", "))));
    QVERIFY2(third.removed.isEmpty(), qPrintable(third.removed.join(QStringLiteral(", "))));
}

// A token the server never gave out: its own error, so that the caller
// starts again from an empty token (RFC 6578 §3.2, DAV:valid-sync-token).
void tst_Interop::invalidSyncToken_data()
{
    addServerRows();
}

void tst_Interop::invalidSyncToken()
{
    SyncResult first;
    QVERIFY(runSync(collectionUrl(), QString(), false, &first));
    VERIFY_SUCCESS(first.outcome);
    // The server's own token form with a state it never had.
    const QString unknown = first.token.left(first.token.size() - 6) + QStringLiteral("ffffff");
    QVERIFY(unknown != first.token);
    SyncResult refused;
    QVERIFY(runSync(collectionUrl(), unknown, false, &refused));
    // Abort ends the row here for a server known to accept such a token, since the response code
    // and the token below then belong to a sync that succeeded.
    EXPECT_SERVER_FAILURE(server(), protocol(), "invalid-sync-token", Abort);
    QCOMPARE(refused.outcome.error, int(SyncTokenInvalid));
    // A failed precondition may come with either status, so the job has to go by the error named
    // in the body, and both are accepted.
    QVERIFY(refused.outcome.responseCode == 403 || refused.outcome.responseCode == 409);
    QVERIFY(refused.token.isEmpty());
}

// A GET of each item with an awkward name, and of one that does not exist.
void tst_Interop::singleFetch_data()
{
    addServerRows();
}

void tst_Interop::singleFetch()
{
    InteropHttp plain = http();
    QStringList otherTypes;
    for (const SeedItem &item : seed().mid(0, 8)) {
        // Only the URL is given; content type, data and ETag are left empty and have to come from
        // the answer.
        auto *job = new DavItemFetchJob(DavItem(DavUrl(url(item.path), protocol()), QString(), QByteArray(), QString()), nullptr);
        Outcome outcome;
        DavItem fetched;
        QVERIFY(runJob(job, [&](DavItemFetchJob *j) {
            outcome.read(j);
            fetched = j->item();
        }));
        VERIFY_SUCCESS(outcome);
        QCOMPARE(outcome.responseCode, 200);
        QCOMPARE(fetched.data(), item.data);
        // The seed description holds no ETag, so the expected one is read from the same URL with
        // plain HTTP.
        QCOMPARE(fetched.etag(), plain.get(url(item.path)).etag);
        // Only the start is compared, because a server may add parameters, as in "text/calendar;
        // charset=utf-8". Deviations are collected over the loop, so the mark for vCards covers
        // one check and not several.
        if (!fetched.contentType().startsWith(item.contentType)) {
            otherTypes << item.name + QStringLiteral(": ") + fetched.contentType();
        }
        QCOMPARE(decodedPath(fetched.url().url()), decodedPath(item.path));
    }
    EXPECT_SERVER_FAILURE(server(), protocol(), "vcard-content-type", Continue);
    QVERIFY2(otherTypes.isEmpty(), qPrintable(otherTypes.join(QStringLiteral(", "))));

    auto *job = new DavItemFetchJob(DavItem(DavUrl(url(collectionPath() + QStringLiteral("no such item") + itemSuffix()), protocol()),
                                            QString(), QByteArray(), QString()),
                                    nullptr);
    Outcome outcome;
    QVERIFY(runJob(job, [&](DavItemFetchJob *j) {
        outcome.read(j);
    }));
    QCOMPARE(outcome.error, int(RequestFailed));
    // For a fetch a missing item is a failure. For a deletion it counts as success, as
    // deletionOfGone() shows.
    QCOMPARE(outcome.responseCode, 404);
}

// Creation with If-None-Match: the item is there with the sent bytes and the
// reported ETag; a second creation at the same URL conflicts.
void tst_Interop::creation_data()
{
    addServerRows();
}

void tst_Interop::creation()
{
    const QString path = collectionPath() + QStringLiteral("created @ item+é%25") + itemSuffix();
    // The tests that make an item of their own take its content from the seed and give it a UID
    // that no other test uses, so an item left behind by one cannot make the PUT of another fail.
    const QByteArray data = newItemData(seed().at(11), "created-item@velmor.test");
    Undo undo(server().user, server().password);
    const QUrl target = scratchItem(path, &undo);

    // The empty last argument is the ETag: an item that does not exist yet has none.
    auto *job = new DavItemCreateJob(DavItem(DavUrl(target, protocol()), itemContentType(), data, QString()), nullptr);
    Outcome outcome;
    DavItem created;
    QVERIFY(runJob(job, [&](DavItemCreateJob *j) {
        outcome.read(j);
        created = j->item();
    }));
    VERIFY_SUCCESS(outcome);
    const InteropHttp::Answer stored = http().get(target);
    QCOMPARE(stored.status, 200);
    QCOMPARE(stored.body, data);
    QVERIFY(!created.etag().isEmpty());
    // The ETag the job reports has to be that of the stored item. A caller will send it with the
    // next modification, and any other value would make that one conflict.
    QCOMPARE(created.etag(), stored.etag);
    QCOMPARE(decodedPath(created.url().url()), decodedPath(path));

    // The second job is the same as the first in URL, type and data, so nothing but the
    // precondition can make the server refuse it.
    auto *again = new DavItemCreateJob(DavItem(DavUrl(target, protocol()), itemContentType(), data, QString()), nullptr);
    Outcome conflict;
    QVERIFY(runJob(again, [&](DavItemCreateJob *j) {
        conflict.read(j);
    }));
    EXPECT_SERVER_FAILURE(server(), protocol(), "create-if-none-match", Abort);
    QCOMPARE(conflict.error, int(ItemCreateFailed));
    QCOMPARE(conflict.responseCode, 412);
    QVERIFY(conflict.conflict);
    QCOMPARE(http().get(target).body, data);
}

// Modification with the current ETag succeeds and learns the new one; with
// the stale ETag it conflicts and brings the server's version.
void tst_Interop::modification_data()
{
    addServerRows();
}

void tst_Interop::modification()
{
    const QString path = collectionPath() + QStringLiteral("modified + item ü%25") + itemSuffix();
    const QByteArray original = newItemData(seed().at(12), "modified-item@velmor.test");
    // Both versions are made from the original and not from each other. If the write with the old
    // ETag got through, the last check would find "Second" where "First" should still stand.
    const QByteArray first = changedItemData(original, "First");
    const QByteArray second = changedItemData(original, "Second");
    Undo undo(server().user, server().password);
    const QUrl target = scratchItem(path, &undo);
    InteropHttp plain = http();
    // The item is set up with plain HTTP, so the modification is tested without depending on the
    // creation job. The 201 shows that the URL was free.
    QCOMPARE(plain.put(target, original, itemContentType()).status, 201);
    // The ETag is read with a GET, because a server need not send one in the answer to a PUT.
    const QString originalEtag = plain.get(target).etag;
    QVERIFY(!originalEtag.isEmpty());

    Outcome outcome;
    DavItem modified;
    QVERIFY(runItemJob(new DavItemModifyJob(DavItem(DavUrl(target, protocol()), itemContentType(), first, originalEtag), nullptr),
                       &outcome, &modified));
    VERIFY_SUCCESS(outcome);
    const InteropHttp::Answer stored = plain.get(target);
    QCOMPARE(stored.body, first);
    QCOMPARE(modified.etag(), stored.etag);
    QVERIFY(modified.etag() != originalEtag);

    Refusal refusal;
    // Uses the same ETag as the first modification, which by now has been replaced. This is the
    // case of a client that did not see somebody else's change.
    QVERIFY(runRefused(new DavItemModifyJob(DavItem(DavUrl(target, protocol()), itemContentType(), second, originalEtag), nullptr),
                       &refusal));
    QCOMPARE(refusal.outcome.error, int(ItemModifyFailed));
    QCOMPARE(refusal.outcome.responseCode, 412);
    QVERIFY(refusal.outcome.conflict);
    // The 200 says that the server's version could be fetched after the refusal, so the two
    // comparisons below look at real data and not at an empty item.
    QCOMPARE(refusal.freshResponseCode, 200);
    QCOMPARE(refusal.fresh.data(), first);
    QCOMPARE(refusal.fresh.etag(), stored.etag);
    QCOMPARE(plain.get(target).body, first);
}

// Deletion with a stale ETag conflicts and brings the server's version;
// with the current one the item is gone.
void tst_Interop::deletion_data()
{
    addServerRows();
}

void tst_Interop::deletion()
{
    const QString path = collectionPath() + QStringLiteral("deleted item@+ü%25") + itemSuffix();
    const QByteArray original = newItemData(seed().at(13), "deleted-item@velmor.test");
    const QByteArray changed = changedItemData(original, "Changed");
    Undo undo(server().user, server().password);
    const QUrl target = scratchItem(path, &undo);
    InteropHttp plain = http();
    QCOMPARE(plain.put(target, original, itemContentType()).status, 201);
    const QString staleEtag = plain.get(target).etag;
    // The second PUT gives the item a new ETag and so makes the first one stale; the check below
    // confirms that it did, since equal ETags would make the refusal impossible.
    VERIFY_ANSWER(plain.put(target, changed, itemContentType()));
    const QString currentEtag = plain.get(target).etag;
    QVERIFY(currentEtag != staleEtag);

    Refusal refusal;
    QVERIFY(runRefused(new DavItemDeleteJob(DavItem(DavUrl(target, protocol()), itemContentType(), QByteArray(), staleEtag), nullptr),
                       &refusal));
    // A server that ignores the precondition has deleted the item by now. Abort has to end the row
    // before the first check, because the rest of the function needs the item to be there still.
    EXPECT_SERVER_FAILURE(server(), protocol(), "delete-if-match", Abort);
    QCOMPARE(refusal.outcome.error, int(ItemDeleteFailed));
    QCOMPARE(refusal.outcome.responseCode, 412);
    QVERIFY(refusal.outcome.conflict);
    QCOMPARE(refusal.freshResponseCode, 200);
    QCOMPARE(refusal.fresh.data(), changed);
    QCOMPARE(refusal.fresh.etag(), currentEtag);
    // A refused deletion must leave the item in place, and the deletion with the current ETag
    // below needs it.
    QCOMPARE(plain.get(target).status, 200);

    auto *current = new DavItemDeleteJob(DavItem(DavUrl(target, protocol()), itemContentType(), QByteArray(), currentEtag), nullptr);
    Outcome outcome;
    QVERIFY(runJob(current, [&](DavItemDeleteJob *j) {
        outcome.read(j);
    }));
    VERIFY_SUCCESS(outcome);
    QCOMPARE(plain.get(target).status, 404);
}

// Deletion, with its ETag, of an item that was deleted behind the library's
// back: gone counts as deleted, whether the server answers 404 or 412.
void tst_Interop::deletionOfGone_data()
{
    addServerRows();
}

void tst_Interop::deletionOfGone()
{
    const QString path = collectionPath() + QStringLiteral("gone item@+ü%25") + itemSuffix();
    Undo undo(server().user, server().password);
    const QUrl target = scratchItem(path, &undo);
    InteropHttp plain = http();
    QCOMPARE(plain.put(target, newItemData(seed().at(15), "gone-item@velmor.test"), itemContentType()).status, 201);
    const QString etag = plain.get(target).etag;
    QVERIFY(!etag.isEmpty());
    // Deleted past the library, so the ETag the job is going to send belongs to an item that no
    // longer exists.
    VERIFY_ANSWER(plain.del(target));

    Outcome outcome;
    QVERIFY(runJob(new DavItemDeleteJob(DavItem(DavUrl(target, protocol()), itemContentType(), QByteArray(), etag), nullptr),
                   [&](DavItemDeleteJob *j) {
                       outcome.read(j);
                   }));
    VERIFY_SUCCESS(outcome);
    // There must be no conflict even where the refusal came as a 412: with the item gone there is
    // no other version that a caller could be asked about.
    QVERIFY(!outcome.conflict);
    QCOMPARE(plain.get(target).status, 404);
}

// A URL that answers with a web page instead of a multistatus: listing,
// multiget and discovery each fail, none with an empty success.
void tst_Interop::nonDavAnswer_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("protocol");
    for (int i = 0; i < m_servers.size(); ++i) {
        if (m_servers[i].webPage.isEmpty()) {
            continue;
        }
        for (const Protocol p : {CalDav, CardDav}) {
            QTest::addRow("%s-%s", qPrintable(m_servers[i].name), qPrintable(protocolName(p))) << i << int(p);
        }
    }
}

void tst_Interop::nonDavAnswer()
{
    const DavUrl page(url(server().webPage), protocol());
    // Confirms the premise before any job runs: the page answers with 200 and not with 207. If a
    // server changes in this, the failure is reported here and not as a puzzling error of a job.
    QCOMPARE(http().propfind(page.url(), "1", QByteArray()).status, 200);

    Listing listing;
    QVERIFY(runJob(new DavItemsListJob(page, std::make_shared<EtagCache>(), nullptr), [&listing](DavItemsListJob *j) {
        listing.outcome.read(j);
        listing.items = j->items();
    }));
    QCOMPARE(listing.outcome.error, int(InvalidCollectionResponse));
    QVERIFY(listing.items.isEmpty());

    Outcome multiget;
    // The item asked for exists, but the report goes to the page. The failure must therefore come
    // from the form of the answer and not from a missing item.
    QVERIFY(runJob(new DavItemsFetchJob(page, {url(seed().at(0).path).toDisplayString()}, nullptr), [&multiget](DavItemsFetchJob *j) {
        multiget.read(j);
    }));
    QCOMPARE(multiget.error, int(InvalidCollectionResponse));

    QVector<DavCollection> collections;
    Outcome discovery;
    QVERIFY(discover(page.url(), &collections, &discovery));
    // Discovery takes several requests and may fail in more than one of them, so only the failure
    // itself is checked and not which error it is.
    QVERIFY(discovery.error != 0);
    QVERIFY(collections.isEmpty());
}

// PROPPATCH of display name and colour on a collection made for the test; a
// new discovery sees both (CardDAV discovery does not ask for the colour, so
// there it is read with plain HTTP).
void tst_Interop::collectionModification_data()
{
    addServerRows();
}

void tst_Interop::collectionModification()
{
    Undo undo(server().user, server().password);
    QUrl collection;
    // The protocol in the name keeps the calendar and the address book rows apart on a server that
    // has one home for both.
    QVERIFY(createCollection(QStringLiteral("interop-properties-") + protocolName(protocol()), &undo, &collection));
    // The markup characters and the non-ASCII letter have to survive the escaping in the request,
    // the storage on the server and the reading of the answer.
    const QString newName = QStringLiteral("Renamed <ü> & co");

    auto *job = new DavCollectionModifyJob(DavUrl(collection, protocol()), nullptr);
    job->setProperty(QStringLiteral("displayname"), newName, Ns::dav());
    job->setProperty(QStringLiteral("calendar-color"), QStringLiteral("#FF000080"), Ns::appleIcal());
    Outcome outcome;
    QVERIFY(runJob(job, [&](DavCollectionModifyJob *j) {
        outcome.read(j);
    }));
    // Where the server refuses the change, neither the name nor the colour can be found
    // afterwards, so the row ends here and does not report the same departure again.
    EXPECT_SERVER_FAILURE(server(), protocol(), "collection-modification", Abort);
    VERIFY_SUCCESS(outcome);

    QVector<DavCollection> collections;
    Outcome discovery;
    // Starts from the principal and not from the collection, so the new values are read in the
    // listing of the home, as a client sees them when it refreshes an account.
    QVERIFY(discover(url(server().principal), &collections, &discovery));
    VERIFY_SUCCESS(discovery);
    const DavCollection *found = nullptr;
    for (const DavCollection &c : qAsConst(collections)) {
        if (c.url().url().path() == collection.path()) {
            found = &c;
        }
    }
    QVERIFY(found);
    EXPECT_SERVER_FAILURE(server(), protocol(), "collection-display-name", Continue);
    QCOMPARE(found->displayName(), newName);
    if (protocol() == CalDav) {
        // Both marks aim at the same check, and Qt Test takes only one expected failure at a time.
        // A server must therefore not be listed under both scenarios for the same protocol.
        EXPECT_SERVER_FAILURE(server(), protocol(), "collection-color", Continue);
        EXPECT_SERVER_FAILURE(server(), protocol(), "collection-color-alpha", Continue);
        // The text sent was "#FF000080" with the alpha last: red FF, green 00, blue 00, alpha 80.
        // Reading it with the alpha first, as QColor does with a text of this length, would give
        // an opaque dark blue instead.
        QCOMPARE(found->color(), QColor(0xff, 0x00, 0x00, 0x80));
    } else {
        const InteropHttp::Answer answer = http().propfind(
            collection, "0",
            // Prefixed, as the library asks: Cyrus answers a property of a
            // namespace it does not know, asked in a default namespace, as
            // a DAV: element.
            QStringLiteral("<propfind xmlns=\"%1\"><prop><A:calendar-color xmlns:A=\"%2\"/></prop></propfind>")
                .arg(Ns::dav(), Ns::appleIcal())
                .toUtf8());
        QDomDocument document;
        // The second argument turns on namespace processing; without it elementsByTagNameNS()
        // below finds nothing.
        QVERIFY(document.setContent(answer.body, true));
        EXPECT_SERVER_FAILURE(server(), protocol(), "collection-color", Continue);
        // If the property is missing, item(0) is a null node whose text is empty, so the
        // comparison fails in the ordinary way.
        QCOMPARE(document.elementsByTagNameNS(Ns::appleIcal(), QStringLiteral("calendar-color")).item(0).toElement().text(),
                 QStringLiteral("#FF000080"));
    }
}

// Deletion of a collection made for the test: gone on the server and no
// longer discovered.
void tst_Interop::collectionDeletion_data()
{
    addServerRows();
}

void tst_Interop::collectionDeletion()
{
    Undo undo(server().user, server().password);
    QUrl collection;
    QVERIFY(createCollection(QStringLiteral("interop-deleted-") + protocolName(protocol()), &undo, &collection));
    // Shows that the collection was there, since its absence after the job would otherwise prove
    // nothing. The check after the deletion uses the same request.
    QVERIFY(collectionExists(collection));

    auto *job = new DavCollectionDeleteJob(DavUrl(collection, protocol()), nullptr);
    Outcome outcome;
    QVERIFY(runJob(job, [&](DavCollectionDeleteJob *j) {
        outcome.read(j);
    }));
    VERIFY_SUCCESS(outcome);
    QVERIFY(!collectionExists(collection));

    QVector<DavCollection> collections;
    Outcome discovery;
    QVERIFY(discover(url(server().principal), &collections, &discovery));
    VERIFY_SUCCESS(discovery);
    for (const DavCollection &c : qAsConst(collections)) {
        QVERIFY(c.url().url().path() != collection.path());
    }
    // An empty result would pass the loop above without a single comparison; the seeded collection
    // at least has to be found.
    QVERIFY(!collections.isEmpty());
}

// A collection made by the creation job: read back as the server reports it,
// discovered from the principal, an item written into it, a second creation
// at its URL refused with 405, and deleted by the deletion job.
void tst_Interop::collectionCreation_data()
{
    addServerRows();
}

void tst_Interop::collectionCreation()
{
    Undo undo(server().user, server().password);
    const QUrl target = url(homePath() + QStringLiteral("interop-created-") + protocolName(protocol()) + QLatin1Char('/'));
    // Registered by hand, because the job under test makes the collection and not
    // createCollection(). It matters when a check fails on the way; after a complete run the
    // DELETE finds nothing left.
    undo.remove(target);
    const bool calendar = protocol() == CalDav;
    DavCollection requested(DavUrl(target, protocol()), QStringLiteral("Made <here> & now"),
                            calendar ? DavCollection::ContentTypes(DavCollection::Events | DavCollection::Todos)
                                     : DavCollection::ContentTypes(DavCollection::Contacts));
    // A colour is asked for on calendars only; servers may refuse it on an address book, as two
    // entries in ExpectedFailures say.
    if (calendar) {
        requested.setColor(QColor(0x33, 0x66, 0xcc));
    }

    auto *job = new DavCollectionCreateJob(requested, nullptr);
    job->setDescription(QStringLiteral("Made by the interop suite"));
    Outcome outcome;
    DavCollection created;
    QVERIFY(runJob(job, [&](DavCollectionCreateJob *j) {
        outcome.read(j);
        created = j->collection();
    }));
    VERIFY_SUCCESS(outcome);
    QCOMPARE(created.url().url().path(), target.path());
    // Two marks again lead to one check, which works because the two scenarios are listed for
    // different servers.
    EXPECT_SERVER_FAILURE(server(), protocol(), "collection-display-name", Continue);
    EXPECT_SERVER_FAILURE(server(), protocol(), "mkcol-display-name", Continue);
    QCOMPARE(created.displayName(), requested.displayName());
    // What the server says the collection holds, not what was asked.
    QVERIFY(created.contentTypes() & (calendar ? DavCollection::Events : DavCollection::Contacts));
    if (calendar) {
        // Events and to-dos were asked for, so a calendar that still offers journals did not take
        // over its set of components. The scenario is named twice because a mark is used up by one
        // check, and the colour below needs its own.
        EXPECT_SERVER_FAILURE(server(), protocol(), "collection-creation-properties", Continue);
        QVERIFY(!(created.contentTypes() & DavCollection::Journal));
        EXPECT_SERVER_FAILURE(server(), protocol(), "collection-creation-properties", Continue);
        EXPECT_SERVER_FAILURE(server(), protocol(), "collection-color", Continue);
        QCOMPARE(created.color(), QColor(0x33, 0x66, 0xcc));
    }

    // Discovered as a user would set up the account: from the server's
    // address, or from the principal's URL where no well-known URL leads.
    DavUrl principal;
    DavServiceDiscoveryJob::Source source;
    Outcome found;
    QVERIFY(findPrincipal(answersWellKnown(server()) ? server().root.authority() : url(server().principal).toString(), &principal, &source,
                          &found));
    VERIFY_SUCCESS(found);
    QVector<DavCollection> collections;
    Outcome discovery;
    QVERIFY(discover(principal.url(), &collections, &discovery));
    VERIFY_SUCCESS(discovery);
    // The new collection only has to be among those found; the seeded one and those of the server
    // itself may be there too.
    QVERIFY(std::any_of(collections.cbegin(), collections.cend(), [&target](const DavCollection &c) {
        return c.url().url().path() == target.path();
    }));

    const SeedItem &model = seed().constFirst();
    // Built from the URL the job reported and not from target, which shows that a caller can go on
    // working with it, credentials included. It has to end in a slash for the name to become a
    // child.
    QUrl itemUrl = created.url().url();
    itemUrl.setPath(itemUrl.path() + QStringLiteral("written") + itemSuffix());
    auto *write = new DavItemCreateJob(DavItem(DavUrl(itemUrl, protocol()), itemContentType(), newItemData(model, "interop-created-item"), QString()), nullptr);
    Outcome written;
    QVERIFY(runJob(write, [&](DavItemCreateJob *j) {
        written.read(j);
    }));
    VERIFY_SUCCESS(written);
    QCOMPARE(http().get(itemUrl).status, 200);

    // The same request once more, now that the collection exists and holds an item.
    auto *again = new DavCollectionCreateJob(requested, nullptr);
    Outcome refused;
    QVERIFY(runJob(again, [&](DavCollectionCreateJob *j) {
        refused.read(j);
    }));
    EXPECT_SERVER_FAILURE(server(), protocol(), "collection-creation-exists", Continue);
    QCOMPARE(refused.error, int(CollectionCreateNotAllowed));

    // Deletes by the reported URL and then checks target, so the two have to mean the same
    // collection.
    auto *remove = new DavCollectionDeleteJob(created.url(), nullptr);
    Outcome removed;
    QVERIFY(runJob(remove, [&](DavCollectionDeleteJob *j) {
        removed.read(j);
    }));
    VERIFY_SUCCESS(removed);
    QVERIFY(!collectionExists(target));
}

// RFC 6764 discovery from what a user types: the server's URL without path,
// and an address at the server (host and port, so without DNS), both through
// the server's well-known URL, which redirects to its root.
void tst_Interop::serviceDiscovery_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("asAddress");
    for (int i = 0; i < m_servers.size(); ++i) {
        // When this leaves out all the servers of a run, the columns exist but hold no rows.
        // serviceDiscovery() recognises that case by the missing data tag.
        if (!answersWellKnown(m_servers[i])) {
            continue;
        }
        for (const Protocol p : {CalDav, CardDav}) {
            for (const bool asAddress : {false, true}) {
                QTest::addRow("%s-%s-%s", qPrintable(m_servers[i].name), qPrintable(protocolName(p)), asAddress ? "address" : "url")
                    << i << int(p) << asAddress;
            }
        }
    }
}

void tst_Interop::serviceDiscovery()
{
    // Qt Test calls a test function once even when its data function added no row. There is no tag
    // then, and QFETCH and server() would have no row to read from, so this has to stand first.
    if (!QTest::currentDataTag()) {
        QSKIP("none of the servers run here answers /.well-known/");
    }
    QFETCH(bool, asAddress);
    // The part before the "@" is made up and is not the login name; that goes in through
    // setCredentials() in findPrincipal(). Only host and port behind the "@" lead to the server.
    const QString address = asAddress ? QStringLiteral("someone@") + server().root.authority() : server().root.toString();
    DavUrl principal;
    DavServiceDiscoveryJob::Source source;
    Outcome outcome;
    QVERIFY(findPrincipal(address, &principal, &source, &outcome));
    VERIFY_SUCCESS(outcome);
    // The source tells which way led to the principal. Without this check a server whose principal
    // was found from its root directly would pass as well.
    QCOMPARE(source, DavServiceDiscoveryJob::WellKnown);
    QCOMPARE(decodedPath(principal.url()), decodedPath(server().principal));
    QCOMPARE(principal.protocol(), protocol());
    // The credentials stay on the server's own origin.
    QCOMPARE(principal.url().userName(), server().user);

    // The principal leads to the seeded collection.
    QVector<DavCollection> collections;
    Outcome discovery;
    // The principal's URL is used as it came from the job, without adding anything, so this also
    // shows that its credentials are good for the next step.
    QVERIFY(discover(principal.url(), &collections, &discovery));
    VERIFY_SUCCESS(discovery);
    QVERIFY(std::any_of(collections.cbegin(), collections.cend(), [this](const DavCollection &c) {
        return decodedPath(c.url().url()) == decodedPath(collectionPath());
    }));
}

// RFC 6764 discovery from the DAV context root given as a URL, with the user
// name and password given beside it, as a user sets up an account (Cyrus
// answers its root "/dav/" without asking for them, with DAV:unauthenticated).
void tst_Interop::contextRootDiscovery_data()
{
    addServerRows();
}

void tst_Interop::contextRootDiscovery()
{
    QUrl root = server().root;
    // The URL is made from the root and not by url(), so it holds no user info; the job gets user
    // name and password only from findPrincipal().
    root.setPath(server().contextRoot);
    // Another name of the server's address, another origin: the challenges
    // the earlier tests answered there, which the transport remembers per
    // origin, do not send the password before the server asks for it.
    root.setHost(QStringLiteral("localhost"));
    DavUrl principal;
    DavServiceDiscoveryJob::Source source;
    Outcome outcome;
    QVERIFY(findPrincipal(root.toString(), &principal, &source, &outcome));
    VERIFY_SUCCESS(outcome);
    // A URL without path stands for the server's well-known URL.
    QCOMPARE(source, server().contextRoot == QLatin1String("/") ? DavServiceDiscoveryJob::WellKnown : DavServiceDiscoveryJob::GivenUrl);
    QCOMPARE(decodedPath(principal.url()), decodedPath(server().principal));
    // The principal has to stay on the host name the discovery began with, and not move to the one
    // in server().root, because the credentials are meant for the origin the user gave.
    QCOMPARE(principal.url().host(), root.host());
    QCOMPARE(principal.url().userName(), server().user);
}

// A listing restricted to a time range: for CalDAV the events (recurring ones
// by any occurrence) and to-dos of RFC 4791 §9.9; an address book ignores it.
void tst_Interop::timeRangeListing_data()
{
    addServerRows();
}

void tst_Interop::timeRangeListing()
{
    Listing listing;
    QVERIFY(list(&listing, std::make_shared<EtagCache>(), server().rangeStart, server().rangeEnd));
    VERIFY_SUCCESS(listing.outcome);
    QSet<QString> listed;
    for (const DavItem &item : qAsConst(listing.items)) {
        listed.insert(decodedPath(item.url().url()));
    }
    if (protocol() == CardDav) {
        // The set holds distinct paths, so its size equals the seed's only when the whole address
        // book was listed in spite of the range.
        QCOMPARE(listed.size(), seed().size());
        return;
    }

    // Each kind of calendar item separately, so that one server's departure
    // in one kind leaves the others checked.
    enum Kind { SingleEvent, RecurringEvent, Todo };
    QStringList expected[3];
    QStringList found[3];
    for (const SeedItem &item : seed()) {
        // A to-do goes to its own group whether or not it recurs; only events are divided by
        // recurrence. The value is also the index into the two arrays above, so their size has to
        // follow the number of kinds.
        const Kind kind = item.component == QLatin1String("VTODO") ? Todo : item.recurring ? RecurringEvent : SingleEvent;
        const QString path = decodedPath(item.path);
        if (item.inRange) {
            expected[kind] << path;
        }
        // Looks up seeded paths only and collects what was listed per group, including items
        // outside the range. An item the filter should have left out thus makes found longer than
        // expected.
        if (listed.contains(path)) {
            found[kind] << path;
        }
    }
    // A group without any expected item would agree with a server that returns nothing of that
    // kind, so each of the three needs at least one.
    QVERIFY(!expected[SingleEvent].isEmpty() && !expected[RecurringEvent].isEmpty() && !expected[Todo].isEmpty());
    QVERIFY(expected[SingleEvent].size() < seed().size());
    // Each of the three marks belongs to the comparison right after it. A server that counts the
    // range's end as inside it is excused for single events, for example, but still has to be
    // right about to-dos.
    EXPECT_SERVER_FAILURE(server(), protocol(), "time-range-end", Continue);
    QCOMPARE(sorted(found[SingleEvent]), sorted(expected[SingleEvent]));
    EXPECT_SERVER_FAILURE(server(), protocol(), "time-range-recurring", Continue);
    QCOMPARE(sorted(found[RecurringEvent]), sorted(expected[RecurringEvent]));
    EXPECT_SERVER_FAILURE(server(), protocol(), "time-range-todos", Continue);
    QCOMPARE(sorted(found[Todo]), sorted(expected[Todo]));
}

// Principal search by display name and by calendar user address, from the
// principal URL: the principal is found, with its display name.
void tst_Interop::principalSearch_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("filter");
    for (int i = 0; i < m_servers.size(); ++i) {
        for (const Protocol p : {CalDav, CardDav}) {
            // The enum value is stored as an int, because a column of its own type would have to
            // be registered with Qt; principalSearch() casts it back.
            QTest::addRow("%s-%s-by-name", qPrintable(m_servers[i].name), qPrintable(protocolName(p)))
                << i << int(p) << int(DavPrincipalSearchJob::DisplayName);
            QTest::addRow("%s-%s-by-address", qPrintable(m_servers[i].name), qPrintable(protocolName(p)))
                << i << int(p) << int(DavPrincipalSearchJob::EmailAddress);
        }
    }
}

void tst_Interop::principalSearch()
{
    QFETCH(int, filter);
    const bool byName = filter == DavPrincipalSearchJob::DisplayName;
    auto *job = new DavPrincipalSearchJob(DavUrl(url(server().principal), protocol()), DavPrincipalSearchJob::FilterType(filter),
                                          byName ? server().principalDisplayName : server().calendarUserAddress, nullptr);
    // The property is asked for with an empty namespace and comes back in DAV:, as the comparison
    // below shows.
    job->fetchProperty(QStringLiteral("displayname"), QString());
    Outcome outcome;
    QVector<DavPrincipalSearchJob::Result> results;
    QVERIFY(runJob(job, [&](DavPrincipalSearchJob *j) {
        outcome.read(j);
        results = j->results();
    }));
    VERIFY_SUCCESS(outcome);
    bool found = false;
    for (const DavPrincipalSearchJob::Result &result : qAsConst(results)) {
        // A result is one property of one principal, not a whole principal, so namespace, name and
        // value have to match in the same entry.
        found = found
            || (result.propertyNamespace == Ns::dav() && result.propertyName == QLatin1String("displayname")
                && result.value == server().principalDisplayName);
    }
    // A server without any principal search fails both searches for one reason.
    const char *reason = byName ? nullptr : expectedFailureReason(server(), protocol(), "principal-search-address");
    // For cyrus the search by address finds its own entry and the search by name finds none, so
    // the latter has to pass. For radicale the search by address has no entry of its own and takes
    // the reason of "principal-search" here.
    if (!reason) {
        reason = expectedFailureReason(server(), protocol(), "principal-search");
    }
    if (reason) {
        // Called directly and not by the macro, because the reason was chosen above from two
        // scenarios.
        QEXPECT_FAIL("", reason, Abort);
    }
    QVERIFY2(found, qPrintable(QStringLiteral("%1 results, none the principal's display name").arg(results.size())));
}

// An item with an awkward name (space, "@", "+", "é", "%", a "%41" that
// looks like an escape) through every item job: created, listed under its
// own name, fetched alone and by multiget, and deleted.
void tst_Interop::oddNames_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("scenario");
    // The tag becomes part of the row's name and of the scenario, the name is what the item is
    // called on the server. Names are UTF-8 in the source and decoded with fromUtf8() when the
    // rows are made.
    const struct {
        const char *tag;
        const char *name;
    } names[] = {
        {"space", "odd name"}, {"at", "odd@name"},      {"plus", "odd+name"},
        {"accent", "odd é"},   {"percent", "100% odd"}, {"escape-lookalike", "odd code%41"},
    };
    for (int i = 0; i < m_servers.size(); ++i) {
        for (const Protocol p : {CalDav, CardDav}) {
            for (const auto &name : names) {
                // The scenario is put together from the tag: "escape-lookalike" gives
                // "odd-name-escape-lookalike", which has to equal the text of DAViCal's entry in
                // ExpectedFailures. Renaming a tag means changing the entry too.
                QTest::addRow("%s-%s-%s", qPrintable(m_servers[i].name), qPrintable(protocolName(p)), name.tag)
                    << i << int(p) << QString::fromUtf8(name.name) << QByteArray("odd-name-") + name.tag;
            }
        }
    }
}

void tst_Interop::oddNames()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, scenario);
    // The name is encoded completely before url() sees it: "odd code%41.ics" becomes
    // "odd%20code%2541.ics". Passed on as it is, the "%41" would be taken for an escape and the
    // item would be called "odd codeA.ics".
    const QString path = collectionPath() + QString::fromLatin1(QUrl::toPercentEncoding(name + itemSuffix()));
    const QByteArray data = newItemData(seed().at(20), "odd-name@velmor.test");
    Undo undo(server().user, server().password);
    const QUrl target = scratchItem(path, &undo);

    Outcome outcome;
    DavItem created;
    QVERIFY(runItemJob(new DavItemCreateJob(DavItem(DavUrl(target, protocol()), itemContentType(), data, QString()), nullptr),
                       &outcome, &created));
    VERIFY_SUCCESS(outcome);
    QCOMPARE(decodedPath(created.url().url()), decodedPath(path));

    Listing listing;
    QVERIFY(list(&listing, std::make_shared<EtagCache>()));
    VERIFY_SUCCESS(listing.outcome);
    // Stays as constructed, with an empty URL, when the item is not in the listing; that is what
    // the check below looks at.
    DavItem listed;
    for (const DavItem &item : qAsConst(listing.items)) {
        if (decodedPath(item.url().url()) == decodedPath(path)) {
            listed = item;
        }
    }
    // A server that changes the name while storing the item shows it here. Abort has to end the
    // row, because the steps below all work on the listed item.
    EXPECT_SERVER_FAILURE(server(), protocol(), scenario.constData(), Abort);
    QVERIFY2(!listed.url().url().isEmpty(), qPrintable(QStringLiteral("%1 not listed").arg(decodedPath(path))));
    QCOMPARE(listed.etag(), created.etag());

    DavItem fetched;
    // From here on the item is used as the listing gave it. Its URL was written by the server and
    // has to work for fetching, multiget and deletion without being built anew.
    QVERIFY(runItemJob(new DavItemFetchJob(listed, nullptr), &outcome, &fetched));
    VERIFY_SUCCESS(outcome);
    QCOMPARE(fetched.data(), data);

    QVector<DavItem> multiget;
    QVERIFY(runJob(new DavItemsFetchJob(collectionUrl(), {listed.url().toDisplayString()}, nullptr), [&](DavItemsFetchJob *j) {
        outcome.read(j);
        multiget = j->items();
    }));
    VERIFY_SUCCESS(outcome);
    QCOMPARE(multiget.size(), 1);
    QCOMPARE(decodedPath(multiget.first().url().url()), decodedPath(path));
    QCOMPARE(multiget.first().etag(), created.etag());
    // The same scenario as in multiget(): a server that sends other line ends there does so here
    // as well.
    EXPECT_SERVER_FAILURE(server(), protocol(), "multiget-data", Continue);
    QCOMPARE(multiget.first().data(), data);

    QVERIFY(runJob(new DavItemDeleteJob(DavItem(listed.url(), itemContentType(), QByteArray(), created.etag()), nullptr),
                   [&](DavItemDeleteJob *j) {
                       outcome.read(j);
                   }));
    VERIFY_SUCCESS(outcome);
    // Asks at the URL the item was created under, while the deletion used the listed one; a 404
    // shows that both named the same item.
    QCOMPARE(http().get(target).status, 404);
}

// GroupDAV discovery from the principal, from the home and from the
// collection itself: the seeded collection, with what it holds.
void tst_Interop::groupDavDiscovery_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("start");
    for (int i = 0; i < m_servers.size(); ++i) {
        if (!m_servers[i].groupDav) {
            continue;
        }
        for (const Protocol p : {CalDav, CardDav}) {
            for (const char *start : {"principal", "home", "collection"}) {
                // The tags say "calendar" and "addressbook" and not the protocol's name, since
                // these rows use GroupDAV throughout; the protocol column only tells the kind.
                QTest::addRow("%s-%s-from-%s", qPrintable(m_servers[i].name), p == CalDav ? "calendar" : "addressbook", start)
                    << i << int(p) << QString::fromLatin1(start);
            }
        }
    }
}

void tst_Interop::groupDavDiscovery()
{
    QFETCH(QString, start);
    const QString startPath = start == QLatin1String("principal") ? server().principal
        : start == QLatin1String("home")                          ? homePath()
                                                                  : collectionPath();
    Outcome outcome;
    QVector<DavCollection> collections;
    // The job is the same as for CalDAV and CardDAV. The protocol in the DavUrl alone makes it
    // look for GroupDAV collections.
    QVERIFY(runJob(new DavCollectionsFetchJob(DavUrl(url(startPath), GroupDav), nullptr), [&](DavCollectionsFetchJob *j) {
        outcome.read(j);
        collections = j->collections();
    }));
    VERIFY_SUCCESS(outcome);
    const DavCollection *found = nullptr;
    QStringList paths;
    for (const DavCollection &collection : qAsConst(collections)) {
        paths << collection.url().url().path();
        QCOMPARE(collection.url().protocol(), GroupDav);
        if (collection.url().url().path() == collectionPath()) {
            found = &collection;
        }
    }
    QVERIFY2(found, qPrintable(QStringLiteral("%1 not among %2").arg(collectionPath(), paths.join(QLatin1Char(' ')))));
    // Compares the content with the kind in the row's protocol column, so a calendar has to report
    // both events and to-dos over GroupDAV too. As the last statement it needs no look at
    // currentTestFailed() afterwards.
    verifySeededCollection(*found);
}

// A GroupDAV listing (PROPFIND, no REPORT): every seeded item with its ETag,
// all changed against an empty cache; a second listing against that cache
// sees the one item changed behind its back.
void tst_Interop::groupDavListing_data()
{
    addGroupDavRows();
}

void tst_Interop::groupDavListing()
{
    const DavUrl collection(url(collectionPath()), GroupDav);
    auto cache = std::make_shared<EtagCache>();
    // Does what list() does, which cannot be used here because it takes its URL from
    // collectionUrl(). Both calls share one cache; the loop after the first listing fills it.
    auto listOnce = [&collection, &cache](Listing *listing) {
        return runJob(new DavItemsListJob(collection, cache, nullptr), [listing](DavItemsListJob *j) {
            listing->outcome.read(j);
            listing->items = j->items();
            listing->changed = j->changedItems();
            listing->deleted = j->deletedItems();
        });
    };
    Listing first;
    QVERIFY(listOnce(&first));
    VERIFY_SUCCESS(first.outcome);
    QStringList expected;
    for (const SeedItem &item : seed()) {
        expected << decodedPath(item.path);
    }
    QStringList listed;
    for (const DavItem &item : qAsConst(first.items)) {
        listed << decodedPath(item.url().url());
        QVERIFY2(item.etag().startsWith(QLatin1Char('"')), qPrintable(item.etag()));
        QCOMPARE(item.url().protocol(), GroupDav);
        cache->setEtag(item.url().toDisplayString(), item.etag());
    }
    QCOMPARE(sorted(listed), sorted(expected));
    QCOMPARE(first.changed.size(), first.items.size());

    // A copy of the seed, taken before the change; the undo step writes its data back.
    const SeedItem modified = seed().at(1);
    Undo undo(server().user, server().password);
    undo.put(url(modified.path), modified.data, modified.contentType);
    VERIFY_ANSWER(http().put(url(modified.path), changedItemData(modified.data, "Changed"), modified.contentType));
    Listing second;
    QVERIFY(listOnce(&second));
    VERIFY_SUCCESS(second.outcome);
    // Only one item may differ, so the ETags of all others have to be the same in two listings
    // made one after the other.
    QCOMPARE(second.changed.size(), 1);
    QCOMPARE(decodedPath(second.changed.first().url().url()), decodedPath(modified.path));
    QCOMPARE(second.deleted, QStringList());
}

// GroupDAV items: a GET of seeded items, then creation, modification (and
// its conflict on a stale ETag) and deletion of an item of the test's own.
void tst_Interop::groupDavItems_data()
{
    addGroupDavRows();
}

void tst_Interop::groupDavItems()
{
    Outcome outcome;
    for (const SeedItem &item : seed().mid(0, 6)) {
        DavItem fetched;
        QVERIFY(runItemJob(new DavItemFetchJob(DavItem(DavUrl(url(item.path), GroupDav), QString(), QByteArray(), QString()), nullptr),
                           &outcome, &fetched));
        VERIFY_SUCCESS(outcome);
        QCOMPARE(fetched.data(), item.data);
        QVERIFY(!fetched.etag().isEmpty());
    }

    const QString path = collectionPath() + QStringLiteral("groupdav item+ü%25") + itemSuffix();
    const QByteArray original = newItemData(seed().at(14), "groupdav-item@velmor.test");
    const QByteArray changed = changedItemData(original, "Changed");
    Undo undo(server().user, server().password);
    const QUrl target = scratchItem(path, &undo);
    // The GroupDAV tests send contacts as text/x-vcard, not with the type that itemContentType()
    // gives for CardDAV.
    const QString contentType = protocol() == CalDav ? QStringLiteral("text/calendar") : QStringLiteral("text/x-vcard");
    InteropHttp plain = http();

    DavItem created;
    QVERIFY(runItemJob(new DavItemCreateJob(DavItem(DavUrl(target, GroupDav), contentType, original, QString()), nullptr),
                       &outcome, &created));
    VERIFY_SUCCESS(outcome);
    // Reads the item with plain HTTP after each step, so the job's own report is never the only
    // witness.
    QCOMPARE(plain.get(target).body, original);
    QCOMPARE(created.etag(), plain.get(target).etag);

    DavItem modified;
    QVERIFY(runItemJob(new DavItemModifyJob(DavItem(DavUrl(target, GroupDav), contentType, changed, created.etag()), nullptr),
                       &outcome, &modified));
    VERIFY_SUCCESS(outcome);
    const InteropHttp::Answer stored = plain.get(target);
    QCOMPARE(stored.body, changed);
    QCOMPARE(modified.etag(), stored.etag);
    QVERIFY(modified.etag() != created.etag());

    Refusal refusal;
    // The ETag from the creation has been stale since the modification above. The data sent is the
    // original again, so a server that let it through would show in fresh or in the stored item.
    QVERIFY(runRefused(new DavItemModifyJob(DavItem(DavUrl(target, GroupDav), contentType, original, created.etag()), nullptr),
                       &refusal));
    QCOMPARE(refusal.outcome.error, int(ItemModifyFailed));
    QCOMPARE(refusal.outcome.responseCode, 412);
    QVERIFY(refusal.outcome.conflict);
    QCOMPARE(refusal.fresh.data(), changed);

    // Deletes with the ETag of the modification, the one in force after the refused write, which
    // must not have changed it.
    QVERIFY(runJob(new DavItemDeleteJob(DavItem(DavUrl(target, GroupDav), contentType, QByteArray(), modified.etag()), nullptr),
                   [&](DavItemDeleteJob *j) {
                       outcome.read(j);
                   }));
    VERIFY_SUCCESS(outcome);
    QCOMPARE(plain.get(target).status, 404);
}

// A GroupDAV collection made by extended MKCOL (RFC 5689) with its GroupDAV
// resource type, in the server's calendar or address book home: read back,
// found by GroupDAV discovery from the principal, an item written into it,
// a second creation refused, then deleted.
void tst_Interop::groupDavCollectionCreation_data()
{
    addGroupDavRows();
}

void tst_Interop::groupDavCollectionCreation()
{
    Undo undo(server().user, server().password);
    // Both rows of a server use this one name, so each has to have removed the collection before
    // the next begins. The deletion at the end does that, and after an early return the undo step.
    const QUrl target = url(homePath() + QStringLiteral("interop-created-groupdav/"));
    undo.remove(target);
    // A single kind is asked for, events or contacts, unlike in collectionCreation(), where a
    // calendar is made for events and to-dos together.
    const DavCollection::ContentType kind = protocol() == CalDav ? DavCollection::Events : DavCollection::Contacts;
    const DavCollection requested(DavUrl(target, GroupDav), QStringLiteral("Made <here> & now"), kind);

    Outcome outcome;
    DavCollection created;
    QVERIFY(runJob(new DavCollectionCreateJob(requested, nullptr), [&](DavCollectionCreateJob *j) {
        outcome.read(j);
        created = j->collection();
    }));
    VERIFY_SUCCESS(outcome);
    QCOMPARE(created.url().url().path(), target.path());
    QCOMPARE(created.url().protocol(), GroupDav);
    QVERIFY(created.contentTypes() & kind);
    EXPECT_SERVER_FAILURE(server(), protocol(), "groupdav-mkcol-display-name", Continue);
    QCOMPARE(created.displayName(), requested.displayName());

    Outcome discovery;
    QVector<DavCollection> collections;
    QVERIFY(runJob(new DavCollectionsFetchJob(DavUrl(url(server().principal), GroupDav), nullptr), [&](DavCollectionsFetchJob *j) {
        discovery.read(j);
        collections = j->collections();
    }));
    VERIFY_SUCCESS(discovery);
    QVERIFY(std::any_of(collections.cbegin(), collections.cend(), [&target](const DavCollection &c) {
        // The protocol is checked along with the path, so the collection has to be recognised as a
        // GroupDAV one and not merely be present in the home.
        return c.url().url().path() == target.path() && c.url().protocol() == GroupDav;
    }));

    QUrl itemUrl = created.url().url();
    itemUrl.setPath(itemUrl.path() + QStringLiteral("written") + itemSuffix());
    const QString contentType = protocol() == CalDav ? QStringLiteral("text/calendar") : QStringLiteral("text/x-vcard");
    Outcome written;
    // Only the UID of the first seed is exchanged, so the server is given content it has accepted
    // before, in a collection that holds nothing else yet.
    QVERIFY(runJob(new DavItemCreateJob(DavItem(DavUrl(itemUrl, GroupDav), contentType, newItemData(seed().constFirst(), "interop-groupdav-created-item"),
                                                QString()),
                                        nullptr),
                   [&](DavItemCreateJob *j) {
                       written.read(j);
                   }));
    VERIFY_SUCCESS(written);
    QCOMPARE(http().get(itemUrl).status, 200);

    Outcome refused;
    QVERIFY(runJob(new DavCollectionCreateJob(requested, nullptr), [&](DavCollectionCreateJob *j) {
        refused.read(j);
    }));
    // Compares the error only. It has to be the one that collectionCreation() expects for an
    // existing collection, so callers need not tell the protocols apart.
    QCOMPARE(refused.error, int(CollectionCreateNotAllowed));

    Outcome removed;
    QVERIFY(runJob(new DavCollectionDeleteJob(created.url(), nullptr), [&](DavCollectionDeleteJob *j) {
        removed.read(j);
    }));
    VERIFY_SUCCESS(removed);
    QVERIFY(!collectionExists(target));
}

// The jobs and the waiting need an event loop, which this main provides with a QCoreApplication;
// no display is required, so the suite can run on a machine without one.
QTEST_GUILESS_MAIN(tst_Interop)

#include "tst_interop.moc"
