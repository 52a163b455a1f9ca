/*
 * Walks two DOM trees in step and stops at the first place where they differ. domDifference()
 * picks the root elements and hands them to compareNodes(), which checks kind, name and attributes
 * and then calls itself on the children pair by pair. An empty string stands for "no difference"
 * on each level, so a non-empty one is passed straight up and ends the walk. parseXml() turns
 * namespace processing on, which gives nodes the local names and URIs that the comparison reads.
 * prefixProblem() is a separate walk over one tree, for the prefixes that the comparison ignores.
 */
#include "domcompare.h"

#include <QDebug>
#include <QDomNamedNodeMap>
#include <QVector>

namespace
{
// With the prefix left out, d:prop and an unprefixed prop in the DAV: namespace both give
// {DAV:}prop. localName() is empty for nodes made without namespace processing, so the plain node
// name stands in.
QString nameOf(const QDomNode &node)
{
    const QString local = node.localName().isEmpty() ? node.nodeName() : node.localName();
    return QLatin1Char('{') + node.namespaceURI() + QLatin1Char('}') + local;
}

bool isNamespaceDeclaration(const QDomAttr &attr)
{
    return attr.name() == QLatin1String("xmlns") || attr.name().startsWith(QLatin1String("xmlns:"))
        || attr.prefix() == QLatin1String("xmlns");
}

// The children that carry meaning: elements and text.
QVector<QDomNode> contentChildren(const QDomNode &node)
{
    QVector<QDomNode> children;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        // Dropping comments and processing instructions here also keeps them from shifting the
        // positions that compareNodes() pairs up and prints.
        if (child.isElement() || child.isText() || child.isCDATASection()) {
            children.append(child);
        }
    }
    return children;
}

QString describe(const QDomNode &node)
{
    if (node.isElement()) {
        return QStringLiteral("element ") + nameOf(node);
    }
    return QStringLiteral("text \"") + node.nodeValue() + QLatin1Char('"');
}

QString compareAttributes(const QDomElement &actual, const QDomElement &expected, const QString &path)
{
    QVector<QDomAttr> expectedAttrs;
    const QDomNamedNodeMap expectedMap = expected.attributes();
    for (int i = 0; i < expectedMap.count(); ++i) {
        const QDomAttr attr = expectedMap.item(i).toAttr();
        if (!isNamespaceDeclaration(attr)) {
            expectedAttrs.append(attr);
        }
    }
    int actualCount = 0;
    const QDomNamedNodeMap actualMap = actual.attributes();
    for (int i = 0; i < actualMap.count(); ++i) {
        const QDomAttr attr = actualMap.item(i).toAttr();
        if (isNamespaceDeclaration(attr)) {
            continue;
        }
        ++actualCount;
        const QString name = attr.localName().isEmpty() ? attr.name() : attr.localName();
        bool found = false;
        for (const QDomAttr &e : qAsConst(expectedAttrs)) {
            const QString eName = e.localName().isEmpty() ? e.name() : e.localName();
            // A linear search, because the order of attributes in a node map carries no meaning.
            if (eName == name && e.namespaceURI() == attr.namespaceURI()) {
                found = true;
                if (e.value() != attr.value()) {
                    // The multi-argument arg() fills the placeholders in one pass, so an attribute
                    // value that happens to contain "%4" is left as it is.
                    return QStringLiteral("%1: attribute %2 is \"%3\", expected \"%4\"")
                        .arg(path, nameOf(attr), attr.value(), e.value());
                }
            }
        }
        if (!found) {
            return QStringLiteral("%1: unexpected attribute %2=\"%3\"").arg(path, nameOf(attr), attr.value());
        }
    }
    // Each actual attribute has found its partner by now, so a different count means that an
    // expected one is absent. With a against a and b, the loop passes and 1 != 2 is reported here.
    if (actualCount != expectedAttrs.size()) {
        return QStringLiteral("%1: %2 attributes, expected %3").arg(path).arg(actualCount).arg(expectedAttrs.size());
    }
    return QString();
}

QString compareNodes(const QDomNode &actual, const QDomNode &expected, const QString &path)
{
    if (actual.isElement() != expected.isElement()) {
        return QStringLiteral("%1: %2, expected %3").arg(path, describe(actual), describe(expected));
    }
    if (!actual.isElement()) {
        // Text is compared exactly, white space included.
        if (actual.nodeValue() != expected.nodeValue()) {
            return QStringLiteral("%1: %2, expected %3").arg(path, describe(actual), describe(expected));
        }
        return QString();
    }
    if (nameOf(actual) != nameOf(expected)) {
        return QStringLiteral("%1: %2, expected %3").arg(path, describe(actual), describe(expected));
    }
    const QString &here = path;
    const QString attributes = compareAttributes(actual.toElement(), expected.toElement(), here);
    if (!attributes.isEmpty()) {
        return attributes;
    }

    const QVector<QDomNode> actualChildren = contentChildren(actual);
    const QVector<QDomNode> expectedChildren = contentChildren(expected);
    // The shared positions are compared before the lengths, so that an early mismatch is reported
    // rather than a surplus at the end. With three actual children and two expected, common is 2
    // and the surplus one is at index 2.
    const int common = qMin(actualChildren.size(), expectedChildren.size());
    for (int i = 0; i < common; ++i) {
        // XPath-like: the expected node's name and its position among the meaningful children.
        const QDomNode &child = expectedChildren.at(i);
        const QString label = child.isElement() ? nameOf(child) : QStringLiteral("text()");
        const QString difference =
            compareNodes(actualChildren.at(i), child, here + QStringLiteral("/%1[%2]").arg(label).arg(i + 1));
        if (!difference.isEmpty()) {
            return difference;
        }
    }
    if (actualChildren.size() > common) {
        return QStringLiteral("%1: unexpected %2").arg(here, describe(actualChildren.at(common)));
    }
    if (expectedChildren.size() > common) {
        return QStringLiteral("%1: missing %2").arg(here, describe(expectedChildren.at(common)));
    }
    return QString();
}
} // namespace

QString domDifference(const QDomDocument &actual, const QDomDocument &expected)
{
    const QDomElement actualRoot = actual.documentElement();
    const QDomElement expectedRoot = expected.documentElement();
    // Two documents without a root element, null ones included, count as equal.
    if (actualRoot.isNull() || expectedRoot.isNull()) {
        if (actualRoot.isNull() == expectedRoot.isNull()) {
            return QString();
        }
        return actualRoot.isNull() ? QStringLiteral("no root element, expected %1").arg(describe(expectedRoot))
                                   : QStringLiteral("root %1, expected no root element").arg(describe(actualRoot));
    }
    return compareNodes(actualRoot, expectedRoot, QLatin1Char('/') + nameOf(expectedRoot));
}

QDomDocument parseXml(const QString &xml)
{
    QDomDocument doc;
    QString message;
    int line = 0;
    int column = 0;
    // Empty input skips the parser and gives an empty document without a warning.
    if (!xml.isEmpty() && !doc.setContent(xml, true, &message, &line, &column)) {
        qWarning().nospace() << "parseXml: " << message << " at " << line << ":" << column;
        return QDomDocument();
    }
    return doc;
}

QString prefixProblem(const QDomElement &element, bool noNamespaceAllowed)
{
    if (element.isNull()) {
        return QString();
    }
    const QString ns = element.namespaceURI();
    const bool standard = ns == QLatin1String("DAV:") || ns == QLatin1String("urn:ietf:params:xml:ns:caldav")
        || ns == QLatin1String("urn:ietf:params:xml:ns:carddav");
    // With a namespace, the prefix must be empty exactly when the namespace is a standard one:
    // DAV: with "d" gives false != true, a problem, while an extension with "x" gives false !=
    // false, which is fine. Without a namespace, the element passes only if that is allowed and it
    // has no prefix.
    const bool problem = ns.isEmpty() ? !noNamespaceAllowed || !element.prefix().isEmpty() : element.prefix().isEmpty() != standard;
    if (problem) {
        return QStringLiteral("element %1 has prefix \"%2\", namespace \"%3\"").arg(element.localName(), element.prefix(), ns);
    }
    // The element itself was checked first, so the outermost problem in a branch is the one
    // returned.
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString childProblem = prefixProblem(child, noNamespaceAllowed);
        if (!childProblem.isEmpty()) {
            return childProblem;
        }
    }
    return QString();
}
