/*
 * Sends one PROPFIND per job and keeps the token from its answer. start() builds and sends the
 * request, propfindFinished() receives its result, and parseToken() turns the body into the token
 * stored in the private object. syncToken() only reads that field, so it is empty until the answer
 * has been handled.
 */
#include "davsynctokenfetchjob.h"
#include "davsynctokenfetchjob_p.h"

#include "davjobrequests_p.h"
#include "davmanager.h"
#include "davnamespaces_p.h"
#include "davresponse_p.h"
#include "querydocuments_p.h"
#include "zeliodavjob.h"


using namespace Velmor;

DavSyncTokenFetchJob::DavSyncTokenFetchJob(const DavUrl &collectionUrl, QObject *parent)
    : DavJobBase(new DavSyncTokenFetchJobPrivate, parent)
{
    Q_D(DavSyncTokenFetchJob);
    d->mUrl = collectionUrl;
    d->mOrigin = collectionUrl.url();
}

DavSyncTokenFetchJob::~DavSyncTokenFetchJob() = default;

void DavSyncTokenFetchJob::start()
{
    Q_D(DavSyncTokenFetchJob);
    const QString body = QueryDocuments::propfind({{Ns::dav(), QStringLiteral("sync-token")}}).toString(1);
    ZelIO::DavJob *job = DavManager::self()->createPropFindJob(d->mUrl.url(), body, QStringLiteral("0"));
    DavJobRequests::addMetaData(job);
    d->track(job);
    // Connected before start() so that no result can be missed; with this as context the lambda
    // cannot run with a dangling d once the job is destroyed.
    connect(job, &ZelJob::result, this, [d](ZelJob *finished) {
        d->propfindFinished(finished);
    });
    job->start();
}

QString DavSyncTokenFetchJob::syncToken() const
{
    Q_D(const DavSyncTokenFetchJob);
    return d->mToken;
}

bool DavSyncTokenFetchJobPrivate::parseToken(const QByteArray &body, QString *token)
{
    // Cleared first, so that a false return leaves no token from an earlier call.
    token->clear();
    ResponseTree document;
    if (!DavResponse::readDocument(body, &document) || !DavResponse::isMultistatusName(document.root().localName())) {
        return false;
    }
    // Depth "0": the collection's own response comes first, and only it.
    const ResponseTree::Element response = document.root().firstChildElement(Ns::dav(), QStringLiteral("response"));
    const ResponseTree::Element prop = DavResponse::successfulPropstatOf(response).firstChildElement(Ns::dav(), QStringLiteral("prop"));
    *token = prop.firstChildElement(Ns::dav(), QStringLiteral("sync-token")).text().trimmed();
    // True even when the token is empty: only an unreadable or non-multistatus body counts as
    // invalid.
    return true;
}

void DavSyncTokenFetchJobPrivate::propfindFinished(ZelJob *job)
{
    auto *davJob = qobject_cast<ZelIO::DavJob *>(job);
    // A failed request ends here with its own error, before its body could be parsed and reported
    // as an invalid response; either path emits the result once.
    if (checkRequestFailed(davJob, RequestFailed)) {
        emitResult();
        return;
    }
    if (!parseToken(davJob->responseData(), &mToken)) {
        recordInvalidResponse();
    }
    emitResult();
}
