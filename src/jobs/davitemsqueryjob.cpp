#include "davitemsqueryjob.h"
#include "davitemsqueryjob_p.h"

#include "davjobrequests_p.h"
#include "davmultigetprotocol.h"
#include "davnamespaces_p.h"
#include "xmlquerybuilder.h"
#include "zeliodavjob.h"

namespace Velmor
{

bool DavItemsQueryJobPrivate::isRefusal(int responseCode)
{
    // 400 and 422: the server does not understand the query or its filter;
    // 403: a precondition such as CALDAV:supported-filter (RFC 4791 §7.8);
    // 405 and 501: no REPORT, or not this one; 415: not this body.
    switch (responseCode) {
    case 400:
    case 403:
    case 405:
    case 415:
    case 422:
    case 501:
        return true;
    default:
        return false;
    }
}

void DavItemsQueryJobPrivate::sendNextQuery()
{
    Q_Q(DavItemsQueryJob);
    MultistatusStreamReader *reader = mStream.newReader([this](const QString &namespaceUri, const QString &localName, const ResponseTree::Element &child) {
        childRead(namespaceUri, localName, child);
    });
    ZelIO::DavJob *job = DavJobRequests::createStreamedReport(mUrl.url(), mQueries.takeFirst(), QStringLiteral("1"), reader);
    track(job);
    QObject::connect(job, &ZelJob::result, q, [this](ZelJob *finished) {
        queryFinished(finished);
    });
}

void DavItemsQueryJobPrivate::childRead(const QString &namespaceUri, const QString &localName, const ResponseTree::Element &child)
{
    Q_Q(DavItemsQueryJob);
    const QString davNs = Ns::dav();
    if (namespaceUri != davNs || localName != QLatin1String("response")) {
        return;
    }
    ++mResponsesRead;
    // RFC 4918 §11.5, RFC 5323 §2.3.1: a response with 507 (and
    // DAV:number-of-matches-within-limits) says the server left items out.
    if (child.firstChildElement(davNs, QStringLiteral("status")).text().contains(QLatin1String("507"))) {
        mTruncated = true;
        return;
    }
    DavItem item;
    QString key;
    if (!mStream.readItem(child, true, true, &item, &key)) {
        return;
    }
    if (mSeveralQueries) {
        const int seenBefore = mSeenUrls.size();
        mSeenUrls.insert(key);
        if (mSeenUrls.size() == seenBefore) {
            return;
        }
    }
    ++mItemCount;
    if (mKeepItems) {
        mItems.append(item);
    }
    reportItems(qulonglong(mItemCount));
    Q_EMIT q->itemReceived(item);
}

void DavItemsQueryJobPrivate::queryFinished(ZelJob *job)
{
    auto *davJob = qobject_cast<ZelIO::DavJob *>(job);
    const int responseCode = responseCodeOf(davJob);
    if (checkRequestFailed(davJob, isRefusal(responseCode) ? ItemsQueryRefused : RequestFailed)) {
        emitResult();
        return;
    }
    if (!mStream.reader()->finish()) {
        // An HTML page, or an answer cut short: it says nothing complete.
        recordInvalidResponse();
        emitResult();
        return;
    }
    if (mTruncated) {
        setLatestResponseCode(507);
        setError(ItemsQueryTruncated);
        setErrorTextFromDavError();
        emitResult();
        return;
    }
    // Quirk: SOGo answers a calendar-query whose filter names only
    // VCALENDAR with an empty multistatus, although RFC 4791 §9.7.1 matches
    // every calendar object with it; the component queries then ask again.
    // A calendar that is really empty costs those queries too.
    if (mWholeCalendar && mResponsesRead == 0) {
        mWholeCalendar = false;
        addComponentQueries();
        mSeveralQueries = mQueries.size() > 1;
    }
    if (!mQueries.isEmpty()) {
        sendNextQuery();
        return;
    }
    emitResult();
}

void DavItemsQueryJobPrivate::addComponentQueries()
{
    const DavMultigetProtocol *protocol = DavJobRequests::multigetProtocol(mUrl.protocol());
    const auto builders = protocol->itemsQueries();
    for (const auto &builder : builders) {
        if (!mMimeTypes.isEmpty() && !mMimeTypes.contains(builder->mimeType())) {
            continue;
        }
        if (!protocol->useReport()) {
            // CardDAV lists by PROPFIND: its one query with data stands for it.
            mQueries.append(protocol->itemsDataQuery()->buildQuery().toString(1));
            continue;
        }
        builder->setParameter(QStringLiteral("data"), true);
        if (!mRangeStart.isEmpty()) {
            builder->setParameter(QStringLiteral("start"), mRangeStart);
        }
        if (!mRangeEnd.isEmpty()) {
            builder->setParameter(QStringLiteral("end"), mRangeEnd);
        }
        mQueries.append(builder->buildQuery().toString(1));
    }
}

DavItemsQueryJob::DavItemsQueryJob(const DavUrl &collectionUrl, QObject *parent)
    : DavJobBase(new DavItemsQueryJobPrivate, parent)
{
    Q_D(DavItemsQueryJob);
    d->mUrl = collectionUrl;
    d->mOrigin = collectionUrl.url();
}

DavItemsQueryJob::~DavItemsQueryJob() = default;

void DavItemsQueryJob::setContentMimeTypes(const QStringList &types)
{
    Q_D(DavItemsQueryJob);
    d->mMimeTypes = types;
}

void DavItemsQueryJob::setTimeRange(const QString &start, const QString &end)
{
    Q_D(DavItemsQueryJob);
    d->mRangeStart = start;
    d->mRangeEnd = end;
}

void DavItemsQueryJob::setKeepItems(bool keep)
{
    Q_D(DavItemsQueryJob);
    d->mKeepItems = keep;
}

void DavItemsQueryJob::start()
{
    Q_D(DavItemsQueryJob);

    if (!d->mStream.prepare(d->mUrl)) {
        d->setError(ItemsQueryUnsupported);
        d->setErrorTextFromDavError();
        d->emitResult();
        return;
    }
    const DavMultigetProtocol *protocol = DavJobRequests::multigetProtocol(d->mUrl.protocol());

    // Without restriction one query asks for everything. With one, the
    // listing's queries go out with the data: the MIME types name them, and
    // a time range only applies to a component (RFC 4791 §9.9).
    const bool restricted = !d->mMimeTypes.isEmpty() || !d->mRangeStart.isEmpty() || !d->mRangeEnd.isEmpty();
    if (restricted) {
        d->addComponentQueries();
    } else {
        d->mQueries.append(protocol->itemsDataQuery()->buildQuery().toString(1));
        d->mWholeCalendar = protocol->useReport();
    }
    d->mQueries.removeDuplicates();
    if (d->mQueries.isEmpty()) {
        d->setError(MimeTypesUnsupported);
        d->setErrorTextFromDavError();
        d->emitResult();
        return;
    }
    d->mSeveralQueries = d->mQueries.size() > 1;

    // One query at a time: servers answer several in parallel more slowly
    // than one after another.
    d->sendNextQuery();
}

QVector<DavItem> DavItemsQueryJob::items() const
{
    Q_D(const DavItemsQueryJob);
    return d->mItems;
}

int DavItemsQueryJob::itemCount() const
{
    Q_D(const DavItemsQueryJob);
    return d->mItemCount;
}

} // namespace Velmor
