/*
 * Checks how a server's answer is read, from raw bytes to the pieces a job uses. isSafeToParse()
 * looks only for document type declarations, too much nesting, too many attributes and unknown
 * encodings, while readDocument() also demands well-formed, namespaced XML 1.0 and fills a
 * ResponseTree. On the tree's elements successfulPropstatOf() picks a propstat by its status text,
 * and urlFromHref() turns an href into a URL. A refused body has to leave the tree without a root,
 * even if the tree held an earlier answer.
 */
#include "davresponse_p.h"
#include "testfixtures.h"

#include <QTest>

using namespace Velmor;

// Every test here is driven by a table, and its columns are fetched by name. Renaming a column
// therefore means changing both the _data slot and the test.
class tst_DavResponse : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isSuccessStatus_data();
    void isSuccessStatus();
    void successfulPropstat_data();
    void successfulPropstat();
    void urlFromHref_data();
    void urlFromHref();
    void isSafeToParse_data();
    void isSafeToParse();
    void readDocumentRefusesBombs_data();
    void readDocumentRefusesBombs();
    void readDocumentReadsTheAnswerAsItCame_data();
    void readDocumentReadsTheAnswerAsItCame();
    void readDocumentRefusesWhatIsNoNamespacedXml10_data();
    void readDocumentRefusesWhatIsNoNamespacedXml10();
};

namespace
{
// The depth counts the d:prop elements below the root, so the document is one level deeper than
// the argument: nested(255) reaches 256 levels.
QByteArray nested(int depth, const QByteArray &innermost = QByteArray())
{
    return "<d:multistatus xmlns:d='DAV:'>" + TestFixtures::nestedElements("d:prop", depth, innermost) + "</d:multistatus>";
}

// Builds a root with exactly count attributes for any count from 1 up. For 256 the loop adds a1 to
// a255, and the namespace declaration makes up the rest.
QByteArray withAttributes(int count)
{
    QByteArray tag = "<d:multistatus xmlns:d='DAV:'";
    for (int i = 1; i < count; ++i) { // the namespace declaration is one of them
        tag += " a" + QByteArray::number(i) + "='v'";
    }
    return tag + "/>";
}

// Writes each 16-bit unit of the text as two bytes in the chosen order. No byte order mark is
// added; rows that want one put it in front themselves.
QByteArray utf16(const QByteArray &utf8, bool bigEndian)
{
    QByteArray wide;
    for (const QChar c : QString::fromUtf8(utf8)) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xff);
        // Starting from a one-byte QByteArray makes the plus an append. Adding the two chars
        // directly would sum them as integers.
        wide += bigEndian ? QByteArray(1, high) + low : QByteArray(1, low) + high;
    }
    return wide;
}

// Entity declarations that expand a short body into a long text.
const QByteArray billionLaughs = "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'>"
                                 "<!ENTITY lol1 '&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;'>"
                                 "<!ENTITY lol2 '&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;'>]>"
                                 "<d:multistatus xmlns:d='DAV:'><d:response><d:href>&lol2;</d:href></d:response></d:multistatus>";
} // namespace

void tst_DavResponse::isSuccessStatus_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("success");

    // The rows follow one loose rule: the text counts as a success if the digits 200 stand
    // together anywhere in it, whatever surrounds them.
    QTest::newRow("http-1.1-200-ok") << "HTTP/1.1 200 OK" << true;
    QTest::newRow("http-1.0-200-ok") << "HTTP/1.0 200 OK" << true;
    QTest::newRow("http-2-200") << "HTTP/2 200" << true;
    QTest::newRow("http-2-200-ok") << "HTTP/2 200 OK" << true;
    // The second blank moves the code one place on, so a check that looks only at a fixed position
    // would miss it.
    QTest::newRow("200-one-place-on") << "HTTP/1.1  200 OK" << true;
    // The code itself is 201, but the 200 later in the line is enough. A shortcut that looks at
    // the usual place first must still search the rest.
    QTest::newRow("code-place-holds-201") << "HTTP/1.1 201 OK 200" << true;
    // Here 20 is the end of the text, so a comparison of three characters from there must not read
    // past it.
    QTest::newRow("code-place-holds-20-and-end") << "HTTP/1.1 220" << false;
    QTest::newRow("bare-200") << "200" << true;
    QTest::newRow("200-at-start") << "200 OK" << true;
    QTest::newRow("200-at-end") << "HTTP/1.1 200" << true;
    QTest::newRow("blanks-around") << "\n   HTTP/1.1 200 OK\n  " << true;
    QTest::newRow("lower-case-reason") << "http/1.1 200 ok" << true;
    QTest::newRow("other-reason") << "HTTP/1.1 200 Fine" << true;
    QTest::newRow("200-inside-a-number") << "HTTP/1.1 1200 x" << true;
    QTest::newRow("2000") << "HTTP/1.1 2000" << true;
    QTest::newRow("200-in-the-reason") << "HTTP/1.1 500 not 200" << true;
    QTest::newRow("200-after-non-ascii") << QString::fromUtf8("HTTP/1.1 \u00e9200") << true;
    QTest::newRow("404") << "HTTP/1.1 404 Not Found" << false;
    QTest::newRow("201") << "HTTP/1.1 201 Created" << false;
    QTest::newRow("204") << "HTTP/1.1 204 No Content" << false;
    // The digits have to be adjacent; a blank between them breaks the match.
    QTest::newRow("20-then-0") << "HTTP/1.1 20 0" << false;
    QTest::newRow("two-characters") << "20" << false;
    QTest::newRow("20-at-end") << "HTTP/1.1 20" << false;
    QTest::newRow("002") << "HTTP/1.1 002" << false;
    QTest::newRow("full-width-digits") << QString::fromUtf8("HTTP/1.1 \uff12\uff10\uff10 OK") << false;
    // The low bytes of these three characters are 0x32, 0x30 and 0x30, the ASCII codes of 200. A
    // comparison that cuts characters down to one byte would wrongly accept them.
    QTest::newRow("digits-with-high-bytes") << QString(QChar(0x0132)) + QChar(0x0130) + QChar(0x0130) << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("null") << QString() << false;
}

void tst_DavResponse::isSuccessStatus()
{
    QFETCH(QString, status);
    QFETCH(bool, success);

    QCOMPARE(DavResponse::isSuccessStatus(status), success);
    // The rule the answers have always been read by.
    QCOMPARE(DavResponse::isSuccessStatus(status), status.contains(QLatin1String("200")));
}

void tst_DavResponse::successfulPropstat_data()
{
    QTest::addColumn<QByteArray>("response");
    // An empty marker means that no propstat may be chosen at all.
    QTest::addColumn<QString>("expectedMarker");

    // Each propstat carries a marker property; the test reads which one was chosen.
    QTest::newRow("single-200") << QByteArray("<propstat><prop><m1/></prop><status>HTTP/1.1 200 OK</status></propstat>") << "m1";
    QTest::newRow("200-then-404") << QByteArray("<propstat><prop><m1/></prop><status>HTTP/1.1 200 OK</status></propstat>"
                                                "<propstat><prop><m2/></prop><status>HTTP/1.1 404 Not Found</status></propstat>")
                                  << "m1";
    // With several successful blocks the last one wins: m3 is chosen, not m1, and the 404 in
    // between does not matter.
    QTest::newRow("last-of-two-200") << QByteArray("<propstat><prop><m1/></prop><status>HTTP/1.1 200 OK</status></propstat>"
                                                   "<propstat><prop><m2/></prop><status>HTTP/1.1 404 Not Found</status></propstat>"
                                                   "<propstat><prop><m3/></prop><status>HTTP/1.1 200 OK</status></propstat>")
                                     << "m3";
    QTest::newRow("404-only") << QByteArray("<propstat><prop><m1/></prop><status>HTTP/1.1 404 Not Found</status></propstat>") << "";
    QTest::newRow("no-status") << QByteArray("<propstat><prop><m1/></prop></propstat>") << "";
    // The status counts only in the DAV: namespace, so this propstat is treated like one without a
    // status.
    QTest::newRow("status-in-other-namespace") << QByteArray("<propstat><prop><m1/></prop><x:status xmlns:x='urn:x'>HTTP/1.1 200 OK</x:status></propstat>")
                                               << "";
    // The search goes below the direct children, so a propstat inside another element is found
    // too.
    QTest::newRow("propstat-at-any-depth") << QByteArray("<wrapper><propstat><prop><m1/></prop><status>HTTP/1.1 200 OK</status></propstat></wrapper>")
                                           << "m1";
    QTest::newRow("status-text-only-contains-200") << QByteArray("<propstat><prop><m1/></prop><status>200</status></propstat>") << "m1";
    QTest::newRow("201-is-no-success") << QByteArray("<propstat><prop><m1/></prop><status>HTTP/1.1 201 Created</status></propstat>") << "";
    QTest::newRow("1200-contains-200") << QByteArray("<propstat><prop><m1/></prop><status>HTTP/1.1 1200 x</status></propstat>") << "m1";
    // The first status matches through its reason text. The second has 20 and 0 apart and does not
    // match, so it cannot take over as the last success.
    QTest::newRow("200-in-the-reason") << QByteArray("<propstat><prop><m1/></prop><status>HTTP/1.1 500 not 200</status></propstat>"
                                                     "<propstat><prop><m2/></prop><status>HTTP/1.1 20 0</status></propstat>")
                                       << "m1";
}

void tst_DavResponse::successfulPropstat()
{
    QFETCH(QByteArray, response);
    QFETCH(QString, expectedMarker);

    ResponseTree tree;
    // The default namespace on the wrapper puts the rows' unprefixed elements into DAV:, without
    // which none of them would be recognised.
    QVERIFY(DavResponse::readDocument("<response xmlns='DAV:'><href>/x/</href>" + response + "</response>", &tree));
    const ResponseTree::Element propstat = DavResponse::successfulPropstatOf(tree.root());
    QCOMPARE(propstat.isNull(), expectedMarker.isEmpty());
    if (!propstat.isNull()) {
        QCOMPARE(propstat.namespaceUri(), QStringLiteral("DAV:"));
        // Goes from the propstat to its first child, the prop, and on to the marker, so each row
        // has to put prop before status.
        QCOMPARE(propstat.firstChildElement().firstChildElement().localName(), expectedMarker);
    }
}

void tst_DavResponse::urlFromHref_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("expected");

    // The base carries user info, a port, a query and a fragment, so each row shows which of these
    // survive.
    const QString base = QStringLiteral("https://alice:pw@dav.example.com:8443/dav/home/?tenant=7#frag");
    // An absolute path replaces only the path; query and fragment of the base stay. This differs
    // from the usual resolving of references, which would drop both.
    QTest::newRow("path-replaces-path-only") << base << "/calendars/work/" << "https://alice:pw@dav.example.com:8443/calendars/work/?tenant=7#frag";
    QTest::newRow("path-stays-encoded") << base << "/cal/caf%C3%A9%20x/" << "https://alice:pw@dav.example.com:8443/cal/caf%C3%A9%20x/?tenant=7#frag";
    // A complete URL is taken as it stands. The user name and password of the base must not be
    // carried over to the other host.
    QTest::newRow("complete-url") << base << "http://other.example.org/cal/" << "http://other.example.org/cal/";
    QTest::newRow("complete-url-keeps-own-user-info") << base << "http://bob:x@other.example.org/cal/" << "http://bob:x@other.example.org/cal/";
    // A path without a leading slash is resolved in the usual way against /dav/home/: user info
    // and port stay, query and fragment are dropped.
    QTest::newRow("relative-reference") << base << "work/" << "https://alice:pw@dav.example.com:8443/dav/home/work/";
    QTest::newRow("blanks-around-path") << base << "\n  /calendars/work/ \t" << "https://alice:pw@dav.example.com:8443/calendars/work/?tenant=7#frag";
}

void tst_DavResponse::urlFromHref()
{
    QFETCH(QString, base);
    QFETCH(QString, href);
    QFETCH(QString, expected);

    // Fully encoded output keeps percent sequences visible. The default form would show caf%C3%A9
    // decoded and hide a change in the encoding.
    QCOMPARE(DavResponse::urlFromHref(QUrl(base), href).toString(QUrl::FullyEncoded), expected);
}

void tst_DavResponse::isSafeToParse_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("safe");

    const QByteArray plain = "<?xml version='1.0' encoding='utf-8'?><d:multistatus xmlns:d='DAV:'><d:response>"
                             "<d:href>/cal/</d:href></d:response></d:multistatus>";
    QTest::newRow("multistatus") << plain << true;
    // This check does not ask for well-formed XML, so an empty body passes here. readDocument() is
    // the one that refuses it.
    QTest::newRow("empty") << QByteArray("") << true;
    QTest::newRow("no-xml") << QByteArray("<html>not found") << true;
    QTest::newRow("utf-8-byte-order-mark") << "\xEF\xBB\xBF" + plain << true;
    // A document type declaration is refused even when it declares no entities, in either letter
    // case and, as a later row shows, after the root as well.
    QTest::newRow("doctype") << QByteArray("<!DOCTYPE multistatus><d:multistatus xmlns:d='DAV:'/>") << false;
    QTest::newRow("doctype-lower-case") << QByteArray("<!doctype multistatus><d:multistatus xmlns:d='DAV:'/>") << false;
    QTest::newRow("entity-declarations") << billionLaughs << false;
    QTest::newRow("doctype-after-root") << QByteArray("<d:multistatus xmlns:d='DAV:'/><!DOCTYPE x>") << false;
    // In this and the next three rows the declaration is mere text inside a comment, CDATA
    // section, attribute value or instruction. A plain search for the word would refuse these
    // harmless answers.
    QTest::newRow("doctype-text-in-comment") << QByteArray("<!-- <!DOCTYPE x> --><d:multistatus xmlns:d='DAV:'/>") << true;
    QTest::newRow("doctype-text-in-cdata") << QByteArray("<d:multistatus xmlns:d='DAV:'><![CDATA[<!DOCTYPE x><a><a>]]></d:multistatus>") << true;
    QTest::newRow("doctype-text-in-attribute") << QByteArray("<d:multistatus xmlns:d='DAV:' x='<!DOCTYPE x>'/>") << true;
    QTest::newRow("doctype-text-in-instruction") << QByteArray("<?x <!DOCTYPE x> ?><d:multistatus xmlns:d='DAV:'/>") << true;
    // The root and 255 nested elements make 256 levels, the deepest nesting accepted. The next row
    // has one more and is refused.
    QTest::newRow("depth-256") << nested(255) << true;
    QTest::newRow("depth-257") << nested(256) << false;
    // An empty element opens no level, so it may stand below the 256th one.
    QTest::newRow("empty-element-at-depth-257") << nested(255, "<d:href/>") << true;
    // A closing tag gives its level back: a thousand siblings never go deeper than two levels.
    QTest::newRow("closed-elements-do-not-add-up") << "<d:multistatus xmlns:d='DAV:'>" + QByteArray("<d:response></d:response>").repeated(1000) + "</d:multistatus>" << true;
    QTest::newRow("depth-100000") << nested(100000) << false;
    // The > inside the quotes does not end the tag. The 255 open elements are never closed, which
    // this check tolerates because it looks at depth only.
    QTest::newRow("quoted-end-of-tag") << "<d:multistatus xmlns:d='DAV:' x=\"a>b\">" + QByteArray("<d:prop>").repeated(255) + "</d:multistatus>" << true;
    QTest::newRow("256-attributes") << withAttributes(256) << true;
    QTest::newRow("257-attributes") << withAttributes(257) << false;
    // The root has just two attributes. Equals signs inside a quoted value must not be counted as
    // further ones.
    QTest::newRow("equals-signs-in-values") << QByteArray("<d:multistatus xmlns:d='DAV:' x='") + QByteArray(1000, '=') + "'/>" << true;
    QTest::newRow("utf-16-le-with-bom") << "\xFF\xFE" + utf16(plain, false) << true;
    QTest::newRow("utf-16-be-without-bom") << utf16(plain, true) << true;
    QTest::newRow("utf-16-doctype") << "\xFF\xFE" + utf16(billionLaughs, false) << false;
    // This body has neither a byte order mark nor an XML declaration, so the encoding has to be
    // recognised from the zero byte before the first <.
    QTest::newRow("utf-16-depth-257") << utf16(nested(256), true) << false;
    // The length is given because the literal contains zero bytes and would otherwise end at the
    // first one. A body whose encoding cannot be told is refused, not waved through.
    QTest::newRow("unknown-wide-encoding") << QByteArray("\0\x01\0\x02<a/>", 8) << false;
}

void tst_DavResponse::isSafeToParse()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, safe);

    QCOMPARE(DavResponse::isSafeToParse(body), safe);
    // Only accepted bodies that begin with an XML declaration are parsed as well, since others,
    // such as the empty one, pass the check without being documents.
    if (safe && body.startsWith("<?xml")) {
        // A safe body is read as it is.
        ResponseTree tree;
        QVERIFY(DavResponse::readDocument(body, &tree));
        QCOMPARE(tree.root().localName(), QStringLiteral("multistatus"));
    }
}

void tst_DavResponse::readDocumentRefusesBombs_data()
{
    QTest::addColumn<QByteArray>("body");

    // The entities multiply: lol1 holds 8 times lol and lol2 holds 8 times lol1, so one reference
    // to lol2 becomes 64 copies, or 192 characters.
    QTest::newRow("billion-laughs") << billionLaughs;
    // One entity short enough for the parser's own limit, used many times:
    // the DOM would hold 40 MB of text for a 60 KB body.
    QTest::newRow("quadratic-blowup") << "<?xml version='1.0'?><!DOCTYPE x [<!ENTITY a '" + QByteArray(2000, 'a')
            + "'>]><d:multistatus xmlns:d='DAV:'><d:response><d:href>" + QByteArray("&a;").repeated(20000)
            + "</d:href></d:response></d:multistatus>";
    // Resolving this entity would copy the content of a local file into the href.
    QTest::newRow("external-entity") << QByteArray("<?xml version='1.0'?><!DOCTYPE x [<!ENTITY a SYSTEM 'file:///etc/passwd'>]>"
                                                   "<d:multistatus xmlns:d='DAV:'><d:response><d:href>&a;</d:href></d:response></d:multistatus>");
    // The parser recurses per level: this depth overflows its stack.
    QTest::newRow("deep-nesting") << nested(200000);
    QTest::newRow("many-attributes") << withAttributes(30000);
}

void tst_DavResponse::readDocumentRefusesBombs()
{
    QFETCH(QByteArray, body);

    ResponseTree tree;
    QVERIFY(!DavResponse::readDocument(body, &tree));
    // A refusal must leave no partly built tree behind, so the root is null as well.
    QVERIFY(tree.root().isNull());

    // Nothing of such an answer reaches a visitor either.
    int visited = 0;
    QVERIFY(!DavResponse::forEachResponse(body, [&visited](const ResponseTree::Element &) {
        ++visited;
    }));
    QCOMPARE(visited, 0);
}

void tst_DavResponse::readDocumentReadsTheAnswerAsItCame_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expectedHref");

    const auto answer = [](const QByteArray &href, const QByteArray &prolog = QByteArray()) {
        return prolog + "<d:multistatus xmlns:d='DAV:'><d:response>" + href + "<d:status>HTTP/1.1 200 OK</d:status></d:response></d:multistatus>";
    };
    // Carriage returns stay, though XML's line end handling takes them away.
    QTest::newRow("crlf-in-text") << answer("<d:href>a\r\nb\rc</d:href>") << "a\r\nb\rc";
    QTest::newRow("crlf-line-ends") << answer("<d:href>a\r\nb\r\n</d:href>") << "a\r\nb\r\n";
    // The line break between the two sections is blank plain text and is dropped, while the
    // carriage returns inside the sections stay. The result is the two section contents joined
    // directly.
    QTest::newRow("crlf-in-cdata") << answer("<d:href><![CDATA[<a>\r\n]]>\r\n<![CDATA[\r\rb\r]]></d:href>") << "<a>\r\n\r\rb\r";
    // Blank content is kept when it comes from a CDATA section; only blank plain text is dropped.
    QTest::newRow("cr-only-cdata") << answer("<d:href><![CDATA[\r]]></d:href>") << "\r";
    QTest::newRow("text-around-empty-cdata") << answer("<d:href>a<![CDATA[]]>b</d:href>") << "ab";
    QTest::newRow("blank-text-dropped") << answer("<d:href>\r\n <![CDATA[x]]> \r\n</d:href>") << "x";
    // The byte E9 is é in ISO-8859-1 and is not valid UTF-8 here, so the text comes out right only
    // if the declared encoding is followed.
    QTest::newRow("latin-1-as-declared") << answer("<d:href>caf\xe9</d:href>", "<?xml version='1.0' encoding='ISO-8859-1'?>") << QStringLiteral("caf\u00e9");
    QTest::newRow("utf-16-with-bom") << "\xFF\xFE" + utf16(answer("<d:href>caf\xc3\xa9</d:href>"), false) << QStringLiteral("caf\u00e9");
    // Without a prefix the elements are in the same namespace, so the lookup by namespace and
    // local name has to find them just the same.
    QTest::newRow("default-namespace") << QByteArray("<multistatus xmlns='DAV:'><response><href>/c/</href><status>HTTP/1.1 200 OK</status>"
                                                     "</response></multistatus>")
                                       << "/c/";
}

void tst_DavResponse::readDocumentReadsTheAnswerAsItCame()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expectedHref);

    ResponseTree tree;
    QVERIFY(DavResponse::readDocument(body, &tree));
    const ResponseTree::Element root = tree.root();
    QCOMPARE(root.namespaceUri(), QStringLiteral("DAV:"));
    QCOMPARE(root.localName(), QStringLiteral("multistatus"));
    const ResponseTree::Element response = root.firstChildElement(QStringLiteral("DAV:"), QStringLiteral("response"));
    QCOMPARE(response.firstChildElement(QStringLiteral("DAV:"), QStringLiteral("href")).text(), expectedHref);
    QCOMPARE(response.firstChildElement(QStringLiteral("DAV:"), QStringLiteral("status")).text(), QStringLiteral("HTTP/1.1 200 OK"));
}

void tst_DavResponse::readDocumentRefusesWhatIsNoNamespacedXml10_data()
{
    QTest::addColumn<QByteArray>("body");

    const auto answer = [](const QByteArray &href, const QByteArray &prolog = QByteArray()) {
        return prolog + "<d:multistatus xmlns:d='DAV:'><d:response>" + href + "<d:status>HTTP/1.1 200 OK</d:status></d:response></d:multistatus>";
    };
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("plain-text") << QByteArray("OK, done.");
    QTest::newRow("cut-off") << QByteArray("<d:multistatus xmlns:d='DAV:'><d:response><d:href>/c/a.ics</d:href>");
    QTest::newRow("mismatched-tags") << QByteArray("<d:multistatus xmlns:d='DAV:'><d:response><d:href>/c/a.ics</d:prop></d:multistatus>");
    // An XML document has exactly one root, so a second element after it makes the whole answer
    // invalid.
    QTest::newRow("garbage-after-root") << QByteArray("<d:multistatus xmlns:d='DAV:'/><d:response/>");
    QTest::newRow("cut-off-with-undeclared-prefix") << QByteArray("<d:multistatus xmlns:d='DAV:'><d:response><x:href>/c/a.ics</x:href>");
    // What a lenient parser reads past is refused, as in the listings.
    QTest::newRow("undeclared-prefix") << answer("<x:href>/c/a.ics</x:href>");
    // The prefix d is never bound to a namespace, so the elements cannot be recognised as DAV:
    // ones, however familiar they look.
    QTest::newRow("undeclared-prefix-of-root") << QByteArray("<d:error><d:valid-sync-token/></d:error>");
    QTest::newRow("xml-1.1") << answer("<d:href>/c/a.ics</d:href>", "<?xml version='1.1' encoding='utf-8'?>");
    // FF never occurs in UTF-8, and C3 needs a continuation byte after it, which the bracket is
    // not.
    QTest::newRow("invalid-utf-8") << answer("<d:href>/c/W\xff\xc3(.ics</d:href>");
    // E9 would start a three-byte sequence in UTF-8, but a < follows. The same bytes are accepted
    // when ISO-8859-1 is declared.
    QTest::newRow("latin-1-bytes-declared-utf-8") << answer("<d:href>caf\xe9</d:href>", "<?xml version='1.0' encoding='utf-8'?>");
}

void tst_DavResponse::readDocumentRefusesWhatIsNoNamespacedXml10()
{
    QFETCH(QByteArray, body);

    ResponseTree tree;
    // Fills the tree with a good answer first. On a fresh tree the null root below would prove
    // nothing, as it would be null without any clearing.
    QVERIFY(DavResponse::readDocument("<d:multistatus xmlns:d='DAV:'><d:response/></d:multistatus>", &tree));
    QVERIFY(!DavResponse::readDocument(body, &tree));
    // Nothing of the refused answer, nor of the one before.
    QVERIFY(tree.root().isNull());
}

QTEST_GUILESS_MAIN(tst_DavResponse)

#include "tst_davresponse.moc"
