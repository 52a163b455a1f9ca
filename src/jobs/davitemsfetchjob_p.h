// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVITEMSFETCHJOB_P_H
#define VELMOR_DAVITEMSFETCHJOB_P_H

#include "davitemsfetchjob.h"

#include "davjobbase_p.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

class ZelJob;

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
    void davJobFinished(ZelJob *job);

    DavUrl mCollectionUrl;
    QStringList mUrls;
    QMap<QString, DavItem> mItems;

    Q_DECLARE_PUBLIC(DavItemsFetchJob)
};

} // namespace Velmor

#endif
