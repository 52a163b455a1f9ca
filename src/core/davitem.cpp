/*
 * Holds one DAV resource as an implicitly shared value and streams it through QDataStream. Setters
 * detach from other copies before writing, while getters read the shared object directly. The
 * stream operators use only the public getters and constructor, so a new private field is not
 * saved until both handle it.
 */
#include "davitem.h"

using namespace Velmor;

class Velmor::DavItemPrivate : public QSharedData
{
public:
    DavUrl mUrl;
    QString mContentType;
    QByteArray mData;
    QString mEtag;
};

DavItem::DavItem()
    : d(new DavItemPrivate)
{
}

DavItem::DavItem(const DavUrl &url, const QString &contentType, const QByteArray &data, const QString &etag)
    : d(new DavItemPrivate)
{
    d->mUrl = url;
    d->mContentType = contentType;
    d->mData = data;
    d->mEtag = etag;
}

DavItem::DavItem(const DavItem &other) = default;
DavItem::DavItem(DavItem &&other) noexcept = default;
DavItem::~DavItem() = default;
DavItem &DavItem::operator=(const DavItem &other) = default;
DavItem &DavItem::operator=(DavItem &&other) noexcept = default;

DavUrl DavItem::url() const
{
    return d->mUrl;
}

void DavItem::setUrl(const DavUrl &url)
{
    d->mUrl = url;
}

QString DavItem::contentType() const
{
    return d->mContentType;
}

void DavItem::setContentType(const QString &contentType)
{
    d->mContentType = contentType;
}

QByteArray DavItem::data() const
{
    return d->mData;
}

void DavItem::setData(const QByteArray &data)
{
    d->mData = data;
}

QString DavItem::etag() const
{
    return d->mEtag;
}

void DavItem::setEtag(const QString &etag)
{
    d->mEtag = etag;
}

QDataStream &Velmor::operator<<(QDataStream &stream, const DavItem &item)
{
    // The order is the format: no field names or version are written, so operator>> must read the
    // same four in sequence.
    stream << item.url();
    stream << item.contentType();
    stream << item.data();
    stream << item.etag();
    return stream;
}

QDataStream &Velmor::operator>>(QDataStream &stream, DavItem &item)
{
    DavUrl url;
    QString contentType;
    QByteArray data;
    QString etag;
    stream >> url;
    stream >> contentType;
    stream >> data;
    stream >> etag;
    // Assigning a new item leaves copies that shared the old data untouched. This happens even
    // after a failed read, so callers need to check stream.status().
    item = DavItem(url, contentType, data, etag);
    return stream;
}
