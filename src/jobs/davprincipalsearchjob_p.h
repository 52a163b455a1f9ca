// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVPRINCIPALSEARCHJOB_P_H
#define VELMOR_DAVPRINCIPALSEARCHJOB_P_H

#include "davprincipalsearchjob.h"

#include "davjobbase_p.h"

#include <QPair>
#include <QUrl>

class ZelJob;

namespace Velmor
{

class VELMOR_AUTOTEST_EXPORT DavPrincipalSearchJobPrivate : public DavJobBasePrivate
{
public:
    /** Namespace, then local name, of one property to fetch. */
    using PropertyInfo = QPair<QString, QString>;

    /** The first request's body: the "principal-collection-set" PROPFIND. */
    static QString principalCollectionSetQuery();
    /** The "principal-property-search" REPORT body. */
    static QString principalPropertySearchQuery(DavPrincipalSearchJob::FilterType type, const QString &filter, const QVector<PropertyInfo> &properties);

    /**
     * The principal collections an answer to principalCollectionSetQuery()
     * names, resolved against @p startUrl and with its user name and password.
     */
    static QVector<QUrl> parsePrincipalCollectionSet(const QByteArray &data, const QUrl &startUrl);
    /** The values of @p properties that one search answer gives for its first principal. */
    static QVector<DavPrincipalSearchJob::Result> parsePrincipalSearchResponse(const QByteArray &data, const QVector<PropertyInfo> &properties);

    void principalCollectionSetSearchFinished(ZelJob *job);
    void principalPropertySearchFinished(ZelJob *job);

    DavUrl mUrl;
    DavPrincipalSearchJob::FilterType mType = DavPrincipalSearchJob::DisplayName;
    QString mFilter;
    int mPrincipalPropertySearchSubJobCount = 0;
    /** How many principal collections are searched. */
    int mPrincipalPropertySearches = 0;
    bool mPrincipalPropertySearchSubJobSuccessful = false;
    QVector<PropertyInfo> mFetchProperties;
    QVector<DavPrincipalSearchJob::Result> mResults;

    Q_DECLARE_PUBLIC(DavPrincipalSearchJob)
};

} // namespace Velmor

#endif
