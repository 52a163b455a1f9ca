/*
 * Merges the home-set listings of several discoveries into as few requests as possible and hands
 * each answer back to every discovery that wants it. A discovery joins, queues its URLs with
 * list() and then reports lookedUp(). Nothing is sent from list() itself: only lookedUp() and
 * left() start the check that sends what is ready. The members' looking-up flags hold a listing
 * back, and its request pointer tells a waiting listing from one in flight. The object must be
 * owned by a shared_ptr, because a request in flight keeps it alive through shared_from_this().
 */
#include "davhomesetlistings_p.h"

#include "davcollectionsfetchjob_p.h"
#include "davjobrequests_p.h"
#include "davmanager.h"
#include "davnamespaces_p.h"
#include "davprotocolbase.h"
#include "utils.h"
#include "zelio.h"
#include "zeliodavjob.h"

#include <algorithm>

using namespace Velmor;

void DavHomeSetListings::join(DavCollectionsFetchJobPrivate *discovery)
{
    const DavProtocolBase *protocol = DavManager::davProtocol(discovery->mUrl.protocol());
    // An unknown protocol counts as one without principals, so it never holds a listing back.
    mMembers.append(Member{discovery, discovery->mUrl.url(), protocol && protocol->supportsPrincipals()});
}

void DavHomeSetListings::list(DavCollectionsFetchJobPrivate *discovery, const QUrl &url)
{
    // The same URL with other credentials may list other collections; QUrl
    // compares the user information too.
    const auto waiting = std::find_if(mListings.begin(), mListings.end(), [&url](const std::shared_ptr<Listing> &listing) {
        // A listing already sent cannot take another asker, since its body is fixed; the same URL
        // then gets a second listing of its own.
        return !listing->request && listing->url == url;
    });
    if (waiting != mListings.end()) {
        (*waiting)->askers.append(discovery);
        return;
    }
    auto listing = std::make_shared<Listing>();
    listing->url = url;
    listing->askers.append(discovery);
    mListings.append(listing);
}

void DavHomeSetListings::lookingUp(DavCollectionsFetchJobPrivate *discovery)
{
    for (Member &member : mMembers) {
        if (member.discovery == discovery) {
            member.lookingUp = true;
        }
    }
}

void DavHomeSetListings::lookedUp(DavCollectionsFetchJobPrivate *discovery)
{
    for (Member &member : mMembers) {
        if (member.discovery == discovery) {
            member.lookingUp = false;
        }
    }
    sendReady();
}

void DavHomeSetListings::left(DavCollectionsFetchJobPrivate *discovery)
{
    mMembers.erase(std::remove_if(mMembers.begin(), mMembers.end(),
                                  [discovery](const Member &member) {
                                      return member.discovery == discovery;
                                  }),
                   mMembers.end());
    // The loop removes entries from mListings, so it walks a copy, whose shared pointers also keep
    // each removed listing alive until the loop is done.
    const QVector<std::shared_ptr<Listing>> listings = mListings;
    for (const std::shared_ptr<Listing> &listing : listings) {
        // Removes every entry of the discovery, which has several if it listed the same URL more
        // than once.
        listing->askers.removeAll(discovery);
        if (!listing->askers.isEmpty()) {
            continue;
        }
        mListings.removeAll(listing);
        if (listing->request) {
            listing->request->kill(ZelJob::Quietly);
        }
    }
    // The one that left may have been the last that a waiting listing was held back for.
    sendReady();
}

// Reads the names out of the query the protocol really builds, so the two cannot drift apart. A
// query without a DAV prop element gives an empty list.
QVector<QueryDocuments::PropertyName> DavHomeSetListings::askedProperties(const DavProtocolBase &protocol)
{
    QVector<QueryDocuments::PropertyName> names;
    const QDomDocument body = protocol.collectionsQuery()->buildQuery();
    const QDomElement prop = Utils::firstChildElementNS(body.documentElement(), Ns::dav(), QStringLiteral("prop"));
    for (QDomElement property = prop.firstChildElement(); !property.isNull(); property = property.nextSiblingElement()) {
        names.append({property.namespaceURI(), property.localName()});
    }
    return names;
}

void DavHomeSetListings::sendReady()
{
    const QVector<std::shared_ptr<Listing>> listings = mListings;
    for (const std::shared_ptr<Listing> &listing : listings) {
        if (listing->request) {
            continue;
        }
        // Whoever may still name the same home set has not said yet.
        const bool awaited = std::any_of(mMembers.cbegin(), mMembers.cend(), [&listing](const Member &member) {
            // Only the configured URL can be compared, as the home set is not known yet. A member
            // still looking up at another origin does not delay this listing.
            return member.lookingUp && ZelIO::isSameOrigin(member.configured, listing->url);
        });
        if (!awaited) {
            send(listing);
        }
    }
}

void DavHomeSetListings::send(const std::shared_ptr<Listing> &listing)
{
    for (DavCollectionsFetchJobPrivate *asker : qAsConst(listing->askers)) {
        const QVector<QueryDocuments::PropertyName> own = askedProperties(*DavManager::davProtocol(asker->mUrl.protocol()));
        for (const QueryDocuments::PropertyName &name : own) {
            // Merges without duplicates, in the order of the askers: if one asks for A and B and
            // the next for B and C, the body asks for A, B and C.
            if (!listing->asked.contains(name)) {
                listing->asked.append(name);
            }
        }
    }
    ZelIO::DavJob *request = DavManager::self()->createPropFindJob(listing->url, QueryDocuments::propfind(listing->asked).toString(1));
    DavJobRequests::addMetaData(request);
    // An asker that allows no other origin shares only listings at its own
    // (DavCollectionsFetchJobPrivate::listHomeSet()): its rule holds for all.
    for (const DavCollectionsFetchJobPrivate *asker : qAsConst(listing->askers)) {
        if (!asker->mOtherOriginsAllowed) {
            asker->restrictOrigin(request);
            break;
        }
    }
    // From here on list() adds no asker to this listing and sendReady() passes it over.
    listing->request = request;
    // Its bytes are counted once, as the first asker's; killing that one
    // leaves the listing to the others (left()).
    listing->askers.constFirst()->countBytes(request);
    // The handler holds both this object and the listing, so they last as long as the connection.
    // The listing has only a QPointer to the request, so no ownership cycle arises.
    const std::shared_ptr<DavHomeSetListings> self = shared_from_this();
    QObject::connect(request, &ZelJob::result, request, [self, listing](ZelJob *finished) {
        self->answered(listing, finished);
    });
}

void DavHomeSetListings::answered(const std::shared_ptr<Listing> &listing, ZelJob *request)
{
    // An asker may go while an earlier one handles the answer: left() takes
    // it off the list, which stays among the listings until all are done.
    while (!listing->askers.isEmpty()) {
        // Taken off before the call, so each entry is answered once even if the handler changes
        // the list.
        DavCollectionsFetchJobPrivate *asker = listing->askers.takeFirst();
        QVector<QueryDocuments::PropertyName> notAsked = listing->asked;
        const QVector<QueryDocuments::PropertyName> own = askedProperties(*DavManager::davProtocol(asker->mUrl.protocol()));
        // What remains is what only the others asked for: with A, B and C sent, the asker of A and
        // B is told that C was not its own.
        notAsked.erase(std::remove_if(notAsked.begin(), notAsked.end(),
                                      [&own](const QueryDocuments::PropertyName &name) {
                                          return own.contains(name);
                                      }),
                       notAsked.end());
        asker->collectionsFetchFinished(request, DavCollectionsFetchJobPrivate::Listing::HomeSet, notAsked);
    }
    mListings.removeAll(listing);
}
