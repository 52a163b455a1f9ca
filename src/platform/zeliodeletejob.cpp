/*
 * Adds only construction and destruction to SimpleJob; JobPrivate::create() makes the instances.
 */
#include "zeliodeletejob.h"

#include "zeliojob_p.h"

namespace ZelIO
{

DeleteJob::DeleteJob(JobPrivate *dd)
    : SimpleJob(dd)
{
}

DeleteJob::~DeleteJob() = default;

} // namespace ZelIO
