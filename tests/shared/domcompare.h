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

/** Parses @p xml with namespace processing; a null document (and a warning) when it does not parse. */
QDomDocument parseXml(const QString &xml);

#endif
