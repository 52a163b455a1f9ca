/*
 * Hands out the response body that the shared private job object holds in memory.
 */
#include "zeliostoredtransferjob.h"

#include "zeliojob_p.h"

namespace ZelIO
{

StoredTransferJob::StoredTransferJob(JobPrivate *dd)
    : SimpleJob(dd)
{
}

StoredTransferJob::~StoredTransferJob() = default;

QByteArray StoredTransferJob::data() const
{
    return d->responseData;
}

} // namespace ZelIO
