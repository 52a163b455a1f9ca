// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVCOLLECTIONDELETEJOB_P_H
#define VELMOR_DAVCOLLECTIONDELETEJOB_P_H

#include "davcollectiondeletejob.h"

#include "davjobbase_p.h"

namespace Velmor
{

class DavCollectionDeleteJobPrivate : public DavJobBasePrivate
{
public:
    void davJobFinished(ZelJob *job);

    DavUrl mUrl;

    Q_DECLARE_PUBLIC(DavCollectionDeleteJob)
};

} // namespace Velmor

#endif
