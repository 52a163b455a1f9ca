/*
 * Runs a create or a modify job against scripted local servers and checks where the job says the
 * item ended up. Each data row gives the PUT's status and Location plus the server and path from
 * which the item must then be fetched. The test scripts the PUT and the GET, runs the job, and
 * compares its URL, ETag and protocol with the row. A second server stands in for a foreign
 * origin, and its recorded requests show whether credentials travelled there.
 */
#include "davitemcreatejob.h"
#include "davitemmodifyjob.h"

#include "jobtestsupport.h"
#include "scriptedhttpserver.h"

#include <QPointer>
#include <QTest>

using namespace Velmor;

// The Location of the answer to a creation's or a modification's PUT names
// where the item now is (RFC 7231 §7.1.2): the job refreshes the item from
// there, and hands that URL back, with the caller's credentials only at the
// caller's own origin.
class tst_ItemLocation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void location_data();
    void location();
};

namespace
{
const QString user = QStringLiteral("anna");
// The colon and the at sign are both delimiters in a URL's user info, and the colon also separates
// user and password in Basic authentication, so a step that joins or splits them without encoding
// would fail here.
const QString password = QStringLiteral("s3cr:et@");
const QByteArray ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
const QByteArray vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna\r\nEND:VCARD\r\n";

enum class Kind { Create, Modify };

QUrl withCredentials(const QUrl &url)
{
    return ::withCredentials(url, user, password);
}
} // namespace

// Lets Kind travel through a test data column; the macro has to stand at global scope, outside the
// namespace.
Q_DECLARE_METATYPE(Kind)

void tst_ItemLocation::location_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<bool>("onOtherServer");
    QTest::addColumn<QString>("expectedPath");

    // "@" stands for this server's origin, "#" for the other server's. A
    // creation PUTs /cal/new.ics, a modification /book/anna.vcf.
    QTest::newRow("create-201-absent") << Kind::Create << 201 << QByteArray() << false << "/cal/new.ics";
    QTest::newRow("create-201-absolute-path") << Kind::Create << 201 << QByteArray("/cal/renamed.ics") << false << "/cal/renamed.ics";
    QTest::newRow("create-201-absolute-url-same-origin") << Kind::Create << 201 << QByteArray("@/cal/absolute.ics") << false << "/cal/absolute.ics";
    QTest::newRow("create-201-absolute-url-other-origin") << Kind::Create << 201 << QByteArray("#/elsewhere/x.ics") << true << "/elsewhere/x.ics";
    // Without a Location the expected path is that of the PUT itself.
    QTest::newRow("modify-204-absent") << Kind::Modify << 204 << QByteArray() << false << "/book/anna.vcf";
    QTest::newRow("modify-200-absent") << Kind::Modify << 200 << QByteArray() << false << "/book/anna.vcf";
    QTest::newRow("modify-201-absolute-path") << Kind::Modify << 201 << QByteArray("/book/renamed.vcf") << false << "/book/renamed.vcf";
    QTest::newRow("modify-204-absolute-url-same-origin") << Kind::Modify << 204 << QByteArray("@/book/abs.vcf") << false << "/book/abs.vcf";
    QTest::newRow("modify-204-absolute-url-other-origin") << Kind::Modify << 204 << QByteArray("#/x/anna.vcf") << true << "/x/anna.vcf";
}

void tst_ItemLocation::location()
{
    QFETCH(Kind, kind);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(bool, onOtherServer);
    QFETCH(QString, expectedPath);

    const bool create = kind == Kind::Create;
    const QString path = create ? QStringLiteral("/cal/new.ics") : QStringLiteral("/book/anna.vcf");
    const QByteArray data = create ? ics : vcard;
    const QByteArray contentType = create ? "text/calendar" : "text/vcard";
    const Protocol protocol = create ? CalDav : CardDav;

    ScriptedHttpServer server;
    ScriptedHttpServer other;
    QVERIFY(server.listen());
    QVERIFY(other.listen());
    server.requireBasicAuth(user, password);
    // The rows cannot hold real origins, because the servers exist only from here on.
    // "#/x/anna.vcf" becomes the other server's origin followed by /x/anna.vcf; an empty location
    // stays empty. Every occurrence is replaced, so a row's path must not contain either
    // character.
    location.replace('@', server.url(QString()).toEncoded()).replace('#', other.url(QString()).toEncoded());

    ScriptedHttpServer::Response answer = ScriptedHttpServer::status(status);
    // An "absent" row sends no Location header at all, rather than an empty one.
    if (!location.isEmpty()) {
        answer.header("Location", location);
    }
    server.expect("PUT", path, answer);
    (onOtherServer ? other : server).expect("GET", expectedPath, ScriptedHttpServer::status(200, data, contentType).header("ETag", "\"refreshed\""));

    // The body is the same before and after, so the ETag, going from "before" to "refreshed", is
    // what proves that the item came from the GET.
    const DavItem item(DavUrl(withCredentials(server.url(path)), protocol), QString::fromLatin1(contentType), data, QStringLiteral("\"before\""));
    QPointer<DavJobBase> job;
    if (create) {
        job = new DavItemCreateJob(item);
    } else {
        job = new DavItemModifyJob(item);
    }
    QVERIFY(runJob(job));
    // The QPointer turns null if the job is deleted, so this guards the reads below.
    QVERIFY(job);
    QCOMPARE(job->error(), 0);
    QVERIFY(server.allExpectationsMet());
    QVERIFY(other.allExpectationsMet());

    QUrl expectedUrl = (onOtherServer ? other : server).url(expectedPath);
    if (!onOtherServer) {
        // The same server: the caller's credentials go along.
        expectedUrl = withCredentials(expectedUrl);
    }
    // The casts are valid because the same flag chose the class constructed above.
    const QUrl itemUrl = create ? static_cast<DavItemCreateJob *>(job.data())->itemUrl() : static_cast<DavItemModifyJob *>(job.data())->itemUrl();
    const DavItem refreshed = create ? static_cast<DavItemCreateJob *>(job.data())->item() : static_cast<DavItemModifyJob *>(job.data())->item();
    QCOMPARE(itemUrl, expectedUrl);
    // For the other server expectedUrl was given no credentials, so a password handed back with
    // that URL fails here.
    QCOMPARE(itemUrl.password(), expectedUrl.password());
    QCOMPARE(refreshed.etag(), QStringLiteral("\"refreshed\""));
    QCOMPARE(refreshed.url().url(), expectedUrl);
    QCOMPARE(refreshed.url().protocol(), protocol);
    for (const ScriptedHttpServer::Request &request : other.requests()) {
        QVERIFY(!request.hasHeader("Authorization"));
    }
}

QTEST_GUILESS_MAIN(tst_ItemLocation)

#include "tst_itemlocation.moc"
