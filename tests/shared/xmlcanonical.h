#ifndef XMLCANONICAL_H
#define XMLCANONICAL_H

#include <QByteArray>
#include <QString>

/**
 * An XML document as namespace-aware text, for comparing documents as XML:
 * one line per element ("{namespace}local-name", attributes sorted) and per
 * non-blank text node, indented by depth. Prefixes, attribute order and
 * whitespace between elements do not show; text is kept as it is.
 * A document that does not parse gives "not well-formed: <message>".
 */
QString canonicalXml(const QByteArray &document);

#endif
