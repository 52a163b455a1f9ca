/*
 * Renders a parsed XML document as indented lines, so that two documents can be compared as plain
 * strings. canonicalXml() parses and describe() walks the tree, adding lines in document order.
 */
#include "xmlcanonical.h"

#include <QDomDocument>
#include <QStringList>

namespace
{
void describe(const QDomNode &node, int depth, QStringList &lines)
{
    const QString indent(depth * 2, QLatin1Char(' '));
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement()) {
            const QDomElement element = child.toElement();
            QStringList attributes;
            const QDomNamedNodeMap map = element.attributes();
            for (int i = 0; i < map.count(); ++i) {
                const QDomAttr attr = map.item(i).toAttr();
                attributes << QStringLiteral("{%1}%2=\"%3\"").arg(attr.namespaceURI(), attr.localName(), attr.value());
            }
            // The attribute map has no order to rely on, so the finished strings are sorted.
            attributes.sort();
            QString line = indent + QStringLiteral("{%1}%2").arg(element.namespaceURI(), element.localName());
            if (!attributes.isEmpty()) {
                line += QLatin1Char(' ') + attributes.join(QLatin1Char(' '));
            }
            lines << line;
            describe(element, depth + 1, lines);
        } else if (child.isText() || child.isCDATASection()) {
            const QString text = child.toCharacterData().data();
            // Trimming serves this test only; text with some content is written with its own
            // whitespace.
            if (!text.trimmed().isEmpty()) {
                lines << indent + QStringLiteral("text \"%1\"").arg(text);
            }
        }
    }
}
} // namespace

QString canonicalXml(const QByteArray &document)
{
    QDomDocument dom;
    QString message;
    // The second argument turns on namespace processing, without which localName() and
    // namespaceURI() would be empty.
    if (!dom.setContent(document, true, &message)) {
        return QStringLiteral("not well-formed: ") + message;
    }
    QStringList lines;
    describe(dom, 0, lines);
    return lines.join(QLatin1Char('\n'));
}
