/*
 * Keeps two independent containers, a map of ETags and a set of changed marks, so a URL may be in
 * either, both or neither.
 */
#include "etagcache.h"

#include <QSet>

using namespace Velmor;

class Velmor::EtagCachePrivate
{
public:
    QMap<QString, QString> mCache;
    // May hold URLs that have no entry in mCache, since markAsChanged() doesn't look there.
    QSet<QString> mChangedRemoteIds;
};

EtagCache::EtagCache(QObject *parent)
    : QObject(parent)
    , d(new EtagCachePrivate)
{
}

EtagCache::~EtagCache() = default;

void EtagCache::setEtag(const QString &url, const QString &etag)
{
    setEtagInternal(url, etag);
    d->mChangedRemoteIds.remove(url);
}

void EtagCache::setEtagInternal(const QString &url, const QString &etag)
{
    d->mCache[url] = etag;
}

bool EtagCache::contains(const QString &url) const
{
    return d->mCache.contains(url);
}

bool EtagCache::etagChanged(const QString &url, const QString &etag) const
{
    const auto it = d->mCache.constFind(url);
    // The end check makes an unknown URL count as changed even when the given ETag is empty; a
    // plain value() lookup would find the two equal.
    return it == d->mCache.constEnd() || it.value() != etag;
}

void EtagCache::markAsChanged(const QString &url)
{
    d->mChangedRemoteIds.insert(url);
}

bool EtagCache::isOutOfDate(const QString &url) const
{
    return d->mChangedRemoteIds.contains(url);
}

void EtagCache::removeEtag(const QString &url)
{
    d->mChangedRemoteIds.remove(url);
    d->mCache.remove(url);
}

QStringList EtagCache::urls() const
{
    return d->mCache.keys();
}

QStringList EtagCache::changedRemoteIds() const
{
    return d->mChangedRemoteIds.values();
}

QMap<QString, QString> EtagCache::etagCacheMap() const
{
    // Implicitly shared, so the entries are copied only once either map is modified.
    return d->mCache;
}
