#include "davresponse_p.h"
#include "responsetree_p.h"

#include <QDomDocument>
#include <QTest>

using namespace Velmor;

// Answers are read through ResponseTree instead of the DOM; what the jobs
// read from it must be what the DOM gives for the same answer. These tests
// parse each answer both ways and compare every element.
class tst_ResponseTree : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsAsTheDomDoes_data();
    void readsAsTheDomDoes();
    void successfulPropstat_data();
    void successfulPropstat();
    void refusesBrokenAnswers_data();
    void refusesBrokenAnswers();
    void collectsOnlyNamespacedXml10_data();
    void collectsOnlyNamespacedXml10();
    void decodesReferencesBeyondTheBmp();
    void namesAttributesAndChildrenOfAnyName();
};

namespace
{
QByteArray multistatus(const QByteArray &responses, const QByteArray &prolog = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n")
{
    return prolog + "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" + responses + "</d:multistatus>";
}

/** The text and CDATA children of @p element, concatenated; empty when it has a child element. */
QString characterData(const QDomElement &element)
{
    QString text;
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isText() || node.isCDATASection()) {
            text += node.toText().data();
        } else if (node.isElement()) {
            return QString();
        }
    }
    return text;
}

/**
 * @p text as it can be compared with the DOM's. Qt 6's DOM parser applies
 * XML's line end handling (CR LF and CR become LF), which the tree undoes
 * for item data: there texts are compared without their line ends (the
 * tree's own are checked against the bytes in tst_DavResponse).
 */
QString comparable(QString text)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
#endif
    return text;
}

/** Compares @p tree with @p dom, element by element, found by the same lookups. */
void compareElements(const QDomElement &dom, const ResponseTree::Element &tree, const QString &path)
{
    QVERIFY2(!tree.isNull(), qPrintable(path));
    QCOMPARE(tree.namespaceUri(), dom.namespaceURI());
    QCOMPARE(tree.localName(), dom.localName());
    QCOMPARE(comparable(tree.text()), comparable(dom.text()));
    // The jobs read data as text and CDATA children.
    QCOMPARE(comparable(tree.characterData()), comparable(characterData(dom)));
    int attributes = 0;
    const QDomNamedNodeMap domAttributes = dom.attributes();
    for (int i = 0; i < domAttributes.count(); ++i) {
        const QDomAttr attribute = domAttributes.item(i).toAttr();
        if (attribute.name() == QLatin1String("xmlns") || attribute.prefix() == QLatin1String("xmlns")) {
            continue;
        }
        ++attributes;
        // XML 1.0 §3.3.3: line ends and tabs in a value read as spaces; Qt 5's DOM parser keeps them.
        QString value = attribute.value();
        value.replace(QLatin1String("\r\n"), QLatin1String(" "));
        for (const QChar blank : {QLatin1Char('\r'), QLatin1Char('\n'), QLatin1Char('\t')}) {
            value.replace(blank, QLatin1Char(' '));
        }
        QCOMPARE(tree.attribute(attribute.namespaceURI(), attribute.localName()), value);
    }
    int treeAttributes = 0;
    tree.forEachAttribute([&treeAttributes](const QString &, const QString &, const QString &) {
        ++treeAttributes;
    });
    QCOMPARE(treeAttributes, attributes);
    // The children in document order, of any name.
    ResponseTree::Element treeChild = tree.firstChildElement();
    for (QDomElement child = dom.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        QVERIFY2(!treeChild.isNull(), qPrintable(path));
        QCOMPARE(treeChild.localName(), child.localName());
        treeChild = treeChild.nextSiblingElement();
    }
    QVERIFY2(treeChild.isNull(), qPrintable(path));
    for (QDomElement child = dom.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        // The tree's counterpart: as many matching siblings on as the DOM child has before it.
        ResponseTree::Element match = tree.firstChildElement(child.namespaceURI(), child.localName());
        for (QDomElement before = child.previousSiblingElement(); !before.isNull(); before = before.previousSiblingElement()) {
            if (before.namespaceURI() == child.namespaceURI() && before.localName() == child.localName()) {
                match = match.nextSiblingElement(child.namespaceURI(), child.localName());
            }
        }
        compareElements(child, match, path + QLatin1Char('/') + child.localName());
        if (QTest::currentTestFailed()) {
            return;
        }
    }
}
} // namespace

void tst_ResponseTree::readsAsTheDomDoes_data()
{
    QTest::addColumn<QByteArray>("body");

    const QByteArray event = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:a\r\nSUMMARY:R&amp;D &lt;team&gt;\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    QTest::newRow("radicale-style-crlf-data") << multistatus("<d:response><d:href>/c/a.ics</d:href><d:propstat><d:prop><d:getetag>\"1\"</d:getetag>"
                                                              "<c:calendar-data>" + event + "</c:calendar-data></d:prop>"
                                                              "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>");
    QTest::newRow("pretty-printed-with-crlf") << multistatus("\r\n <d:response>\r\n  <d:href>\r\n   /c/a.ics\r\n  </d:href>\r\n  <d:propstat>\r\n"
                                                             "   <d:prop>\r\n    <d:getetag>\"1\"</d:getetag>\r\n   </d:prop>\r\n"
                                                             "   <d:status>HTTP/1.1 200 OK</d:status>\r\n  </d:propstat>\r\n </d:response>\r\n");
    QTest::newRow("cdata-with-crlf-and-markup") << multistatus("<d:response><d:href>/c/a.ics</d:href><d:propstat><d:prop>"
                                                               "<c:calendar-data>\r\n<![CDATA[BEGIN:VCALENDAR\r\nX:<b>&amp;</b>\r\n]]>\r\n</c:calendar-data>"
                                                               "</d:prop></d:propstat></d:response>");
    QTest::newRow("cdata-split-at-terminator") << multistatus("<d:response><d:propstat><d:prop><c:calendar-data><![CDATA[a ]]]]><![CDATA[> b\r\n]]>"
                                                              "</c:calendar-data></d:prop></d:propstat></d:response>");
    QTest::newRow("text-and-cdata-mixed") << multistatus("<d:response><d:propstat><d:prop><c:calendar-data>BEGIN:X\r\n<![CDATA[Y:<y>\r\n]]>END:X\r\n"
                                                         "</c:calendar-data></d:prop></d:propstat></d:response>");
    QTest::newRow("comments-and-instructions") << multistatus("<d:response><!-- a --><d:href>/c/<!-- b -->a.ics</d:href><?pi x?>"
                                                              "<d:propstat><d:prop><d:getetag>\"1\"<!-- c -->  </d:getetag></d:prop></d:propstat></d:response>");
    QTest::newRow("element-inside-data") << multistatus("<d:response><d:propstat><d:prop><c:calendar-data>a<x:b xmlns:x=\"urn:x\">b</x:b>c"
                                                        "</c:calendar-data></d:prop></d:propstat></d:response>");
    QTest::newRow("prefixes-and-default-namespace") << multistatus("<response xmlns=\"DAV:\"><href>/c/a.ics</href><propstat><prop>"
                                                                   "<C:calendar-data xmlns:C=\"urn:ietf:params:xml:ns:caldav\">x</C:calendar-data>"
                                                                   "<getetag xmlns=\"urn:other\">\"2\"</getetag></prop></propstat></response>");
    QTest::newRow("character-references") << multistatus("<d:response><d:href>/c/caf&#xE9;&#32;&#x9;.ics</d:href><d:propstat><d:prop>"
                                                         "<d:getetag>&quot;&#x31;&quot;</d:getetag></d:prop></d:propstat></d:response>");
    QTest::newRow("whitespace-only-data") << multistatus("<d:response><d:propstat><d:prop><c:calendar-data> \r\n\t </c:calendar-data>"
                                                         "</d:prop></d:propstat></d:response>");
    QTest::newRow("non-ascii-utf-8") << multistatus("<d:response><d:href>/c/r\xc3\xa9union \xc3\xa9l\xc3\xa8ve.ics</d:href><d:propstat><d:prop>"
                                                    "<c:calendar-data>SUMMARY:\xe2\x82\xac \xf0\x9f\x98\x80\r\n</c:calendar-data></d:prop></d:propstat></d:response>");
    QTest::newRow("latin-1-declared") << multistatus("<d:response><d:href>/c/caf\xe9.ics</d:href></d:response>",
                                                     "<?xml version='1.0' encoding='ISO-8859-1'?>\r\n");
    QTest::newRow("no-declaration-with-bom") << multistatus("<d:response><d:href>/c/a.ics</d:href></d:response>", "\xEF\xBB\xBF");
    QTest::newRow("several-responses-and-others") << multistatus("<d:response><d:href>/c/1.ics</d:href></d:response><d:sync-token>t</d:sync-token>"
                                                                 "<d:response><d:href>/c/2.ics</d:href><d:response><d:href>/c/nested.ics</d:href>"
                                                                 "</d:response></d:response><x:response xmlns:x=\"urn:x\"/>"
                                                                 "<d:response><d:href>/c/3.ics</d:href></d:response>");
    QTest::newRow("crs-in-cdata-and-between-sections") << multistatus("<d:response><d:propstat><d:prop><c:calendar-data><![CDATA[\r]]>"
                                                                      "<![CDATA[BEGIN:X\r\n<y>&amp;\r\r\n]]>\r\n</c:calendar-data>"
                                                                      "</d:prop></d:propstat></d:response>");
    QTest::newRow("crs-in-prolog-comments-and-instructions") << multistatus("<d:response><!-- a\r\n --><d:href>/c/a.ics<?pi x\ry?></d:href>"
                                                                            "</d:response>\r\n<!-- \r -->",
                                                                            "<?xml version=\"1.0\"?>\r\n<!-- b\r\n -->\r\n");
    // Text with CR LF line ends only reaches the reader without its CRs;
    // the rest keeps them as references.
    auto data = [](const QByteArray &text) {
        return multistatus("<d:response><d:propstat><d:prop><c:calendar-data>" + text + "</c:calendar-data></d:prop></d:propstat></d:response>");
    };
    QTest::newRow("crlf-text-with-entities") << data("R&amp;D\r\n&lt;x&gt;\r\n");
    QTest::newRow("crlf-text-with-lf-reference") << data("BEGIN:X\r\nA:a&#10;b&#xA;\r\nEND:X\r\n");
    QTest::newRow("crlf-text-with-cr-reference") << data("A&#13;\r\nB\r\n");
    QTest::newRow("mixed-line-ends") << data("A\r\nB\nC\r\n");
    QTest::newRow("lone-cr-and-cr-cr-lf") << data("A\rB\r\r\nC\r\n");
    QTest::newRow("ends-in-cr") << data("A\r\nB\r");
    QTest::newRow("crlf-blanks-around-data") << data("\r\n <![CDATA[A\r\n]]>\r\n \t");
    QTest::newRow("cr-in-attribute-and-tag") << multistatus("<d:response\r\n x=\"a\r\nb\"><d:href\r\n>/c/a.ics</d:href></d:response>");
}

void tst_ResponseTree::readsAsTheDomDoes()
{
    QFETCH(QByteArray, body);

    QDomDocument document;
    QVERIFY(document.setContent(body, true));
    QVector<QDomElement> domResponses;
    for (QDomElement e = document.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.namespaceURI() == QLatin1String("DAV:") && e.localName() == QLatin1String("response")) {
            domResponses.append(e);
        }
    }
    QVERIFY(!domResponses.isEmpty());

    int index = 0;
    QVERIFY(DavResponse::forEachResponse(body, [&](const ResponseTree::Element &response) {
        QVERIFY(index < domResponses.size());
        compareElements(domResponses.at(index), response, QStringLiteral("response %1").arg(index));
        ++index;
    }));
    QCOMPARE(index, domResponses.size());
}

void tst_ResponseTree::successfulPropstat_data()
{
    QTest::addColumn<QByteArray>("propstats");
    QTest::addColumn<QString>("expectedMarker");

    QTest::newRow("last-of-two-200") << QByteArray("<d:propstat><d:prop><m1/></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                                                   "<d:propstat><d:prop><m2/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
                                                   "<d:propstat><d:prop><m3/></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>")
                                     << "m3";
    QTest::newRow("at-any-depth") << QByteArray("<w><d:propstat><d:prop><m1/></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></w>") << "m1";
    QTest::newRow("status-text-below-child") << QByteArray("<d:propstat><d:prop><m1/></d:prop><d:status><b>HTTP/1.1 </b>200</d:status></d:propstat>") << "m1";
    QTest::newRow("404-only") << QByteArray("<d:propstat><d:prop><m1/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>") << "";
    QTest::newRow("odd-status-lines") << QByteArray("<d:propstat><d:prop><m1/></d:prop><d:status>HTTP/1.1 1200 x</d:status></d:propstat>"
                                                    "<d:propstat><d:prop><m2/></d:prop><d:status>HTTP/1.1 201 Created</d:status></d:propstat>"
                                                    "<d:propstat><d:prop><m3/></d:prop><d:status>HTTP/1.1 20 0</d:status></d:propstat>")
                                      << "m1";
    QTest::newRow("nested-propstats-in-document-order")
        << QByteArray("<d:propstat><d:prop><m1/><d:propstat><d:prop><m2/></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:prop>"
                      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>")
        << "m2";
    QTest::newRow("status-in-other-namespace") << QByteArray("<d:propstat><d:prop><m1/></d:prop><x:status xmlns:x='urn:x'>200</x:status></d:propstat>")
                                               << "";
}

void tst_ResponseTree::successfulPropstat()
{
    QFETCH(QByteArray, propstats);
    QFETCH(QString, expectedMarker);

    const QByteArray body = "<d:multistatus xmlns:d='DAV:' xmlns='urn:m'><d:response><d:href>/x</d:href>" + propstats + "</d:response></d:multistatus>";
    int visited = 0;
    QVERIFY(DavResponse::forEachResponse(body, [&](const ResponseTree::Element &response) {
        ++visited;
        const ResponseTree::Element chosen = DavResponse::successfulPropstatOf(response);
        QCOMPARE(chosen.isNull(), expectedMarker.isEmpty());
        if (!chosen.isNull()) {
            const ResponseTree::Element prop = chosen.firstChildElement(QStringLiteral("DAV:"), QStringLiteral("prop"));
            QVERIFY(!prop.firstChildElement(QStringLiteral("urn:m"), expectedMarker).isNull());
        }
    }));
    QCOMPARE(visited, 1);
}

void tst_ResponseTree::refusesBrokenAnswers_data()
{
    QTest::addColumn<QByteArray>("body");

    const QByteArray good = multistatus("<d:response><d:href>/c/a.ics</d:href></d:response>");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("html") << QByteArray("<html><body>Bad gateway</body></html");
    QTest::newRow("cut-in-the-middle") << good.left(good.size() - 20);
    QTest::newRow("cut-before-root-end") << good.left(good.size() - 1);
    QTest::newRow("mismatched-tags") << multistatus("<d:response><d:href>/c/a.ics</d:propstat></d:response>");
    QTest::newRow("undeclared-prefix") << multistatus("<d:response><x:href>/c/a.ics</x:href></d:response>");
    QTest::newRow("doctype") << "<!DOCTYPE x>" + good;
    QTest::newRow("garbage-after-root") << good + "<d:response>";
    // The checks and the carriage return keeping go in one pass.
    QTest::newRow("too-deep-with-crlf-data") << multistatus("<d:response><d:href>/c/a.ics</d:href>" + QByteArray("<x>").repeated(300)
                                                            + "A\r\nB\r\n" + QByteArray("</x>").repeated(300) + "</d:response>");
    QByteArray attributes;
    for (int i = 0; i < 300; ++i) {
        attributes += " a" + QByteArray::number(i) + "='1'";
    }
    QTest::newRow("too-many-attributes-after-crlf-data") << multistatus("<d:response><d:href>A\r\nB\r\n</d:href><d:propstat" + attributes + "/></d:response>");
}

void tst_ResponseTree::refusesBrokenAnswers()
{
    QFETCH(QByteArray, body);

    QVERIFY(!DavResponse::forEachResponse(body, [](const ResponseTree::Element &) {}));
}

void tst_ResponseTree::collectsOnlyNamespacedXml10_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("expectedHrefs");

    const QByteArray two = "<d:response><d:href>/c/1.ics</d:href><d:propstat><d:prop><x:odd/></d:prop></d:propstat></d:response>"
                           "<d:response><d:href>/c/2.ics</d:href></d:response>";
    const QStringList both{QStringLiteral("/c/1.ics"), QStringLiteral("/c/2.ics")};
    QTest::newRow("well-formed") << multistatus(two).replace("<x:odd/>", "<d:odd/>") << both;
    QTest::newRow("xml-1.0-declared") << multistatus(two, "<?xml version='1.0'?>").replace("<x:odd/>", "") << both;
    // What is no namespace-well-formed XML 1.0 lists nothing, whatever a
    // lenient parser would make of it.
    QTest::newRow("undeclared-prefix") << multistatus(two) << QStringList();
    QTest::newRow("undeclared-prefix-of-root") << QByteArray("<d:multistatus><d:response><d:href>/c/1.ics</d:href></d:response></d:multistatus>")
                                               << QStringList();
    QTest::newRow("xml-1.1") << multistatus(two, "<?xml version='1.1'?>").replace("<x:odd/>", "") << QStringList();
    QTest::newRow("invalid-utf-8") << multistatus("<d:response><d:href>/c/W\xff\xfe\xc3(\xed\xa0\x80rk.ics</d:href></d:response>") << QStringList();
    QTest::newRow("latin-1-bytes-declared-utf-8") << multistatus("<d:response><d:href>/c/caf\xe9.ics</d:href></d:response>") << QStringList();
    QTest::newRow("cut-short") << QByteArray("<d:multistatus xmlns:d='DAV:'><d:response><d:href>/c/1.ics</d:href>") << QStringList();
}

void tst_ResponseTree::collectsOnlyNamespacedXml10()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expectedHrefs);

    bool isMultistatus = false;
    const QVector<QString> hrefs = DavResponse::collectFromResponses<QString>(body, [](const auto &response, QVector<QString> *found) {
        found->append(response.firstChildElement(QStringLiteral("DAV:"), QStringLiteral("href")).text());
    }, &isMultistatus);
    QCOMPARE(QStringList(hrefs.toList()), expectedHrefs);
    // Nothing listed from a refused answer is no empty listing: the jobs fail.
    QCOMPARE(isMultistatus, !expectedHrefs.isEmpty());
}

void tst_ResponseTree::decodesReferencesBeyondTheBmp()
{
    // Qt 5's DOM parser cuts a character reference above U+FFFF to its low
    // 16 bits (&#x1F600; becomes U+F600); the stream reader decodes it.
    const QByteArray body = multistatus("<d:response><d:href>/c/&#x1F600;.ics</d:href></d:response>");
    const char32_t smiley = 0x1F600;
    QString href;
    QVERIFY(DavResponse::forEachResponse(body, [&href](const ResponseTree::Element &response) {
        href = response.firstChildElement(QStringLiteral("DAV:"), QStringLiteral("href")).text();
    }));
    QCOMPARE(href, QStringLiteral("/c/") + QString::fromUcs4(&smiley, 1) + QStringLiteral(".ics"));
}

void tst_ResponseTree::namesAttributesAndChildrenOfAnyName()
{
    const QByteArray body = "<d:error xmlns:d='DAV:' xmlns:c='urn:ietf:params:xml:ns:caldav' xmlns='urn:x' a='1'>"
                            "text<d:valid-sync-token/><!-- c --><c:comp name='VEVENT' c:name='q' b=\"&lt;2&gt;\"/>  <other/></d:error>";
    ResponseTree tree;
    QVERIFY(DavResponse::readDocument(body, &tree));
    const ResponseTree::Element root = tree.root();
    QCOMPARE(root.namespaceUri(), QStringLiteral("DAV:"));
    QCOMPARE(root.localName(), QStringLiteral("error"));
    // Namespace declarations are no attributes; one without prefix has no namespace.
    QCOMPARE(root.attribute(QString(), QStringLiteral("a")), QStringLiteral("1"));
    QVERIFY(root.attribute(QString(), QStringLiteral("xmlns")).isEmpty());
    QVERIFY(root.attribute(QStringLiteral("DAV:"), QStringLiteral("a")).isEmpty());

    QStringList children;
    for (ResponseTree::Element child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        children.append(child.namespaceUri() + QLatin1Char(' ') + child.localName());
    }
    QCOMPARE(children, QStringList({"DAV: valid-sync-token", "urn:ietf:params:xml:ns:caldav comp", "urn:x other"}));

    const ResponseTree::Element comp = root.firstChildElement(QStringLiteral("urn:ietf:params:xml:ns:caldav"), QStringLiteral("comp"));
    QCOMPARE(comp.attribute(QString(), QStringLiteral("name")), QStringLiteral("VEVENT"));
    QCOMPARE(comp.attribute(QStringLiteral("urn:ietf:params:xml:ns:caldav"), QStringLiteral("name")), QStringLiteral("q"));
    QCOMPARE(comp.attribute(QString(), QStringLiteral("b")), QStringLiteral("<2>"));
    QVERIFY(comp.attribute(QString(), QStringLiteral("a")).isEmpty());
    QVERIFY(comp.firstChildElement().isNull());
    QVERIFY(root.nextSiblingElement().isNull());
    QVERIFY(ResponseTree::Element().firstChildElement().isNull());
    QVERIFY(ResponseTree::Element().localName().isEmpty());
}

QTEST_GUILESS_MAIN(tst_ResponseTree)

#include "tst_responsetree.moc"
