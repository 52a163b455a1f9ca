#include "davcollectionsyncjob.h"
#include "davcollectionsyncjob_p.h"

#include "davjobrequests_p.h"
#include "davnamespaces_p.h"
#include "davsynccollectionquerybuilder.h"
#include "davresponse_p.h"
#include "zeliodavjob.h"


namespace Velmor
{

namespace
{
// A server that never stops truncating would otherwise be asked forever.
constexpr int MaxFollowUps = 10000;
} // namespace

int DavCollectionSyncJobPrivate::refusalErrorNumber(int responseCode, const QByteArray &body)
{
    // RFC 6578 §3.2: a token the server no longer accepts fails the
    // DAV:valid-sync-token precondition, with 403 (§3.2) or, from some
    // servers, 409 (RFC 4918 §16 allows either for a precondition).
    if (responseCode == 403 || responseCode == 409) {
        ResponseTree document;
        bool tokenRefused = false;
        if (DavResponse::readDocument(body, &document)) {
            document.root().forEachDescendant(Ns::dav(), QStringLiteral("valid-sync-token"), [&tokenRefused](const ResponseTree::Element &) {
                tokenRefused = true;
            });
        }
        if (tokenRefused) {
            return SyncTokenInvalid;
        }
    }
    // 403 with DAV:supported-report (RFC 3253 §3.6), 400 or 501: no such
    // report here; 405 and 415: no REPORT, or not this body.
    switch (responseCode) {
    case 400:
    case 403:
    case 405:
    case 415:
    case 501:
        return SyncCollectionRefused;
    default:
        return RequestFailed;
    }
}

void DavCollectionSyncJobPrivate::sendReport()
{
    Q_Q(DavCollectionSyncJob);
    const auto builder = std::make_shared<DavSyncCollectionQueryBuilder>();
    builder->setParameter(QStringLiteral("token"), mToken);
    if (mFetchData) {
        builder->setParameter(QStringLiteral("data-namespace"), mStream.dataNamespace());
        builder->setParameter(QStringLiteral("data-name"), mStream.dataTagName());
    }
    mNewToken.clear();
    mTruncated = false;
    MultistatusStreamReader *reader = mStream.newReader([this](const QString &namespaceUri, const QString &localName, const ResponseTree::Element &child) {
        childRead(namespaceUri, localName, child);
    });
    // RFC 6578 §3.2: the report is only defined with Depth "0".
    ZelIO::DavJob *job = DavJobRequests::createStreamedReport(mUrl.url(), builder->buildQuery().toString(1), QStringLiteral("0"), reader);
    track(job);
    QObject::connect(job, &ZelJob::result, q, [this](ZelJob *finished) {
        reportFinished(finished);
    });
}

void DavCollectionSyncJobPrivate::childRead(const QString &namespaceUri, const QString &localName, const ResponseTree::Element &child)
{
    Q_Q(DavCollectionSyncJob);
    const QString davNs = Ns::dav();
    if (namespaceUri != davNs) {
        return;
    }
    if (localName == QLatin1String("sync-token")) {
        mNewToken = child.text().trimmed();
        return;
    }
    if (localName != QLatin1String("response")) {
        return;
    }
    const QString status = child.firstChildElement(davNs, QStringLiteral("status")).text();
    // RFC 6578 §3.6: the request-URI with 507 marks a truncated answer.
    if (status.contains(QLatin1String("507"))) {
        mTruncated = true;
        return;
    }
    // RFC 6578 §3.5.2: a removed member is a response with a 404 status and no properties.
    if (status.contains(QLatin1String("404"))) {
        const QString href = child.firstChildElement(davNs, QStringLiteral("href")).text().trimmed();
        if (!href.isEmpty()) {
            const QString key = mStream.key(href);
            mRemovedUrls.append(key);
            reportItems(qulonglong(mChangedCount + mRemovedUrls.size()));
            Q_EMIT q->itemRemoved(key);
        }
        return;
    }
    // Without data when the server left it out (a 404 property block):
    // the caller fetches what it needs by multiget.
    DavItem item;
    QString key;
    if (!mStream.readItem(child, mFetchData, false, &item, &key)) {
        return;
    }
    ++mChangedCount;
    if (mKeepItems) {
        mChangedItems.append(item);
    }
    // Members reported, changed or removed, over all answers.
    reportItems(qulonglong(mChangedCount + mRemovedUrls.size()));
    Q_EMIT q->itemChanged(item);
}

void DavCollectionSyncJobPrivate::reportFinished(ZelJob *job)
{
    auto *davJob = qobject_cast<ZelIO::DavJob *>(job);
    const int responseCode = responseCodeOf(davJob);
    if (checkRequestFailed(davJob, refusalErrorNumber(responseCode, davJob ? davJob->responseData() : QByteArray()))) {
        emitResult();
        return;
    }
    if (!mStream.reader()->finish()) {
        recordInvalidResponse();
        emitResult();
        return;
    }
    if (mTruncated) {
        // The token of a truncated answer stands for what it holds: the
        // rest follows from there (RFC 6578 §3.6).
        if (mNewToken.isEmpty() || mNewToken == mToken || ++mFollowUps > MaxFollowUps) {
            setLatestResponseCode(507);
            setError(SyncCollectionIncomplete);
            setErrorTextFromDavError();
            emitResult();
            return;
        }
        mToken = mNewToken;
        sendReport();
        return;
    }
    mResultToken = mNewToken;
    emitResult();
}

DavCollectionSyncJob::DavCollectionSyncJob(const DavUrl &collectionUrl, const QString &syncToken, QObject *parent)
    : DavJobBase(new DavCollectionSyncJobPrivate, parent)
{
    Q_D(DavCollectionSyncJob);
    d->mUrl = collectionUrl;
    d->mOrigin = collectionUrl.url();
    d->mToken = syncToken;
}

DavCollectionSyncJob::~DavCollectionSyncJob() = default;

void DavCollectionSyncJob::setFetchData(bool fetchData)
{
    Q_D(DavCollectionSyncJob);
    d->mFetchData = fetchData;
}

void DavCollectionSyncJob::setKeepItems(bool keep)
{
    Q_D(DavCollectionSyncJob);
    d->mKeepItems = keep;
}

void DavCollectionSyncJob::start()
{
    Q_D(DavCollectionSyncJob);
    if (!d->mStream.prepare(d->mUrl)) {
        d->setError(SyncCollectionUnsupported);
        d->setErrorTextFromDavError();
        d->emitResult();
        return;
    }
    d->sendReport();
}

QString DavCollectionSyncJob::syncToken() const
{
    Q_D(const DavCollectionSyncJob);
    return d->mResultToken;
}

QVector<DavItem> DavCollectionSyncJob::changedItems() const
{
    Q_D(const DavCollectionSyncJob);
    return d->mChangedItems;
}

int DavCollectionSyncJob::changedCount() const
{
    Q_D(const DavCollectionSyncJob);
    return d->mChangedCount;
}

QStringList DavCollectionSyncJob::removedUrls() const
{
    Q_D(const DavCollectionSyncJob);
    return d->mRemovedUrls;
}

} // namespace Velmor
