#ifndef VELMOR_UTILS_H
#define VELMOR_UTILS_H

#include "enums.h"
#include "velmor_export.h"

#include <QDomElement>
#include <QString>

namespace Velmor
{
/** Helpers for reading WebDAV responses parsed with namespace processing. */
namespace Utils
{
/**
 * The first child element of @p parent with local name @p tagName in the
 * namespace @p namespaceUri, or a null element. An empty @p tagName matches
 * the first child element of any name and namespace. Only direct children
 * are searched.
 */
VELMOR_EXPORT QDomElement firstChildElementNS(const QDomElement &parent, const QString &namespaceUri, const QString &tagName);

/**
 * The first sibling element after @p element that matches, by the same rules
 * as firstChildElementNS(), or a null element.
 */
VELMOR_EXPORT QDomElement nextSiblingElementNS(const QDomElement &element, const QString &namespaceUri, const QString &tagName);

/**
 * The privileges of one privilege element (RFC 3744 §5.4): an empty element
 * is read by its local name, whatever its namespace; an element with content
 * is the union of its child elements. Aggregates are not expanded.
 */
VELMOR_EXPORT Privileges parsePrivilege(const QDomElement &element);

/**
 * The privileges of a DAV:current-user-privilege-set element: the union of
 * what its DAV:privilege children hold.
 */
VELMOR_EXPORT Privileges extractPrivileges(const QDomElement &element);
} // namespace Utils
} // namespace Velmor

#endif
