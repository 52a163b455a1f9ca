// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVPRINCIPALHOMESETSFETCHJOB_P_H
#define VELMOR_DAVPRINCIPALHOMESETSFETCHJOB_P_H

#include "davprincipalhomesetsfetchjob.h"

#include "davjobbase_p.h"

class ZelJob;

namespace Velmor
{

class VELMOR_AUTOTEST_EXPORT DavPrincipalHomeSetsFetchJobPrivate : public DavJobBasePrivate
{
public:
    /** What one answer to a home-set request says. */
    struct Answer {
        /** The home-set references, as written, without duplicates. */
        QStringList homeSets;
        /** The principal reference of the last response that named one and no home set. */
        QString principal;
    };

    /**
     * Reads one answer to a home-set PROPFIND. The home-set property is
     * @p homeSetName in @p homeSetNamespace. A body that is not XML, or not a
     * multistatus, yields an empty answer.
     */
    static Answer parseHomeSetsResponse(const QByteArray &data, const QString &homeSetNamespace, const QString &homeSetName);

    /** The body of a home-set request; with @p homeSetsOnly false it also asks for the principal. */
    static QString homeSetsQuery(const QString &homeSetNamespace, const QString &homeSetName, bool homeSetsOnly);

    /** Sends one PROPFIND to mUrl; with @p credentialsFirst its credentials go before any challenge. */
    void fetchHomeSets(bool homeSetsOnly, bool credentialsFirst = false);
    /** Handles the answer to one request. */
    void davJobFinished(ZelJob *job);

    /** How many principals are followed at most. */
    static constexpr int MaxPrincipalHops = 3;

    /** Where the next request goes: the configured URL, later the principal's. */
    DavUrl mUrl;
    /** The URL the job was given, user information included: the origin its credentials belong to. */
    QUrl mAccountUrl;
    QStringList mHomeSets;
    int mPrincipalHops = 0;
    /** Whether the request now sent asks for the principal too. */
    bool mAskingPrincipal = false;
    /** Whether the request now sent is one asked again with its credentials sent first. */
    bool mAskedWithCredentials = false;

    Q_DECLARE_PUBLIC(DavPrincipalHomeSetsFetchJob)
};

} // namespace Velmor

#endif
