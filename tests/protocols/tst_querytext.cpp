#include "caldavcollectionquerybuilder.h"
#include "caldavmultigetquerybuilder.h"
#include "caldavprotocol.h"
#include "carddavlistitemsquerybuilder.h"
#include "carddavmultigetquerybuilder.h"
#include "carddavprotocol.h"
#include "domtext_p.h"
#include "querydocuments_p.h"
#include "querytext_p.h"

#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(Velmor::XMLQueryBuilder::Ptr)

using namespace Velmor;

// queryText() writes multiget bodies without a document; what it writes must
// be byte for byte what the document gives through domText().
class tst_QueryText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void multigetSameAsDocument_data();
    void multigetSameAsDocument();
    void otherBuildersThroughDocument_data();
    void otherBuildersThroughDocument();
};

namespace
{
/** A multiget builder of a class derived from CalDAV's, with a document of its own. */
class DerivedMultigetQueryBuilder : public CaldavMultigetQueryBuilder
{
public:
    QDomDocument buildQuery() const override
    {
        QDomDocument document;
        document.appendChild(document.createElementNS(QStringLiteral("urn:x"), QStringLiteral("derived")));
        return document;
    }
};
} // namespace

void tst_QueryText::multigetSameAsDocument_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QStringList>("urls");
    // Whether the text is written without the document.
    QTest::addColumn<bool>("direct");

    QStringList everyCharacter;
    for (ushort c = 0; c < 0x80; ++c) {
        everyCharacter << QStringLiteral("http://h/c/a") + QChar(c) + QStringLiteral(".ics") << QStringLiteral("/c/") + QChar(c);
    }
    QStringList thousands;
    for (int i = 0; i < 3000; ++i) {
        thousands << QStringLiteral("http://127.0.0.1:5232/alice/cal/item-%1.ics").arg(i);
    }

    const struct {
        const char *tag;
        QStringList urls;
        bool direct;
    } rows[] = {
        {"empty-list", {}, true},
        {"plain-urls-unsorted-duplicates-kept",
         {"http://h/c/b.ics", "https://dav.example.org:8443/alice/cal/a.ics", "http://h/c/b.ics", "http://h/"},
         true},
        {"thousands-of-plain-urls", thousands, true},
        {"markup-characters-in-plain-path", {"http://h/c/a&b'c=d;e.ics", "http://h/c/&amp;.ics"}, true},
        {"markup-characters", {"http://h/c/a&b<c>d\"e'f ]]> ]> ]]]>.ics", "/c/a&b<c>]]>.ics", "]]>", "a]]>b&<"}, true},
        {"non-ascii", {"http://h/c/r\u00e9union \u00e9l\u00e8ve.ics", "http://h/c/%C3%A9t%C3%A9.ics", "http://b\u00fccher.example/a.ics"},
         true},
        {"percent-escapes",
         {"http://h/c/code%2541.ics", "http://h/c/a%40b%3A%2F%3F%23.ics", "http://h/c/100%25%20sure.ics", "http://h/c/%zz%4.ics",
          "http://h/c/%3C%26%3E.ics"},
         true},
        {"user-info-query-fragment",
         {"https://alice:s3cret@h:8443/c/a.ics?x=1&y=<2>#frag", "http://alice@h/c/a.ics", "http://h/c/a.ics?", "http://h/c/a.ics#]]>"},
         true},
        {"relative-paths", {"/c/a.ics", "c/a.ics", "a b.ics", "../x.ics", "./a", "?x=1", "#f"}, true},
        {"host-forms",
         {"http://H.EXAMPLE/c/a.ics", "HTTP://h/a.ics", "http://xn--bcher-kva.example/c.ics", "http://[::1]:8080/c.ics", "http://h:080/a",
          "http://h./a", "http://h..x/a", "http://h:99999/a", "h:8080/c/a.ics", "dav.example.com/book/a.vcf", "mailto:a@h"},
         true},
        {"dot-segments", {"http://h/c/./a.ics", "http://h/c/../a.ics", "http://h/c/..", "http://h//a.ics"}, true},
        {"line-ends-and-controls", {"http://h/c/a\r\nb\tc\x01.ics", "/c/a\rb", QStringLiteral("/c/a") + QChar(0) + QStringLiteral("b")}, true},
        {"blanks-around", {" http://h/c/a.ics ", "http://h/c/a.ics\n", "\thttp://h/c/a.ics"}, true},
        {"empty-entries", {QString(), QStringLiteral(""), QStringLiteral(" ")}, true},
        {"every-ascii-character", everyCharacter, true},
        // Percent-encoded into ASCII like every other letter.
        {"surrogate-pair", {"http://h/c/\U0001F600.ics"}, true},
        {"lone-high-surrogate", {QStringLiteral("http://h/c/") + QChar(0xD83D) + QStringLiteral("x.ics")}, true},
        {"lone-low-surrogate", {QStringLiteral("/c/") + QChar(0xDE00)}, true},
        {"surrogate-after-plain-urls", QStringList{"http://h/c/a.ics", "http://h/c/b.ics", "/c/\U00010348.ics"}, true},
    };
    for (const char *protocol : {"caldav", "carddav"}) {
        for (const auto &row : rows) {
            QTest::addRow("%s-%s", protocol, row.tag) << QString::fromLatin1(protocol) << row.urls << row.direct;
        }
    }
}

void tst_QueryText::multigetSameAsDocument()
{
    QFETCH(QString, protocol);
    QFETCH(QStringList, urls);
    QFETCH(bool, direct);

    const bool caldav = protocol == QLatin1String("caldav");
    const XMLQueryBuilder::Ptr query = caldav ? CaldavProtocol().itemsReportQuery(urls) : CarddavProtocol().itemsReportQuery(urls);
    const QString expected = domText(query->buildQuery());
    QCOMPARE(queryText(*query), expected);

    const std::optional<QString> written =
        QueryDocuments::multigetText(caldav ? QueryDocuments::calendarMultiget() : QueryDocuments::addressbookMultiget(), urls);
    QCOMPARE(written.has_value(), direct);
    if (written) {
        QCOMPARE(*written, expected);
    }
}

void tst_QueryText::otherBuildersThroughDocument_data()
{
    QTest::addColumn<XMLQueryBuilder::Ptr>("query");

    const QStringList urls{QStringLiteral("http://h/c/a.ics")};
    QTest::newRow("caldav-collections") << XMLQueryBuilder::Ptr(std::make_shared<CaldavCollectionQueryBuilder>());
    QTest::newRow("carddav-list-items") << XMLQueryBuilder::Ptr(std::make_shared<CarddavListItemsQueryBuilder>());
    const auto derived = std::make_shared<DerivedMultigetQueryBuilder>();
    derived->setParameter(QStringLiteral("urls"), urls);
    QTest::newRow("derived-multiget-builder") << XMLQueryBuilder::Ptr(derived);
}

void tst_QueryText::otherBuildersThroughDocument()
{
    QFETCH(XMLQueryBuilder::Ptr, query);

    const QString expected = domText(query->buildQuery());
    QVERIFY(!expected.isEmpty());
    QCOMPARE(queryText(*query), expected);
}

QTEST_GUILESS_MAIN(tst_QueryText)

#include "tst_querytext.moc"
