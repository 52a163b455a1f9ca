#include "davprincipalhomesetsfetchjob.h"
#include "davprincipalhomesetsfetchjob_p.h"

#include "davjobrequests_p.h"
#include "davmanager.h"
#include "davnamespaces_p.h"
#include "davresponse_p.h"
#include "protocolinfo.h"
#include "querydocuments_p.h"
#include "velmordebug_p.h"
#include "zelio.h"
#include "zeliodavjob.h"


using namespace Velmor;

DavPrincipalHomeSetsFetchJob::DavPrincipalHomeSetsFetchJob(const DavUrl &url, QObject *parent)
    : DavJobBase(new DavPrincipalHomeSetsFetchJobPrivate, parent)
{
    Q_D(DavPrincipalHomeSetsFetchJob);
    d->mUrl = url;
    d->mAccountUrl = url.url();
    d->mOrigin = url.url();
}

void DavPrincipalHomeSetsFetchJob::start()
{
    Q_D(DavPrincipalHomeSetsFetchJob);
    if (!DavManager::davProtocol(d->mUrl.protocol())) {
        // Nothing names a home set for a protocol we do not know (the
        // registry has logged the value): fail as a request without answer.
        d->recordFailure(nullptr, 0, RequestFailed);
        d->emitResult();
        return;
    }
    d->fetchHomeSets(false);
}

QStringList DavPrincipalHomeSetsFetchJob::homeSets() const
{
    Q_D(const DavPrincipalHomeSetsFetchJob);
    return d->mHomeSets;
}

QString DavPrincipalHomeSetsFetchJobPrivate::homeSetsQuery(const QString &homeSetNamespace, const QString &homeSetName, bool homeSetsOnly)
{
    QVector<QueryDocuments::PropertyName> properties;
    // A protocol without principals has no home-set property to ask for.
    if (!homeSetName.isEmpty()) {
        properties.append({homeSetNamespace, homeSetName});
    }
    if (!homeSetsOnly) {
        properties.append({Ns::dav(), QStringLiteral("current-user-principal")});
        properties.append({Ns::dav(), QStringLiteral("principal-URL")});
    }
    return QueryDocuments::propfind(properties).toString(1);
}

void DavPrincipalHomeSetsFetchJobPrivate::fetchHomeSets(bool homeSetsOnly, bool credentialsFirst)
{
    Q_Q(DavPrincipalHomeSetsFetchJob);
    const Protocol protocol = mUrl.protocol();
    const QString body = homeSetsQuery(ProtocolInfo::principalHomeSetNS(protocol), ProtocolInfo::principalHomeSet(protocol), homeSetsOnly);

    ZelIO::DavJob *job = DavManager::self()->createPropFindJob(mUrl.url(), body, QStringLiteral("0"));
    DavJobRequests::addMetaData(job);
    if (credentialsFirst) {
        DavJobRequests::sendCredentialsFirst(job);
    }
    mAskingPrincipal = !homeSetsOnly;
    mAskedWithCredentials = credentialsFirst;
    track(job);
    QObject::connect(job, &ZelJob::result, q, [this](ZelJob *finished) {
        davJobFinished(finished);
    });
}

DavPrincipalHomeSetsFetchJobPrivate::Answer
DavPrincipalHomeSetsFetchJobPrivate::parseHomeSetsResponse(const QByteArray &data, const QString &homeSetNamespace, const QString &homeSetName)
{
    Answer answer;
    ResponseTree document;
    // The root element's name is not checked: anything that is no
    // multistatus simply holds no DAV:response.
    if (!DavResponse::readDocument(data, &document)) {
        return answer;
    }

    const ResponseTree::Element root = document.root();
    for (ResponseTree::Element response = root.firstChildElement(Ns::dav(), QStringLiteral("response")); !response.isNull();
         response = response.nextSiblingElement(Ns::dav(), QStringLiteral("response"))) {
        const ResponseTree::Element propstat = DavResponse::successfulPropstatOf(response);
        if (propstat.isNull()) {
            continue;
        }
        const ResponseTree::Element prop = propstat.firstChildElement(Ns::dav(), QStringLiteral("prop"));

        const ResponseTree::Element homeSet = homeSetName.isEmpty() ? ResponseTree::Element() : prop.firstChildElement(homeSetNamespace, homeSetName);
        if (!homeSet.isNull()) {
            for (ResponseTree::Element href = homeSet.firstChildElement(Ns::dav(), QStringLiteral("href")); !href.isNull();
                 href = href.nextSiblingElement(Ns::dav(), QStringLiteral("href"))) {
                const QString text = href.text();
                if (!answer.homeSets.contains(text)) {
                    answer.homeSets.append(text);
                }
            }
            continue;
        }

        // RFC 5397 names the authenticated user's principal; RFC 3744's
        // principal-URL only says which principal the resource is.
        ResponseTree::Element principal = prop.firstChildElement(Ns::dav(), QStringLiteral("current-user-principal"));
        if (principal.isNull()) {
            principal = prop.firstChildElement(Ns::dav(), QStringLiteral("principal-URL"));
        }
        const ResponseTree::Element href = principal.firstChildElement(Ns::dav(), QStringLiteral("href"));
        if (!href.isNull()) {
            answer.principal = href.text();
        }
    }
    return answer;
}

void DavPrincipalHomeSetsFetchJobPrivate::davJobFinished(ZelJob *job)
{
    auto *request = qobject_cast<ZelIO::DavJob *>(job);
    Q_ASSERT(request);
    if (checkRequestFailed(request, RequestFailed)) {
        emitResult();
        return;
    }

    const Protocol protocol = mUrl.protocol();
    const Answer answer = parseHomeSetsResponse(request->responseData(), ProtocolInfo::principalHomeSetNS(protocol), ProtocolInfo::principalHomeSet(protocol));
    mHomeSets = answer.homeSets;
    reportItems(qulonglong(mHomeSets.size()));

    if (mHomeSets.isEmpty() && answer.principal.isEmpty() && !mAskedWithCredentials && DavJobRequests::wentWithoutCredentials(request)) {
        // Cyrus answers its DAV root without asking for the password, with
        // DAV:unauthenticated (RFC 5397 §3): ask it again with the password.
        qCDebug(VELMOR_LOG) << "No home set without credentials at" << mUrl.toDisplayString() << ": asking again with them";
        fetchHomeSets(!mAskingPrincipal, true);
        return;
    }
    if (mHomeSets.isEmpty() && !answer.principal.isEmpty()) {
        if (mPrincipalHops >= MaxPrincipalHops) {
            // A server that keeps naming principals without ever naming a
            // home set: stop, as if it had named nothing.
            qCDebug(VELMOR_LOG) << "Giving up on home sets after" << mPrincipalHops << "principals, last" << mUrl.toDisplayString();
            emitResult();
            return;
        }
        ++mPrincipalHops;
        // The account's credentials go only to the origin of the URL the
        // job was given, wherever the principals before led.
        mUrl.setUrl(ZelIO::withCredentialsOf(DavResponse::urlFromHref(mUrl.url(), answer.principal), mAccountUrl));
        fetchHomeSets(true);
        return;
    }

    emitResult();
}
