/*
 * Sets up the HTTP requests that the item and collection jobs share, and leaves tracking and
 * result handling to the caller. Both factories attach the common metadata before they return the
 * job, so a caller adds only its own extras. Nothing here keeps state between calls.
 */
#include "davjobrequests_p.h"

#include "davmanager.h"
#include "davmultigetprotocol.h"
#include "multistatusstreamreader_p.h"
#include "zeliodavjob.h"
#include "zeliosimplejob.h"
#include "zeliostoredtransferjob.h"

namespace Velmor
{
namespace DavJobRequests
{

void addMetaData(ZelIO::Job *job, const QString &customHeaders)
{
    job->addMetaData(QStringLiteral("PropagateHttpHeader"), QStringLiteral("true"));
    if (!customHeaders.isEmpty()) {
        job->addMetaData(QStringLiteral("customHTTPHeader"), customHeaders);
    }
    job->addMetaData(QStringLiteral("cookies"), QStringLiteral("none"));
    job->addMetaData(QStringLiteral("no-auth-prompt"), QStringLiteral("true"));
}

ZelIO::StoredTransferJob *createPut(const DavItem &item, const QString &precondition)
{
    // An empty content type still goes out as "Content-Type: ": the server
    // is told, rather than left to guess, that the caller gave none.
    const QString headers = QLatin1String("Content-Type: ") + item.contentType() + QLatin1String("\r\n") + precondition;
    ZelIO::StoredTransferJob *job = ZelIO::storedPut(item.data(), item.url().url(), -1, ZelIO::HideProgressInfo);
    // For type text/calendar and precondition "If-None-Match: *", headers holds two lines joined
    // by one CRLF, with none added at the end.
    addMetaData(job, headers);
    return job;
}

ZelIO::DavJob *createStreamedReport(const QUrl &url, const QString &body, const QString &depth, MultistatusStreamReader *reader)
{
    ZelIO::DavJob *job = DavManager::self()->createReportJob(url, body, depth);
    addMetaData(job);
    job->setBodyStreamed(true);
    // With job as context the connection ends with the job, not with the reader, which the lambda
    // holds as a bare pointer.
    QObject::connect(job, &ZelIO::DavJob::bodyDataReceived, job, [reader](const QByteArray &data) {
        reader->addData(data);
    });
    return job;
}

bool wentWithoutCredentials(const ZelIO::SimpleJob *request)
{
    // Only an explicit "false" counts; any other value, even an empty one, yields false.
    return request && !request->url().userName().isEmpty() && request->queryMetaData(QStringLiteral("authorization-sent")) == QLatin1String("false");
}

void sendCredentialsFirst(ZelIO::Job *job)
{
    job->addMetaData(QStringLiteral("preemptive-auth"), QStringLiteral("true"));
}

const DavMultigetProtocol *multigetProtocol(Protocol protocol)
{
    // The cast turns a strategy without multiget into null and passes a null one through, so one
    // check covers both.
    return dynamic_cast<const DavMultigetProtocol *>(DavManager::self()->davProtocol(protocol));
}

} // namespace DavJobRequests
} // namespace Velmor
