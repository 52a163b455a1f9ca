// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVCOLLECTIONSFETCHJOB_P_H
#define VELMOR_DAVCOLLECTIONSFETCHJOB_P_H

#include "davcollectionsfetchjob.h"

#include "davjobbase_p.h"

#include <QColor>

class ZelJob;

namespace Velmor
{
class DavProtocolBase;

class VELMOR_AUTOTEST_EXPORT DavCollectionsFetchJobPrivate : public DavJobBasePrivate
{
public:
    /**
     * Reads one answer to a collection listing sent to @p requestUrl (the URL
     * the request finally went to). @p protocol recognises the collections;
     * their URLs get the user information of @p configuredUrl. Collections
     * whose display URL is in @p known, or earlier in this answer, are left
     * out. Returns false, and nothing, when @p data is not a multistatus
     * document.
     */
    static bool parseCollectionsResponse(const QByteArray &data,
                                         const QUrl &requestUrl,
                                         const DavUrl &configuredUrl,
                                         const DavProtocolBase &protocol,
                                         const QVector<DavCollection> &known,
                                         QVector<DavCollection> *found);

    /** The colour a "calendar-color" text stands for; invalid when it is none. */
    static QColor parseColor(const QString &text);

    /**
     * Sends one collection listing to @p url. A listing of a home set
     * (@p homeSet true) that fails is retried once on the configured URL.
     */
    void doCollectionsFetch(const QUrl &url, bool homeSet = false);
    /** Handles the result of the home-set job. */
    void principalFetchFinished(ZelJob *job);
    /** Handles one listing answer. */
    void collectionsFetchFinished(ZelJob *job, bool homeSet);
    /** One listing less outstanding; emits the result after the last. */
    void subjobFinished();

    DavUrl mUrl;
    QVector<DavCollection> mCollections;
    int mSubJobCount = 0;

    Q_DECLARE_PUBLIC(DavCollectionsFetchJob)
};

} // namespace Velmor

#endif
