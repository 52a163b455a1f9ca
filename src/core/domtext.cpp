/*
 * Serialises a DOM document by walking down from its root element, with namespace URIs and text
 * going through one escaping routine. Each step returns false on meeting something it does not
 * write; that result travels up to the entry point, which discards the partial output and has
 * QDomDocument write the whole document.
 */
#include "domtext_p.h"

#include <QDomDocument>

namespace Velmor
{

bool appendDomEscaped(QString *out, QStringView text, DomEscaping escaping)
{
    const bool quotes = escaping == DomEscaping::AttributeValue;
    const bool lineEnds = escaping == DomEscaping::CharacterData;
    const QChar *const begin = text.data();
    const int size = int(text.size());
    // Every character that may need a look is below 64 or a surrogate; the
    // others (nearly all of an href) cost one test each.
    const quint64 look = (quint64(1) << '<') | (quint64(1) << '&') | (quint64(1) << '>') | (quint64(lineEnds) << '\r')
        | (quint64(quotes) << '"');
    // Runs of characters that need no escaping are copied in one piece.
    int run = 0;
    for (int i = 0; i < size; ++i) {
        const QChar c = begin[i];
        const ushort u = c.unicode();
        // Below 64 the mask decides, above it the surrogate test: '=' (61) has no bit set and 'a'
        // (97) is no surrogate, so both stay in the run, while '<' (60) goes on to the
        // replacements.
        if (u < 64 ? !((look >> u) & 1) : !c.isSurrogate()) {
            continue;
        }
        QLatin1String replacement;
        if (c == QLatin1Char('<')) {
            replacement = QLatin1String("&lt;");
        } else if (c == QLatin1Char('&')) {
            replacement = QLatin1String("&amp;");
        } else if (c == QLatin1Char('>') && i >= 2 && begin[i - 1] == QLatin1Char(']') && begin[i - 2] == QLatin1Char(']')) {
            // The two characters before are read from the input, so "]]" ending one text node does
            // not count for a ">" that starts the next.
            replacement = QLatin1String("&gt;");
        } else if (lineEnds && c == QLatin1Char('\r')) {
            replacement = QLatin1String("&#xd;");
        } else if (quotes && c == QLatin1Char('"')) {
            replacement = QLatin1String("&quot;");
        } else if (c.isSurrogate()) {
            return false;
        } else {
            // A ">" without "]]" before it lands here. The run is not restarted, so it is copied
            // with its neighbours.
            continue;
        }
        out->append(begin + run, i - run);
        out->append(replacement);
        // For "a<b" the pass at index 1 appends "a" and the reference and sets run to 2; the
        // append after the loop adds "b".
        run = i + 1;
    }
    out->append(begin + run, size - run);
    return true;
}

namespace
{

/** Writes @p element at @p depth; false when it is not of the shape written here. */
bool appendElement(QString *out, const QDomElement &element, int depth)
{
    // Only the tag name and one xmlns declaration are written below, so a prefix or an attribute
    // would be lost without this test.
    if (element.namespaceURI().isEmpty() || !element.prefix().isEmpty() || element.attributes().count() != 0) {
        return false;
    }
    const QString name = element.tagName();
    out->append(QString(depth, QLatin1Char(' ')));
    out->append(QLatin1Char('<'));
    out->append(name);
    out->append(QLatin1String(" xmlns=\""));
    if (!appendDomEscaped(out, element.namespaceURI(), DomEscaping::AttributeValue)) {
        return false;
    }
    out->append(QLatin1Char('"'));

    QDomNode child = element.firstChild();
    if (child.isNull()) {
        out->append(QLatin1String("/>\n"));
        return true;
    }
    out->append(QLatin1Char('>'));
    // The first child settles the form. Text is written without added blanks, which would become
    // part of the value; a mixture of text and elements fails in either loop.
    if (child.nodeType() == QDomNode::TextNode) {
        for (; !child.isNull(); child = child.nextSibling()) {
            if (child.nodeType() != QDomNode::TextNode || !appendDomEscaped(out, child.toText().data(), DomEscaping::CharacterData)) {
                return false;
            }
        }
    } else {
        out->append(QLatin1Char('\n'));
        for (; !child.isNull(); child = child.nextSibling()) {
            if (!child.isElement() || !appendElement(out, child.toElement(), depth + 1)) {
                return false;
            }
        }
        out->append(QString(depth, QLatin1Char(' ')));
    }
    out->append(QLatin1String("</"));
    out->append(name);
    out->append(QLatin1String(">\n"));
    return true;
}

} // namespace

QString domText(const QDomDocument &document)
{
    const QDomNode root = document.firstChild();
    QString text;
    // The root must be the document's only child: a comment or processing instruction beside it
    // would otherwise be dropped.
    if (!root.isNull() && root.isElement() && root.nextSibling().isNull() && document.doctype().name().isEmpty()) {
        text.reserve(4096);
        if (appendElement(&text, root.toElement(), 0)) {
            return text;
        }
    }
    return document.toString(1);
}

} // namespace Velmor
