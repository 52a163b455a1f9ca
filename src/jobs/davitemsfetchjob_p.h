// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVITEMSFETCHJOB_P_H
#define VELMOR_DAVITEMSFETCHJOB_P_H

#include "davitemsfetchjob.h"

#include "davjobbase_p.h"
#include "davnamespaces_p.h"
#include "davresponse_p.h"
#include "hrefresolver_p.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

class ZelJob;

namespace ZelIO
{
class DavJob;
}

namespace Velmor
{

/** One resource as a multiget answer returns it. */
struct FetchedResource {
    /** The display form of the URL. */
    QString key;
    /** The resource's URL, with the user information asked for (none by default). */
    QUrl url;
    /** DAV:getetag as sent; empty when absent. */
    QString etag;
    /** The content of the data element, UTF-8 encoded. */
    QByteArray data;
};

/**
 * Reads one DAV:response of an answer that carries items (multiget, query
 * with data, sync-collection) into @p resource: its href resolved through
 * @p hrefs, and the ETag and data (@p dataTagName in @p dataNamespace) of
 * its first property block. Only the first block is read: servers send the
 * properties they found, the data among them, before those they could not
 * return. False, and @p resource untouched, when the response has no href,
 * its first block is not successful, or (with @p dataRequired) it holds no
 * data.
 */
inline bool readFetchedResource(const ResponseTree::Element &response, const QString &dataNamespace, const QString &dataTagName, bool dataRequired,
                                const HrefResolver &hrefs, FetchedResource *resource)
{
    const QString davNs = Ns::dav();
    const auto propstat = response.firstChildElement(davNs, QStringLiteral("propstat"));
    if (propstat.isNull() || !DavResponse::isSuccessStatus(propstat.firstChildElement(davNs, QStringLiteral("status")).text())) {
        return false;
    }
    const auto prop = propstat.firstChildElement(davNs, QStringLiteral("prop"));
    // A server may split the data into several text and CDATA nodes (a
    // CDATA section cannot hold "]]>"); a child element makes it no data.
    const QString data = dataTagName.isEmpty() ? QString() : prop.firstChildElement(dataNamespace, dataTagName).characterData();
    if (dataRequired && data.isEmpty()) {
        return false;
    }
    // Without a reference the data belongs to no item we could name.
    const QString href = response.firstChildElement(davNs, QStringLiteral("href")).text().trimmed();
    if (href.isEmpty()) {
        return false;
    }
    resource->url = hrefs.url(href, &resource->key);
    resource->etag = prop.firstChildElement(davNs, QStringLiteral("getetag")).text();
    resource->data = data.toUtf8();
    return true;
}

/**
 * Reads a multiget answer (a multistatus document) sent for @p requestUrl:
 * one entry per DAV:response whose first property block is successful and
 * holds a non-empty data element (@p dataTagName in @p dataNamespace, such as
 * "calendar-data" in the CalDAV namespace), in document order, duplicates
 * included. The URLs that have the origin of @p credentials carry its user
 * name and password, the others and the keys never do. A body that is no
 * multistatus document returns nothing and sets @p isMultistatus (when
 * given) to false.
 */
VELMOR_AUTOTEST_EXPORT QVector<FetchedResource> parseItemsMultigetResponse(const QByteArray &body, const QUrl &requestUrl, const QString &dataNamespace,
                                                                           const QString &dataTagName, const QUrl &credentials = QUrl(),
                                                                           bool *isMultistatus = nullptr);

class DavItemsFetchJobPrivate : public DavJobBasePrivate
{
public:
    /** The URLs one multiget asks for: mUrls from @p from, @p count of them, after @p depth splits. */
    struct Part {
        int from = 0;
        int count = 0;
        int depth = 0;
    };

    /** Sends the next part, in halves first while it is as large as a part refused before. */
    void sendNextPart();
    /** Queues the two halves of @p part, the first to go next. */
    void pushHalves(const Part &part);
    void davJobFinished(ZelJob *job, const Part &part);
    /** Whether @p part, which @p job failed to fetch, is sent again as two halves. */
    bool splits(const ZelIO::DavJob *job, const Part &part) const;

    DavUrl mCollectionUrl;
    QStringList mUrls;
    QMap<QString, DavItem> mItems;
    /** The parts still to send; the next one last. */
    QVector<Part> mParts;
    int mMaxSplitDepth = 4;
    /** The URLs of the smallest part refused and split; 0 before any. */
    int mSmallestRefused = 0;

    Q_DECLARE_PUBLIC(DavItemsFetchJob)
};

} // namespace Velmor

#endif
