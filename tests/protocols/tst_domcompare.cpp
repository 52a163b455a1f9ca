#include "domcompare.h"

#include <QTest>

// The XML comparison that the builder tests rely on must see every kind of
// difference, or those tests would pass on wrong documents.
class tst_DomCompare : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void compare_data();
    void compare();
};

void tst_DomCompare::compare_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("difference");

    const QString base = QStringLiteral(R"(<d:a xmlns:d="DAV:"><d:b x="1"/><d:c>t</d:c></d:a>)");
    QTest::newRow("identical") << base << base << "";
    QTest::newRow("prefixes-do-not-matter") << R"(<a xmlns="DAV:"><b x="1"/><c>t</c></a>)" << base << "";
    QTest::newRow("comments-skipped") << R"(<d:a xmlns:d="DAV:"><!--x--><d:b x="1"/><d:c>t</d:c></d:a>)" << base << "";
    QTest::newRow("cdata-is-text") << R"(<d:a xmlns:d="DAV:"><d:b x="1"/><d:c><![CDATA[t]]></d:c></d:a>)" << base << "";
    QTest::newRow("both-empty") << "" << "" << "";
    QTest::newRow("other-namespace") << R"(<d:a xmlns:d="DAV:"><o:b xmlns:o="urn:o" x="1"/><d:c>t</d:c></d:a>)" << base
                                     << "/{DAV:}a/{DAV:}b[1]: element {urn:o}b, expected element {DAV:}b";
    QTest::newRow("other-name") << R"(<d:a xmlns:d="DAV:"><d:B x="1"/><d:c>t</d:c></d:a>)" << base
                                << "/{DAV:}a/{DAV:}b[1]: element {DAV:}B, expected element {DAV:}b";
    QTest::newRow("other-order") << R"(<d:a xmlns:d="DAV:"><d:c>t</d:c><d:b x="1"/></d:a>)" << base
                                 << "/{DAV:}a/{DAV:}b[1]: element {DAV:}c, expected element {DAV:}b";
    QTest::newRow("attribute-value") << R"(<d:a xmlns:d="DAV:"><d:b x="2"/><d:c>t</d:c></d:a>)" << base
                                     << "/{DAV:}a/{DAV:}b[1]: attribute {}x is \"2\", expected \"1\"";
    QTest::newRow("attribute-missing") << R"(<d:a xmlns:d="DAV:"><d:b/><d:c>t</d:c></d:a>)" << base
                                       << "/{DAV:}a/{DAV:}b[1]: 0 attributes, expected 1";
    QTest::newRow("attribute-extra") << R"(<d:a xmlns:d="DAV:"><d:b x="1" y="2"/><d:c>t</d:c></d:a>)" << base
                                     << "/{DAV:}a/{DAV:}b[1]: unexpected attribute {}y=\"2\"";
    QTest::newRow("text-differs") << R"(<d:a xmlns:d="DAV:"><d:b x="1"/><d:c>u</d:c></d:a>)" << base
                                  << "/{DAV:}a/{DAV:}c[2]/text()[1]: text \"u\", expected text \"t\"";
    QTest::newRow("child-missing") << R"(<d:a xmlns:d="DAV:"><d:b x="1"/></d:a>)" << base
                                   << "/{DAV:}a: missing element {DAV:}c";
    QTest::newRow("child-extra") << R"(<d:a xmlns:d="DAV:"><d:b x="1"/><d:c>t</d:c><d:e/></d:a>)" << base
                                 << "/{DAV:}a: unexpected element {DAV:}e";
    QTest::newRow("text-instead-of-element") << R"(<d:a xmlns:d="DAV:">b<d:c>t</d:c></d:a>)" << base
                                             << "/{DAV:}a/{DAV:}b[1]: text \"b\", expected element {DAV:}b";
    QTest::newRow("no-root") << "" << base << "no root element, expected element {DAV:}a";
    QTest::newRow("unexpected-root") << base << "" << "root element {DAV:}a, expected no root element";
    QTest::newRow("other-root") << R"(<d:z xmlns:d="DAV:"/>)" << base << "/{DAV:}a: element {DAV:}z, expected element {DAV:}a";
}

void tst_DomCompare::compare()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QFETCH(QString, difference);
    QCOMPARE(domDifference(parseXml(actual), parseXml(expected)), difference);
}

QTEST_GUILESS_MAIN(tst_DomCompare)

#include "tst_domcompare.moc"
