#ifndef VELMOR_DAVMANAGER_H
#define VELMOR_DAVMANAGER_H

#include "enums.h"
#include "velmor_export.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace ZelIO
{
class DavJob;
}

namespace Velmor
{
class DavProtocolBase;

/**
 * The process-wide registry of protocol strategies, and the factory of the
 * library's PROPFIND, REPORT, PROPPATCH, MKCOL and MKCALENDAR request jobs.
 *
 * Use it from one thread: strategies are created on first request, without
 * a lock.
 */
class VELMOR_EXPORT DavManager
{
public:
    DavManager();
    ~DavManager();

    /** The one manager, created on first use and destroyed at process exit. */
    static DavManager *self();

    /**
     * The strategy of @p protocol, created on its first request and owned by
     * the manager; null for a value that is no Protocol.
     */
    static DavProtocolBase *davProtocol(Protocol protocol);

    /**
     * A new, unstarted PROPFIND request with @p document as body and the
     * Depth @p depth (also in the job's "davDepth" property). Cookies are off
     * and nothing asks for credentials; the caller adds the rest of its
     * metadata and connects result().
     */
    ZelIO::DavJob *createPropFindJob(const QUrl &url, const QString &document,
                                     const QString &depth = QStringLiteral("1")) const;

    /** A new, unstarted REPORT request; as createPropFindJob(). */
    ZelIO::DavJob *createReportJob(const QUrl &url, const QString &document,
                                   const QString &depth = QStringLiteral("1")) const;

    /** A new, unstarted PROPPATCH request, sent as text/xml. */
    ZelIO::DavJob *createPropPatchJob(const QUrl &url, const QString &document) const;

    /**
     * A new, unstarted MKCOL request (RFC 4918 §9.3), an extended MKCOL
     * (RFC 5689) when @p document is not empty; as createPropFindJob().
     */
    ZelIO::DavJob *createMkColJob(const QUrl &url, const QString &document) const;

    /** A new, unstarted MKCALENDAR request (RFC 4791 §5.3.1); as createPropFindJob(). */
    ZelIO::DavJob *createMkCalendarJob(const QUrl &url, const QString &document) const;

private:
    Q_DISABLE_COPY(DavManager)
    DavProtocolBase *protocol(Protocol protocol);

    // Indexed by Protocol.
    std::unique_ptr<DavProtocolBase> mProtocols[3];
};

} // namespace Velmor

#endif
