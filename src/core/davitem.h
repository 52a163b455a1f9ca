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
    typedef QVector<DavItem> List;

    DavItem();
    DavItem(const DavUrl &url, const QString &contentType, const QByteArray &data, const QString &etag);
    DavItem(const DavItem &other);
    DavItem(DavItem &&other) noexcept;
    ~DavItem();
    DavItem &operator=(const DavItem &other);
    DavItem &operator=(DavItem &&other) noexcept;

    DavUrl url() const;
    void setUrl(const DavUrl &url);

    /** The media type; for a fetched item the server's value, parameters included. */
    QString contentType() const;
    void setContentType(const QString &contentType);

    /** The resource body, byte for byte. */
    QByteArray data() const;
    void setData(const QByteArray &data);

    /** The entity tag; for a fetched item the server's value, quotes included. */
    QString etag() const;
    void setEtag(const QString &etag);

private:
    QSharedDataPointer<DavItemPrivate> d;
};

/** Writes the URL (as DavUrl does), the content type, the data and the ETag. */
VELMOR_EXPORT QDataStream &operator<<(QDataStream &stream, const DavItem &item);
VELMOR_EXPORT QDataStream &operator>>(QDataStream &stream, DavItem &item);

} // namespace Velmor

Q_DECLARE_TYPEINFO(Velmor::DavItem, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Velmor::DavItem)

#endif
