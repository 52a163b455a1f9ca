// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVCOLLECTIONSYNCJOB_P_H
#define VELMOR_DAVCOLLECTIONSYNCJOB_P_H

#include "davcollectionsyncjob.h"

#include "davjobbase_p.h"
#include "davitemstream_p.h"

#include <QString>

class ZelJob;

namespace Velmor
{
class VELMOR_AUTOTEST_EXPORT DavCollectionSyncJobPrivate : public DavJobBasePrivate
{
public:
    /**
     * The error number for a sync-collection refused with @p responseCode
     * and the error body @p body: SyncTokenInvalid, SyncCollectionRefused
     * or RequestFailed.
     */
    static int refusalErrorNumber(int responseCode, const QByteArray &body);

    /** Sends the report from mToken. */
    void sendReport();
    void reportFinished(ZelJob *job);
    /** One child of the answer's root, as the stream reader hands it over. */
    void childRead(const QString &namespaceUri, const QString &localName, const ResponseTree::Element &child);

    DavUrl mUrl;
    /** The token the report in flight was sent with. */
    QString mToken;
    /** The DAV:sync-token of the answer being read. */
    QString mNewToken;
    /** The token of the complete answer, for syncToken(). */
    QString mResultToken;
    /** How many truncated answers were followed up. */
    int mFollowUps = 0;
    bool mFetchData = false;
    bool mKeepItems = false;
    bool mTruncated = false;
    QVector<DavItem> mChangedItems;
    int mChangedCount = 0;
    QStringList mRemovedUrls;
    DavItemStream mStream;

    Q_DECLARE_PUBLIC(DavCollectionSyncJob)
};

} // namespace Velmor

#endif
