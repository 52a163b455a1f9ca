#include "httpheaders_p.h"

#include <QTest>

using namespace Velmor;

class tst_HttpHeaders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lastValue_data()
    {
        QTest::addColumn<QString>("headers");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");

        QTest::newRow("quoted-etag") << "Content-Type: text/calendar\nETag: \"abc-1\"" << "etag" << "\"abc-1\"";
        QTest::newRow("lower-case-name") << "etag: \"x\"" << "etag" << "\"x\"";
        QTest::newRow("upper-case-name") << "ETAG: \"x\"" << "etag" << "\"x\"";
        QTest::newRow("weak-tag-with-blanks-kept") << "ETag: W/\"a b\"  " << "etag" << "W/\"a b\"  ";
        QTest::newRow("no-blank-after-colon-is-empty") << "ETag:\"abc\"" << "etag" << "";
        QTest::newRow("no-blank-after-colon-but-later-blank") << "ETag:\"a\" \"b\"" << "etag" << "\"b\"";
        QTest::newRow("two-lines-last-wins") << "ETag: \"first\"\nDate: now\nETag: \"second\"" << "etag" << "\"second\"";
        QTest::newRow("last-line-without-blank-wins-empty") << "ETag: \"first\"\nETag:x" << "etag" << "";
        QTest::newRow("absent") << "Content-Length: 3\nDate: now" << "etag" << "";
        QTest::newRow("empty-headers") << "" << "etag" << "";
        QTest::newRow("empty-lines-kept") << "\n\nETag: \"x\"\n\n" << "etag" << "\"x\"";
        QTest::newRow("name-must-be-at-line-start") << "X-ETag: \"no\"" << "etag" << "";
        QTest::newRow("longer-name-does-not-match") << "ETags: \"no\"" << "etag" << "";
        QTest::newRow("location-absolute") << "Location: http://h/x y" << "location" << "http://h/x y";
        QTest::newRow("location-any-case") << "LoCaTiOn: /a" << "location" << "/a";
    }

    void lastValue()
    {
        QFETCH(QString, headers);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(HttpHeaders::lastValue(headers, name), expected);
        if (name == QLatin1String("etag")) {
            QCOMPARE(HttpHeaders::etag(headers), expected);
        }
    }

    void locationUrl_data()
    {
        QTest::addColumn<QString>("headers");
        QTest::addColumn<QUrl>("requestUrl");
        QTest::addColumn<QUrl>("expected");

        const QUrl request(QStringLiteral("https://host.example:8443/cal/new.ics?x=1"));
        QTest::newRow("absent-gives-request-url") << "ETag: \"a\"" << request << request;
        QTest::newRow("absolute-path-keeps-scheme-host-port-query")
            << "Location: /cal/renamed.ics" << request << QUrl(QStringLiteral("https://host.example:8443/cal/renamed.ics?x=1"));
        QTest::newRow("absolute-url") << "Location: http://other.example/x.ics" << request
                                      << QUrl(QStringLiteral("http://other.example/x.ics"));
        QTest::newRow("last-location-wins") << "Location: /a\nLocation: /b" << request
                                            << QUrl(QStringLiteral("https://host.example:8443/b?x=1"));
        // Read as user input, "renamed.ics" would become the host of http://renamed.ics.
        QTest::newRow("relative-reference-resolved-against-request")
            << "Location: renamed.ics" << request << QUrl(QStringLiteral("https://host.example:8443/cal/renamed.ics"));
    }

    void locationUrl()
    {
        QFETCH(QString, headers);
        QFETCH(QUrl, requestUrl);
        QFETCH(QUrl, expected);
        QCOMPARE(HttpHeaders::locationUrl(headers, requestUrl), expected);
    }

    void mayCarryCredentials_data()
    {
        QTest::addColumn<QUrl>("from");
        QTest::addColumn<QUrl>("to");
        QTest::addColumn<bool>("expected");

        auto row = [](const char *tag, const char *from, const char *to, bool expected) {
            QTest::newRow(tag) << QUrl(QString::fromLatin1(from)) << QUrl(QString::fromLatin1(to)) << expected;
        };
        row("same-origin", "http://h:8080/a", "http://h:8080/b", true);
        row("same-origin-host-case", "http://Host.Example/a", "http://host.example/b", true);
        row("default-port-implicit-and-explicit", "https://h/a", "https://h:443/b", true);
        row("http-default-port", "http://h:80/a", "http://h/b", true);
        row("other-host", "http://h/a", "http://evil.example/b", false);
        row("other-port", "http://h:8080/a", "http://h:8081/b", false);
        row("upgrade-to-https-default-ports", "http://h/a", "https://h/b", true);
        row("upgrade-to-https-explicit-defaults", "http://h:80/a", "https://h:443/b", true);
        row("upgrade-to-https-same-port", "http://h:8080/a", "https://h:8080/b", true);
        row("upgrade-to-https-other-port", "http://h:8080/a", "https://h/b", false);
        row("upgrade-to-https-other-host", "http://h/a", "https://evil.example/b", false);
        row("downgrade-to-http", "https://h/a", "http://h/b", false);
        row("downgrade-to-http-same-port", "https://h:8443/a", "http://h:8443/b", false);
        row("other-scheme", "http://h/a", "ftp://h/b", false);
        row("no-host", "http://h/a", "/relative", false);
    }

    void mayCarryCredentials()
    {
        QFETCH(QUrl, from);
        QFETCH(QUrl, to);
        QFETCH(bool, expected);
        QCOMPARE(HttpHeaders::mayCarryCredentials(from, to), expected);
    }

    void withCredentialsOf_data()
    {
        QTest::addColumn<QUrl>("target");
        QTest::addColumn<QUrl>("source");
        QTest::addColumn<QUrl>("expected");

        QUrl source(QStringLiteral("http://127.0.0.1:5232/cal/a.ics"));
        source.setUserName(QStringLiteral("j\u00f6rg@example"));
        source.setPassword(QStringLiteral("p:a@s/s%w"));
        QUrl sameOriginExpected(QStringLiteral("http://127.0.0.1:5232/cal/b.ics"));
        sameOriginExpected.setUserName(source.userName());
        sameOriginExpected.setPassword(source.password());

        QTest::newRow("same-origin-gets-credentials")
            << QUrl(QStringLiteral("http://127.0.0.1:5232/cal/b.ics")) << source << sameOriginExpected;
        QTest::newRow("same-origin-replaces-own-credentials")
            << QUrl(QStringLiteral("http://other:secret@127.0.0.1:5232/cal/b.ics")) << source << sameOriginExpected;
        QTest::newRow("other-host-gets-none")
            << QUrl(QStringLiteral("http://evil.example/cal/b.ics")) << source << QUrl(QStringLiteral("http://evil.example/cal/b.ics"));
        QTest::newRow("other-host-loses-own-credentials")
            << QUrl(QStringLiteral("http://x:y@evil.example/b")) << source << QUrl(QStringLiteral("http://evil.example/b"));
        QTest::newRow("source-without-credentials-clears")
            << QUrl(QStringLiteral("http://u:p@127.0.0.1:5232/b")) << QUrl(QStringLiteral("http://127.0.0.1:5232/a"))
            << QUrl(QStringLiteral("http://127.0.0.1:5232/b"));
    }

    void withCredentialsOf()
    {
        QFETCH(QUrl, target);
        QFETCH(QUrl, source);
        QFETCH(QUrl, expected);
        const QUrl result = HttpHeaders::withCredentialsOf(target, source);
        QCOMPARE(result, expected);
        QCOMPARE(result.userName(), expected.userName());
        QCOMPARE(result.password(), expected.password());
    }

    void itemLocation()
    {
        const QUrl itemUrl(QStringLiteral("http://user:pw@127.0.0.1:5232/cal/a.ics"));
        const QUrl requestUrl(QStringLiteral("http://127.0.0.1:5232/cal/a.ics"));
        QCOMPARE(HttpHeaders::itemLocation(QStringLiteral("Location: /cal/b.ics"), requestUrl, itemUrl),
                 QUrl(QStringLiteral("http://user:pw@127.0.0.1:5232/cal/b.ics")));
        QCOMPARE(HttpHeaders::itemLocation(QStringLiteral("Location: http://evil.example/b.ics"), requestUrl, itemUrl),
                 QUrl(QStringLiteral("http://evil.example/b.ics")));
    }
};

QTEST_GUILESS_MAIN(tst_HttpHeaders)

#include "tst_httpheaders.moc"
