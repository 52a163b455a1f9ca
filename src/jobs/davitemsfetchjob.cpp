#include "davitemsfetchjob.h"
#include "davitemsfetchjob_p.h"

#include "davmanager.h"
#include "davmultigetprotocol.h"
#include "davnamespaces_p.h"
#include "davresponse_p.h"
#include "utils.h"
#include "xmlquerybuilder.h"
#include "zeliodavjob.h"

#include <QDomElement>

namespace Velmor
{

namespace
{
/**
 * The character data of a data element: all its text and CDATA children in
 * document order. A server may split the data into several nodes (a CDATA
 * section cannot hold "]]>", so such data arrive as two sections). Content
 * that is no text (a child element) yields nothing, and so does a missing
 * (null) element; comments are skipped.
 */
QString characterData(const QDomElement &element)
{
    QString text;
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isText() || node.isCDATASection()) {
            text += node.toText().data();
        } else if (node.isElement()) {
            return QString();
        }
    }
    return text;
}

const DavMultigetProtocol *multigetProtocol(Protocol protocol)
{
    return dynamic_cast<const DavMultigetProtocol *>(DavManager::self()->davProtocol(protocol));
}
} // namespace

QVector<FetchedResource> parseItemsMultigetResponse(const QByteArray &body, const QUrl &requestUrl, const QString &dataNamespace,
                                                    const QString &dataTagName)
{
    QVector<FetchedResource> resources;
    DavResponse::forEachResponse(body, [&](const QDomElement &response) {
        // Only the first property block is read: servers send the properties
        // they found, the data among them, before those they could not return.
        const QDomElement propstat = Utils::firstChildElementNS(response, Ns::dav(), QStringLiteral("propstat"));
        if (propstat.isNull() || !Utils::firstChildElementNS(propstat, Ns::dav(), QStringLiteral("status")).text().contains(QLatin1String("200"))) {
            return;
        }
        const QDomElement prop = Utils::firstChildElementNS(propstat, Ns::dav(), QStringLiteral("prop"));
        const QString data = characterData(Utils::firstChildElementNS(prop, dataNamespace, dataTagName));
        if (data.isEmpty()) {
            return;
        }

        // Without a reference the data belongs to no item we could name.
        const QString href = Utils::firstChildElementNS(response, Ns::dav(), QStringLiteral("href")).text();
        if (href.trimmed().isEmpty()) {
            return;
        }

        FetchedResource resource;
        resource.url = DavResponse::urlFromHref(requestUrl, href);
        resource.url.setUserInfo(QString());
        resource.key = resource.url.toDisplayString();
        resource.etag = Utils::firstChildElementNS(prop, Ns::dav(), QStringLiteral("getetag")).text();
        resource.data = data.toUtf8();
        resources.append(std::move(resource));
    });
    return resources;
}

void DavItemsFetchJobPrivate::davJobFinished(ZelJob *job)
{
    auto *davJob = qobject_cast<ZelIO::DavJob *>(job);
    if (checkRequestFailed(davJob, RequestFailed)) {
        emitResult();
        return;
    }

    const DavMultigetProtocol *protocol = multigetProtocol(mCollectionUrl.protocol());
    const QUrl collectionUrl = mCollectionUrl.url();
    const bool withUserInfo = !collectionUrl.userInfo().isEmpty();
    const QVector<FetchedResource> resources =
        parseItemsMultigetResponse(davJob->responseData(), davJob->url(), protocol->responseNamespace(), protocol->dataTagName());
    for (const FetchedResource &resource : resources) {
        // A URL answered twice keeps the answer read last.
        const DavUrl url(withUserInfo ? DavResponse::withUserInfoOf(resource.url, collectionUrl) : resource.url, mCollectionUrl.protocol());
        mItems.insert(resource.key, DavItem(url, QString(), resource.data, resource.etag));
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
    job->addMetaData(QStringLiteral("PropagateHttpHeader"), QStringLiteral("true"));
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
