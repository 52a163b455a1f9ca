#ifndef VELMORTOOL_ITEMCONTENT_H
#define VELMORTOOL_ITEMCONTENT_H

#include <QByteArray>
#include <QString>

/** What the tool reads from an item's data before it sends it. */
namespace VelmorTool
{
namespace ItemContent
{

/**
 * Whether @p data looks like an iCalendar object (RFC 5545: its first line
 * "BEGIN:VCALENDAR", its last "END:VCALENDAR") or, where @p contacts, a
 * vCard (RFC 6350: "BEGIN:VCARD" ... "END:VCARD"). Only the outer lines are
 * checked, without case; blank lines around them are allowed.
 */
bool looksValid(const QByteArray &data, bool contacts);

/** The value of the first "UID" property of @p data (unfolded lines not joined); empty when there is none. */
QString uid(const QByteArray &data);

} // namespace ItemContent
} // namespace VelmorTool

#endif
