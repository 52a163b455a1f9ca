// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVCOLLECTIONSMULTIFETCHJOB_P_H
#define VELMOR_DAVCOLLECTIONSMULTIFETCHJOB_P_H

#include "davcollectionsmultifetchjob.h"

namespace Velmor
{

class DavCollectionsMultiFetchJobPrivate
{
public:
    /** Collections of the discoveries that succeeded, in the order they finished. */
    QVector<DavCollection> mCollections;
};

} // namespace Velmor

#endif
