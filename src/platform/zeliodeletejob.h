#ifndef ZELIODELETEJOB_H
#define ZELIODELETEJOB_H

#include "zeliosimplejob.h"

namespace ZelIO
{

/** A DELETE request (see del()). A 404 or 410 answer ends it with ErrorResourceGone. */
class VELMOR_EXPORT DeleteJob : public SimpleJob
{
    Q_OBJECT
public:
    ~DeleteJob() override;

private:
    explicit DeleteJob(JobPrivate *dd);
    friend class JobPrivate;
};

} // namespace ZelIO

#endif
