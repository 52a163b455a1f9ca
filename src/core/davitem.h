#ifndef VELMOR_DAVITEM_H
#define VELMOR_DAVITEM_H

#include "davurl.h"
#include "velmor_export.h"

#include <QByteArray>
#include <QSharedDataPointer>
#include <QString>
#include <QVector>

namespace Velmor
{
class DavItemPrivate;

/**
 * One DAV resource: its URL, media type, raw body and entity tag.
 *
 * Implicitly shared: copies share their data, setters detach. A moved-from
 * value may only be assigned to or destroyed.
 */
class VELMOR_EXPORT DavItem
{
public:
    /** A list of items. */
    typedef QVector<DavItem> List;

    /** An empty item: empty URL (protocol CalDav), no content type, data or ETag. */
    DavItem();
    /** An item with the given URL, media type, body and entity tag (empty for a new item). */
    DavItem(const DavUrl &url, const QString &contentType, const QByteArray &data, const QString &etag);
    /** A copy that shares the data of @p other. */
    DavItem(const DavItem &other);
    /** Takes over the data of @p other, which may then only be assigned to or destroyed. */
    DavItem(DavItem &&other) noexcept;
    /** Releases this value's reference to the shared data. */
    ~DavItem();
    /** Shares the data of @p other. */
    DavItem &operator=(const DavItem &other);
    /** Takes over the data of @p other, which may then only be assigned to or destroyed. */
    DavItem &operator=(DavItem &&other) noexcept;

    /** The resource's URL and protocol. */
    DavUrl url() const;
    /** Sets url(). */
    void setUrl(const DavUrl &url);

    /** The media type; for a fetched item the server's value, parameters included. */
    QString contentType() const;
    /** Sets contentType(). */
    void setContentType(const QString &contentType);

    /** The resource body, byte for byte. */
    QByteArray data() const;
    /** Sets data(). */
    void setData(const QByteArray &data);

    /** The entity tag; for a fetched item the server's value, quotes included. */
    QString etag() const;
    /** Sets etag(). */
    void setEtag(const QString &etag);

private:
    QSharedDataPointer<DavItemPrivate> d;
};

/** Writes the URL (as DavUrl does), the content type, the data and the ETag. */
VELMOR_EXPORT QDataStream &operator<<(QDataStream &stream, const DavItem &item);
/** Reads what operator<< wrote. */
VELMOR_EXPORT QDataStream &operator>>(QDataStream &stream, DavItem &item);

} // namespace Velmor

Q_DECLARE_TYPEINFO(Velmor::DavItem, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Velmor::DavItem)

#endif
