/*
 * Searches a wrapped DOM element by namespace and local name through the Utils helpers, and
 * gathers the text directly inside it.
 */
#include "domresponseelement_p.h"

#include "utils.h"

namespace Velmor
{

DomResponseElement DomResponseElement::firstChildElement(const QString &namespaceUri, const QString &localName) const
{
    return DomResponseElement(Utils::firstChildElementNS(mElement, namespaceUri, localName));
}

DomResponseElement DomResponseElement::nextSiblingElement(const QString &namespaceUri, const QString &localName) const
{
    return DomResponseElement(Utils::nextSiblingElementNS(mElement, namespaceUri, localName));
}

QString DomResponseElement::characterData() const
{
    QString text;
    for (QDomNode node = mElement.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isText() || node.isCDATASection()) {
            text += node.toText().data();
        } else if (node.isElement()) {
            // A child element voids the text gathered so far: "ab<x/>cd" gives a null string, not
            // "abcd". Comments are merely passed over.
            return QString();
        }
    }
    return text;
}

} // namespace Velmor
