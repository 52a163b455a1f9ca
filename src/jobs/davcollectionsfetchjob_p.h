// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVCOLLECTIONSFETCHJOB_P_H
#define VELMOR_DAVCOLLECTIONSFETCHJOB_P_H

#include "davcollectionsfetchjob.h"

#include "davjobbase_p.h"
#include "querydocuments_p.h"

#include <QColor>
#include <QSet>
#include <QString>

#include <memory>

class ZelJob;

namespace ZelIO
{
class DavJob;
}

namespace Velmor
{
class DavHomeSetListings;
class DavProtocolBase;

class VELMOR_AUTOTEST_EXPORT DavCollectionsFetchJobPrivate : public DavJobBasePrivate
{
public:
    ~DavCollectionsFetchJobPrivate() override;

    /**
     * Reads one answer to a collection listing sent to @p requestUrl (the URL
     * the request finally went to). @p protocol recognises the collections;
     * their URLs get the user information of @p configuredUrl when they have
     * its origin, and none otherwise. @p listed holds the display URLs of the
     * collections listed so far: those in it, or earlier in this answer, are
     * left out, and the display URLs of @p found are added to it (one look-up
     * per response, however many collections are known); null for an answer
     * read on its own. The properties named in @p notAsked (asked for by
     * the other protocols of a shared listing) are read as absent. Returns
     * false, and nothing, when @p data is not a multistatus document;
     * @p listed may then hold what the answer named before its fault.
     */
    static bool parseCollectionsResponse(const QByteArray &data,
                                         const QUrl &requestUrl,
                                         const DavUrl &configuredUrl,
                                         const DavProtocolBase &protocol,
                                         QSet<QString> *listed,
                                         QVector<DavCollection> *found,
                                         const QVector<QueryDocuments::PropertyName> &notAsked = {});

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
    /** Lists the home set @p url: alone, or shared through mHomeSetListings. */
    void listHomeSet(const QUrl &url);
    /** Looks up the principal's home sets, and lists them when found. */
    void lookUpPrincipal();
    /** Handles the result of the home-set job. */
    void principalFetchFinished(ZelJob *job);
    /**
     * Handles one answer to a listing of a known home set: their collections
     * are announced once all answered, or dropped for the principal lookup
     * when one failed.
     */
    void knownHomeSetFinished(ZelIO::DavJob *request, const QVector<QueryDocuments::PropertyName> &notAsked);
    /** The home sets are known (or there are none): shared listings need not wait for this job. */
    void lookupDone();
    /**
     * Handles one listing answer; @p notAsked as for
     * parseCollectionsResponse(), for the answer to a shared listing.
     */
    void collectionsFetchFinished(ZelJob *job, Listing listing, const QVector<QueryDocuments::PropertyName> &notAsked = {});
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
    /** The home sets handed in by setKnownHomeSets(), as given. */
    QStringList mKnownHomeSets;
    /** The listings of known home sets not answered yet; 0 once they all answered or when there are none. */
    int mKnownPending = 0;
    /** One of the listings of known home sets failed. */
    bool mKnownFailed = false;
    /** The collections of the known home sets answered so far. */
    QVector<DavCollection> mKnownFound;
    bool mKnownListed = false;
    /** See DavCollectionsFetchJob::homeSets(). */
    QStringList mHomeSets;
    /** The home-set listings shared with the other discoveries of a DavCollectionsMultiFetchJob; null when alone. */
    std::shared_ptr<DavHomeSetListings> mHomeSetListings;

    Q_DECLARE_PUBLIC(DavCollectionsFetchJob)
};

} // namespace Velmor

#endif
