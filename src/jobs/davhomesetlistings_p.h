// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVHOMESETLISTINGS_P_H
#define VELMOR_DAVHOMESETLISTINGS_P_H

#include "querydocuments_p.h"

#include <QPointer>
#include <QUrl>
#include <QVector>

#include <memory>

class ZelJob;

namespace ZelIO
{
class DavJob;
}

namespace Velmor
{
class DavCollectionsFetchJobPrivate;
class DavProtocolBase;

/**
 * The home-set listings of the discoveries of one DavCollectionsMultiFetchJob.
 *
 * A server that keeps calendars and address books side by side names the
 * same folder as the CalDAV and the CardDAV home set (Radicale: the
 * principal itself), and a PROPFIND Depth 1 of it makes the server work out
 * every listed collection's properties, the CTags over all their members.
 * A home set that several discoveries list (same URL, same credentials) is
 * listed once for all of them: the body asks for the properties every one of
 * their protocols asks for, and each discovery reads the answer with its own
 * protocol, without the properties only the others asked for, so that it
 * finds what its own listing would have found.
 *
 * A listing goes out once no discovery whose configured URL has its origin
 * is still looking up its principal (only then is it known who else lists
 * it); a home set that one discovery lists alone gets that protocol's own
 * body. A listing that no discovery waits for any more is killed.
 */
class DavHomeSetListings : public std::enable_shared_from_this<DavHomeSetListings>
{
public:
    /** Takes @p discovery in; one with principals is waited for until lookedUp() or left(). */
    void join(DavCollectionsFetchJobPrivate *discovery);
    /**
     * @p discovery lists the home set @p url (with the credentials to send):
     * each call gets one answer through the discovery's collectionsFetchFinished().
     */
    void list(DavCollectionsFetchJobPrivate *discovery, const QUrl &url);
    /** @p discovery looks up its principal again (its known home sets failed): listings at its origin wait for it. */
    void lookingUp(DavCollectionsFetchJobPrivate *discovery);
    /** @p discovery knows its home sets: every list() of it came; the listings nobody waits for go out. */
    void lookedUp(DavCollectionsFetchJobPrivate *discovery);
    /** @p discovery waits for nothing any more (killed or gone): it is handed nothing, and is waited for no more. */
    void left(DavCollectionsFetchJobPrivate *discovery);

    /** The properties the collection listing of @p protocol asks for, in its order. */
    static QVector<QueryDocuments::PropertyName> askedProperties(const DavProtocolBase &protocol);

private:
    struct Member {
        DavCollectionsFetchJobPrivate *discovery;
        QUrl configured;
        bool lookingUp;
    };
    struct Listing {
        QUrl url;
        /** One entry per list() call still to be answered, in the order asked. */
        QVector<DavCollectionsFetchJobPrivate *> askers;
        /** What the body asks for; empty until sent. */
        QVector<QueryDocuments::PropertyName> asked;
        QPointer<ZelIO::DavJob> request;
    };

    void sendReady();
    void send(const std::shared_ptr<Listing> &listing);
    void answered(const std::shared_ptr<Listing> &listing, ZelJob *request);

    QVector<Member> mMembers;
    QVector<std::shared_ptr<Listing>> mListings;
};

} // namespace Velmor

#endif
