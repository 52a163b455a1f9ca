#ifndef VELMOR_DAVSERVICEDISCOVERYJOB_H
#define VELMOR_DAVSERVICEDISCOVERYJOB_H

#include "davjobbase.h"
#include "davurl.h"
#include "velmor_export.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace Velmor
{
class DavServiceDiscoveryJobPrivate;

/**
 * Finds the CalDAV or CardDAV service of an account and the user's
 * principal from what a person types: an e-mail address, a domain or a URL
 * (RFC 6764).
 *
 * For an e-mail address or a domain name, the DNS is asked for the SRV
 * records of "_caldavs._tcp" or "_carddavs._tcp" (and of "_caldav._tcp" or
 * "_carddav._tcp" over plain http when setPlainHttpAllowed()), tried in the
 * order of RFC 2782 (priority, then weight); a record whose target is "."
 * says the service is not offered. The TXT record of the same name gives the
 * context path ("path="); without one, the target's well-known URL is used.
 * When the DNS names no server, https://DOMAIN/.well-known/caldav (or
 * carddav) is asked, and with plain http allowed also the http one. An IP
 * address or a domain with a port ("example.org:8443") skips the DNS. A URL
 * with a path is taken as the context path itself; one without a path
 * stands for its server's well-known URL.
 *
 * The context path is asked for DAV:current-user-principal (RFC 5397, else
 * DAV:principal-URL), following redirections: never from https to http, at
 * most ZelIO::maxRedirections(), and with the credentials only to the
 * origin they were given for, or to a host that setCredentialHosts() names;
 * any other host is asked without them. With setOtherOriginsAllowed(false)
 * a redirection to another origin than the one asked is not followed: that
 * server counts as failed (ServiceNotFound with
 * ZelIO::ErrorOtherOriginRefused when it was the last). The servers the DNS
 * names, and their well-known URLs, are no answer's URLs and are asked as
 * ever. Over plain http the credentials go
 * only when the server asks for them (a 401); an answer that names no
 * principal to a request that went without them (Cyrus answers its DAV root
 * so, with DAV:unauthenticated, RFC 5397 §3) is asked once more with them
 * sent first (ZelIO's "preemptive-auth"). A failed server (no answer, an
 * HTTP error) gives way to the next one found; a refused password (401)
 * ends the job.
 *
 * Errors: InvalidServiceAddress for input that is none of the three (nothing
 * is sent), ServiceNotOffered when the DNS says so, ServiceNotFound when no
 * server answered as one (with the status and transport error of the last
 * attempt), RequestFailed for a refused password, PrincipalNotFound when the
 * context path named no principal (contextUrl() is then valid). The job
 * deletes itself after emitting result().
 *
 * Progress: the bytes of its answers only (ZelJob::Bytes); it counts no
 * items.
 */
class VELMOR_EXPORT DavServiceDiscoveryJob : public DavJobBase
{
    Q_OBJECT
public:
    /** How the context path was found. */
    enum Source {
        NotFound, ///< Nothing was found (yet).
        GivenUrl, ///< The input was a URL with a path: the context path itself.
        SrvRecord, ///< A DNS SRV record and the "path=" of its TXT record.
        SrvWellKnown, ///< A DNS SRV record without TXT path: its target's well-known URL.
        WellKnown, ///< The well-known URL of the domain or of the URL's server.
    };
    Q_ENUM(Source)

    /**
     * The job for @p address (an e-mail address, a domain or an http or
     * https URL) and @p protocol (CalDav or CardDav); @p parent may be null.
     */
    DavServiceDiscoveryJob(const QString &address, Protocol protocol, QObject *parent = nullptr);

    /**
     * The user name and password to authenticate with. Without a call, those
     * of a URL given as address are used; for an e-mail address the user name
     * defaults to the whole address.
     */
    void setCredentials(const QString &userName, const QString &password);

    /** Whether the non-TLS SRV names and http URLs may be tried; false by default. */
    void setPlainHttpAllowed(bool allowed);

    /** Hosts besides the one they were given for that a redirection may take the credentials to. */
    void setCredentialHosts(const QStringList &hosts);

    /** The name server the DNS lookups ask; the system's when null (the default). */
    void setNameserver(const QHostAddress &nameserver);

    void start() override;

    /**
     * The user's principal, with the credentials only when it is on the
     * origin that had them. Valid once result() was emitted without error.
     */
    DavUrl principalUrl() const;

    /** The context path the principal was asked from, after redirections; valid also with PrincipalNotFound. */
    DavUrl contextUrl() const;

    /** How the context path was found; NotFound when it was not. */
    Source source() const;

protected:
    /** Aborts the DNS lookups and the requests in flight. */
    bool doKill() override;

private:
    Q_DECLARE_PRIVATE(DavServiceDiscoveryJob)
};

} // namespace Velmor

#endif
