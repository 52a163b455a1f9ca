// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVNAMESPACES_P_H
#define VELMOR_DAVNAMESPACES_P_H

#include <QCryptographicHash>
#include <QString>

// Every XML namespace URI the library writes or reads, in one place.
namespace Velmor
{
namespace Ns
{
/** WebDAV (RFC 4918). */
inline QString dav() { return QStringLiteral("DAV:"); }
/** CalDAV (RFC 4791). */
inline QString caldav() { return QStringLiteral("urn:ietf:params:xml:ns:caldav"); }
/** CardDAV (RFC 6352). */
inline QString carddav() { return QStringLiteral("urn:ietf:params:xml:ns:carddav"); }
/** GroupDAV. */
inline QString groupdav() { return QStringLiteral("http://groupdav.org/"); }
/** Apple iCal extensions (calendar-color). */
inline QString appleIcal() { return QStringLiteral("http://apple.com/ns/ical/"); }
/** CalendarServer extensions (getctag). */
inline QString calendarServer() { return QStringLiteral("http://calendarserver.org/ns/"); }
/** The namespace the "xml" prefix is bound to (Namespaces in XML 1.0 §3). */
inline QString xml() { return QStringLiteral("http://www.w3.org/XML/1998/namespace"); }
/** The namespace of namespace declarations, which no prefix may be bound to. */
inline QString xmlns() { return QStringLiteral("http://www.w3.org/2000/xmlns/"); }

/** Whether @p ns is a namespace of the DAV RFCs (WebDAV, CalDAV, CardDAV), which every DAV server knows. */
inline bool isStandard(const QString &ns)
{
    return ns == dav() || ns == caldav() || ns == carddav();
}

/**
 * The prefix the library writes the elements of the namespace @p ns with,
 * outside the namespaces of the DAV RFCs: "A" (Apple iCal), "CS"
 * (CalendarServer), "G" (GroupDAV), and for any other "X" and the first
 * eight hexadecimal digits of the SHA-1 of its URI. Empty for the DAV RFCs'
 * namespaces and for no namespace.
 */
inline QString extensionPrefix(const QString &ns)
{
    if (ns.isEmpty() || isStandard(ns)) {
        return QString();
    }
    if (ns == appleIcal()) {
        return QStringLiteral("A");
    }
    if (ns == calendarServer()) {
        return QStringLiteral("CS");
    }
    if (ns == groupdav()) {
        return QStringLiteral("G");
    }
    return QLatin1Char('X') + QString::fromLatin1(QCryptographicHash::hash(ns.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
}

/**
 * The qualified name to create an element of @p ns with (QDomDocument::
 * createElementNS()): @p localName alone for the namespaces of the DAV RFCs,
 * which QDom then declares as the default namespace where it changes, and
 * with its extensionPrefix() for any other namespace. Both forms are the
 * same XML, but Cyrus answers a property of a namespace it does not know in
 * the form it was asked in without declaring the namespace: asked as
 * <calendar-color xmlns="http://apple.com/ns/ical/"/>, calendar-color comes
 * back as a DAV: element; asked with a prefix, it comes back with the
 * prefix declared.
 */
inline QString qualifiedName(const QString &ns, const QString &localName)
{
    const QString prefix = extensionPrefix(ns);
    return prefix.isEmpty() ? localName : prefix + QLatin1Char(':') + localName;
}
} // namespace Ns
} // namespace Velmor

#endif
