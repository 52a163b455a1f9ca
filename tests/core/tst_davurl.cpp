#include "davurl.h"

#include "datastreamhelpers.h"

#include <QDataStream>
#include <QTest>

using namespace Velmor;

class tst_DavUrl : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaults();
    void construction();
    void copyDetachesOnWrite_data();
    void copyDetachesOnWrite();
    void moveTakesOver();
    void displayString_data();
    void displayString();
    void roundTrip_data();
    void roundTrip();
    void defaultStreamBytes();
    void protocolText_data();
    void protocolText();
};

namespace
{
DavUrl readBack(const QByteArray &bytes)
{
    DavUrl url(QUrl(QStringLiteral("http://stale.example/")), GroupDav);
    readStreamed(bytes, url);
    return url;
}
} // namespace

void tst_DavUrl::defaults()
{
    const DavUrl url;
    QCOMPARE(url.protocol(), CalDav);
    QVERIFY(url.url().isEmpty());
    QCOMPARE(url.toDisplayString(), QString());
}

void tst_DavUrl::construction()
{
    const QUrl u(QStringLiteral("https://dav.example.com/cal/"));
    const DavUrl url(u, CardDav);
    QCOMPARE(url.url(), u);
    QCOMPARE(url.protocol(), CardDav);
}

void tst_DavUrl::copyDetachesOnWrite_data()
{
    QTest::addColumn<bool>("changeUrl");
    QTest::newRow("set-url-on-copy") << true;
    QTest::newRow("set-protocol-on-copy") << false;
}

void tst_DavUrl::copyDetachesOnWrite()
{
    QFETCH(bool, changeUrl);
    const QUrl original(QStringLiteral("http://a.example/x"));
    DavUrl first(original, CalDav);
    DavUrl copy(first);
    DavUrl assigned;
    assigned = first;

    if (changeUrl) {
        copy.setUrl(QUrl(QStringLiteral("http://b.example/y")));
        assigned.setUrl(QUrl(QStringLiteral("http://c.example/z")));
        QCOMPARE(copy.url(), QUrl(QStringLiteral("http://b.example/y")));
        QCOMPARE(assigned.url(), QUrl(QStringLiteral("http://c.example/z")));
    } else {
        copy.setProtocol(GroupDav);
        assigned.setProtocol(CardDav);
        QCOMPARE(copy.protocol(), GroupDav);
        QCOMPARE(assigned.protocol(), CardDav);
    }
    QCOMPARE(first.url(), original);
    QCOMPARE(first.protocol(), CalDav);
}

void tst_DavUrl::moveTakesOver()
{
    const QUrl u(QStringLiteral("http://a.example/x"));
    DavUrl source(u, GroupDav);
    DavUrl moved(std::move(source));
    QCOMPARE(moved.url(), u);
    QCOMPARE(moved.protocol(), GroupDav);

    DavUrl target;
    target = std::move(moved);
    QCOMPARE(target.url(), u);
    QCOMPARE(target.protocol(), GroupDav);

    // A moved-from value may be assigned to again.
    moved = DavUrl(QUrl(QStringLiteral("http://b.example/")), CardDav);
    QCOMPARE(moved.protocol(), CardDav);
}

void tst_DavUrl::displayString_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("display");

    QTest::newRow("user-and-password-removed")
        << "https://joe:s3cret@dav.example.com:8443/cal/home/?sync=1"
        << "https://dav.example.com:8443/cal/home/?sync=1";
    QTest::newRow("user-only-removed") << "http://joe@dav.example.com/x" << "http://dav.example.com/x";
    QTest::newRow("no-user-info-unchanged") << "http://dav.example.com/a/b.ics" << "http://dav.example.com/a/b.ics";
    QTest::newRow("percent-encoded-path-decoded-for-display")
        << "http://u:p@dav.example.com/My%20Calendar/" << "http://dav.example.com/My Calendar/";
    QTest::newRow("empty-url") << "" << "";
}

void tst_DavUrl::displayString()
{
    QFETCH(QString, url);
    QFETCH(QString, display);
    const DavUrl davUrl(QUrl(url), CalDav);
    QCOMPARE(davUrl.toDisplayString(), display);
    // The credentials stay in the URL itself.
    QCOMPARE(davUrl.url(), QUrl(url));
}

void tst_DavUrl::roundTrip_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("protocol");

    QTest::newRow("caldav") << "https://dav.example.com/cal/" << int(CalDav);
    QTest::newRow("carddav-with-credentials") << "https://joe:pw@dav.example.com/book/" << int(CardDav);
    QTest::newRow("groupdav-with-query") << "http://dav.example.com/g/?a=1&b=%20" << int(GroupDav);
    QTest::newRow("out-of-range-protocol-kept") << "http://dav.example.com/" << 7;
    QTest::newRow("empty-url") << "" << int(CalDav);
}

void tst_DavUrl::roundTrip()
{
    QFETCH(QString, url);
    QFETCH(int, protocol);
    const DavUrl written(QUrl(url), static_cast<Protocol>(protocol));
    const DavUrl read = readBack(streamedBytes(written));
    QCOMPARE(read.url(), QUrl(url));
    QCOMPARE(int(read.protocol()), protocol);
}

void tst_DavUrl::defaultStreamBytes()
{
    // QString "0": length 2 (bytes of UTF-16), then 0x0030. An empty QUrl
    // goes out as a null QByteArray: length 0xffffffff.
    const QByteArray expected = QByteArray::fromHex("00000002" "0030" "ffffffff");
    QCOMPARE(streamedBytes(DavUrl()).toHex(), expected.toHex());
}

void tst_DavUrl::protocolText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("protocol");

    QTest::newRow("zero") << "0" << int(CalDav);
    QTest::newRow("one") << "1" << int(CardDav);
    QTest::newRow("two") << "2" << int(GroupDav);
    QTest::newRow("word-reads-as-caldav") << "carddav" << int(CalDav);
    QTest::newRow("empty-reads-as-caldav") << "" << int(CalDav);
    QTest::newRow("trailing-garbage-reads-as-caldav") << "1x" << int(CalDav);
    QTest::newRow("hex-is-not-decimal") << "0x1" << int(CalDav);
    QTest::newRow("out-of-range-accepted") << "3" << 3;
    QTest::newRow("negative-accepted") << "-1" << -1;
}

void tst_DavUrl::protocolText()
{
    QFETCH(QString, text);
    QFETCH(int, protocol);

    const QUrl url(QStringLiteral("http://dav.example.com/x"));
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << text << url;
    }
    const DavUrl read = readBack(bytes);
    QCOMPARE(int(read.protocol()), protocol);
    QCOMPARE(read.url(), url);
}

QTEST_GUILESS_MAIN(tst_DavUrl)

#include "tst_davurl.moc"
