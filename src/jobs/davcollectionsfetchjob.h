#ifndef VELMOR_DAVCOLLECTIONSFETCHJOB_H
#define VELMOR_DAVCOLLECTIONSFETCHJOB_H

#include "davcollection.h"
#include "davjobbase.h"
#include "davurl.h"
#include "enums.h"
#include "velmor_export.h"

#include <QString>
#include <QVector>

namespace Velmor
{
class DavCollectionsFetchJobPrivate;

/**
 * Discovers the collections (calendars, address books) that a server offers
 * for a configured URL.
 *
 * The configured URL may be the user's principal, a home set, one
 * collection or a server root that names the current user's principal. For
 * CalDAV and CardDAV the job first finds the principal's home sets
 * (DavPrincipalHomeSetsFetchJob) and lists the collections in each; when the
 * server names none, or answers the principal lookup with an HTTP error, it
 * lists the configured URL itself. GroupDAV has no principals: the configured
 * URL is listed directly, and when it holds no GroupDAV collection but plain
 * collections (a principal holding the homes of calendars and address
 * books), each of those is listed too, once, without going further down.
 *
 * A listing that fails on a home set is retried once on the configured URL.
 * With setOtherOriginsAllowed(false), a principal, home set or collection
 * that an answer names at another origin is not asked: the job fails with
 * RequestFailed and ZelIO::ErrorOtherOriginRefused naming it (no retry on the
 * configured URL), and collections() keeps what the other listings found.
 * Each collection is announced through collectionDiscovered() as soon as it
 * is found; collections() holds them all once result() was emitted.
 *
 * A caller that remembers the home sets of an earlier discovery (homeSets())
 * hands them back with setKnownHomeSets(): the job then lists them at once,
 * without the principal lookup, and announces their collections once every
 * one of them has answered. When a listing of a known home set fails in any
 * way (no answer, an HTTP error such as 401, 403 or 404, an answer that is no
 * multistatus, or one that names no collection of the protocol), the job
 * drops what they found and discovers from the configured URL as above,
 * in the same run; knownHomeSetsListed() tells which way it went.
 *
 * Errors: RequestFailed for a failed request (response code 0 when there was
 * no answer, also for a URL whose protocol is none of the known ones),
 * InvalidCollectionResponse for an answer that is not a multistatus.
 *
 * Progress (ZelJob::Items): the listings done (the home sets, or the
 * configured URL and what it holds) of those to do; the total is known
 * once the principal named its home sets, and grows when a listing names
 * collections to look into.
 */
class VELMOR_EXPORT DavCollectionsFetchJob : public DavJobBase
{
    Q_OBJECT
public:
    /** The job for one configured URL; @p parent may be null. */
    explicit DavCollectionsFetchJob(const DavUrl &url, QObject *parent = nullptr);

    void start() override;

    /**
     * The collections found, in the order found, each once. Their URLs carry
     * the configured user name and password when they have the configured
     * URL's scheme, host and port (ZelIO::isSameOrigin()), and no user
     * information otherwise. Complete once result() was emitted, also when
     * the job failed.
     */
    QVector<DavCollection> collections() const;

    /** The configured URL. */
    DavUrl davUrl() const;

    /**
     * Home sets to list instead of looking up the principal (CalDAV and
     * CardDAV; GroupDAV ignores them), as absolute URLs, such as homeSets()
     * of an earlier discovery of the same configured URL. They get the
     * configured user name and password when they have its origin. Call it
     * before start().
     */
    void setKnownHomeSets(const QStringList &homeSets);

    /**
     * The home sets whose listings gave the collections, as absolute URLs
     * without user information: the known ones when knownHomeSetsListed(),
     * else those the principal named. Empty when the principal named none
     * or one of their listings failed (the configured URL was listed
     * instead). Complete once result() was emitted.
     */
    QStringList homeSets() const;

    /** Whether the known home sets answered, and the principal was not looked up. */
    bool knownHomeSetsListed() const;

Q_SIGNALS:
    /**
     * A collection was found and added to collections(). @p collectionUrl and
     * @p configuredUrl are display forms, without user name and password.
     */
    void collectionDiscovered(Velmor::Protocol protocol, const QString &collectionUrl, const QString &configuredUrl);

protected:
    /** Also stops waiting for listings shared with other discoveries. */
    bool doKill() override;

private:
    Q_DECLARE_PRIVATE(DavCollectionsFetchJob)
    friend class DavCollectionsMultiFetchJob;
};

} // namespace Velmor

#endif
