// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_QUERYDOCUMENTS_P_H
#define VELMOR_QUERYDOCUMENTS_P_H

#include <QDomDocument>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace Velmor
{
class XMLQueryBuilder;

/** The request bodies that several query builders share. */
namespace QueryDocuments
{
/** A property name: namespace URI and local name. */
typedef QPair<QString, QString> PropertyName;

/** DAV:propfind with one DAV:prop holding an empty element per property, in order (RFC 4918 §9.1). */
QDomDocument propfind(const QVector<PropertyName> &properties);

/** DAV:propfind for DAV:displayname, DAV:resourcetype and DAV:getetag: the item listing of CardDAV and GroupDAV. */
QDomDocument itemListPropfind();

/**
 * CalDAV calendar-query for one component inside VCALENDAR (RFC 4791 §7.8),
 * or for all of VCALENDAR when @p component is empty, asking for
 * DAV:getetag and DAV:resourcetype (CalDAV calendar-data instead when
 * @p withData or the builder's parameter "data" is true), with a time range on the component
 * when the builder's parameter "start" or "end" is not empty.
 */
QDomDocument calendarQuery(const XMLQueryBuilder &builder, const QString &component, bool withData = false);

/**
 * CardDAV addressbook-query (RFC 6352 §8.6) for every address object of the
 * collection: DAV:getetag and CardDAV address-data, an empty filter.
 */
QDomDocument addressbookQuery();

/**
 * DAV:sync-collection (RFC 6578 §3.2) from @p token (empty: the first sync),
 * level 1, asking for DAV:getetag and, unless its local name is empty, the
 * property @p data.
 */
QDomDocument syncCollection(const QString &token, const PropertyName &data);

/** How a multiget names each resource in its DAV:href, always percent-encoded (QUrl::toEncoded()). */
enum class HrefForm {
    Path, ///< the URL's path
    FullUrl, ///< the whole URL without user information
};

/** What sets one multiget REPORT apart from another. */
struct Multiget {
    PropertyName root; ///< the REPORT's root element
    PropertyName data; ///< the property holding each item's data
    bool dataAllProp; ///< whether @c data holds an empty DAV:allprop
    HrefForm hrefForm; ///< how each DAV:href names its resource
};

/** CalDAV calendar-multiget (RFC 4791 §7.9): calendar-data, hrefs as paths. */
Multiget calendarMultiget();

/** CardDAV addressbook-multiget (RFC 6352 §8.7): address-data with DAV:allprop, hrefs as full URLs. */
Multiget addressbookMultiget();

/**
 * A multiget REPORT: the root of @p multiget, DAV:prop with DAV:getetag and
 * the data property, then one DAV:href per entry of @p urls. Empty (no root)
 * when @p urls is.
 */
QDomDocument multiget(const Multiget &multiget, const QStringList &urls);

} // namespace QueryDocuments
} // namespace Velmor

#endif
