// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVITEMMODIFYJOB_P_H
#define VELMOR_DAVITEMMODIFYJOB_P_H

#include "davitemmodifyjob.h"

#include "davitemfetchjob_p.h"
#include "davjobbase_p.h"

namespace Velmor
{
class DavItemModifyJobPrivate : public DavJobBasePrivate
{
public:
    void davJobFinished(ZelJob *job);
    void itemRefreshed(DavItemFetchJob *fetchJob);
    void conflictingItemFetched(DavItemFetchJob *fetchJob);

    DavItem mItem;
    /** Response code 0 until a conflict fetch ran. */
    FreshItem mFresh{0};

    Q_DECLARE_PUBLIC(DavItemModifyJob)
};

} // namespace Velmor

#endif
