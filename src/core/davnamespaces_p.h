// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVNAMESPACES_P_H
#define VELMOR_DAVNAMESPACES_P_H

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
} // namespace Ns
} // namespace Velmor

#endif
