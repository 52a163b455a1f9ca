#include "davnamespaces_p.h"
#include "davresponse_p.h"
#include "multistatusstreamreader_p.h"

#include <QTest>

using namespace Velmor;

namespace
{
/** What the tests compare of one child of the root: its name, and its href (or its text) and data as read. */
QString describe(const QString &localName, const ResponseTree::Element &child)
{
    const QString davNs = Ns::dav();
    const auto propstat = child.firstChildElement(davNs, QStringLiteral("propstat"));
    const auto prop = propstat.firstChildElement(davNs, QStringLiteral("prop"));
    const QString data = prop.firstChildElement(Ns::caldav(), QStringLiteral("calendar-data")).characterData();
    const QString href = child.firstChildElement(davNs, QStringLiteral("href")).text();
    return localName + QLatin1Char('|') + (href.isEmpty() ? child.text() : href) + QLatin1Char('|') + data;
}

struct Outcome {
    QStringList children;
    bool added = true;
    bool finished = false;
};

/** Feeds @p body to a reader in pieces of @p chunk bytes. */
Outcome readInChunks(const QByteArray &body, int chunk, qint64 maxChildSize = 1 << 20)
{
    Outcome outcome;
    MultistatusStreamReader reader(
        [&outcome](const QString &, const QString &localName, const ResponseTree::Element &child) {
            outcome.children.append(describe(localName, child));
        },
        maxChildSize);
    for (int i = 0; i < body.size(); i += chunk) {
        outcome.added = reader.addData(body.mid(i, chunk)) && outcome.added;
    }
    outcome.finished = reader.finish();
    return outcome;
}

/** What the whole-body reader finds in the responses of @p body. */
QStringList readWhole(const QByteArray &body)
{
    QStringList children;
    DavResponse::forEachResponse(body, [&children](const ResponseTree::Element &response) {
        children.append(describe(QStringLiteral("response"), response));
    });
    return children;
}

const QByteArray crlfEvent = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

QByteArray response(const QByteArray &href, const QByteArray &data)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>\"1\"</d:getetag><c:calendar-data>" + data
        + "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

QByteArray multistatus(const QByteArray &children)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">\n"
        + children + "\n</d:multistatus>\n";
}
} // namespace

class tst_MultistatusStreamReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameAsWholeBody_data()
    {
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("cdata-with-crlf") << multistatus(response("/cal/a.ics", "<![CDATA[" + crlfEvent + "]]>")
                                                        + response("/cal/b.ics", "<![CDATA[x]]]]><![CDATA[>y\r\n]]>"));
        QTest::newRow("escaped-text-with-crlf")
            << multistatus(response("/cal/a.ics", QByteArray(crlfEvent).replace("UID:a", "UID:&lt;a&amp;b&gt;")));
        QTest::newRow("default-namespace")
            << QByteArray("<multistatus xmlns=\"DAV:\"><response><href>/x/1.ics</href><propstat><prop>"
                          "<calendar-data xmlns=\"urn:ietf:params:xml:ns:caldav\">BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n</calendar-data>"
                          "</prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>");
        QTest::newRow("comments-and-instructions")
            << multistatus("<!-- a comment with <d:response> in it -->" + response("/cal/a.ics", "A") + "<?pi data?>"
                           + response("/cal/b.ics", "B"));
        QTest::newRow("byte-order-mark") << "\xef\xbb\xbf" + multistatus(response("/cal/a.ics", "A"));
        QTest::newRow("misc-after-root") << multistatus(response("/cal/a.ics", "A")) + "<!-- end -->\r\n\t<?pi?> \n";
        QTest::newRow("utf-8-names") << multistatus(response("/cal/r\xc3\xa9union.ics", "\xe2\x82\xac\r\n"));
        QTest::newRow("empty") << multistatus(QByteArray());
    }

    void sameAsWholeBody()
    {
        // Every way of cutting the answer into deliveries gives what the
        // whole-body reader gives: the pieces are joined where they belong.
        QFETCH(QByteArray, body);
        const QStringList expected = readWhole(body);
        for (int chunk : {1, 2, 3, 7, 64, int(body.size())}) {
            const Outcome outcome = readInChunks(body, chunk);
            QVERIFY2(outcome.added && outcome.finished, qPrintable(QStringLiteral("chunk %1").arg(chunk)));
            QCOMPARE(outcome.children, expected);
        }
    }

    void carriageReturnsKept()
    {
        const Outcome outcome = readInChunks(multistatus(response("/cal/a.ics", "<![CDATA[" + crlfEvent + "]]>")), 5);
        QCOMPARE(outcome.children, QStringList{QStringLiteral("response|/cal/a.ics|") + QString::fromLatin1(crlfEvent)});
    }

    void otherChildrenVisited()
    {
        // RFC 6578 §3.2: the sync token follows the responses.
        const Outcome outcome
            = readInChunks(multistatus(response("/cal/a.ics", "A") + "<d:sync-token>http://example.com/sync/7</d:sync-token>"), 4);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.children,
                 (QStringList{QStringLiteral("response|/cal/a.ics|A"), QStringLiteral("sync-token|http://example.com/sync/7|")}));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("visited");

        QTest::newRow("html-page") << QByteArray("<html><body><p>Hello</p></body></html>") << 0;
        QTest::newRow("doctype") << QByteArray("<!DOCTYPE d:multistatus [<!ENTITY e 'x'>]>") + multistatus(response("/a", "&e;")) << 0;
        const QByteArray two = multistatus(response("/cal/a.ics", "A") + response("/cal/b.ics", "B"));
        QTest::newRow("cut-short") << two.left(two.indexOf("/cal/b.ics")) << 1;
        QTest::newRow("root-not-closed") << two.left(two.lastIndexOf("</d:multistatus>")) << 2;
        QTest::newRow("not-well-formed") << multistatus(response("/cal/a.ics", "A") + "<d:response><d:href>/b</d:hre></d:response>") << 1;
        QTest::newRow("nothing") << QByteArray() << 0;
        QTest::newRow("too-deep") << "<d:multistatus xmlns:d='DAV:'>" + QByteArray("<d:x>").repeated(300) << 0;
        // XML 1.0 §2.1: after the root element, only comments, instructions
        // and white space (the whole-body reader refuses anything else).
        QTest::newRow("text-after-root") << two + "x" << 2;
        QTest::newRow("element-after-root") << two + "<d:multistatus xmlns:d='DAV:'/>" << 2;
        QTest::newRow("cdata-after-root") << two + "<![CDATA[ ]]>" << 2;
        QTest::newRow("broken-utf-8-after-root") << two + "\xa4" << 2;
    }

    void failures()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, visited);
        for (int chunk : {1, 16, qMax(1, int(body.size()))}) {
            const Outcome outcome = readInChunks(body, chunk);
            QVERIFY(!outcome.finished);
            QCOMPARE(outcome.children.size(), visited);
        }
    }

    void holdsOneChildAtATime()
    {
        // Two megabytes of answer through a reader that may hold 2 KiB: only
        // ever one response is kept, never what came before it.
        QByteArray children;
        for (int i = 0; i < 10000; ++i) {
            children += response("/cal/" + QByteArray::number(i) + ".ics", "<![CDATA[" + crlfEvent + "]]>");
        }
        const QByteArray body = multistatus(children);
        QVERIFY(body.size() > 2000000);
        const Outcome outcome = readInChunks(body, 16384, 2048);
        QVERIFY(outcome.added);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.children.size(), 10000);
        QCOMPARE(outcome.children.constLast(), QStringLiteral("response|/cal/9999.ics|") + QString::fromLatin1(crlfEvent));
    }

    void childOverTheLimitFails()
    {
        const QByteArray big = QByteArray(5000, 'x');
        const Outcome outcome = readInChunks(multistatus(response("/cal/a.ics", "A") + response("/cal/b.ics", big)), 512, 2048);
        QVERIFY(!outcome.added);
        QVERIFY(!outcome.finished);
        QCOMPARE(outcome.children, QStringList{QStringLiteral("response|/cal/a.ics|A")});
    }
};

QTEST_GUILESS_MAIN(tst_MultistatusStreamReader)

#include "tst_multistatusstreamreader.moc"
