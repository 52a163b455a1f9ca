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

    void itemLocation()
    {
        const QUrl itemUrl(QStringLiteral("http://user:pw@127.0.0.1:5232/cal/a.ics"));
        const QUrl requestUrl(QStringLiteral("http://127.0.0.1:5232/cal/a.ics"));
        QCOMPARE(HttpHeaders::itemLocation(QStringLiteral("Location: /cal/b.ics"), requestUrl, itemUrl),
                 QUrl(QStringLiteral("http://user:pw@127.0.0.1:5232/cal/b.ics")));
        QCOMPARE(HttpHeaders::itemLocation(QStringLiteral("Location: http://evil.example/b.ics"), requestUrl, itemUrl),
                 QUrl(QStringLiteral("http://evil.example/b.ics")));
        // Another port, another name of the same host, another scheme: other origins.
        QCOMPARE(HttpHeaders::itemLocation(QStringLiteral("Location: http://127.0.0.1:5233/cal/b.ics"), requestUrl, itemUrl),
                 QUrl(QStringLiteral("http://127.0.0.1:5233/cal/b.ics")));
        QCOMPARE(HttpHeaders::itemLocation(QStringLiteral("Location: http://localhost:5232/cal/b.ics"), requestUrl, itemUrl),
                 QUrl(QStringLiteral("http://localhost:5232/cal/b.ics")));
        QCOMPARE(HttpHeaders::itemLocation(QStringLiteral("Location: https://127.0.0.1:5232/cal/b.ics"), requestUrl, itemUrl),
                 QUrl(QStringLiteral("https://127.0.0.1:5232/cal/b.ics")));
    }
};

QTEST_GUILESS_MAIN(tst_HttpHeaders)

#include "tst_httpheaders.moc"
