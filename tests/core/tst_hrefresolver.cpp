#include "hrefresolver_p.h"

#include "davresponse_p.h"
#include "zelio.h"

#include <QTest>

using namespace Velmor;

class tst_HrefResolver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolvesAsUrlFromHref_data();
    void resolvesAsUrlFromHref();
    void credentialsOnlyForTheirOrigin_data();
    void credentialsOnlyForTheirOrigin();
};

void tst_HrefResolver::resolvesAsUrlFromHref_data()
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

void tst_HrefResolver::resolvesAsUrlFromHref()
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
    // The URLs the credentials came with: at the origin of some bases and
    // hrefs, and not of others.
    const QStringList credentialSets = {
        QString(),
        QStringLiteral("http://alice:s3cret@dav.example.com/"),
        QStringLiteral("https://al%40ice:p%3Aw%20d%25@dav.example.com:8443/"),
        QStringLiteral("http://alice@other.example.org/"),
        QStringLiteral("http://:s3cret@127.0.0.1:5232/"),
        QStringLiteral("https://bob:x@dav.example.com/"),
    };

    for (const QString &credentialsText : credentialSets) {
        const QUrl credentials(credentialsText);
        const QString userName = credentials.userName(QUrl::FullyDecoded);
        const QString password = credentials.password(QUrl::FullyDecoded);
        // One resolver for the whole answer, as the parsers use it.
        const HrefResolver resolver(QUrl(base), credentials);
        for (const QString &href : hrefs) {
            // Every item's URL and key as urlFromHref() makes them; only the
            // credentials' own origin gets them.
            QUrl plain = DavResponse::urlFromHref(QUrl(base), href);
            plain.setUserInfo(QString());
            const QString expectedKey = plain.toDisplayString();
            QUrl expected = plain;
            if (ZelIO::isSameOrigin(plain, credentials)) {
                if (!userName.isEmpty()) {
                    expected.setUserName(userName, QUrl::DecodedMode);
                }
                if (!password.isEmpty()) {
                    expected.setPassword(password, QUrl::DecodedMode);
                }
            }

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
                if (url.userInfo().isEmpty()) {
                    QCOMPARE(url.toDisplayString(), expectedKey);
                }
            }
        }
    }
}

// A listing or multiget naming items elsewhere: the account's password
// stays with the account's origin, whatever the answer's own URL.
void tst_HrefResolver::credentialsOnlyForTheirOrigin_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("href");
    QTest::addColumn<bool>("carries");

    const QString account = QStringLiteral("http://127.0.0.1:5232/cal/");
    QTest::newRow("absolute-path") << account << "/cal/a.ics" << true;
    QTest::newRow("relative-reference") << account << "a.ics" << true;
    QTest::newRow("complete-url-same-origin") << account << "http://127.0.0.1:5232/other/a.ics" << true;
    QTest::newRow("complete-url-explicit-default-port") << "http://dav.example/cal/" << "http://dav.example:80/a.ics" << true;
    QTest::newRow("other-port") << account << "http://127.0.0.1:5233/cal/a.ics" << false;
    QTest::newRow("other-host-name") << account << "http://localhost:5232/cal/a.ics" << false;
    QTest::newRow("other-scheme") << account << "https://127.0.0.1:5232/cal/a.ics" << false;
    QTest::newRow("other-host-with-own-user-information") << account << "http://alice:pw@evil.example/a.ics" << false;
    QTest::newRow("network-path-reference") << account << "//evil.example/a.ics" << true; // a path on the account's origin
    // An answer that came from elsewhere (a redirected request): even its
    // absolute paths are at another origin.
    QTest::newRow("answer-from-other-port-absolute-path") << "http://127.0.0.1:6000/cal/" << "/cal/a.ics" << false;
    QTest::newRow("answer-from-other-port-back-home") << "http://127.0.0.1:6000/cal/" << "http://127.0.0.1:5232/cal/a.ics" << true;
}

void tst_HrefResolver::credentialsOnlyForTheirOrigin()
{
    QFETCH(QString, base);
    QFETCH(QString, href);
    QFETCH(bool, carries);

    // The credentials came with the collection's URL on port 5232 (or port 80 of dav.example).
    const QUrl credentials(base.startsWith(QLatin1String("http://dav.example/")) ? QStringLiteral("http://alice:pw@dav.example/cal/")
                                                                                : QStringLiteral("http://alice:pw@127.0.0.1:5232/cal/"));
    const HrefResolver resolver{QUrl(base), credentials};
    const QUrl url = resolver.url(href);
    QCOMPARE(url.userName(), carries ? QStringLiteral("alice") : QString());
    QCOMPARE(url.password(), carries ? QStringLiteral("pw") : QString());
    QVERIFY(!resolver.key(href).contains(QLatin1String("pw")));
}

QTEST_GUILESS_MAIN(tst_HrefResolver)

#include "tst_hrefresolver.moc"
