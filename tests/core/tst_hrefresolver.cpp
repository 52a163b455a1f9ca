#include "hrefresolver_p.h"

#include "davresponse_p.h"

#include <QTest>

using namespace Velmor;

class tst_HrefResolver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolvesAsTheGeneralPath_data();
    void resolvesAsTheGeneralPath();
};

namespace
{
struct Credentials {
    QString userName;
    QString password;
};
} // namespace

void tst_HrefResolver::resolvesAsTheGeneralPath_data()
{
    QTest::addColumn<QString>("base");

    QTest::newRow("plain-base") << "http://dav.example.com/dav/cal/";
    QTest::newRow("base-with-user-info") << "http://alice:pw@dav.example.com/dav/cal/";
    QTest::newRow("base-with-escaped-user-info") << "https://al%40ice:p%3Aw%20d@dav.example.com/dav/cal/";
    QTest::newRow("base-with-port") << "https://alice@dav.example.com:8443/dav/cal/";
    QTest::newRow("base-with-default-port") << "http://dav.example.com:80/dav/cal/";
    QTest::newRow("base-with-default-https-port") << "https://dav.example.com:443/dav/cal/";
    QTest::newRow("base-with-port-0") << "http://dav.example.com:0/dav/cal/";
    QTest::newRow("base-with-port-65535") << "http://dav.example.com:65535/dav/cal/";
    QTest::newRow("base-upper-case-host") << "http://DAV.Example.COM/dav/cal/";
    QTest::newRow("base-upper-case-scheme") << "HTTPS://dav.example.com/dav/cal/";
    QTest::newRow("base-ip-address") << "http://127.0.0.1:5232/bench/cal/";
    QTest::newRow("base-ipv6") << "http://[::1]:5232/bench/cal/";
    QTest::newRow("base-punycode-host") << "http://xn--bcher-kva.example/cal/";
    QTest::newRow("base-non-ascii-host") << QString::fromUtf8("http://b\u00fccher.example/cal/");
    QTest::newRow("base-trailing-dot-host") << "http://dav.example.com./cal/";
    QTest::newRow("base-without-path") << "http://dav.example.com";
    QTest::newRow("base-with-query") << "https://dav.example.com/dav/?tenant=7";
    QTest::newRow("base-with-empty-query") << "https://dav.example.com/dav/?";
    QTest::newRow("base-with-fragment") << "https://dav.example.com/dav/#frag";
    QTest::newRow("base-other-scheme") << "webcal://dav.example.com/dav/cal/";
    QTest::newRow("base-without-host") << "file:///home/alice/cal/";
    QTest::newRow("base-empty") << "";
}

void tst_HrefResolver::resolvesAsTheGeneralPath()
{
    QFETCH(QString, base);

    const QStringList hrefs = {
        QStringLiteral("/cal/event-0001.ics"),
        QStringLiteral("/alice@example.com/cal/a:b;c=d,e+f!g$h&i'j(k)l*m~n_o.ics"),
        QStringLiteral("/"),
        QStringLiteral("\n  /cal/blank.ics \t"),
        QStringLiteral(" /cal/a b.ics "),
        QStringLiteral("/cal/caf%C3%A9%20x.ics"),
        QStringLiteral("/cal/100%25.ics"),
        QStringLiteral("/cal/a%2Fb%3Fc%23d.ics"),
        QStringLiteral("/cal/a b.ics"),
        QStringLiteral("/cal/./a.ics"),
        QStringLiteral("/cal/../a.ics"),
        QStringLiteral("/cal/.ics/..a/...b"),
        QStringLiteral("/cal/a.ics?x=1"),
        QStringLiteral("/cal/a.ics#f"),
        QStringLiteral("/cal/a.ics?x=1#f"),
        QStringLiteral("/cal/a[1].ics"),
        QStringLiteral("/cal/a\"b<c>.ics"),
        QStringLiteral("//other.example.org/a.ics"),
        QStringLiteral("/cal/caf\u00e9.ics"),
        QStringLiteral("/cal/\U0001F600.ics"),
        QStringLiteral("a.ics"),
        QStringLiteral("sub/a.ics"),
        QStringLiteral("../up.ics"),
        QStringLiteral("?x=1"),
        QStringLiteral("#f"),
        QStringLiteral("http://other.example.org/cal/a.ics"),
        QStringLiteral("https://bob:x@Other.Example.org:443/cal/a.ics"),
        QStringLiteral("HTTP://OTHER.example.org:8080/A.ics"),
        QStringLiteral("http://[::1]:8080/cal/a.ics"),
        QStringLiteral("http://other.example.org/cal/a.ics?x=1#f"),
        QStringLiteral("mailto:alice@example.com"),
        QStringLiteral(""),
        QStringLiteral("   "),
    };
    const QVector<Credentials> credentialSets = {
        {QString(), QString()},
        {QStringLiteral("alice"), QStringLiteral("s3cret")},
        {QStringLiteral("al@ice"), QStringLiteral("p:w d%")},
        {QStringLiteral("alice"), QString()},
        {QString(), QStringLiteral("s3cret")},
    };

    for (const Credentials &credentials : credentialSets) {
        // One resolver for the whole answer, as the parsers use it.
        const HrefResolver resolver(QUrl(base), credentials.userName, credentials.password);
        for (const QString &href : hrefs) {
            // Every item's URL and key as the general path makes them.
            QUrl plain = DavResponse::urlFromHref(QUrl(base), href);
            plain.setUserInfo(QString());
            const QString expectedKey = plain.toDisplayString();
            const QUrl expected = DavResponse::withUserInfo(plain, credentials.userName, credentials.password);

            QCOMPARE(resolver.key(href), expectedKey);
            QString key;
            const QUrl both = resolver.url(href, &key);
            QCOMPARE(key, expectedKey);
            for (const QUrl &url : {resolver.url(href), both}) {
                QCOMPARE(url, expected);
                QCOMPARE(url.toString(QUrl::FullyEncoded), expected.toString(QUrl::FullyEncoded));
                QCOMPARE(url.userName(QUrl::FullyDecoded), expected.userName(QUrl::FullyDecoded));
                QCOMPARE(url.password(QUrl::FullyDecoded), expected.password(QUrl::FullyDecoded));
                QCOMPARE(url.isValid(), expected.isValid());
                if (credentials.userName.isEmpty() && credentials.password.isEmpty()) {
                    QCOMPARE(url.toDisplayString(), expectedKey);
                }
            }
        }
    }
}

QTEST_GUILESS_MAIN(tst_HrefResolver)

#include "tst_hrefresolver.moc"
