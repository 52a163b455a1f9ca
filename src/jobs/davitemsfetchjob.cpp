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

namespace
{
const DavMultigetProtocol *multigetProtocol(Protocol protocol)
{
    return dynamic_cast<const DavMultigetProtocol *>(DavManager::self()->davProtocol(protocol));
}
} // namespace

QVector<FetchedResource> parseItemsMultigetResponse(const QByteArray &body, const QUrl &requestUrl, const QString &dataNamespace,
                                                    const QString &dataTagName, const QUrl &credentials, bool *isMultistatus)
{
    const QString davNs = Ns::dav();
    // Decoded once for all items of the answer; only items at the origin of
    // the credentials get them.
    const HrefResolver hrefs(requestUrl, credentials);
    return DavResponse::collectFromResponses<FetchedResource>(body, [&](const auto &response, QVector<FetchedResource> *resources) {
        // Only the first property block is read: servers send the properties
        // they found, the data among them, before those they could not return.
        const auto propstat = response.firstChildElement(davNs, QStringLiteral("propstat"));
        if (propstat.isNull() || !DavResponse::isSuccessStatus(propstat.firstChildElement(davNs, QStringLiteral("status")).text())) {
            return;
        }
        const auto prop = propstat.firstChildElement(davNs, QStringLiteral("prop"));
        // A server may split the data into several text and CDATA nodes (a
        // CDATA section cannot hold "]]>"); a child element makes it no data.
        const QString data = prop.firstChildElement(dataNamespace, dataTagName).characterData();
        if (data.isEmpty()) {
            return;
        }

        // Without a reference the data belongs to no item we could name.
        const QString href = response.firstChildElement(davNs, QStringLiteral("href")).text().trimmed();
        if (href.isEmpty()) {
            return;
        }

        FetchedResource resource;
        resource.url = hrefs.url(href, &resource.key);
        resource.etag = prop.firstChildElement(davNs, QStringLiteral("getetag")).text();
        resource.data = data.toUtf8();
        resources->append(std::move(resource));
    }, isMultistatus);
}

void DavItemsFetchJobPrivate::davJobFinished(ZelJob *job)
{
    auto *davJob = qobject_cast<ZelIO::DavJob *>(job);
    if (checkRequestFailed(davJob, RequestFailed)) {
        emitResult();
        return;
    }

    const DavMultigetProtocol *protocol = multigetProtocol(mCollectionUrl.protocol());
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
    const DavMultigetProtocol *protocol = multigetProtocol(d->mCollectionUrl.protocol());
    if (!protocol) {
        d->setError(MultigetUnsupported);
        d->setErrorTextFromDavError();
        d->emitResult();
        return;
    }

    const QString body = protocol->itemsReportQuery(d->mUrls)->buildQuery().toString(1);
    ZelIO::DavJob *job = DavManager::self()->createReportJob(d->mCollectionUrl.url(), body, QStringLiteral("0"));
    DavJobRequests::addMetaData(job);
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
