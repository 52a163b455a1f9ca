#ifndef VELMOR_DAVPRINCIPALHOMESETSFETCHJOB_H
#define VELMOR_DAVPRINCIPALHOMESETSFETCHJOB_H

#include "davjobbase.h"
#include "davurl.h"
#include "velmor_export.h"

#include <QStringList>

namespace Velmor
{
class DavPrincipalHomeSetsFetchJobPrivate;

/**
 * Finds the home sets of the user's principal (RFC 4791 §6.2.1,
 * RFC 6352 §7.1.1) for a configured URL.
 *
 * The configured URL is asked for the home-set property of its protocol and
 * for the principal's URL ("current-user-principal", RFC 5397, else
 * "principal-URL", RFC 3744). When it names a principal but no home set, the
 * principal is asked in a further request; at most three principals are
 * followed, after which the job finishes without error and without home sets.
 * An answer that names neither to a request that went without the URL's
 * credentials (over plain http they go only when the server asks; Cyrus
 * answers its DAV root without asking, with DAV:unauthenticated, RFC 5397
 * §3) is asked once more with the credentials sent first.
 * With setOtherOriginsAllowed(false), a principal at another origin than the
 * configured URL is not asked: the job fails with RequestFailed, response
 * code 0 and ZelIO::ErrorOtherOriginRefused.
 *
 * On failure the job reports RequestFailed with the HTTP status (0 when the
 * server gave no answer) and the transport's error; a URL whose protocol is
 * none of the known ones fails the same way, without any request.
 *
 * Progress (ZelJob::Items): the home sets found, once the answer naming
 * them is read.
 */
class VELMOR_EXPORT DavPrincipalHomeSetsFetchJob : public DavJobBase
{
    Q_OBJECT
public:
    /** The job for @p url; @p parent may be null. */
    explicit DavPrincipalHomeSetsFetchJob(const DavUrl &url, QObject *parent = nullptr);

    void start() override;

    /**
     * The home-set references exactly as the server wrote them (relative
     * paths stay relative, nothing is decoded), in order of first
     * appearance and without duplicates. Valid once result() was emitted.
     */
    QStringList homeSets() const;

private:
    Q_DECLARE_PRIVATE(DavPrincipalHomeSetsFetchJob)
};

} // namespace Velmor

#endif
