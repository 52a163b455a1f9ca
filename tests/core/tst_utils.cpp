/*
 * Runs small XML documents through the namespace-aware element lookup and the two WebDAV privilege
 * parsers. Qt Test fills a table from each _data() slot, then calls the slot of the same name once
 * per row. rootOf() turns a row's XML into an element. The lookup test walks the children from
 * there, while both privilege tests go through privilegesOf(), which hands the element to the
 * parser under test and returns its flags as an int. The rows share no state, since each one
 * builds its own document.
 */
#include "utils.h"

#include <QDomDocument>
#include <QTest>

using namespace Velmor;

// Lets Privileges be stored in a QVariant, which addColumn() and QFETCH need for the "expected"
// columns.
Q_DECLARE_METATYPE(Velmor::Privileges)

class tst_Utils : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void elementLookup_data();
    void elementLookup();
    void lookupOnNullElement();
    void parsePrivilege_data();
    void parsePrivilege();
    void extractPrivileges_data();
    void extractPrivileges();
};

namespace
{
// The document belongs to the caller, so that it stays alive as long as the returned element is
// used. A failed parse is only logged here; callers must check the result for null.
QDomElement rootOf(QDomDocument &doc, const QString &xml)
{
    QString message;
    // The second argument turns on namespace processing. Without it the elements have no namespace
    // URI or local name, and lookups by namespace have nothing to compare.
    if (!doc.setContent(xml, true, &message)) {
        qWarning() << "unparsable test XML:" << message;
    }
    return doc.documentElement();
}

// Applies @p parse to the document element of @p xml; -1 when it does not parse.
int privilegesOf(const QString &xml, Privileges (*parse)(const QDomElement &))
{
    QDomDocument doc;
    const QDomElement root = rootOf(doc, xml);
    // The int keeps a missing root apart from an empty result: -1 against 0 for Privileges().
    return root.isNull() ? -1 : int(parse(root));
}
} // namespace

void tst_Utils::elementLookup_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("ns");
    QTest::addColumn<QString>("name");
    // The "id" attributes of every match, found by the first/next loop.
    QTest::addColumn<QStringList>("ids");

    // Of the children a, b, c and d only b and d are href, so the step from b to d has to pass
    // over c.
    QTest::newRow("all-matches-in-order")
        << R"(<d:r xmlns:d="DAV:"><d:x id="a"/><d:href id="b"/><d:y id="c"/><d:href id="d"/></d:r>)"
        << "DAV:" << "href" << QStringList{"b", "d"};
    // Two prefixes are bound to the same URI, so matching must go by URI and not by prefix.
    QTest::newRow("other-prefix-same-namespace")
        << R"(<r xmlns:A="DAV:" xmlns:B="DAV:"><A:href id="a"/><B:href id="b"/></r>)"
        << "DAV:" << "href" << QStringList{"a", "b"};
    QTest::newRow("default-namespace") << R"(<multistatus xmlns="DAV:"><href id="a"/></multistatus>)"
                                       << "DAV:" << "href" << QStringList{"a"};
    QTest::newRow("other-namespace-skipped")
        << R"(<r xmlns:d="DAV:" xmlns:o="urn:o"><o:href id="a"/><d:href id="b"/><o:href id="c"/></r>)"
        << "DAV:" << "href" << QStringList{"b"};
    QTest::newRow("name-is-case-sensitive") << R"(<d:r xmlns:d="DAV:"><d:HREF id="a"/><d:Href id="b"/></d:r>)"
                                            << "DAV:" << "href" << QStringList();
    QTest::newRow("namespace-is-case-sensitive") << R"(<r xmlns:d="dav:"><d:href id="a"/></r>)"
                                                 << "DAV:" << "href" << QStringList();
    // An empty name drops the namespace condition too: a is in urn:o and c in no namespace, yet
    // both are found although "DAV:" is asked for.
    QTest::newRow("empty-name-matches-any-element")
        << R"(<r xmlns:d="DAV:" xmlns:o="urn:o"><o:x id="a"/>text<d:y id="b"/><z id="c"/></r>)"
        << "DAV:" << "" << QStringList{"a", "b", "c"};
    // Only direct children count; the href one level further down is not reached.
    QTest::newRow("grandchild-not-found") << R"(<d:r xmlns:d="DAV:"><d:prop><d:href id="a"/></d:prop></d:r>)"
                                          << "DAV:" << "href" << QStringList();
    QTest::newRow("no-namespace-matches-empty-request") << R"(<r><href id="a"/></r>)"
                                                        << "" << "href" << QStringList{"a"};
    QTest::newRow("no-namespace-not-dav") << R"(<r><href id="a"/></r>)" << "DAV:" << "href" << QStringList();
    // Unlike an empty name, an empty namespace is no wildcard. It matches only elements without a
    // namespace, as in the row "no-namespace-matches-empty-request".
    QTest::newRow("dav-not-empty-request") << R"(<d:r xmlns:d="DAV:"><d:href id="a"/></d:r>)"
                                           << "" << "href" << QStringList();
    // The href inside the CDATA section is plain text, so the only match is the real element after
    // it.
    QTest::newRow("text-comments-cdata-skipped")
        << R"(<d:r xmlns:d="DAV:">text<!-- c --><![CDATA[<d:href/>]]><?pi x?><d:href id="a"/></d:r>)"
        << "DAV:" << "href" << QStringList{"a"};
    QTest::newRow("no-children") << R"(<d:r xmlns:d="DAV:"/>)" << "DAV:" << "href" << QStringList();
    QTest::newRow("only-text-child") << R"(<d:r xmlns:d="DAV:">href</d:r>)" << "DAV:" << "" << QStringList();
}

void tst_Utils::elementLookup()
{
    QFETCH(QString, xml);
    QFETCH(QString, ns);
    QFETCH(QString, name);
    QFETCH(QStringList, ids);

    QDomDocument doc;
    const QDomElement root = rootOf(doc, xml);
    // Many rows expect an empty list, so a null root would otherwise pass for "nothing found".
    QVERIFY(!root.isNull());

    QStringList found;
    for (QDomElement e = Utils::firstChildElementNS(root, ns, name); !e.isNull(); e = Utils::nextSiblingElementNS(e, ns, name)) {
        found << e.attribute(QStringLiteral("id"));
        // Ends the loop if the next-sibling step ever returns the same element again. The longest
        // row has three matches, so ten leaves room.
        QVERIFY(found.size() <= 10);
    }
    QCOMPARE(found, ids);
}

void tst_Utils::lookupOnNullElement()
{
    const QDomElement null;
    QVERIFY(Utils::firstChildElementNS(null, QStringLiteral("DAV:"), QStringLiteral("href")).isNull());
    // Even the widest request, with no name to match, finds nothing on a null element.
    QVERIFY(Utils::firstChildElementNS(null, QString(), QString()).isNull());
    QVERIFY(Utils::nextSiblingElementNS(null, QStringLiteral("DAV:"), QString()).isNull());

    // The last sibling has no next one.
    QDomDocument doc;
    const QDomElement root = rootOf(doc, QStringLiteral(R"(<d:r xmlns:d="DAV:"><d:a/></d:r>)"));
    const QDomElement last = Utils::firstChildElementNS(root, QStringLiteral("DAV:"), QStringLiteral("a"));
    QVERIFY(!last.isNull());
    // The empty name would accept any element, so a null result here can only mean that no sibling
    // is left.
    QVERIFY(Utils::nextSiblingElementNS(last, QStringLiteral("DAV:"), QString()).isNull());
}

void tst_Utils::parsePrivilege_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<Privileges>("expected");

    // One row per known privilege name, each as an empty element: "bind" becomes the row
    // "empty-bind" with <d:bind xmlns:d="DAV:"/>.
    const struct {
        const char *name;
        Privilege privilege;
    } names[] = {
        {"read", Read},           {"write", Write},   {"write-properties", WriteProperties},
        {"write-content", WriteContent},              {"unlock", Unlock},
        {"read-acl", ReadAcl},    {"read-current-user-privilege-set", ReadCurrentUserPrivilegeSet},
        {"write-acl", WriteAcl},  {"bind", Bind},     {"unbind", Unbind},
        {"all", All},
    };
    for (const auto &n : names) {
        // The cast matters because a value must have exactly the type of its column, and Privilege
        // is a different type from Privileges.
        QTest::addRow("empty-%s", n.name) << QStringLiteral("<d:%1 xmlns:d=\"DAV:\"/>").arg(QLatin1String(n.name))
                                          << Privileges(n.privilege);
    }

    QTest::newRow("capitalised-all-unknown") << R"(<d:All xmlns:d="DAV:"/>)" << Privileges();
    QTest::newRow("upper-case-read-unknown") << R"(<d:READ xmlns:d="DAV:"/>)" << Privileges();
    QTest::newRow("unknown-name") << R"(<d:read-free-busy xmlns:d="DAV:"/>)" << Privileges();
    // Only the local name decides; the namespace of a privilege element is not looked at.
    QTest::newRow("foreign-namespace-accepted") << R"(<x:bind xmlns:x="urn:example:acl"/>)" << Privileges(Bind);
    QTest::newRow("no-namespace-accepted") << R"(<unbind/>)" << Privileges(Unbind);
    // An element counts by its own name only when it has no child nodes at all. Text or a comment
    // is enough to make it a container, which here holds no elements.
    QTest::newRow("text-content-gives-nothing") << R"(<d:read xmlns:d="DAV:">yes</d:read>)" << Privileges();
    QTest::newRow("comment-content-gives-nothing") << R"(<d:all xmlns:d="DAV:"><!-- all --></d:all>)" << Privileges();
    QTest::newRow("own-name-ignored-with-children")
        << R"(<d:privilege xmlns:d="DAV:"><d:read/><d:write/></d:privilege>)" << (Read | Write);
    // The child wins over the parent's name: bind alone is reported, and write neither counts
    // itself nor adds the privileges it stands for.
    QTest::newRow("aggregate-not-expanded") << R"(<d:write xmlns:d="DAV:"><d:bind/></d:write>)" << Privileges(Bind);
    // The result is gathered over all levels: b leads to all, the text is passed over, unlock
    // counts directly, and c gives nothing because it holds text.
    QTest::newRow("nested-levels")
        << R"(<d:a xmlns:d="DAV:"><d:b><d:all/></d:b>text<d:unlock/><d:c>x</d:c></d:a>)" << (All | Unlock);
}

void tst_Utils::parsePrivilege()
{
    QFETCH(QString, xml);
    QFETCH(Privileges, expected);
    QCOMPARE(privilegesOf(xml, Utils::parsePrivilege), int(expected));
}

void tst_Utils::extractPrivileges_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<Privileges>("expected");

    // 0x109 is 0x100 + 0x8 + 0x1, one bit for each of the three privileges. The line breaks
    // between the elements are text nodes and must not disturb the result.
    QTest::newRow("read-write-content-bind")
        << R"(<d:current-user-privilege-set xmlns:d="DAV:">
                <d:privilege><d:read/></d:privilege>
                <d:privilege><d:write-content/></d:privilege>
                <d:privilege><d:bind/></d:privilege>
              </d:current-user-privilege-set>)"
        << Privileges(0x109);
    QTest::newRow("several-in-one-privilege")
        << R"(<current-user-privilege-set xmlns="DAV:"><privilege><read/><unbind/></privilege></current-user-privilege-set>)"
        << (Read | Unbind);
    QTest::newRow("all-alone") << R"(<D:current-user-privilege-set xmlns:D="DAV:"><D:privilege><D:all/></D:privilege></D:current-user-privilege-set>)"
                               << Privileges(All);
    QTest::newRow("write-holding-bind-gives-bind")
        << R"(<d:s xmlns:d="DAV:"><d:privilege><d:write><d:bind/></d:write></d:privilege></d:s>)" << Privileges(Bind);
    QTest::newRow("no-privilege-children") << R"(<d:current-user-privilege-set xmlns:d="DAV:"/>)" << Privileges();
    // The privilege wrapper itself must be in "DAV:", although the names inside it may come from
    // any namespace, as "foreign-privilege-names-accepted" shows.
    QTest::newRow("privilege-in-other-namespace-ignored")
        << R"(<d:s xmlns:d="DAV:" xmlns:x="urn:x"><x:privilege><d:read/></x:privilege><d:privilege><d:unlock/></d:privilege></d:s>)"
        << Privileges(Unlock);
    // Without the wrapper nothing counts, which is where this differs from parsePrivilege().
    QTest::newRow("bare-privilege-names-ignored") << R"(<d:s xmlns:d="DAV:"><d:read/><d:write/></d:s>)" << Privileges();
    QTest::newRow("foreign-privilege-names-accepted")
        << R"(<d:s xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:privilege><c:read-free-busy/></d:privilege><d:privilege><c:write/></d:privilege></d:s>)"
        << Privileges(Write);
    // Eleven names and eleven bits: 0x7ff is reached only if every name sets a bit of its own.
    QTest::newRow("full-set")
        << R"(<d:s xmlns:d="DAV:"><d:privilege><d:read/></d:privilege><d:privilege><d:write/></d:privilege><d:privilege><d:write-properties/></d:privilege><d:privilege><d:write-content/></d:privilege><d:privilege><d:unlock/></d:privilege><d:privilege><d:read-acl/></d:privilege><d:privilege><d:read-current-user-privilege-set/></d:privilege><d:privilege><d:write-acl/></d:privilege><d:privilege><d:bind/></d:privilege><d:privilege><d:unbind/></d:privilege><d:privilege><d:all/></d:privilege></d:s>)"
        << Privileges(0x7ff);
}

void tst_Utils::extractPrivileges()
{
    QFETCH(QString, xml);
    QFETCH(Privileges, expected);
    QCOMPARE(privilegesOf(xml, Utils::extractPrivileges), int(expected));
}

QTEST_GUILESS_MAIN(tst_Utils)

#include "tst_utils.moc"
