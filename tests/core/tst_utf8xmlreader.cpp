/*
 * Runs multistatus bodies through the fast XML reader and the slower ones and compares the
 * outcomes. Small helpers supply the envelope around each fragment, the data functions turn the
 * fragments into rows, and the test methods send every row through the DavResponse entry points.
 * No expected tree is written out by hand: for accepted bodies the stream reader's result is the
 * reference, for refused ones the hrefs that the stream reader or else the DOM finds. The last
 * test drives Utf8XmlReader directly, since the comparisons of whole trees don't show its single
 * tokens.
 */
#include "davresponse_p.h"
#include "responsetree_p.h"
#include "testfixtures.h"
#include "utf8xmlreader_p.h"

#include <QTest>

using namespace Velmor;

// The fast reader must give the trees the stream reader gives for every
// answer it reads, and refuse, so that the slower readers take over, every
// answer outside the plain XML it knows.
class tst_Utf8XmlReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a slot once for each row that the slot of the same name with _data adds, so the
    // two names must stay in step.
    void readsAsTheStreamReaderDoes_data();
    void readsAsTheStreamReaderDoes();
    void refusesWhatItDoesNotKnow_data();
    void refusesWhatItDoesNotKnow();
    void keepsCarriageReturnsAndDecodes();
};

namespace
{
// Binds the prefixes d and c on the root, so fragments may use both undeclared. Pass an empty
// prolog for a body that starts at the root tag.
QByteArray multistatus(const QByteArray &responses, const QByteArray &prolog = "<?xml version='1.0' encoding='utf-8'?>\n")
{
    return prolog + "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" + responses + "</d:multistatus>";
}

// The content ends up below four open elements: multistatus, response, propstat and prop. The
// fixed href matters too: rows marked readable count as read only if an href is found, even where
// the content is empty.
QByteArray response(const QByteArray &content)
{
    return "<d:response><d:href>/c/a.ics</d:href><d:propstat><d:prop>" + content + "</d:prop></d:propstat></d:response>";
}

/** @p depth elements nested in one another around @p inner. */
QByteArray nested(int depth, const QByteArray &inner = QByteArray())
{
    return TestFixtures::nestedElements("x", depth, inner);
}

/** An element with @p count attributes. */
QByteArray withAttributes(int count)
{
    // The number in each name keeps the attributes distinct, so only their count is under test: a
    // count of 2 gives <c:x a0='0' a1='1'/>.
    QByteArray element = "<c:x";
    for (int i = 0; i < count; ++i) {
        element += " a" + QByteArray::number(i) + "='" + QByteArray::number(i) + "'";
    }
    return element + "/>";
}

// Both readers feed the same callback, so a difference between two lists comes from the reading.
// Responses delivered before a failure stay in the list; callers must look at *read, which may not
// be null.
QStringList describedResponses(bool fast, const QByteArray &body, bool *read)
{
    QStringList described;
    const auto describe = [&described](const ResponseTree::Element &response) {
        described.append(response.describe());
    };
    *read = fast ? DavResponse::forEachFastResponse(body, describe) : DavResponse::forEachResponse(body, describe);
    return described;
}

// Goes through collectFromResponses, which is not told which reader to use, so the result shows
// what a caller gets for a body the fast reader refuses.
QStringList hrefsOf(const QByteArray &body)
{
    const QVector<QString> hrefs = DavResponse::collectFromResponses<QString>(body, [](const auto &response, QVector<QString> *found) {
        found->append(response.firstChildElement(QStringLiteral("DAV:"), QStringLiteral("href")).text());
    });
    return QStringList(hrefs.toList());
}
} // namespace

void tst_Utf8XmlReader::readsAsTheStreamReaderDoes_data()
{
    QTest::addColumn<QByteArray>("body");

    // Mixes CR LF, two CRs in a row and LF before CR, the sequences where line end handling could
    // count one break too many or too few.
    QTest::newRow("crlf-in-text") << multistatus(response("<c:calendar-data>BEGIN:VCALENDAR\r\nUID:a\r\rX\n\rEND:VCALENDAR\r\n</c:calendar-data>"));
    QTest::newRow("crlf-in-cdata") << multistatus(response("<c:calendar-data><![CDATA[BEGIN:X\r\n<y>&amp;\r\r\n]]>\r\n</c:calendar-data>"));
    // One section ends in a CR and the next begins with one, so a CR LF pair must not be looked
    // for across the border.
    QTest::newRow("cdata-of-crs-only") << multistatus(response("<c:calendar-data><![CDATA[\r]]><![CDATA[\r\n]]></c:calendar-data>"));
    QTest::newRow("empty-and-blank-cdata") << multistatus(response("<c:calendar-data><![CDATA[]]></c:calendar-data><d:x><![CDATA[ \t ]]></d:x>"));
    // Near misses of the terminator: brackets not followed directly by > are legal text, the first
    // section holds just ]] and the second just ]>.
    QTest::newRow("brackets-in-text-and-cdata") << multistatus(response("<d:getetag>a]b]]c] ]>d</d:getetag><d:x><![CDATA[]]]]><![CDATA[]>]]></d:x>"));
    QTest::newRow("predefined-entities") << multistatus(response("<d:getetag>&quot;&amp;&lt;&gt;&apos;</d:getetag>"));
    // Leading zeros, both digit cases and the edges of the allowed ranges: D7FF and E000 enclose
    // the surrogates, and FFFD is the last character before the forbidden FFFE.
    QTest::newRow("character-references") << multistatus(response("<d:getetag>&#65;&#x42;&#x00043;&#0000068;&#xe9;&#xD7FF;&#xE000;&#xFFFD;&#13;&#10;</d:getetag>"));
    // These need two UTF-16 units each. The first two are the same character, as 0x1F600 is
    // 128512; the others are the last and the first code point beyond the BMP.
    QTest::newRow("references-beyond-the-bmp") << multistatus(response("<d:getetag>&#x1F600;&#128512;&#x10FFFF;&#x10000;</d:getetag>"));
    // Sequences of two, three and four bytes; the second one of four bytes, F4 8F BF BD, is
    // U+10FFFD, close to the upper limit.
    QTest::newRow("raw-utf-8") << multistatus(response("<d:getetag>\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbd\xef\xbf\xbd\x7f</d:getetag>"));
    QTest::newRow("references-among-raw-utf-8") << multistatus(response("<d:getetag>\xc3\xa9&amp;\xf0\x9f\x98\x80&#x1F600;x</d:getetag>"));
    QTest::newRow("comments-split-text") << multistatus(response("<d:getetag>  <!-- a -->x<!---->  <!-- - b - --> y </d:getetag>"));
    QTest::newRow("blank-text-dropped") << multistatus(response("<d:getetag> \t\r\n </d:getetag><d:x>&#32;&#x9;&#13;</d:x>"));
    // U+00A0, U+2003 and U+3000 are spaces to Unicode but not to XML, so a blank test on the four
    // XML characters alone would judge this text differently.
    QTest::newRow("unicode-spaces-dropped") << multistatus(response("<d:getetag>\xc2\xa0\xe2\x80\x83\xe3\x80\x80</d:getetag><d:x>&#xA0;</d:x>"));
    QTest::newRow("unicode-spaces-kept-by-cdata") << multistatus(response("<d:getetag><![CDATA[\xc2\xa0]]></d:getetag>"));
    // Inside x:b the prefix means urn:2, so x:c belongs there; x:d comes after the end tag and
    // must be back in urn:1.
    QTest::newRow("namespace-redeclared-nested") << multistatus(response("<x:a xmlns:x='urn:1'><x:b xmlns:x='urn:2'><x:c/></x:b><x:d/></x:a>"));
    // The empty xmlns takes e and its child f out of any namespace, while g after them is in DAV:
    // again.
    QTest::newRow("default-namespace-undeclared") << multistatus("<response xmlns='DAV:'><href>/a</href><propstat><prop>"
                                                                 "<e xmlns=''><f/></e><g/></prop></propstat></response>");
    // Prefixes come before their declarations in the same tag, so names can't be resolved until
    // all its attributes are read.
    QTest::newRow("declarations-after-use-in-tag") << multistatus(response("<p:a q:x='1' p:x='2' xmlns:q='urn:q' xmlns:p='urn:p'/>"));
    QTest::newRow("xml-prefix-predeclared") << multistatus(response("<d:getetag xml:lang='en' xml:space=\"preserve\">e</d:getetag>"));
    QTest::newRow("unicode-namespace-uri") << multistatus(response("<u:a xmlns:u='urn:\xc3\xa9'>x</u:a>"));
    QTest::newRow("attribute-values") << multistatus(response("<d:x a='>&amp;&#x20;\"' b=\"'\r\n\t\" c = 'x' />"));
    QTest::newRow("white-space-in-tags") << multistatus("<d:response\r\n\t><d:href\n>/a</d:href \r\n></d:response >");
    QTest::newRow("names-with-dots-and-dashes") << multistatus(response("<c:_a.b-c1><_x/></c:_a.b-c1>"));
    QTest::newRow("no-declaration") << multistatus(response("<d:getetag>1</d:getetag>"), QByteArray());
    QTest::newRow("bom-and-declaration") << multistatus(response("<d:getetag>1</d:getetag>"), "\xEF\xBB\xBF<?xml version=\"1.0\"?>");
    QTest::newRow("declaration-in-full") << multistatus(response("<d:getetag>1</d:getetag>"),
                                                        "<?xml  version = '1.0'\r\n encoding=\"UTF-8\" standalone='yes' ?>\r\n");
    QTest::newRow("misc-around-root") << "<!-- a -->\r\n <!-- b -->" + multistatus(response("<d:getetag>1</d:getetag>"), QByteArray())
            + " <!-- c -->\r\n\t";
    // Places a d:response that is not a child of the root and a response of another namespace next
    // to real ones; both readers must pick the same.
    QTest::newRow("other-elements-skipped") << multistatus("<d:sync-token>t<x/></d:sync-token>" + response("<d:getetag>1</d:getetag>")
                                                           + "<d:x><d:response><d:href>/nested</d:href></d:response></d:x>"
                                                           + "<r:response xmlns:r='urn:r'/><d:response/>");
    // The envelope already takes up four levels, hence less than the limit here; another wrapper
    // in response() would deepen this row as well.
    QTest::newRow("deepest-nesting") << multistatus(response(nested(DavResponse::maxElementDepth() - 5)));
    QTest::newRow("most-attributes") << multistatus(response(withAttributes(DavResponse::maxAttributes())));
    // The empty d:response is needed: without any response the list would be empty and the test
    // method would fail the row.
    QTest::newRow("root-without-responses") << QByteArray("<d:multistatus xmlns:d='DAV:'><d:response/></d:multistatus>");
}

void tst_Utf8XmlReader::readsAsTheStreamReaderDoes()
{
    QFETCH(QByteArray, body);

    bool streamRead = false;
    const QStringList expected = describedResponses(false, body, &streamRead);
    QVERIFY(streamRead);
    // Two empty lists would compare equal and prove nothing.
    QVERIFY(!expected.isEmpty());
    bool fastRead = false;
    const QStringList described = describedResponses(true, body, &fastRead);
    QVERIFY(fastRead);
    QCOMPARE(described, expected);
}

void tst_Utf8XmlReader::refusesWhatItDoesNotKnow_data()
{
    QTest::addColumn<QByteArray>("body");
    // Whether the stream reader or the DOM reads the answer.
    QTest::addColumn<bool>("readable");

    const QByteArray good = multistatus(response("<d:getetag>1</d:getetag>"));
    auto withEtag = [](const QByteArray &etag) {
        return multistatus(response("<d:getetag>" + etag + "</d:getetag>"));
    };
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("doctype") << "<!DOCTYPE d:multistatus>" + good << false;
    QTest::newRow("processing-instruction") << multistatus("<?pi x?>" + response("")) << true;
    QTest::newRow("carriage-return-instruction") << multistatus(response("<c:calendar-data>a<?" VELMOR_CR_INSTRUCTION "?>b</c:calendar-data>")) << true;
    QTest::newRow("declaration-not-at-start") << " " + good << false;
    // Drops the declaration, which names utf-8, and puts a UTF-16 byte order mark in front. The
    // text is ASCII, so each character takes one unit of two bytes, hence the doubled size.
    QTest::newRow("utf-16") << QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(QString::fromLatin1(good.mid(good.indexOf("<d:"))).utf16()),
                                                                  good.mid(good.indexOf("<d:")).size() * 2)
                            << true;
    QTest::newRow("latin-1-declared") << multistatus(response(""), "<?xml version='1.0' encoding='ISO-8859-1'?>") << true;
    QTest::newRow("xml-1.1") << multistatus(response(""), "<?xml version='1.1'?>") << true;
    QTest::newRow("standalone-maybe") << multistatus(response(""), "<?xml version='1.0' standalone='maybe'?>") << false;
    // C0 AF spells U+002F, the slash, in two bytes where one is enough; the rows below decode to
    // U+D800 for ED A0 80 and U+110000 for F4 90 80 80.
    QTest::newRow("overlong-utf-8") << withEtag("\xc0\xaf") << true;
    QTest::newRow("cut-utf-8") << withEtag("\xe2\x82") << true;
    QTest::newRow("utf-8-surrogate") << withEtag("\xed\xa0\x80") << true;
    QTest::newRow("utf-8-beyond-10ffff") << withEtag("\xf4\x90\x80\x80") << true;
    QTest::newRow("utf-8-fffe") << withEtag("\xef\xbf\xbe") << false;
    QTest::newRow("byte-order-mark-inside") << withEtag("\xef\xbb\xbf") << true;
    QTest::newRow("control-character") << withEtag("a\x01") << true;
    QTest::newRow("control-character-reference") << withEtag("&#1;") << true;
    QTest::newRow("surrogate-reference") << withEtag("&#xD800;") << true;
    QTest::newRow("reference-beyond-10ffff") << withEtag("&#x110000;") << true;
    QTest::newRow("upper-case-hex-reference") << withEtag("&#X41;") << false;
    QTest::newRow("empty-reference") << withEtag("&#;") << false;
    QTest::newRow("unknown-entity") << withEtag("&nbsp;") << true;
    QTest::newRow("bare-ampersand") << withEtag("R&D") << false;
    QTest::newRow("cdata-terminator-in-text") << withEtag("a]]>b") << false;
    QTest::newRow("double-hyphen-in-comment") << withEtag("<!-- a -- b -->") << false;
    QTest::newRow("hyphen-before-comment-end") << withEtag("<!-- a --->") << false;
    QTest::newRow("undeclared-prefix") << multistatus(response("<x:odd/>")) << true;
    QTest::newRow("undeclared-attribute-prefix") << multistatus(response("<d:odd x:a='1'/>")) << true;
    QTest::newRow("empty-prefix-declaration") << multistatus(response("<x:odd xmlns:x=''/>")) << true;
    QTest::newRow("xml-prefix-redeclared") << multistatus(response("<d:odd xmlns:xml='urn:x'/>")) << true;
    QTest::newRow("duplicate-attribute") << multistatus(response("<d:odd a='1' a='2'/>")) << true;
    // The written names differ, but p and q stand for the same URI, so both attributes expand to a
    // in urn:x.
    QTest::newRow("duplicate-expanded-attribute") << multistatus(response("<d:odd xmlns:p='urn:x' xmlns:q='urn:x' p:a='1' q:a='2'/>")) << true;
    QTest::newRow("attribute-without-space") << multistatus(response("<d:odd a='1'b='2'/>")) << true;
    QTest::newRow("lt-in-attribute") << multistatus(response("<d:odd a='<'/>")) << false;
    QTest::newRow("unquoted-attribute") << multistatus(response("<d:odd a=1/>")) << false;
    QTest::newRow("mismatched-tags") << multistatus(response("<d:getetag>1</d:getetagx>")) << false;
    QTest::newRow("non-ascii-name") << multistatus(response("<d:\xc3\xa9t\xc3\xa9>1</d:\xc3\xa9t\xc3\xa9>")) << true;
    QTest::newRow("two-colons-in-name") << multistatus(response("<d:a:b/>")) << true;
    QTest::newRow("text-after-root") << good + "x" << false;
    QTest::newRow("second-root") << good + "<d:multistatus/>" << false;
    QTest::newRow("cut-in-the-middle") << good.left(good.size() / 2) << false;
    QTest::newRow("too-deep") << multistatus(response(nested(DavResponse::maxElementDepth()))) << false;
    // One above the count that the most-attributes row has accepted, so the two rows fix the limit
    // from both sides.
    QTest::newRow("too-many-attributes") << multistatus(response(withAttributes(DavResponse::maxAttributes() + 1))) << false;
}

void tst_Utf8XmlReader::refusesWhatItDoesNotKnow()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, readable);

    // Starts as the opposite of the wanted result, so the check can't pass on a value left unset.
    bool fastRead = true;
    describedResponses(true, body, &fastRead);
    QVERIFY(!fastRead);

    // What the answer gave before the fast reader: the stream reader's
    // hrefs, or the DOM's when the stream reader refuses it too.
    QStringList before;
    // Generic, so that the same lambda fits the element type of either reader below.
    const auto collect = [&before](const auto &response) {
        before.append(response.firstChildElement(QStringLiteral("DAV:"), QStringLiteral("href")).text());
    };
    if (!DavResponse::forEachResponse(body, collect)) {
        // A reader may hand over some responses before it fails; without clearing, those would mix
        // with the DOM's.
        before.clear();
        if (!DavResponse::forEachDomResponse(body, collect)) {
            before.clear();
        }
    }
    QCOMPARE(!before.isEmpty(), readable);
    // Also covers bodies no reader accepts: there the list must be empty, with no hrefs left from
    // a partial read.
    QCOMPARE(hrefsOf(body), before);
}

void tst_Utf8XmlReader::keepsCarriageReturnsAndDecodes()
{
    // The token view itself: one piece of text between two pieces of
    // markup, references decoded, no line end handling.
    const QByteArray body = "<a>x\r\n&amp;&#x1F600;\xc3\xa9\r<!--c-->\r<![CDATA[\r\n&amp;]]></a>";
    Utf8XmlReader reader(body);
    // The first token is the root's start tag; no StartDocument comes before it.
    QCOMPARE(reader.readNext(), QXmlStreamReader::StartElement);
    QCOMPARE(reader.name(), QLatin1String("a"));
    QCOMPARE(reader.readNext(), QXmlStreamReader::Characters);
    const char32_t smiley = 0x1F600;
    // The smiley is a surrogate pair in the QString, and the CR before the comment still belongs
    // to this piece.
    QCOMPARE(reader.text(), QStringLiteral("x\r\n&") + QString::fromUcs4(&smiley, 1) + QChar(0xE9) + QLatin1Char('\r'));
    QVERIFY(!reader.isCDATA());
    QCOMPARE(reader.readNext(), QXmlStreamReader::Comment);
    QCOMPARE(reader.readNext(), QXmlStreamReader::Characters);
    QCOMPARE(reader.text(), QStringLiteral("\r"));
    // The section is a token of its own, not joined to the CR before it, and &amp; stays undecoded
    // inside it.
    QCOMPARE(reader.readNext(), QXmlStreamReader::Characters);
    QVERIFY(reader.isCDATA());
    QCOMPARE(reader.text(), QStringLiteral("\r\n&amp;"));
    QCOMPARE(reader.readNext(), QXmlStreamReader::EndElement);
    QCOMPARE(reader.readNext(), QXmlStreamReader::EndDocument);
    QVERIFY(reader.atEnd());
    QVERIFY(!reader.hasError());
}

// Needs no GUI, so the test runs without a display. The moc include must follow because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_Utf8XmlReader)

#include "tst_utf8xmlreader.moc"
