// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVCOLLECTIONSFETCHJOB_P_H
#define VELMOR_DAVCOLLECTIONSFETCHJOB_P_H

#include "davcollectionsfetchjob.h"

#include "davjobbase_p.h"

#include <QColor>
#include <QSet>
#include <QString>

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
     * their URLs get the user information of @p configuredUrl when they have
     * its origin, and none otherwise. @p listed holds the display URLs of the
     * collections listed so far: those in it, or earlier in this answer, are
     * left out, and the display URLs of @p found are added to it (one look-up
     * per response, however many collections are known); null for an answer
     * read on its own. Returns false, and nothing, when @p data is not a
     * multistatus document; @p listed may then hold what the answer named
     * before its fault.
     */
    static bool parseCollectionsResponse(const QByteArray &data,
                                         const QUrl &requestUrl,
                                         const DavUrl &configuredUrl,
                                         const DavProtocolBase &protocol,
                                         QSet<QString> *listed,
                                         QVector<DavCollection> *found);

    /**
     * The plain collections (DAV:collection in the resource type of a
     * successful property block) that an answer sent for @p requestUrl lists
     * besides the listed collection itself, without user information, in
     * document order; none when @p data is no multistatus document.
     */
    static QVector<QUrl> parseMemberCollections(const QByteArray &data, const QUrl &requestUrl);

    /** The colour a "calendar-color" text stands for; invalid when it is none. */
    static QColor parseColor(const QString &text);

    /** What a collection listing lists. */
    enum class Listing {
        Configured, ///< the configured URL
        HomeSet, ///< a home set of the principal; retried once on the configured URL when it fails
        Member, ///< a plain collection in the configured URL, looked into once (GroupDAV)
    };

    /** Sends one collection listing of @p url. */
    void doCollectionsFetch(const QUrl &url, Listing listing = Listing::Configured);
    /** Handles the result of the home-set job. */
    void principalFetchFinished(ZelJob *job);
    /** Handles one listing answer. */
    void collectionsFetchFinished(ZelJob *job, Listing listing);
    /** One listing less outstanding; emits the result after the last. */
    void subjobFinished();
    /** Reports the listings done of those started (ZelJob::Items). */
    void reportListings();

    DavUrl mUrl;
    QVector<DavCollection> mCollections;
    /** The display URLs of the collections listed so far, by every answer. */
    QSet<QString> mListedUrls;
    int mSubJobCount = 0;
    /** The listings answered (or failed) so far. */
    int mListingsDone = 0;

    Q_DECLARE_PUBLIC(DavCollectionsFetchJob)
};

} // namespace Velmor

#endif
