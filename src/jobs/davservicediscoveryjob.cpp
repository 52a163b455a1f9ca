#include "davservicediscoveryjob.h"
#include "davservicediscoveryjob_p.h"

#include "davjobrequests_p.h"
#include "davmanager.h"
#include "davnamespaces_p.h"
#include "davprincipalhomesetsfetchjob_p.h"
#include "davresponse_p.h"
#include "httpheaders_p.h"
#include "querydocuments_p.h"
#include "velmordebug_p.h"
#include "zelio.h"
#include "zeliodavjob.h"

#include <QDnsLookup>

using namespace Velmor;

DavServiceDiscoveryJob::DavServiceDiscoveryJob(const QString &address, Protocol protocol, QObject *parent)
    : DavJobBase(new DavServiceDiscoveryJobPrivate, parent)
{
    Q_D(DavServiceDiscoveryJob);
    d->mInput = address;
    d->mProtocol = protocol;
}

void DavServiceDiscoveryJob::setCredentials(const QString &userName, const QString &password)
{
    Q_D(DavServiceDiscoveryJob);
    d->mUserName = userName;
    d->mPassword = password;
    d->mCredentialsSet = true;
}

void DavServiceDiscoveryJob::setPlainHttpAllowed(bool allowed)
{
    Q_D(DavServiceDiscoveryJob);
    d->mPlainHttp = allowed;
}

void DavServiceDiscoveryJob::setCredentialHosts(const QStringList &hosts)
{
    Q_D(DavServiceDiscoveryJob);
    d->mCredentialHosts = hosts;
}

void DavServiceDiscoveryJob::setNameserver(const QHostAddress &nameserver)
{
    Q_D(DavServiceDiscoveryJob);
    d->mNameserver = nameserver;
}

bool DavServiceDiscoveryJob::doKill()
{
    // The lookups are the job's children and go with it; their answers
    // must not start a request in the meantime.
    const auto lookups = findChildren<QDnsLookup *>(QString(), Qt::FindDirectChildrenOnly);
    for (QDnsLookup *lookup : lookups) {
        lookup->disconnect(this);
        lookup->abort();
    }
    return DavJobBase::doKill();
}

DavUrl DavServiceDiscoveryJob::principalUrl() const
{
    Q_D(const DavServiceDiscoveryJob);
    return d->mPrincipalUrl;
}

DavUrl DavServiceDiscoveryJob::contextUrl() const
{
    Q_D(const DavServiceDiscoveryJob);
    return d->mContextUrl;
}

DavServiceDiscoveryJob::Source DavServiceDiscoveryJob::source() const
{
    Q_D(const DavServiceDiscoveryJob);
    return d->mSource;
}

namespace
{
QUrl wellKnownUrl(QUrl url, const QString &wellKnownName)
{
    // RFC 6764 §5: /.well-known/caldav and /.well-known/carddav.
    url.setPath(QStringLiteral("/.well-known/") + wellKnownName);
    return url;
}
} // namespace

DavServiceDiscoveryJobPrivate::Address DavServiceDiscoveryJobPrivate::parseAddress(const QString &input, const QString &wellKnownName,
                                                                                  bool plainHttp)
{
    Address address;
    const QString text = input.trimmed();
    if (text.contains(QLatin1String("://"))) {
        QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
            return address;
        }
        address.userName = url.userName(QUrl::FullyDecoded);
        address.password = url.password(QUrl::FullyDecoded);
        url = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
        // A server without path stands for its well-known URL (RFC 6764 §5).
        if (url.path().isEmpty() || url.path() == QLatin1String("/")) {
            address.urls.append(wellKnownUrl(url.adjusted(QUrl::RemoveQuery), wellKnownName));
            address.source = DavServiceDiscoveryJob::WellKnown;
        } else {
            address.urls.append(url);
            address.source = DavServiceDiscoveryJob::GivenUrl;
        }
        address.valid = true;
        return address;
    }

    // An e-mail address names its domain after the last "@" (RFC 5322
    // §3.4.1); the whole address is the user name (RFC 6764 §6).
    QString domain = text;
    const int at = text.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        if (at == 0) {
            return address;
        }
        domain = text.mid(at + 1);
        address.userName = text;
    }
    if (domain.isEmpty() || domain.contains(QLatin1Char('/')) || domain.contains(QLatin1Char('?')) || domain.contains(QLatin1Char('#'))
        || domain.contains(QLatin1Char('@')) || domain.contains(QLatin1Char(' '))) {
        return address;
    }
    const QUrl server(QStringLiteral("https://") + domain + QLatin1Char('/'), QUrl::StrictMode);
    if (!server.isValid() || server.host().isEmpty()) {
        return address;
    }
    address.urls.append(wellKnownUrl(server, wellKnownName));
    if (plainHttp) {
        QUrl plain = server;
        plain.setScheme(QStringLiteral("http"));
        address.urls.append(wellKnownUrl(plain, wellKnownName));
    }
    address.source = DavServiceDiscoveryJob::WellKnown;
    // An address or a port says where the server is: no SRV record to ask.
    if (server.port() == -1 && QHostAddress(server.host()).isNull()) {
        address.domain = server.host();
    }
    address.valid = true;
    return address;
}

QString DavServiceDiscoveryJobPrivate::txtPath(const QList<QByteArray> &strings)
{
    // RFC 6764 §4: one string "path=/context/path".
    for (const QByteArray &string : strings) {
        if (string.startsWith("path=")) {
            const QString path = QString::fromUtf8(string.mid(5)).trimmed();
            if (!path.isEmpty()) {
                return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
            }
        }
    }
    return QString();
}

void DavServiceDiscoveryJob::start()
{
    Q_D(DavServiceDiscoveryJob);
    if (isFinished()) {
        return; // killed before it started: no lookup goes out
    }
    if (d->mProtocol != CalDav && d->mProtocol != CardDav) {
        // RFC 6764 names CalDAV and CardDAV services only.
        d->setError(ServiceNotFound);
        d->setErrorTextFromDavError();
        d->emitResult();
        return;
    }
    const QString name = d->mProtocol == CalDav ? QStringLiteral("caldav") : QStringLiteral("carddav");
    const DavServiceDiscoveryJobPrivate::Address address = DavServiceDiscoveryJobPrivate::parseAddress(d->mInput, name, d->mPlainHttp);
    if (!address.valid) {
        d->setError(InvalidServiceAddress);
        d->setErrorTextFromDavError();
        d->emitResult();
        return;
    }
    if (!d->mCredentialsSet) {
        d->mUserName = address.userName;
        d->mPassword = address.password;
    }
    for (const QUrl &url : address.urls) {
        d->mFallbacks.append({url, address.source});
    }
    if (address.domain.isEmpty()) {
        d->mCandidates = d->mFallbacks;
        d->tryNextCandidate();
        return;
    }
    // RFC 6764 §3: the TLS service first, the plain one only when allowed.
    d->mServices.append({QStringLiteral("_%1s._tcp.%2").arg(name, address.domain), QStringLiteral("https")});
    if (d->mPlainHttp) {
        d->mServices.append({QStringLiteral("_%1._tcp.%2").arg(name, address.domain), QStringLiteral("http")});
    }
    d->lookUpNextService();
}

void DavServiceDiscoveryJobPrivate::lookUpNextService()
{
    Q_Q(DavServiceDiscoveryJob);
    if (mServices.isEmpty()) {
        // RFC 6764 §5: the well-known URL when the DNS names no server, or
        // when none of those it names answered; not for a scheme whose
        // service the DNS says is not offered.
        for (const Candidate &fallback : qAsConst(mFallbacks)) {
            if (!mNotOffered.contains(fallback.url.scheme())) {
                mCandidates.append(fallback);
            }
        }
        tryNextCandidate();
        return;
    }
    auto *lookup = new QDnsLookup(QDnsLookup::SRV, mServices.constFirst().name, q);
    if (!mNameserver.isNull()) {
        lookup->setNameserver(mNameserver);
    }
    QObject::connect(lookup, &QDnsLookup::finished, q, [this, lookup]() {
        serviceLookedUp(lookup);
    });
    lookup->lookup();
}

void DavServiceDiscoveryJobPrivate::serviceLookedUp(QDnsLookup *lookup)
{
    Q_Q(DavServiceDiscoveryJob);
    lookup->deleteLater();
    const Service service = mServices.constFirst();
    if (lookup->error() != QDnsLookup::NoError) {
        qCDebug(VELMOR_LOG) << "No SRV record" << service.name << lookup->errorString();
        mServices.removeFirst();
        lookUpNextService();
        return;
    }

    // QDnsLookup orders the records as RFC 2782 says: by priority, and
    // within one priority at random, weighted.
    QVector<Candidate> found;
    const QList<QDnsServiceRecord> records = lookup->serviceRecords();
    for (const QDnsServiceRecord &record : records) {
        QString target = record.target();
        if (target.endsWith(QLatin1Char('.'))) {
            target.chop(1);
        }
        if (target.isEmpty()) {
            continue; // "." : not offered by this record
        }
        QUrl url;
        url.setScheme(service.scheme);
        url.setHost(target);
        url.setPort(record.port());
        found.append({url, DavServiceDiscoveryJob::SrvRecord});
    }
    if (found.isEmpty()) {
        if (!records.isEmpty()) {
            // RFC 2782: a target of "." means that the service is decidedly
            // not available at this domain.
            mNotOffered.append(service.scheme);
        }
        mServices.removeFirst();
        lookUpNextService();
        return;
    }

    auto *text = new QDnsLookup(QDnsLookup::TXT, service.name, q);
    if (!mNameserver.isNull()) {
        text->setNameserver(mNameserver);
    }
    QObject::connect(text, &QDnsLookup::finished, q, [this, text, found]() {
        textLookedUp(text, found);
    });
    text->lookup();
}

void DavServiceDiscoveryJobPrivate::textLookedUp(QDnsLookup *lookup, const QVector<Candidate> &found)
{
    lookup->deleteLater();
    QString path;
    const QList<QDnsTextRecord> records = lookup->textRecords();
    for (const QDnsTextRecord &record : records) {
        path = txtPath(record.values());
        if (!path.isEmpty()) {
            break;
        }
    }
    const QString name = mProtocol == CalDav ? QStringLiteral("caldav") : QStringLiteral("carddav");
    for (Candidate candidate : found) {
        // RFC 6764 §4: without a TXT path, the target's well-known URL.
        if (path.isEmpty()) {
            candidate.url = wellKnownUrl(candidate.url, name);
            candidate.source = DavServiceDiscoveryJob::SrvWellKnown;
        } else {
            // A URI path (RFC 3986 §3.3): its escapes are kept as they are,
            // not escaped once more.
            candidate.url.setPath(path, QUrl::TolerantMode);
        }
        mCandidates.append(candidate);
    }
    mServices.removeFirst();
    lookUpNextService();
}

QUrl DavServiceDiscoveryJobPrivate::withCredentials(const QUrl &url, bool allowed) const
{
    QUrl result = url.adjusted(QUrl::RemoveUserInfo);
    if (allowed && !mUserName.isEmpty()) {
        result.setUserName(mUserName, QUrl::DecodedMode);
        if (!mPassword.isEmpty()) {
            result.setPassword(mPassword, QUrl::DecodedMode);
        }
    }
    return result;
}

void DavServiceDiscoveryJobPrivate::tryNextCandidate()
{
    if (mCandidates.isEmpty()) {
        finishNotFound();
        return;
    }
    const Candidate candidate = mCandidates.takeFirst();
    mTrying = candidate.source;
    mCredentialOrigin = candidate.url;
    mRedirections = 0;
    askPrincipal(withCredentials(candidate.url, true));
}

void DavServiceDiscoveryJobPrivate::askPrincipal(const QUrl &url, bool credentialsFirst)
{
    Q_Q(DavServiceDiscoveryJob);
    mContextUrl = DavUrl(url, mProtocol);
    // RFC 6764 §6: the context path names the principal (RFC 5397).
    const QString body = QueryDocuments::propfind({{Ns::dav(), QStringLiteral("current-user-principal")},
                                                   {Ns::dav(), QStringLiteral("principal-URL")}})
                             .toString(1);
    ZelIO::DavJob *job = DavManager::self()->createPropFindJob(url, body, QStringLiteral("0"));
    DavJobRequests::addMetaData(job);
    if (credentialsFirst) {
        DavJobRequests::sendCredentialsFirst(job);
    }
    mAskedWithCredentials = credentialsFirst;
    track(job);
    // Redirections are followed here: the credentials may go to a host the
    // caller names, which the transport never allows.
    job->setRedirectionHandlingEnabled(false);
    QObject::connect(job, &ZelJob::result, q, [this](ZelJob *finished) {
        principalAnswered(finished);
    });
}

namespace
{
bool isRedirection(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
} // namespace

void DavServiceDiscoveryJobPrivate::principalAnswered(ZelJob *job)
{
    auto *request = qobject_cast<ZelIO::DavJob *>(job);
    const int responseCode = responseCodeOf(request);
    if (!request || request->error() != 0) {
        // No answer from this server: the next one may give one.
        recordFailure(request, responseCode, ServiceNotFound);
        mFailureRecorded = true;
        tryNextCandidate();
        return;
    }

    const QString headers = request->queryMetaData(QStringLiteral("HTTP-Headers"));
    if (isRedirection(responseCode) && !HttpHeaders::lastValue(headers, QStringLiteral("Location")).isEmpty()) {
        const QUrl from = request->url();
        const QUrl target = HttpHeaders::locationUrl(headers, from).adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
        int refusal = 0;
        if (from.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https")) {
            refusal = ZelIO::ErrorInsecureRedirect; // never from TLS to plain http
        } else if (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https")) {
            refusal = ZelIO::ErrorMalformedUrl;
        } else if (!mOtherOriginsAllowed && !ZelIO::isSameOrigin(target, from)) {
            refusal = ZelIO::ErrorOtherOriginRefused;
        } else if (++mRedirections > ZelIO::maxRedirections()) {
            refusal = ZelIO::ErrorTooManyRedirects;
        }
        if (refusal != 0) {
            setDavError(Error(ServiceNotFound, responseCode, target.toDisplayString(), refusal));
            setErrorTextFromDavError();
            mFailureRecorded = true;
            tryNextCandidate();
            return;
        }
        // The credentials stay with their origin and the hosts the caller
        // trusts with them.
        const bool credentials = ZelIO::isSameOrigin(target, mCredentialOrigin)
            || mCredentialHosts.contains(target.host(), Qt::CaseInsensitive);
        qCDebug(VELMOR_LOG) << "Context path redirected" << responseCode << "to" << target.toDisplayString() << "credentials:" << credentials;
        askPrincipal(withCredentials(target, credentials));
        return;
    }

    if (responseCode == 401) {
        // The server is found and refused the password: no other server
        // would be the right one.
        recordFailure(request, responseCode, RequestFailed);
        emitResult();
        return;
    }
    if (responseCode < 200 || responseCode >= 300) {
        recordFailure(request, responseCode, ServiceNotFound);
        mFailureRecorded = true;
        tryNextCandidate();
        return;
    }

    // What an earlier server's failure left is no failure of this job.
    setDavError(Error());
    setErrorText(QString());
    mSource = mTrying;
    const DavPrincipalHomeSetsFetchJobPrivate::Answer answer =
        DavPrincipalHomeSetsFetchJobPrivate::parseHomeSetsResponse(request->responseData(), QString(), QString());
    if (answer.principal.isEmpty() && !mAskedWithCredentials && DavJobRequests::wentWithoutCredentials(request)) {
        // Cyrus answers its DAV root without asking for the password, with
        // DAV:unauthenticated (RFC 5397 §3): ask it again with the password.
        qCDebug(VELMOR_LOG) << "No principal without credentials at" << request->url().toDisplayString() << ": asking again with them";
        askPrincipal(request->url(), true);
        return;
    }
    if (answer.principal.isEmpty()) {
        setLatestResponseCode(responseCode);
        setError(PrincipalNotFound);
        setErrorTextFromDavError();
        emitResult();
        return;
    }
    // The principal gets the credentials only on the origin that had them.
    const QUrl context = mContextUrl.url();
    const QUrl principal = DavResponse::urlFromHref(context.adjusted(QUrl::RemoveUserInfo), answer.principal);
    mPrincipalUrl = DavUrl(ZelIO::withCredentialsOf(principal, context), mProtocol);
    emitResult();
}

void DavServiceDiscoveryJobPrivate::finishNotFound()
{
    // A recorded failure says what went wrong last; without one, nothing
    // was asked at all.
    if (!mFailureRecorded) {
        setError(mNotOffered.isEmpty() ? ServiceNotFound : ServiceNotOffered);
        setErrorTextFromDavError();
    }
    emitResult();
}
