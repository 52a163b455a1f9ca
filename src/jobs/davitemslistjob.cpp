#include "davitemslistjob.h"
#include "davitemslistjob_p.h"

#include "davjobrequests_p.h"
#include "davmanager.h"
#include "davnamespaces_p.h"
#include "davprotocolbase.h"
#include "davresponse_p.h"
#include "etagcache.h"
#include "hrefresolver_p.h"
#include "xmlquerybuilder.h"
#include "zeliodavjob.h"

#include <memory>

namespace Velmor
{

QVector<ListedResource> parseItemsListResponse(const QByteArray &body, const QUrl &requestUrl, bool *isMultistatus)
{
    const QString davNs = Ns::dav();
    const HrefResolver hrefs(requestUrl);
    return DavResponse::collectFromResponses<ListedResource>(body, [&](const auto &response, QVector<ListedResource> *resources) {
        const auto propstat = DavResponse::successfulPropstatOf(response);
        if (propstat.isNull()) {
            return;
        }
        const auto prop = propstat.firstChildElement(davNs, QStringLiteral("prop"));

        // The collection itself, or a sub-collection: not an item.
        const auto resourcetype = prop.firstChildElement(davNs, QStringLiteral("resourcetype"));
        if (!resourcetype.firstChildElement(davNs, QStringLiteral("collection")).isNull()) {
            return;
        }

        // A response without a reference names no item: resolved against the
        // request URL, it would stand for the collection itself.
        const QString href = response.firstChildElement(davNs, QStringLiteral("href")).text().trimmed();
        if (href.isEmpty()) {
            return;
        }

        // Keys never carry credentials, whatever the request URL or the href holds.
        ListedResource resource;
        resource.key = hrefs.key(href);
        resource.href = href;
        resource.base = requestUrl;
        resource.etag = prop.firstChildElement(davNs, QStringLiteral("getetag")).text();
        resources->append(std::move(resource));
    }, isMultistatus);
}

QStringList unseenUrls(const QMap<QString, QString> &cached, const QSet<QString> &seen)
{
    QStringList urls;
    for (auto it = cached.keyBegin(), end = cached.keyEnd(); it != end; ++it) {
        if (!seen.contains(*it)) {
            urls.append(*it);
        }
    }
    return urls;
}

void DavItemsListJobPrivate::davJobFinished(ZelJob *job)
{
    Q_Q(DavItemsListJob);
    auto *davJob = qobject_cast<ZelIO::DavJob *>(job);

    // A failed request lists nothing; the others still run to their end.
    bool isMultistatus = false;
    QVector<ListedResource> resources;
    if (!checkRequestFailed(davJob, RequestFailed)) {
        resources = parseItemsListResponse(davJob->responseData(), davJob->url(), &isMultistatus);
        if (!isMultistatus) {
            // An answer that is no multistatus (an HTML page, say) tells
            // nothing about the items: no empty listing, and none gone.
            recordInvalidResponse();
        }
    }
    if (isMultistatus) {
        const QString mimeType = davJob->property("itemsMimeType").toString();
        mSeenUrls.reserve(mSeenUrls.size() + resources.size());
        mListed.reserve(mListed.size() + resources.size());
        for (ListedResource &resource : resources) {
            // The first listing of a URL wins, across all requests of the job.
            const int seenBefore = mSeenUrls.size();
            mSeenUrls.insert(resource.key);
            if (mSeenUrls.size() == seenBefore) {
                continue;
            }
            if (!mEtagCache || mEtagCache->etagChanged(resource.key, resource.etag)) {
                mChanged.append(mListed.size());
            }
            mListed.append(std::move(resource));
            mListedTypes.append(mimeType);
        }
    }
    // Items listed so far; how many there are is known only at the end.
    reportItems(qulonglong(mListed.size()));

    if (--mRunningJobs > 0) {
        return;
    }

    // What a failed request would have listed is unknown, so only a job
    // whose every request succeeded can tell which items are gone.
    if (q->error() == 0 && mEtagCache) {
        mDeletedItems = unseenUrls(mEtagCache->etagCacheMap(), mSeenUrls);
    }
    emitResult();
}

DavItemsListJob::DavItemsListJob(const DavUrl &collectionUrl, const std::shared_ptr<EtagCache> &cache, QObject *parent)
    : DavJobBase(new DavItemsListJobPrivate, parent)
{
    Q_D(DavItemsListJob);
    d->mUrl = collectionUrl;
    d->mOrigin = collectionUrl.url();
    d->mEtagCache = cache;
}

DavItemsListJob::~DavItemsListJob() = default;

void DavItemsListJob::setContentMimeTypes(const QStringList &types)
{
    Q_D(DavItemsListJob);
    d->mMimeTypes = types;
}

void DavItemsListJob::setTimeRange(const QString &start, const QString &end)
{
    Q_D(DavItemsListJob);
    d->mRangeStart = start;
    d->mRangeEnd = end;
}

void DavItemsListJob::start()
{
    Q_D(DavItemsListJob);

    // No strategy (a protocol value outside the enumeration) offers no query.
    if (const DavProtocolBase *protocol = DavManager::self()->davProtocol(d->mUrl.protocol())) {
        const bool useReport = protocol->useReport();
        const auto builders = protocol->itemsQueries();
        for (const auto &builder : builders) {
            if (!d->mRangeStart.isEmpty()) {
                builder->setParameter(QStringLiteral("start"), d->mRangeStart);
            }
            if (!d->mRangeEnd.isEmpty()) {
                builder->setParameter(QStringLiteral("end"), d->mRangeEnd);
            }
            const QString mimeType = builder->mimeType();
            if (!d->mMimeTypes.isEmpty() && !d->mMimeTypes.contains(mimeType)) {
                continue;
            }

            const QString body = builder->buildQuery().toString(1);
            const QUrl url = d->mUrl.url();
            ZelIO::DavJob *job = useReport ? DavManager::self()->createReportJob(url, body, QStringLiteral("1"))
                                           : DavManager::self()->createPropFindJob(url, body, QStringLiteral("1"));
            ++d->mRunningJobs;
            DavJobRequests::addMetaData(job);
            d->track(job);
            job->setProperty("davType", useReport ? QStringLiteral("report") : QStringLiteral("propFind"));
            job->setProperty("itemsMimeType", mimeType);
            connect(job, &ZelJob::result, this, [d](ZelJob *finished) {
                d->davJobFinished(finished);
            });
        }
    }

    if (d->mRunningJobs == 0) {
        d->setError(MimeTypesUnsupported);
        d->setErrorTextFromDavError();
        d->emitResult();
    }
}

void DavItemsListJobPrivate::buildItems() const
{
    // Callers that only need keys and ETags (changedEtags()) never pay for a
    // URL per item.
    if (mItemsBuilt) {
        return;
    }
    mItemsBuilt = true;
    // The collection's credentials go only to items at its origin.
    const QUrl collectionUrl = mUrl.url();
    // The answers of one job come from one URL: one resolver serves them all.
    std::unique_ptr<HrefResolver> hrefs;
    QUrl resolverBase;
    mItems.reserve(mListed.size());
    for (int i = 0; i < mListed.size(); ++i) {
        const ListedResource &resource = mListed.at(i);
        if (!hrefs || resource.base != resolverBase) {
            resolverBase = resource.base;
            hrefs = std::make_unique<HrefResolver>(resolverBase, collectionUrl);
        }
        mItems.append(DavItem(DavUrl(hrefs->url(resource.href), mUrl.protocol()), mListedTypes.at(i), QByteArray(), resource.etag));
    }
    mChangedItems.reserve(mChanged.size());
    for (int index : qAsConst(mChanged)) {
        mChangedItems.append(mItems.at(index));
    }
}

QVector<DavItem> DavItemsListJob::items() const
{
    Q_D(const DavItemsListJob);
    d->buildItems();
    return d->mItems;
}

int DavItemsListJob::itemCount() const
{
    Q_D(const DavItemsListJob);
    return d->mListed.size();
}

QVector<DavItem> DavItemsListJob::changedItems() const
{
    Q_D(const DavItemsListJob);
    d->buildItems();
    return d->mChangedItems;
}

QVector<DavItemsListJob::ListedEtag> DavItemsListJob::changedEtags() const
{
    Q_D(const DavItemsListJob);
    QVector<ListedEtag> result;
    result.reserve(d->mChanged.size());
    for (int index : qAsConst(d->mChanged)) {
        const ListedResource &resource = d->mListed.at(index);
        result.append({resource.key, resource.etag});
    }
    return result;
}

QStringList DavItemsListJob::deletedItems() const
{
    Q_D(const DavItemsListJob);
    return d->mDeletedItems;
}

} // namespace Velmor
