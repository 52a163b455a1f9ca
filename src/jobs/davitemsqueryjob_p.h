// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVITEMSQUERYJOB_P_H
#define VELMOR_DAVITEMSQUERYJOB_P_H

#include "davitemsqueryjob.h"

#include "davjobbase_p.h"
#include "davitemstream_p.h"

#include <QSet>
#include <QString>

class ZelJob;

namespace Velmor
{
class DavItemsQueryJobPrivate : public DavJobBasePrivate
{
public:
    /** Whether a failed query's status says the server does not do such queries. */
    static bool isRefusal(int responseCode);

    /** Sends the next of mQueries. */
    void sendNextQuery();
    /** Adds the listing's queries of @p protocol that the MIME types and time range keep, each with the data. */
    void addComponentQueries();
    void queryFinished(ZelJob *job);
    /** One child of the answer's root, as the stream reader hands it over. */
    void childRead(const QString &namespaceUri, const QString &localName, const ResponseTree::Element &child);

    DavUrl mUrl;
    QStringList mMimeTypes;
    QString mRangeStart;
    QString mRangeEnd;
    bool mKeepItems = false;
    /** The bodies still to send, in order. */
    QStringList mQueries;
    /** Whether more than one query is sent: an item found by several counts once. */
    bool mSeveralQueries = false;
    /** Whether the query in flight asks for all of VCALENDAR. */
    bool mWholeCalendar = false;
    /** The DAV:response elements of the answer being read, whatever they hold. */
    int mResponsesRead = 0;
    QSet<QString> mSeenUrls;
    QVector<DavItem> mItems;
    int mItemCount = 0;
    bool mTruncated = false;
    DavItemStream mStream;

    Q_DECLARE_PUBLIC(DavItemsQueryJob)
};

} // namespace Velmor

#endif
