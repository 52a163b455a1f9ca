// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVITEMDELETEJOB_P_H
#define VELMOR_DAVITEMDELETEJOB_P_H

#include "davitemdeletejob.h"

#include "davitemfetchjob_p.h"
#include "davjobbase_p.h"

namespace Velmor
{
class DavItemDeleteJobPrivate : public DavJobBasePrivate
{
public:
    void davJobFinished(ZelJob *job);
    void conflictingItemFetched(DavItemFetchJob *fetchJob);

    DavItem mItem;
    /** Response code -1 until a conflict fetch ran. */
    FreshItem mFresh{-1};

    Q_DECLARE_PUBLIC(DavItemDeleteJob)
};

} // namespace Velmor

#endif
