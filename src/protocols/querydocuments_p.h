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
 * asking for DAV:getetag and DAV:resourcetype, with a time range when the
 * builder's parameter "start" or "end" is not empty.
 */
QDomDocument calendarQuery(const XMLQueryBuilder &builder, const QString &component);

/** How a multiget names each resource in its DAV:href. */
enum class HrefForm {
    DecodedPath, ///< the URL's path, percent-escapes decoded where that keeps its meaning
    FullUrl, ///< the whole URL as QUrl::toString() writes it
};

/**
 * A multiget REPORT: the root @p root, DAV:prop with DAV:getetag and the
 * data property @p data (holding an empty DAV:allprop when @p dataAllProp),
 * then one DAV:href per entry of @p urls. Empty (no root) when @p urls is.
 */
QDomDocument multiget(const PropertyName &root, const PropertyName &data, bool dataAllProp, const QStringList &urls,
                      HrefForm hrefForm);
} // namespace QueryDocuments
} // namespace Velmor

#endif
