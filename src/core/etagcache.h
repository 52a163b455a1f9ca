#ifndef VELMOR_ETAGCACHE_H
#define VELMOR_ETAGCACHE_H

#include "velmor_export.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace Velmor
{
class EtagCachePrivate;

/**
 * The caller's memory of the ETags of the items it holds, and of which of
 * them it marked as changed. Item listing compares the server's ETags with
 * it; the library only reads it.
 *
 * Keys are item URLs in display form (DavUrl::toDisplayString()). ETags are
 * compared exactly, quotes included. Share it with listing jobs through a
 * std::shared_ptr.
 */
class VELMOR_EXPORT EtagCache : public QObject
{
    Q_OBJECT
public:
    /** An empty cache. */
    explicit EtagCache(QObject *parent = nullptr);
    /** Forgets every URL. */
    ~EtagCache() override;

    /** Records @p etag for @p url and clears its changed mark. */
    void setEtag(const QString &url, const QString &etag);
    /** Records @p etag for @p url; the changed mark stays as it is. */
    void setEtagInternal(const QString &url, const QString &etag);

    /** Whether an ETag is recorded for @p url. */
    bool contains(const QString &url) const;
    /** True when no ETag is recorded for @p url, or a different one than @p etag. */
    bool etagChanged(const QString &url, const QString &etag) const;

    /** Marks @p url as changed; its ETag, if any, stays. */
    void markAsChanged(const QString &url);
    /** Whether @p url is marked as changed. */
    bool isOutOfDate(const QString &url) const;

    /** Forgets @p url: its mark and its ETag. */
    void removeEtag(const QString &url);

    /** The URLs with an ETag, sorted. */
    QStringList urls() const;
    /** The URLs marked as changed, in no particular order. */
    QStringList changedRemoteIds() const;
    /** A copy of all URLs and their ETags. */
    QMap<QString, QString> etagCacheMap() const;

private:
    const std::unique_ptr<EtagCachePrivate> d;
};

} // namespace Velmor

#endif
