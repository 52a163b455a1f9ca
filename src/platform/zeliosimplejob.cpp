#include "zeliosimplejob.h"

#include "zeliojob_p.h"

namespace ZelIO
{

SimpleJob::SimpleJob(JobPrivate *dd)
    : Job(dd)
{
}

SimpleJob::~SimpleJob() = default;

QUrl SimpleJob::url() const
{
    // The caller's user info stays on the URL while the request stays at
    // the origin the credentials belong to.
    return withCredentialsOf(d->currentUrl, d->requestUrl);
}

void SimpleJob::setRedirectionHandlingEnabled(bool enabled)
{
    d->redirectionHandling = enabled;
}

bool SimpleJob::isRedirectionHandlingEnabled() const
{
    return d->redirectionHandling;
}

} // namespace ZelIO
