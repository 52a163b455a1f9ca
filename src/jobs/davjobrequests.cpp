#include "davjobrequests_p.h"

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
    addMetaData(job, headers);
    return job;
}

} // namespace DavJobRequests
} // namespace Velmor
