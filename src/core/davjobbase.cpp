#include "davjobbase.h"
#include "davjobbase_p.h"

#include "zelio.h"
#include "zeliodavjob.h"
#include "zeliodeletejob.h"
#include "zeliojob.h"
#include "zeliostoredtransferjob.h"

#include <algorithm>
#include <utility>

using namespace Velmor;

DavJobBasePrivate::~DavJobBasePrivate() = default;

void DavJobBasePrivate::setLatestResponseCode(int code)
{
    mLatestResponseCode = code;
}

void DavJobBasePrivate::setJobError(int error)
{
    mJobError = error;
}

void DavJobBasePrivate::setJobErrorText(const QString &text)
{
    mJobErrorText = text;
}

void DavJobBasePrivate::setError(int error)
{
    Q_Q(DavJobBase);
    q->setError(error);
}

void DavJobBasePrivate::setErrorText(const QString &text)
{
    Q_Q(DavJobBase);
    q->setErrorText(text);
}

void DavJobBasePrivate::emitResult()
{
    Q_Q(DavJobBase);
    q->emitResult();
}

void DavJobBasePrivate::setErrorTextFromDavError()
{
    Q_Q(DavJobBase);
    q->setErrorText(q->davError().errorText());
}

void DavJobBasePrivate::setDavError(const Error &error)
{
    Q_Q(DavJobBase);
    q->setError(error.errorNumber());
    setLatestResponseCode(error.responseCode());
    setJobErrorText(error.internalErrorText());
    setJobError(error.jobErrorCode());
}

void DavJobBasePrivate::track(ZelJob *job)
{
    Q_Q(DavJobBase);
    // Finished ones are released by themselves; forget them as they go.
    mStarted.erase(std::remove_if(mStarted.begin(), mStarted.end(),
                                  [](const QPointer<ZelJob> &started) {
                                      return started.isNull() || started->isFinished();
                                  }),
                   mStarted.end());
    if (q->isFinished()) {
        job->kill(ZelJob::Quietly);
        return;
    }
    mStarted.append(job);
    countBytes(job);
    if (mOtherOriginsAllowed) {
        return;
    }
    if (auto *request = qobject_cast<ZelIO::Job *>(job)) {
        restrictOrigin(request);
    } else if (auto *libraryJob = qobject_cast<DavJobBase *>(job)) {
        libraryJob->d_ptr->mOtherOriginsAllowed = false;
        if (!mOrigin.isEmpty()) {
            libraryJob->d_ptr->mOrigin = mOrigin;
        }
    }
}

void DavJobBasePrivate::restrictOrigin(ZelIO::Job *request) const
{
    if (!mOtherOriginsAllowed && !mOrigin.isEmpty()) {
        request->addMetaData(QStringLiteral("origin-only"), mOrigin.adjusted(QUrl::RemoveUserInfo).toString());
    }
}

bool DavJobBasePrivate::mayRequest(const QUrl &url) const
{
    return mOtherOriginsAllowed || mOrigin.isEmpty() || ZelIO::isSameOrigin(url, mOrigin);
}

void DavJobBasePrivate::countBytes(ZelJob *job)
{
    Q_Q(DavJobBase);
    if (!mBytes) {
        mBytes = std::make_unique<ZelProgressSum>(q, ZelJob::Bytes, [q](qulonglong processed, qulonglong total) {
            q->setTotalAmount(ZelJob::Bytes, total);
            q->setProcessedAmount(ZelJob::Bytes, processed);
        });
    }
    mBytes->add(job);
}

void DavJobBasePrivate::reportItems(qulonglong processed, qulonglong total)
{
    Q_Q(DavJobBase);
    if (total > 0) {
        q->setTotalAmount(ZelJob::Items, total);
    }
    q->setProcessedAmount(ZelJob::Items, processed);
}

void DavJobBasePrivate::killTracked()
{
    // Killed quietly, they call back nothing; take the list first all the same.
    const QVector<QPointer<ZelJob>> started = std::exchange(mStarted, {});
    for (const QPointer<ZelJob> &job : started) {
        if (job) {
            job->kill(ZelJob::Quietly);
        }
    }
}

int DavJobBasePrivate::responseCodeOf(const ZelIO::Job *job)
{
    if (!job) {
        return 0;
    }
    // Empty without an answer; toInt() gives 0 for anything that is no number.
    return job->queryMetaData(QStringLiteral("responsecode")).toInt(nullptr, 10);
}

bool DavJobBasePrivate::checkRequestFailed(ZelIO::Job *job, int errorNumber)
{
    if (!job) {
        // Not a request of ours: nothing to read, but it must not pass as a success.
        recordFailure(nullptr, 0, errorNumber);
        return true;
    }

    const bool failed = isFailedRequest(job);
    if (failed) {
        recordFailure(job, responseCodeOf(job), errorNumber);
    }
    return failed;
}

bool DavJobBasePrivate::isFailedRequest(const ZelIO::Job *job)
{
    if (!job) {
        return true;
    }
    if (qobject_cast<const ZelIO::DavJob *>(job)) {
        // The transport leaves the status of PROPFIND, REPORT and PROPPATCH to us.
        const int responseCode = responseCodeOf(job);
        return job->error() != 0 || (responseCode >= 400 && responseCode <= 599);
    }
    if (qobject_cast<const ZelIO::DeleteJob *>(job)) {
        // A resource that is gone already is what a DELETE wants.
        return job->error() != 0 && job->error() != ZelIO::ErrorResourceGone;
    }
    // GET and PUT (StoredTransferJob), and any other request: the
    // transport turns an HTTP error status into an error of its own.
    return job->error() != 0;
}

void DavJobBasePrivate::recordFailure(ZelIO::Job *job, int responseCode, int errorNumber)
{
    setLatestResponseCode(responseCode);
    setError(errorNumber);
    setJobErrorText(job ? job->errorText() : QString());
    setJobError(job ? job->error() : 0);
    setErrorTextFromDavError();
}

void DavJobBasePrivate::recordInvalidResponse()
{
    setError(InvalidCollectionResponse);
    setErrorTextFromDavError();
}

DavJobBase::DavJobBase(QObject *parent)
    : DavJobBase(new DavJobBasePrivate, parent)
{
}

DavJobBase::DavJobBase(DavJobBasePrivate *dd, QObject *parent)
    : ZelJob(parent)
    , d_ptr(dd)
{
    d_ptr->q_ptr = this;
    // What the caller asked for, counted in what it asked for.
    setProgressUnit(Items);
}

DavJobBase::~DavJobBase() = default;

bool DavJobBase::doKill()
{
    Q_D(DavJobBase);
    d->killTracked();
    return true;
}

int DavJobBase::latestResponseCode() const
{
    Q_D(const DavJobBase);
    return d->mLatestResponseCode;
}

bool DavJobBase::canRetryLater() const
{
    Q_D(const DavJobBase);
    // A failure without any answer (no connection, a timeout, or a job that
    // gave up before sending) may well go through another time.
    if (d->mLatestResponseCode == 0 && error() != 0) {
        return true;
    }
    switch (d->mLatestResponseCode) {
    case 401: // credentials may be fixed
    case 402:
    case 407:
    case 408: // request timeout
    case 423: // locked (RFC 4918 §11.3)
    case 429: // too many requests (RFC 6585 §4)
    case 501:
    case 502:
    case 503:
    case 504:
    case 507: // insufficient storage (RFC 4918 §11.5)
    case 511:
        return true;
    default:
        return false;
    }
}

bool DavJobBase::hasConflict() const
{
    Q_D(const DavJobBase);
    // 412: the If-Match / If-None-Match precondition failed (RFC 7232 §4.2).
    return d->mLatestResponseCode == 412;
}

Error DavJobBase::davError() const
{
    Q_D(const DavJobBase);
    return Error(static_cast<ErrorNumber>(error()), d->mLatestResponseCode, d->mJobErrorText, d->mJobError);
}

void DavJobBase::setOtherOriginsAllowed(bool allowed)
{
    Q_D(DavJobBase);
    d->mOtherOriginsAllowed = allowed;
}

bool DavJobBase::otherOriginsAllowed() const
{
    Q_D(const DavJobBase);
    return d->mOtherOriginsAllowed;
}
