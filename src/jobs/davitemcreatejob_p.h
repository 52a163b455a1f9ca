// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVITEMCREATEJOB_P_H
#define VELMOR_DAVITEMCREATEJOB_P_H

#include "davitemcreatejob.h"

#include "davjobbase_p.h"

namespace Velmor
{
class DavItemFetchJob;

class DavItemCreateJobPrivate : public DavJobBasePrivate
{
public:
    void davJobFinished(ZelJob *job);
    void itemRefreshed(DavItemFetchJob *fetchJob);

    DavItem mItem;
    int mRedirectionCount = 0;

    Q_DECLARE_PUBLIC(DavItemCreateJob)
};

} // namespace Velmor

#endif
