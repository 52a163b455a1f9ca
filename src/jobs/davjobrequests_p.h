// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVJOBREQUESTS_P_H
#define VELMOR_DAVJOBREQUESTS_P_H

#include "davitem.h"

#include <QString>

namespace ZelIO
{
class Job;
class StoredTransferJob;
}

namespace Velmor
{
// The request set-up the item and collection jobs share.
namespace DavJobRequests
{
/**
 * Adds what every request of the jobs carries: "PropagateHttpHeader" (the
 * jobs read ETag and Location), "cookies" = "none", "no-auth-prompt" =
 * "true", and @p customHeaders as "customHTTPHeader" unless it is empty.
 */
void addMetaData(ZelIO::Job *job, const QString &customHeaders = QString());

/**
 * A PUT of @p item's data to its URL, with its content type and the
 * precondition header line @p precondition ("If-Match: ..." or
 * "If-None-Match: *").
 */
ZelIO::StoredTransferJob *createPut(const DavItem &item, const QString &precondition);
} // namespace DavJobRequests
} // namespace Velmor

#endif
