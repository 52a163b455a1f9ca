#include "davresponse_p.h"

#include <QDomDocument>
#include <QTest>

using namespace Velmor;

class tst_DavResponse : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void successfulPropstat_data();
    void successfulPropstat();
    void urlFromHref_data();
    void urlFromHref();
    void withUserInfoOf_data();
    void withUserInfoOf();
};

void tst_DavResponse::successfulPropstat_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("expectedMarker");

    // Each propstat carries a marker property; the test reads which one was chosen.
    QTest::newRow("single-200") << QByteArray("<propstat><prop><m1/></prop><status>HTTP/1.1 200 OK</status></propstat>") << "m1";
    QTest::newRow("200-then-404") << QByteArray("<propstat><prop><m1/></prop><status>HTTP/1.1 200 OK</status></propstat>"
                                                "<propstat><prop><m2/></prop><status>HTTP/1.1 404 Not Found</status></propstat>")
                                  << "m1";
    QTest::newRow("last-of-two-200") << QByteArray("<propstat><prop><m1/></prop><status>HTTP/1.1 200 OK</status></propstat>"
                                                   "<propstat><prop><m2/></prop><status>HTTP/1.1 404 Not Found</status></propstat>"
                                                   "<propstat><prop><m3/></prop><status>HTTP/1.1 200 OK</status></propstat>")
                                     << "m3";
    QTest::newRow("404-only") << QByteArray("<propstat><prop><m1/></prop><status>HTTP/1.1 404 Not Found</status></propstat>") << "";
    QTest::newRow("no-status") << QByteArray("<propstat><prop><m1/></prop></propstat>") << "";
    QTest::newRow("status-in-other-namespace") << QByteArray("<propstat><prop><m1/></prop><x:status xmlns:x='urn:x'>HTTP/1.1 200 OK</x:status></propstat>")
                                               << "";
    QTest::newRow("propstat-at-any-depth") << QByteArray("<wrapper><propstat><prop><m1/></prop><status>HTTP/1.1 200 OK</status></propstat></wrapper>")
                                           << "m1";
    QTest::newRow("status-text-only-contains-200") << QByteArray("<propstat><prop><m1/></prop><status>200</status></propstat>") << "m1";
}

void tst_DavResponse::successfulPropstat()
{
    QFETCH(QByteArray, response);
    QFETCH(QString, expectedMarker);

    QDomDocument document;
    QVERIFY(document.setContent("<response xmlns='DAV:'><href>/x/</href>" + response + "</response>", true));
    const QDomElement propstat = DavResponse::successfulPropstat(document.documentElement());
    QCOMPARE(propstat.isNull(), expectedMarker.isEmpty());
    if (!propstat.isNull()) {
        QCOMPARE(propstat.namespaceURI(), QStringLiteral("DAV:"));
        QCOMPARE(propstat.firstChildElement().firstChildElement().localName(), expectedMarker);
    }
}

void tst_DavResponse::urlFromHref_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("expected");

    const QString base = QStringLiteral("https://alice:pw@dav.example.com:8443/dav/home/?tenant=7#frag");
    QTest::newRow("path-replaces-path-only") << base << "/calendars/work/" << "https://alice:pw@dav.example.com:8443/calendars/work/?tenant=7#frag";
    QTest::newRow("path-stays-encoded") << base << "/cal/caf%C3%A9%20x/" << "https://alice:pw@dav.example.com:8443/cal/caf%C3%A9%20x/?tenant=7#frag";
    QTest::newRow("complete-url") << base << "http://other.example.org/cal/" << "http://other.example.org/cal/";
    QTest::newRow("complete-url-keeps-own-user-info") << base << "http://bob:x@other.example.org/cal/" << "http://bob:x@other.example.org/cal/";
    QTest::newRow("relative-reference") << base << "work/" << "https://alice:pw@dav.example.com:8443/dav/home/work/";
    QTest::newRow("blanks-around-path") << base << "\n  /calendars/work/ \t" << "https://alice:pw@dav.example.com:8443/calendars/work/?tenant=7#frag";
}

void tst_DavResponse::urlFromHref()
{
    QFETCH(QString, base);
    QFETCH(QString, href);
    QFETCH(QString, expected);

    QCOMPARE(DavResponse::urlFromHref(QUrl(base), href).toString(QUrl::FullyEncoded), expected);
}

void tst_DavResponse::withUserInfoOf_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("credentials");
    QTest::addColumn<QString>("expected");

    QTest::newRow("takes-credentials") << "https://other.example.org/cal/" << "http://alice:pw@dav.example.com/" << "https://alice:pw@other.example.org/cal/";
    QTest::newRow("replaces-own") << "https://bob:x@other.example.org/cal/" << "http://alice:pw@dav.example.com/" << "https://alice:pw@other.example.org/cal/";
    QTest::newRow("none-removes") << "https://bob:x@other.example.org/cal/" << "http://dav.example.com/" << "https://other.example.org/cal/";
    QTest::newRow("user-without-password") << "https://other.example.org/cal/" << "http://alice@dav.example.com/" << "https://alice@other.example.org/cal/";
    QTest::newRow("encoded-characters-survive") << "https://other.example.org/" << "http://al%40ice:p%3Aw%20d@dav.example.com/"
                                                << "https://al%40ice:p:w%20d@other.example.org/";
}

void tst_DavResponse::withUserInfoOf()
{
    QFETCH(QString, url);
    QFETCH(QString, credentials);
    QFETCH(QString, expected);

    const QUrl result = DavResponse::withUserInfoOf(QUrl(url), QUrl(credentials));
    QCOMPARE(result.toString(QUrl::FullyEncoded), QUrl(expected).toString(QUrl::FullyEncoded));
    QCOMPARE(result.userName(), QUrl(credentials).userName());
    QCOMPARE(result.password(), QUrl(credentials).password());
}

QTEST_GUILESS_MAIN(tst_DavResponse)

#include "tst_davresponse.moc"
