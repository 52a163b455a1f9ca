#ifndef DOMCOMPARE_H
#define DOMCOMPARE_H

#include <QDomDocument>
#include <QString>

/**
 * Compares two XML documents as XML: element namespaces and local names,
 * their order, attributes (namespace, name, value; namespace declarations
 * left out) and text (CDATA counts as text; comments and processing
 * instructions are skipped). Prefixes do not matter.
 *
 * Returns an empty string when they are equal, otherwise a description of
 * the first difference with its path, for QCOMPARE(..., QString()).
 */
QString domDifference(const QDomDocument &actual, const QDomDocument &expected);

/**
 * How @p element or an element below it departs from the form of the
 * library's request bodies: every element has a namespace (unless
 * @p noNamespaceAllowed), those of the DAV RFCs (WebDAV, CalDAV, CardDAV)
 * have no prefix and those of an extension have one. Cyrus answers an
 * extension property asked in a default namespace without that namespace
 * (as a DAV: element). Empty when there is none.
 */
QString prefixProblem(const QDomElement &element, bool noNamespaceAllowed = false);

/** Parses @p xml with namespace processing; a null document (and a warning) when it does not parse. */
QDomDocument parseXml(const QString &xml);

#endif
