#include "davcollectionsfetchjob.h"
#include "davcollectionsfetchjob_p.h"

#include "davhomesetlistings_p.h"
#include "davjobrequests_p.h"
#include "davmanager.h"
#include "davnamespaces_p.h"
#include "davprincipalhomesetsfetchjob.h"
#include "davprotocolbase.h"
#include "davresponse_p.h"
#include "utils.h"
#include "velmordebug_p.h"
#include "zelio.h"
#include "zeliodavjob.h"

#include <QDomDocument>
#include <QSet>

using namespace Velmor;

DavCollectionsFetchJob::DavCollectionsFetchJob(const DavUrl &url, QObject *parent)
    : DavJobBase(new DavCollectionsFetchJobPrivate, parent)
{
    Q_D(DavCollectionsFetchJob);
    d->mUrl = url;
    d->mOrigin = url.url();
}

void DavCollectionsFetchJob::start()
{
    Q_D(DavCollectionsFetchJob);
    const DavProtocolBase *protocol = DavManager::davProtocol(d->mUrl.protocol());
    if (!protocol) {
        // The registry has logged the value; there is nothing to ask.
        d->recordFailure(nullptr, 0, RequestFailed);
        d->emitResult();
        return;
    }

    if (protocol->supportsPrincipals() && !d->mKnownHomeSets.isEmpty()) {
        // Remembered from an earlier discovery: listed at once, and their
        // collections announced once all of them answered.
        const QUrl configured = d->mUrl.url();
        d->mKnownPending = d->mKnownHomeSets.size();
        for (const QString &homeSet : qAsConst(d->mKnownHomeSets)) {
            d->listHomeSet(ZelIO::withCredentialsOf(QUrl(homeSet, QUrl::TolerantMode).adjusted(QUrl::RemoveUserInfo), configured));
        }
        d->lookupDone();
        d->reportListings();
    } else if (protocol->supportsPrincipals()) {
        d->lookUpPrincipal();
    } else {
        d->doCollectionsFetch(d->mUrl.url());
        d->reportListings();
    }
}

QVector<DavCollection> DavCollectionsFetchJob::collections() const
{
    Q_D(const DavCollectionsFetchJob);
    return d->mCollections;
}

DavUrl DavCollectionsFetchJob::davUrl() const
{
    Q_D(const DavCollectionsFetchJob);
    return d->mUrl;
}

void DavCollectionsFetchJob::setKnownHomeSets(const QStringList &homeSets)
{
    Q_D(DavCollectionsFetchJob);
    d->mKnownHomeSets = homeSets;
}

QStringList DavCollectionsFetchJob::homeSets() const
{
    Q_D(const DavCollectionsFetchJob);
    return d->mHomeSets;
}

bool DavCollectionsFetchJob::knownHomeSetsListed() const
{
    Q_D(const DavCollectionsFetchJob);
    return d->mKnownListed;
}

bool DavCollectionsFetchJob::doKill()
{
    Q_D(DavCollectionsFetchJob);
    // The shared listings neither wait for this job nor hand it anything.
    if (d->mHomeSetListings) {
        d->mHomeSetListings->left(d);
    }
    return DavJobBase::doKill();
}

DavCollectionsFetchJobPrivate::~DavCollectionsFetchJobPrivate()
{
    if (mHomeSetListings) {
        mHomeSetListings->left(this);
    }
}

void DavCollectionsFetchJobPrivate::doCollectionsFetch(const QUrl &url, Listing listing)
{
    Q_Q(DavCollectionsFetchJob);
    ++mSubJobCount;

    const DavProtocolBase *protocol = DavManager::davProtocol(mUrl.protocol());
    const QString body = protocol->collectionsQuery()->buildQuery().toString(1);

    ZelIO::DavJob *job = DavManager::self()->createPropFindJob(url, body);
    DavJobRequests::addMetaData(job);
    track(job);
    QObject::connect(job, &ZelJob::result, q, [this, listing](ZelJob *finished) {
        collectionsFetchFinished(finished, listing);
    });
}

void DavCollectionsFetchJobPrivate::listHomeSet(const QUrl &url)
{
    // A home set that this job may not ask is refused on its own, never
    // shared with discoveries that may.
    if (!mHomeSetListings || !mayRequest(url)) {
        doCollectionsFetch(url, Listing::HomeSet);
        return;
    }
    ++mSubJobCount;
    mHomeSetListings->list(this, url);
}

void DavCollectionsFetchJobPrivate::lookupDone()
{
    if (mHomeSetListings) {
        mHomeSetListings->lookedUp(this);
    }
}

void DavCollectionsFetchJobPrivate::lookUpPrincipal()
{
    Q_Q(DavCollectionsFetchJob);
    auto *job = new DavPrincipalHomeSetsFetchJob(mUrl);
    track(job);
    QObject::connect(job, &ZelJob::result, q, [this](ZelJob *finished) {
        principalFetchFinished(finished);
    });
    job->start();
}

void DavCollectionsFetchJobPrivate::principalFetchFinished(ZelJob *job)
{
    auto *homeSetsJob = qobject_cast<DavPrincipalHomeSetsFetchJob *>(job);
    Q_ASSERT(homeSetsJob);

    if (homeSetsJob->error()) {
        if (homeSetsJob->latestResponseCode() != 0) {
            // The server answered, just not as a principal would: the
            // configured URL may be a home set or a collection itself.
            qCDebug(VELMOR_LOG) << homeSetsJob->errorText();
            doCollectionsFetch(mUrl.url());
            lookupDone();
            reportListings();
        } else {
            // No answer at all; a listing would not get one either.
            setDavError(homeSetsJob->davError());
            setErrorTextFromDavError();
            lookupDone();
            emitResult();
        }
        return;
    }

    const QStringList homeSets = homeSetsJob->homeSets();
    qCDebug(VELMOR_LOG) << "Found" << homeSets.size() << "homesets";
    if (VELMOR_LOG().isDebugEnabled()) {
        // A server may write a home set with user information; logs never show it.
        QStringList shown;
        for (const QString &homeSet : homeSets) {
            shown.append(QUrl(homeSet, QUrl::TolerantMode).toDisplayString(QUrl::RemoveUserInfo));
        }
        qCDebug(VELMOR_LOG) << shown;
    }

    if (homeSets.isEmpty()) {
        // Neither a home set nor a principal: list what was configured.
        doCollectionsFetch(mUrl.url());
        lookupDone();
        reportListings();
        return;
    }

    const QUrl configured = mUrl.url();
    for (const QString &homeSet : homeSets) {
        // The account's credentials go only to the origin of its URL.
        const QUrl url = DavResponse::urlFromHref(configured, homeSet);
        mHomeSets.append(url.adjusted(QUrl::RemoveUserInfo).toString());
        listHomeSet(ZelIO::withCredentialsOf(url, configured));
    }
    lookupDone();
    reportListings();
}

void DavCollectionsFetchJobPrivate::collectionsFetchFinished(ZelJob *job, Listing listing, const QVector<QueryDocuments::PropertyName> &notAsked)
{
    Q_Q(DavCollectionsFetchJob);
    auto *request = qobject_cast<ZelIO::DavJob *>(job);
    Q_ASSERT(request);

    if (listing == Listing::HomeSet && mKnownPending > 0) {
        knownHomeSetFinished(request, notAsked);
        return;
    }

    const int responseCode = responseCodeOf(request);
    if (request->error() != 0 || (responseCode >= 400 && responseCode <= 599)) {
        if (listing == Listing::HomeSet) {
            // What the principal named did not give the collections.
            mHomeSets.clear();
        }
        // Only a listing of a home set is retried on the configured URL, and
        // only once: the retry itself is no home-set listing, so a server
        // that redirects it elsewhere cannot make it repeat.
        // A home set refused for its origin is reported, not stood in for.
        if (listing == Listing::HomeSet && request->url() != mUrl.url() && request->error() != ZelIO::ErrorOtherOriginRefused) {
            doCollectionsFetch(mUrl.url());
            --mSubJobCount;
            return;
        }
        recordFailure(request, responseCode, RequestFailed);
        subjobFinished();
        return;
    }

    const DavProtocolBase *protocol = DavManager::davProtocol(mUrl.protocol());
    QVector<DavCollection> found;
    if (!parseCollectionsResponse(request->responseData(), request->url(), mUrl, *protocol, &mListedUrls, &found, notAsked)) {
        recordInvalidResponse();
        subjobFinished();
        return;
    }

    // GroupDAV has no principals to name the homes: a URL such as a
    // principal that holds no GroupDAV collection but plain ones (the homes
    // of calendars and address books) is looked into one level down, once.
    if (listing == Listing::Configured && found.isEmpty() && !protocol->supportsPrincipals() && q->error() == 0) {
        const QUrl configured = mUrl.url();
        const QVector<QUrl> members = parseMemberCollections(request->responseData(), request->url());
        for (const QUrl &member : members) {
            doCollectionsFetch(ZelIO::withCredentialsOf(member, configured), Listing::Member);
        }
    }

    // An earlier listing failed: this answer is counted, not used.
    if (q->error() == 0) {
        QUrl configured = mUrl.url();
        configured.setUserInfo(QString());
        const QString configuredDisplay = configured.toDisplayString();

        for (const DavCollection &collection : qAsConst(found)) {
            const QString collectionDisplay = collection.url().toDisplayString();
            qCDebug(VELMOR_LOG) << collectionDisplay << "PRIVS: " << collection.privileges();
            mCollections.append(collection);
            Q_EMIT q->collectionDiscovered(mUrl.protocol(), collectionDisplay, configuredDisplay);
        }
    }
    subjobFinished();
}

void DavCollectionsFetchJobPrivate::knownHomeSetFinished(ZelIO::DavJob *request, const QVector<QueryDocuments::PropertyName> &notAsked)
{
    Q_Q(DavCollectionsFetchJob);
    --mKnownPending;
    --mSubJobCount;
    ++mListingsDone;

    // A home set that moved, went or turned away the user (404, 403, 401),
    // or that holds nothing of the protocol any more, is no short cut: the
    // principal says where the collections are now.
    const int responseCode = responseCodeOf(request);
    const DavProtocolBase *protocol = DavManager::davProtocol(mUrl.protocol());
    QVector<DavCollection> found;
    if (request->error() != 0 || (responseCode >= 300 && responseCode <= 599)
        || !parseCollectionsResponse(request->responseData(), request->url(), mUrl, *protocol, &mListedUrls, &found, notAsked) || found.isEmpty()) {
        qCDebug(VELMOR_LOG) << "Known home set" << request->url().toDisplayString(QUrl::RemoveUserInfo) << "gave no collections (" << responseCode
                            << request->error() << "): looking up the principal";
        mKnownFailed = true;
    } else {
        mKnownFound += found;
    }
    if (mKnownPending > 0) {
        reportListings();
        return;
    }

    if (mKnownFailed) {
        mKnownFound.clear();
        mListedUrls.clear();
        if (mHomeSetListings) {
            mHomeSetListings->lookingUp(this);
        }
        lookUpPrincipal();
        reportListings();
        return;
    }

    mKnownListed = true;
    for (const QString &homeSet : qAsConst(mKnownHomeSets)) {
        mHomeSets.append(QUrl(homeSet, QUrl::TolerantMode).adjusted(QUrl::RemoveUserInfo).toString());
    }
    QUrl configured = mUrl.url();
    configured.setUserInfo(QString());
    const QString configuredDisplay = configured.toDisplayString();
    for (const DavCollection &collection : qAsConst(mKnownFound)) {
        mCollections.append(collection);
        Q_EMIT q->collectionDiscovered(mUrl.protocol(), collection.url().toDisplayString(), configuredDisplay);
    }
    mKnownFound.clear();
    reportListings();
    if (mSubJobCount == 0) {
        emitResult();
    }
}

void DavCollectionsFetchJobPrivate::subjobFinished()
{
    ++mListingsDone;
    --mSubJobCount;
    reportListings();
    if (mSubJobCount == 0) {
        emitResult();
    }
}

void DavCollectionsFetchJobPrivate::reportListings()
{
    // The home sets (or the configured URL, or its members) listed, of
    // those to list: the total grows as the principal and the listings
    // name more of them.
    reportItems(qulonglong(mListingsDone), qulonglong(mListingsDone + mSubJobCount));
}

namespace
{

/**
 * A DOM copy of @p element for the protocol strategies and
 * Utils::extractPrivileges(), whose public API takes DOM elements: its
 * elements with their attributes, and the character data of those without
 * child elements. The children of @p prop (an element below @p element)
 * named in @p notAsked are left out. Nesting is bounded by
 * DavResponse::maxElementDepth().
 */
QDomElement domCopy(QDomDocument &document, const ResponseTree::Element &element, const ResponseTree::Element &prop,
                    const QVector<QueryDocuments::PropertyName> &notAsked)
{
    QDomElement copy = document.createElementNS(element.namespaceUri(), element.localName());
    element.forEachAttribute([&copy](const QString &namespaceUri, const QString &localName, const QString &value) {
        if (namespaceUri.isEmpty()) {
            copy.setAttribute(localName, value);
        } else {
            copy.setAttributeNS(namespaceUri, localName, value);
        }
    });
    ResponseTree::Element child = element.firstChildElement();
    if (child.isNull()) {
        const QString text = element.characterData();
        if (!text.isEmpty()) {
            copy.appendChild(document.createTextNode(text));
        }
    }
    const bool isProp = element == prop;
    for (; !child.isNull(); child = child.nextSiblingElement()) {
        if (!isProp || !notAsked.contains({child.namespaceUri(), child.localName()})) {
            copy.appendChild(domCopy(document, child, prop, notAsked));
        }
    }
    return copy;
}

} // namespace

bool DavCollectionsFetchJobPrivate::parseCollectionsResponse(const QByteArray &data,
                                                            const QUrl &requestUrl,
                                                            const DavUrl &configuredUrl,
                                                            const DavProtocolBase &protocol,
                                                            QSet<QString> *listed,
                                                            QVector<DavCollection> *found,
                                                            const QVector<QueryDocuments::PropertyName> &notAsked)
{
    QSet<QString> ownListed;
    QSet<QString> &seen = listed ? *listed : ownListed;

    ResponseTree tree;
    if (!DavResponse::readDocument(data, &tree)) {
        return false;
    }
    const ResponseTree::Element root = tree.root();
    if (!DavResponse::isMultistatusName(root.localName())) {
        return false;
    }

    QUrl requestBase = requestUrl;
    requestBase.setUserInfo(QString());
    const QUrl configured = configuredUrl.url();

    QDomDocument document;
    for (ResponseTree::Element response = root.firstChildElement(Ns::dav(), QStringLiteral("response")); !response.isNull();
         response = response.nextSiblingElement(Ns::dav(), QStringLiteral("response"))) {
        const ResponseTree::Element chosen = DavResponse::successfulPropstatOf(response);
        if (chosen.isNull()) {
            continue;
        }
        const ResponseTree::Element hrefElement = response.firstChildElement(Ns::dav(), QStringLiteral("href"));
        if (hrefElement.isNull()) {
            continue;
        }
        // Quirk: pretty-printing servers leave blanks around the reference.
        QString href = hrefElement.text().trimmed();
        if (!href.endsWith(QLatin1Char('/'))) {
            href.append(QLatin1Char('/'));
        }

        const QUrl withoutUserInfo = DavResponse::urlFromHref(requestBase, href).adjusted(QUrl::RemoveUserInfo);
        const QString display = withoutUserInfo.toDisplayString();
        // A set, not a scan of the collections found so far: servers with
        // thousands of collections made the scan quadratic.
        if (seen.contains(display)) {
            continue;
        }

        // A shared listing asked for more than this protocol does: the
        // answer is read as the protocol's own listing would have come.
        const QDomElement propstat = domCopy(document, chosen, chosen.firstChildElement(Ns::dav(), QStringLiteral("prop")), notAsked);
        const QDomElement prop = Utils::firstChildElementNS(propstat, Ns::dav(), QStringLiteral("prop"));
        if (!protocol.containsCollection(prop)) {
            continue;
        }

        const QString displayName = Utils::firstChildElementNS(prop, Ns::dav(), QStringLiteral("displayname")).text();
        const QString ctag = Utils::firstChildElementNS(prop, Ns::calendarServer(), QStringLiteral("getctag")).text();
        const QColor color = parseColor(Utils::firstChildElementNS(prop, Ns::appleIcal(), QStringLiteral("calendar-color")).text());

        // A collection at another origin gets no credentials.
        const DavUrl url(ZelIO::withCredentialsOf(withoutUserInfo, configured), configuredUrl.protocol());
        DavCollection collection(url, displayName, protocol.collectionContentTypes(propstat));
        collection.setCTag(ctag);
        // RFC 6578 §3.1: a server that offers sync-collection on the
        // collection names it in DAV:supported-report-set. The listing does
        // not ask for the DAV:sync-token (§4), which Radicale works out over
        // every member on each request; a server that sends it all the same
        // offers the report too.
        const QDomElement syncToken = Utils::firstChildElementNS(prop, Ns::dav(), QStringLiteral("sync-token"));
        const QDomElement reports = Utils::firstChildElementNS(prop, Ns::dav(), QStringLiteral("supported-report-set"));
        collection.setSyncToken(syncToken.text().trimmed());
        collection.setSupportsSyncCollection(!syncToken.text().trimmed().isEmpty()
                                             || reports.elementsByTagNameNS(Ns::dav(), QStringLiteral("sync-collection")).size() > 0);
        if (color.isValid()) {
            collection.setColor(color);
        }

        // Servers that do not support RFC 3744 report no privilege set; the
        // user is then assumed to be allowed everything.
        const QDomElement privileges = Utils::firstChildElementNS(prop, Ns::dav(), QStringLiteral("current-user-privilege-set"));
        collection.setPrivileges(privileges.isNull() ? Privileges(All) : Utils::extractPrivileges(privileges));

        seen.insert(display);
        found->append(collection);
    }
    return true;
}

QVector<QUrl> DavCollectionsFetchJobPrivate::parseMemberCollections(const QByteArray &data, const QUrl &requestUrl)
{
    QVector<QUrl> members;
    ResponseTree document;
    if (!DavResponse::readDocument(data, &document) || !DavResponse::isMultistatusName(document.root().localName())) {
        return members;
    }
    const QUrl base = requestUrl.adjusted(QUrl::RemoveUserInfo);
    // The listed collection answers for itself too, with or without the
    // trailing slash.
    const auto withSlash = [](const QUrl &url) {
        QString display = url.toDisplayString();
        if (!display.endsWith(QLatin1Char('/'))) {
            display.append(QLatin1Char('/'));
        }
        return display;
    };
    QSet<QString> seen{withSlash(base)};
    for (ResponseTree::Element response = document.root().firstChildElement(Ns::dav(), QStringLiteral("response")); !response.isNull();
         response = response.nextSiblingElement(Ns::dav(), QStringLiteral("response"))) {
        const ResponseTree::Element prop = DavResponse::successfulPropstatOf(response).firstChildElement(Ns::dav(), QStringLiteral("prop"));
        const ResponseTree::Element resourceType = prop.firstChildElement(Ns::dav(), QStringLiteral("resourcetype"));
        const QString href = response.firstChildElement(Ns::dav(), QStringLiteral("href")).text().trimmed();
        if (resourceType.firstChildElement(Ns::dav(), QStringLiteral("collection")).isNull() || href.isEmpty()) {
            continue;
        }
        const QUrl member = DavResponse::urlFromHref(base, href).adjusted(QUrl::RemoveUserInfo);
        const QString display = withSlash(member);
        if (!seen.contains(display)) {
            seen.insert(display);
            members.append(member);
        }
    }
    return members;
}

QColor DavCollectionsFetchJobPrivate::parseColor(const QString &text)
{
    QColor color;
    if (text.isEmpty() || !QColor::isValidColor(text)) {
        return color;
    }
    QString name = text;
    // Servers write the colour as #RRGGBBAA (CSS); QColor reads nine
    // characters as #AARRGGBB.
    if (name.size() == 9 && name.startsWith(QLatin1Char('#'))) {
        name = QLatin1Char('#') + name.mid(7, 2) + name.mid(1, 6);
    }
    color.setNamedColor(name);
    return color;
}
