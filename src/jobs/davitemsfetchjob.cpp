#include "davitemsfetchjob.h"
#include "davitemsfetchjob_p.h"

#include "davjobrequests_p.h"
#include "davmanager.h"
#include "davmultigetprotocol.h"
#include "davnamespaces_p.h"
#include "davresponse_p.h"
#include "hrefresolver_p.h"
#include "xmlquerybuilder.h"
#include "zeliodavjob.h"

namespace Velmor
{

QVector<FetchedResource> parseItemsMultigetResponse(const QByteArray &body, const QUrl &requestUrl, const QString &dataNamespace,
                                                    const QString &dataTagName, const QUrl &credentials, bool *isMultistatus)
{
    // Decoded once for all items of the answer; only items at the origin of
    // the credentials get them.
    const HrefResolver hrefs(requestUrl, credentials);
    return DavResponse::collectFromResponses<FetchedResource>(body, [&](const auto &response, QVector<FetchedResource> *resources) {
        FetchedResource resource;
        if (readFetchedResource(response, dataNamespace, dataTagName, true, hrefs, &resource)) {
            resources->append(std::move(resource));
        }
    }, isMultistatus);
}

void DavItemsFetchJobPrivate::davJobFinished(ZelJob *job)
{
    auto *davJob = qobject_cast<ZelIO::DavJob *>(job);
    if (checkRequestFailed(davJob, RequestFailed)) {
        emitResult();
        return;
    }

    const DavMultigetProtocol *protocol = DavJobRequests::multigetProtocol(mCollectionUrl.protocol());
    bool isMultistatus = false;
    const QVector<FetchedResource> resources = parseItemsMultigetResponse(davJob->responseData(), davJob->url(), protocol->responseNamespace(),
                                                                          protocol->dataTagName(), mCollectionUrl.url(), &isMultistatus);
    if (!isMultistatus) {
        // Not "none of the items": the answer says nothing about them.
        recordInvalidResponse();
        emitResult();
        return;
    }
    for (const FetchedResource &resource : resources) {
        // A URL answered twice keeps the answer read last.
        mItems.insert(resource.key, DavItem(DavUrl(resource.url, mCollectionUrl.protocol()), QString(), resource.data, resource.etag));
    }
    // The hrefs answered of those asked for: one left out stays short of the total.
    qulonglong answered = 0;
    for (const QString &url : qAsConst(mUrls)) {
        answered += mItems.contains(url);
    }
    reportItems(answered);
    emitResult();
}

DavItemsFetchJob::DavItemsFetchJob(const DavUrl &collectionUrl, const QStringList &urls, QObject *parent)
    : DavJobBase(new DavItemsFetchJobPrivate, parent)
{
    Q_D(DavItemsFetchJob);
    d->mCollectionUrl = collectionUrl;
    d->mUrls = urls;
}

DavItemsFetchJob::~DavItemsFetchJob() = default;

void DavItemsFetchJob::start()
{
    Q_D(DavItemsFetchJob);

    // GroupDAV has no multiget; a protocol value outside the enumeration has no strategy at all.
    const DavMultigetProtocol *protocol = DavJobRequests::multigetProtocol(d->mCollectionUrl.protocol());
    if (!protocol) {
        d->setError(MultigetUnsupported);
        d->setErrorTextFromDavError();
        d->emitResult();
        return;
    }

    d->reportItems(0, qulonglong(d->mUrls.size()));
    const QString body = protocol->itemsReportQuery(d->mUrls)->buildQuery().toString(1);
    ZelIO::DavJob *job = DavManager::self()->createReportJob(d->mCollectionUrl.url(), body, QStringLiteral("0"));
    DavJobRequests::addMetaData(job);
    d->track(job);
    connect(job, &ZelJob::result, this, [d](ZelJob *finished) {
        d->davJobFinished(finished);
    });
}

QVector<DavItem> DavItemsFetchJob::items() const
{
    Q_D(const DavItemsFetchJob);
    QVector<DavItem> items;
    items.reserve(d->mItems.size());
    for (const DavItem &item : d->mItems) {
        items.append(item);
    }
    return items;
}

DavItem DavItemsFetchJob::item(const QString &url) const
{
    Q_D(const DavItemsFetchJob);
    return d->mItems.value(url);
}

} // namespace Velmor
