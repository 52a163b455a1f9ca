/*
 * Hands construction to SimpleJob and reads or sets streaming state held in the shared JobPrivate.
 */
#include "zeliodavjob.h"

#include "zeliojob_p.h"

namespace ZelIO
{

DavJob::DavJob(JobPrivate *dd)
    : SimpleJob(dd)
{
}

DavJob::~DavJob() = default;

QByteArray DavJob::responseData() const
{
    return d->responseData;
}

void DavJob::setBodyStreamed(bool streamed)
{
    d->bodyStreamed = streamed;
}

} // namespace ZelIO
