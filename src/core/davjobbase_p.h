// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVJOBBASE_P_H
#define VELMOR_DAVJOBBASE_P_H

#include "davjobbase.h"

#include "zelprogresssum_p.h"

#include <QPointer>
#include <QUrl>
#include <QString>
#include <QVector>

#include <memory>

namespace ZelIO
{
class Job;
}

namespace Velmor
{

class VELMOR_AUTOTEST_EXPORT DavJobBasePrivate
{
public:
    virtual ~DavJobBasePrivate();

    void setLatestResponseCode(int code);
    void setJobError(int error);
    void setJobErrorText(const QString &text);

    void setError(int error);
    void setErrorText(const QString &text);
    void emitResult();

    /** Sets the job's error text to the errorText() of its current Error. */
    void setErrorTextFromDavError();
    /** Takes over another job's failure; leaves the error text alone. */
    void setDavError(const Error &error);

    /** "responsecode" of a request job: 0 when empty or no number. */
    static int responseCodeOf(const ZelIO::Job *job);

    /**
     * The common completion check for a finished request job: records the
     * failure with @p errorNumber (response code, error number, transport
     * error text and code, composed error text) and returns true when the
     * request failed. PROPFIND, REPORT and PROPPATCH fail on a transport
     * error or a 400-599 status; GET and PUT on a transport error; DELETE on
     * a transport error other than 160.
     */
    bool checkRequestFailed(ZelIO::Job *job, int errorNumber);

    /** Whether checkRequestFailed() counts @p job as failed; it records nothing. */
    static bool isFailedRequest(const ZelIO::Job *job);

    /** Records a request's failure with @p errorNumber and composes the error text. */
    void recordFailure(ZelIO::Job *job, int responseCode, int errorNumber);

    /**
     * Records InvalidCollectionResponse for an answer that came with a
     * success status but is no multistatus document, and composes the
     * error text; the rest of the failure state stays.
     */
    void recordInvalidResponse();

    /**
     * Keeps @p job, a request or sub-job this job has started, so that
     * killing this job kills it, and counts the bytes it receives as this
     * job's (ZelJob::Bytes). A job started after this one finished (by a
     * handler still running when this job was killed) is killed at once:
     * nothing goes out for a killed job. Call it before connecting to the
     * job's result, so that its last amounts are in before the result is
     * handled. When other origins are not allowed, a request only goes
     * to the origin of mOrigin ("origin-only"), and a sub-job that is a
     * library job follows the same setting and origin.
     */
    void track(ZelJob *job);

    /**
     * Adds "origin-only" = mOrigin to @p request when other origins are
     * not allowed (setOtherOriginsAllowed()); for requests this job makes
     * without track().
     */
    void restrictOrigin(ZelIO::Job *request) const;

    /** Whether this job may send a request to @p url (setOtherOriginsAllowed()). */
    bool mayRequest(const QUrl &url) const;

    /**
     * Counts the bytes @p job receives as this job's (ZelJob::Bytes), without
     * keeping it: killing this job leaves it running. For a request that
     * other jobs wait for too.
     */
    void countBytes(ZelJob *job);

    /** Sets the job's Items: @p processed of @p total (0: not known). */
    void reportItems(qulonglong processed, qulonglong total = 0);
    /** Kills quietly every tracked job still running. */
    void killTracked();

    DavJobBase *q_ptr = nullptr;
    /** The requests and sub-jobs started, while they live. */
    QVector<QPointer<ZelJob>> mStarted;
    /** The bytes received by the tracked jobs; made with the first one. */
    std::unique_ptr<ZelProgressSum> mBytes;
    /**
     * The URL whose origin the job's requests keep to when other origins are
     * not allowed: its own URL, set by its constructor, or the one of the job
     * that started it. A job left without one (service discovery, whose
     * origin is what it finds) checks what it requests itself.
     */
    QUrl mOrigin;
    bool mOtherOriginsAllowed = true;
    int mLatestResponseCode = 0;
    int mJobError = 0;
    QString mJobErrorText;

    Q_DECLARE_PUBLIC(DavJobBase)
};

} // namespace Velmor

#endif
