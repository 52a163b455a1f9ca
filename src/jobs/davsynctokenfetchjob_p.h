// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVSYNCTOKENFETCHJOB_P_H
#define VELMOR_DAVSYNCTOKENFETCHJOB_P_H

#include "davsynctokenfetchjob.h"

#include "davjobbase_p.h"

class ZelJob;

namespace Velmor
{

class VELMOR_AUTOTEST_EXPORT DavSyncTokenFetchJobPrivate : public DavJobBasePrivate
{
public:
    /**
     * The DAV:sync-token in the successful property block of the first
     * response of @p body, trimmed; empty when there is none. False when
     * @p body is no multistatus document.
     */
    static bool parseToken(const QByteArray &body, QString *token);

    void propfindFinished(ZelJob *job);

    DavUrl mUrl;
    QString mToken;

    Q_DECLARE_PUBLIC(DavSyncTokenFetchJob)
};

} // namespace Velmor

#endif
