#include "davprincipalsearchjob.h"
#include "davprincipalsearchjob_p.h"

#include "davjobrequests_p.h"
#include "davmanager.h"
#include "davnamespaces_p.h"
#include "davresponse_p.h"
#include "querydocuments_p.h"
#include "zelio.h"
#include "zeliodavjob.h"

#include <QDomDocument>

using namespace Velmor;

DavPrincipalSearchJob::DavPrincipalSearchJob(const DavUrl &url, FilterType type, const QString &filter, QObject *parent)
    : DavJobBase(new DavPrincipalSearchJobPrivate, parent)
{
    Q_D(DavPrincipalSearchJob);
    d->mUrl = url;
    d->mOrigin = url.url();
    d->mType = type;
    d->mFilter = filter;
}

void DavPrincipalSearchJob::fetchProperty(const QString &name, const QString &ns)
{
    Q_D(DavPrincipalSearchJob);
    d->mFetchProperties.append(qMakePair(ns.isEmpty() ? Ns::dav() : ns, name));
}

DavUrl DavPrincipalSearchJob::davUrl() const
{
    Q_D(const DavPrincipalSearchJob);
    return d->mUrl;
}

QVector<DavPrincipalSearchJob::Result> DavPrincipalSearchJob::results() const
{
    Q_D(const DavPrincipalSearchJob);
    return d->mResults;
}

void DavPrincipalSearchJob::start()
{
    Q_D(DavPrincipalSearchJob);
    // RFC 3744 §5.8: where the server keeps its principals.
    ZelIO::DavJob *job = DavManager::self()->createPropFindJob(d->mUrl.url(), DavPrincipalSearchJobPrivate::principalCollectionSetQuery(), QStringLiteral("1"));
    DavJobRequests::addMetaData(job);
    d->track(job);
    connect(job, &ZelJob::result, this, [d](ZelJob *finished) {
        d->principalCollectionSetSearchFinished(finished);
    });
    job->start();
}

QString DavPrincipalSearchJobPrivate::principalCollectionSetQuery()
{
    return QueryDocuments::propfind({{Ns::dav(), QStringLiteral("principal-collection-set")}}).toString(1);
}

QString DavPrincipalSearchJobPrivate::principalPropertySearchQuery(DavPrincipalSearchJob::FilterType type, const QString &filter, const QVector<PropertyInfo> &properties)
{
    // RFC 3744 §9.4
    QDomDocument document;
    QDomElement search = document.createElementNS(Ns::dav(), QStringLiteral("principal-property-search"));
    document.appendChild(search);

    QDomElement propertySearch = document.createElementNS(Ns::dav(), QStringLiteral("property-search"));
    search.appendChild(propertySearch);
    QDomElement searchedProp = document.createElementNS(Ns::dav(), QStringLiteral("prop"));
    propertySearch.appendChild(searchedProp);
    switch (type) {
    case DavPrincipalSearchJob::DisplayName:
        searchedProp.appendChild(document.createElementNS(Ns::dav(), QStringLiteral("displayname")));
        break;
    case DavPrincipalSearchJob::EmailAddress:
        searchedProp.appendChild(document.createElementNS(Ns::caldav(), QStringLiteral("calendar-user-address-set")));
        break;
    }
    QDomElement match = document.createElementNS(Ns::dav(), QStringLiteral("match"));
    propertySearch.appendChild(match);
    match.appendChild(document.createTextNode(filter));

    QDomElement fetchedProp = document.createElementNS(Ns::dav(), QStringLiteral("prop"));
    search.appendChild(fetchedProp);
    for (const PropertyInfo &property : properties) {
        fetchedProp.appendChild(document.createElementNS(property.first, Ns::qualifiedName(property.first, property.second)));
    }
    return document.toString(1);
}

// The first DAV:response of a multistatus body, read into @p document, and
// the DAV:prop of its successful property block; null when any of them is
// missing.
static ResponseTree::Element firstResponseProp(const QByteArray &data, ResponseTree *document)
{
    if (!DavResponse::readDocument(data, document)) {
        return ResponseTree::Element();
    }
    const ResponseTree::Element response = document->root().firstChildElement(Ns::dav(), QStringLiteral("response"));
    return DavResponse::successfulPropstatOf(response).firstChildElement(Ns::dav(), QStringLiteral("prop"));
}

QVector<QUrl> DavPrincipalSearchJobPrivate::parsePrincipalCollectionSet(const QByteArray &data, const QUrl &startUrl)
{
    QVector<QUrl> collections;
    ResponseTree document;
    const ResponseTree::Element prop = firstResponseProp(data, &document);
    const ResponseTree::Element set = prop.firstChildElement(Ns::dav(), QStringLiteral("principal-collection-set"));
    set.forEachDescendant(Ns::dav(), QStringLiteral("href"), [&collections, &startUrl](const ResponseTree::Element &href) {
        // The account's credentials go only to the origin of its URL.
        collections.append(ZelIO::withCredentialsOf(DavResponse::urlFromHref(startUrl, href.text()), startUrl));
    });
    return collections;
}

QVector<DavPrincipalSearchJob::Result> DavPrincipalSearchJobPrivate::parsePrincipalSearchResponse(const QByteArray &data, const QVector<PropertyInfo> &properties)
{
    QVector<DavPrincipalSearchJob::Result> results;
    // Only the first principal of an answer is read.
    ResponseTree document;
    const ResponseTree::Element prop = firstResponseProp(data, &document);
    for (const PropertyInfo &property : properties) {
        prop.forEachDescendant(property.first, property.second, [&results, &property](const ResponseTree::Element &element) {
            results.append({property.first, property.second, element.text()});
        });
    }
    return results;
}

void DavPrincipalSearchJobPrivate::principalCollectionSetSearchFinished(ZelJob *job)
{
    Q_Q(DavPrincipalSearchJob);
    auto *request = qobject_cast<ZelIO::DavJob *>(job);
    Q_ASSERT(request);
    if (checkRequestFailed(request, RequestFailed)) {
        emitResult();
        return;
    }

    const QVector<QUrl> collections = parsePrincipalCollectionSet(request->responseData(), mUrl.url());
    if (collections.isEmpty()) {
        emitResult();
        return;
    }

    // The principal collections searched, of those the server named.
    mPrincipalPropertySearches = collections.size();
    reportItems(0, qulonglong(mPrincipalPropertySearches));
    const QString body = principalPropertySearchQuery(mType, mFilter, mFetchProperties);
    // All searches go out before the first answer can arrive through the
    // event loop, so the count cannot drop to 0 early.
    for (const QUrl &url : collections) {
        // RFC 3744 §9.4 defines the search for Depth 0 only, and servers
        // answer any other depth with 400; it searches the whole collection
        // all the same.
        ZelIO::DavJob *search = DavManager::self()->createReportJob(url, body, QStringLiteral("0"));
        DavJobRequests::addMetaData(search);
        track(search);
        QObject::connect(search, &ZelJob::result, q, [this](ZelJob *finished) {
            principalPropertySearchFinished(finished);
        });
        ++mPrincipalPropertySearchSubJobCount;
        search->start();
    }
}

void DavPrincipalSearchJobPrivate::principalPropertySearchFinished(ZelJob *job)
{
    auto *request = qobject_cast<ZelIO::DavJob *>(job);
    Q_ASSERT(request);
    --mPrincipalPropertySearchSubJobCount;
    reportItems(qulonglong(mPrincipalPropertySearches - mPrincipalPropertySearchSubJobCount));

    // Until one search has succeeded, a failed one decides the job's error;
    // after that, every answer is only read for values.
    if (!mPrincipalPropertySearchSubJobSuccessful) {
        const int responseCode = responseCodeOf(request);
        bool failed = true;
        if (request->error() != 0) {
            // No answer to judge: report the transport's own error code and
            // text, no message of ours. The response code and the details an
            // earlier failed search recorded stay as they are.
            setError(request->error());
            setErrorText(request->errorText());
        } else if (responseCode >= 500 && responseCode <= 599) {
            recordFailure(request, responseCode, ServerFailure);
        } else if (responseCode >= 400 && responseCode <= 499) {
            recordFailure(request, responseCode, RequestFailed);
        } else {
            failed = false;
            // A success wipes what earlier failed searches recorded.
            setDavError(Error());
            setErrorText(QString());
            mPrincipalPropertySearchSubJobSuccessful = true;
        }
        if (failed) {
            if (mPrincipalPropertySearchSubJobCount == 0) {
                emitResult();
            }
            return;
        }
    }

    mResults += parsePrincipalSearchResponse(request->responseData(), mFetchProperties);
    if (mPrincipalPropertySearchSubJobCount == 0) {
        emitResult();
    }
}
