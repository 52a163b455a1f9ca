// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVJOBREQUESTS_P_H
#define VELMOR_DAVJOBREQUESTS_P_H

#include "davitem.h"
#include "enums.h"

#include <QString>

class QUrl;

namespace ZelIO
{
class DavJob;
class Job;
class SimpleJob;
class StoredTransferJob;
}

namespace Velmor
{
class DavMultigetProtocol;
class MultistatusStreamReader;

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

/**
 * A REPORT of @p body to @p url with @p depth and addMetaData(), whose 2xx
 * body goes to @p reader as it arrives (ZelIO::DavJob::setBodyStreamed());
 * the reader must outlive the request.
 */
ZelIO::DavJob *createStreamedReport(const QUrl &url, const QString &body, const QString &depth, MultistatusStreamReader *reader);

/**
 * Whether the answered @p request went without the credentials its URL
 * carries: over http the transport sends them only when a server asks (a
 * 401). A server that answers instead, and says less then (Cyrus on its DAV
 * root: DAV:unauthenticated as the current-user-principal, RFC 5397 §3), may
 * say more to the same request with sendCredentialsFirst().
 */
bool wentWithoutCredentials(const ZelIO::SimpleJob *request);

/** Has @p job send its URL's credentials before any challenge ("preemptive-auth"). */
void sendCredentialsFirst(ZelIO::Job *job);

/** The strategy of @p protocol when it has multiget and REPORT queries (CalDAV, CardDAV); null otherwise. */
const DavMultigetProtocol *multigetProtocol(Protocol protocol);
} // namespace DavJobRequests
} // namespace Velmor

#endif
