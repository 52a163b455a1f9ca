#include "utils.h"

#include "davnamespaces_p.h"

using namespace Velmor;

namespace
{
// Walks from @p node over it and its following siblings and returns the
// first element that matches.
QDomElement firstMatchFrom(QDomNode node, const QString &namespaceUri, const QString &tagName)
{
    for (; !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement()) {
            continue;
        }
        const QDomElement element = node.toElement();
        if (tagName.isEmpty() || (element.localName() == tagName && element.namespaceURI() == namespaceUri)) {
            return element;
        }
    }
    return QDomElement();
}

struct PrivilegeName {
    const char *name;
    Privilege privilege;
};

// The privileges of RFC 3744 §3, by local name.
const PrivilegeName privilegeNames[] = {
    {"read", Read},
    {"write", Write},
    {"write-properties", WriteProperties},
    {"write-content", WriteContent},
    {"unlock", Unlock},
    {"read-acl", ReadAcl},
    {"read-current-user-privilege-set", ReadCurrentUserPrivilegeSet},
    {"write-acl", WriteAcl},
    {"bind", Bind},
    {"unbind", Unbind},
    {"all", All},
};
} // namespace

QDomElement Utils::firstChildElementNS(const QDomElement &parent, const QString &namespaceUri, const QString &tagName)
{
    return firstMatchFrom(parent.firstChild(), namespaceUri, tagName);
}

QDomElement Utils::nextSiblingElementNS(const QDomElement &element, const QString &namespaceUri, const QString &tagName)
{
    return firstMatchFrom(element.nextSibling(), namespaceUri, tagName);
}

Privileges Utils::parsePrivilege(const QDomElement &element)
{
    Privileges privileges;

    if (element.hasChildNodes()) {
        // An element with content names no privilege itself: it holds others.
        for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            privileges |= parsePrivilege(child);
        }
        return privileges;
    }

    // Quirk: some servers put the privilege names in their own namespace, so
    // only the local name counts.
    const QString name = element.localName();
    for (const PrivilegeName &entry : privilegeNames) {
        if (name == QLatin1String(entry.name)) {
            return entry.privilege;
        }
    }
    return privileges;
}

Privileges Utils::extractPrivileges(const QDomElement &element)
{
    Privileges privileges;
    const QString privilegeName = QStringLiteral("privilege");
    for (QDomElement privilege = firstChildElementNS(element, Ns::dav(), privilegeName); !privilege.isNull();
         privilege = nextSiblingElementNS(privilege, Ns::dav(), privilegeName)) {
        for (QDomElement child = privilege.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            privileges |= parsePrivilege(child);
        }
    }
    return privileges;
}
