#ifndef VELMOR_DAVPRINCIPALSEARCHJOB_H
#define VELMOR_DAVPRINCIPALSEARCHJOB_H

#include "davjobbase.h"
#include "davurl.h"
#include "velmor_export.h"

#include <QString>
#include <QVector>

namespace Velmor
{
class DavPrincipalSearchJobPrivate;

/**
 * Searches the principals of a server by display name or calendar user
 * address (RFC 3744 §9.4) and returns the properties asked for with
 * fetchProperty().
 *
 * The start URL is asked for its "principal-collection-set"; then one
 * "principal-property-search" REPORT goes to each principal collection. Of
 * each answer, the first principal listed contributes its values.
 *
 * The job fails only when no search succeeded: ServerFailure for a 5xx
 * answer, RequestFailed for a 4xx answer or a failed first request, or the
 * transport's own error code and text for a search that got no answer; of
 * several failed searches the last one to finish is reported. With
 * setOtherOriginsAllowed(false), a principal collection at another origin
 * than the start URL is not searched: a search that ends so, with
 * ZelIO::ErrorOtherOriginRefused, is skipped when another one succeeds.
 *
 * Progress (ZelJob::Items): the principal collections searched, of those
 * the server named.
 */
class VELMOR_EXPORT DavPrincipalSearchJob : public DavJobBase
{
    Q_OBJECT
public:
    /** What the filter text is matched against. */
    enum FilterType {
        DisplayName = 0, ///< "displayname" (DAV:)
        EmailAddress = 1, ///< "calendar-user-address-set" (CalDAV, RFC 6638 §2.4.1)
    };

    /** One value found. */
    struct Result {
        /** The property's namespace, as passed to fetchProperty() ("DAV:" for an empty one). */
        QString propertyNamespace;
        /** The property's local name, as passed to fetchProperty(). */
        QString propertyName;
        /** The text of the property element in the answer, descendants included. */
        QString value;
    };

    /** A search from @p url for principals whose @p type property matches @p filter. Sends nothing yet. */
    DavPrincipalSearchJob(const DavUrl &url, FilterType type, const QString &filter, QObject *parent = nullptr);

    /**
     * Asks for property @p name in namespace @p ns (empty stands for "DAV:")
     * of the principals found. Call before start(); repeats are not removed.
     */
    void fetchProperty(const QString &name, const QString &ns = QString());

    void start() override;

    /** The start URL. */
    DavUrl davUrl() const;

    /** The values found, in the order found; complete once result() was emitted. */
    QVector<Result> results() const;

private:
    Q_DECLARE_PRIVATE(DavPrincipalSearchJob)
};

} // namespace Velmor

Q_DECLARE_TYPEINFO(Velmor::DavPrincipalSearchJob::Result, Q_MOVABLE_TYPE);

#endif
