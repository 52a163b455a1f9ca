// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DOMRESPONSEELEMENT_P_H
#define VELMOR_DOMRESPONSEELEMENT_P_H

#include "velmor_export.h"

#include <QDomElement>
#include <QDomNodeList>

namespace Velmor
{

/**
 * A DOM element seen through the lookups of ResponseTree::Element, so that
 * one piece of code reads a response from either: the jobs that read their
 * small answers through the DOM (discovery, the principal's home sets and
 * search) pick the property block by the rule the listing and multiget
 * readers apply to their trees (DavResponse::successfulPropstatOf()).
 */
class VELMOR_AUTOTEST_EXPORT DomResponseElement
{
public:
    DomResponseElement() = default;
    explicit DomResponseElement(const QDomElement &element)
        : mElement(element)
    {
    }

    /** The element itself. */
    QDomElement element() const
    {
        return mElement;
    }
    /** Whether this is a null element. */
    bool isNull() const
    {
        return mElement.isNull();
    }
    /** See ResponseTree::Element::firstChildElement(). */
    DomResponseElement firstChildElement(const QString &namespaceUri, const QString &localName) const;
    /** See ResponseTree::Element::nextSiblingElement(). */
    DomResponseElement nextSiblingElement(const QString &namespaceUri, const QString &localName) const;
    /** See ResponseTree::Element::forEachDescendant(). */
    template<typename Visit>
    void forEachDescendant(const QString &namespaceUri, const QString &localName, const Visit &visit) const
    {
        const QDomNodeList nodes = mElement.elementsByTagNameNS(namespaceUri, localName);
        for (int i = 0, count = nodes.count(); i < count; ++i) {
            visit(DomResponseElement(nodes.item(i).toElement()));
        }
    }
    /** QDomElement::text(). */
    QString text() const
    {
        return mElement.text();
    }
    /** See ResponseTree::Element::characterData(). */
    QString characterData() const;

private:
    QDomElement mElement;
};

} // namespace Velmor

#endif
