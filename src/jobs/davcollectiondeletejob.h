#ifndef VELMOR_DAVCOLLECTIONDELETEJOB_H
#define VELMOR_DAVCOLLECTIONDELETEJOB_H

#include "davjobbase.h"
#include "davurl.h"
#include "velmor_export.h"

namespace Velmor
{
class DavCollectionDeleteJobPrivate;

/**
 * Deletes one collection, and with it everything it holds, with an HTTP
 * DELETE. No precondition is sent. A collection that is gone already counts
 * as deleted. The job deletes itself after emitting result().
 */
class VELMOR_EXPORT DavCollectionDeleteJob : public DavJobBase
{
    Q_OBJECT
public:
    /** The job for the collection at @p url; @p parent may be null. */
    explicit DavCollectionDeleteJob(const DavUrl &url, QObject *parent = nullptr);

    /** Sends the DELETE. */
    void start() override;

private:
    Q_DECLARE_PRIVATE(DavCollectionDeleteJob)
};

} // namespace Velmor

#endif
