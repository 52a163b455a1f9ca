#include "caldavprotocol.h"
#include "carddavprotocol.h"
#include "domtext_p.h"
#include "groupdavprotocol.h"

#include <QDomDocument>
#include <QTest>

#include <memory>
#include <utility>

Q_DECLARE_METATYPE(QDomDocument)

using namespace Velmor;

// domText() must give exactly what QDomDocument::toString(1) gives: request
// bodies are compared byte for byte by servers' caches and by our tests.
class tst_DomText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameAsQt_data();
    void sameAsQt();
};

namespace
{
/** A multiget-like document: a root in @p ns with a DAV:prop and one DAV:href per text. */
QDomDocument withHrefs(const QStringList &hrefs, const QString &ns = QStringLiteral("urn:ietf:params:xml:ns:caldav"))
{
    QDomDocument document;
    QDomElement root = document.createElementNS(ns, QStringLiteral("calendar-multiget"));
    document.appendChild(root);
    QDomElement prop = document.createElementNS(QStringLiteral("DAV:"), QStringLiteral("prop"));
    root.appendChild(prop);
    prop.appendChild(document.createElementNS(QStringLiteral("DAV:"), QStringLiteral("getetag")));
    for (const QString &href : hrefs) {
        QDomElement element = document.createElementNS(QStringLiteral("DAV:"), QStringLiteral("href"));
        element.appendChild(document.createTextNode(href));
        root.appendChild(element);
    }
    return document;
}

QDomDocument parsed(const QString &text)
{
    QDomDocument document;
    document.setContent(text, true);
    return document;
}
} // namespace

void tst_DomText::sameAsQt_data()
{
    QTest::addColumn<QDomDocument>("document");

    const QStringList urls{QStringLiteral("http://h/c/a.ics"), QStringLiteral("http://h/c/r\u00e9union \u00e9l\u00e8ve.ics"),
                           QStringLiteral("http://h/c/code%2541.ics")};
    QTest::newRow("caldav-multiget") << CaldavProtocol().itemsReportQuery(urls)->buildQuery();
    QTest::newRow("carddav-multiget") << CarddavProtocol().itemsReportQuery(urls)->buildQuery();
    const std::pair<const char *, std::shared_ptr<DavProtocolBase>> protocols[] = {
        {"caldav", std::make_shared<CaldavProtocol>()}, {"carddav", std::make_shared<CarddavProtocol>()}, {"groupdav", std::make_shared<GroupdavProtocol>()}};
    for (const auto &[name, protocol] : protocols) {
        QTest::addRow("%s-collections", name) << protocol->collectionsQuery()->buildQuery();
        int i = 0;
        for (const XMLQueryBuilder::Ptr &query : protocol->itemsQueries()) {
            QTest::addRow("%s-items-%d", name, i++) << query->buildQuery();
        }
    }
    QTest::newRow("markup-characters") << withHrefs({QStringLiteral("/c/a&b<c>d\"e'f ]]> ]> ]]]>.ics")});
    QTest::newRow("line-ends-and-controls") << withHrefs({QStringLiteral("/c/a\r\nb\tc\x01.ics")});
    QTest::newRow("empty-text") << withHrefs({QString()});
    QTest::newRow("surrogate-pair") << withHrefs({QStringLiteral("/c/\U0001F600.ics")});
    QTest::newRow("lone-surrogate") << withHrefs({QString(QChar(0xD83D)) + QStringLiteral("x")});
    QTest::newRow("namespace-with-quote-and-cr") << withHrefs({QStringLiteral("/c/a.ics")}, QStringLiteral("urn:x\"y\rz"));
    QTest::newRow("deep-nesting") << parsed(QStringLiteral("<a xmlns='urn:a'><b><c><d>x</d><e/></c></b><f>y</f></a>"));
    QTest::newRow("two-text-nodes") << [] {
        QDomDocument document = withHrefs({QStringLiteral("/c/a")});
        document.documentElement().lastChildElement().appendChild(document.createTextNode(QStringLiteral(".ics")));
        return document;
    }();
    QTest::newRow("attribute") << parsed(QStringLiteral("<a xmlns='urn:a'><b n='1'>x</b></a>"));
    QTest::newRow("prefix") << parsed(QStringLiteral("<p:a xmlns:p='urn:a'><p:b>x</p:b></p:a>"));
    QTest::newRow("no-namespace") << parsed(QStringLiteral("<a><b>x</b></a>"));
    QTest::newRow("mixed-content") << parsed(QStringLiteral("<a xmlns='urn:a'>x<b>y</b>z</a>"));
    QTest::newRow("comment") << parsed(QStringLiteral("<a xmlns='urn:a'><!-- c --><b/></a>"));
    QTest::newRow("cdata") << parsed(QStringLiteral("<a xmlns='urn:a'><b><![CDATA[x<y]]></b></a>"));
    QTest::newRow("declaration") << parsed(QStringLiteral("<?xml version='1.0' encoding='utf-8'?><a xmlns='urn:a'/>"));
    QTest::newRow("empty-document") << QDomDocument();
}

void tst_DomText::sameAsQt()
{
    QFETCH(QDomDocument, document);

    QCOMPARE(domText(document), document.toString(1));
}

QTEST_GUILESS_MAIN(tst_DomText)

#include "tst_domtext.moc"
