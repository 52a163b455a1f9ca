// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVSERVICEDISCOVERYJOB_P_H
#define VELMOR_DAVSERVICEDISCOVERYJOB_P_H

#include "davservicediscoveryjob.h"

#include "davjobbase_p.h"

#include <QUrl>
#include <QVector>

class QDnsLookup;
class ZelJob;

namespace Velmor
{

class VELMOR_AUTOTEST_EXPORT DavServiceDiscoveryJobPrivate : public DavJobBasePrivate
{
public:
    /** What the input names. */
    struct Address {
        /** False for input that is no e-mail address, domain or http(s) URL. */
        bool valid = false;
        /** The domain to ask the DNS for; empty when the DNS is skipped. */
        QString domain;
        /** The context URLs to try when the DNS names no server (or is skipped), in order. */
        QVector<QUrl> urls;
        /** How those URLs were found. */
        DavServiceDiscoveryJob::Source source = DavServiceDiscoveryJob::NotFound;
        /** The user name the input implies: an e-mail address, or a URL's user. */
        QString userName;
        QString password;
    };

    /**
     * Reads @p input for @p protocol ("caldav" or "carddav" well-known
     * names); with @p plainHttp the http URLs are added after the https ones.
     */
    static Address parseAddress(const QString &input, const QString &wellKnownName, bool plainHttp);

    /** The context path of a TXT record's strings (RFC 6764 §4): the value of "path=", empty without one. */
    static QString txtPath(const QList<QByteArray> &strings);

    /** One server to try. */
    struct Candidate {
        QUrl url;
        DavServiceDiscoveryJob::Source source = DavServiceDiscoveryJob::NotFound;
    };

    /** One DNS service name to look up, with the scheme it stands for. */
    struct Service {
        QString name;
        QString scheme;
    };

    void lookUpNextService();
    void serviceLookedUp(QDnsLookup *lookup);
    void textLookedUp(QDnsLookup *lookup, const QVector<Candidate> &found);
    /** Asks the next candidate, or ends the job when none is left. */
    void tryNextCandidate();
    /** Sends the principal PROPFIND to @p url; with @p credentialsFirst its credentials go before any challenge. */
    void askPrincipal(const QUrl &url, bool credentialsFirst = false);
    void principalAnswered(ZelJob *job);
    /** Ends the job after every candidate failed. */
    void finishNotFound();
    /** @p url with the credentials when @p allowed, else without any user information. */
    QUrl withCredentials(const QUrl &url, bool allowed) const;

    QString mInput;
    Protocol mProtocol = CalDav;
    QString mUserName;
    QString mPassword;
    bool mCredentialsSet = false;
    bool mPlainHttp = false;
    QStringList mCredentialHosts;
    QHostAddress mNameserver;

    QString mDomain;
    QVector<Service> mServices;
    /** Schemes whose SRV record said "not offered" (target "."). */
    QStringList mNotOffered;
    QVector<Candidate> mCandidates;
    /** The URLs to try when the DNS names no server. */
    QVector<Candidate> mFallbacks;
    /** The origin the credentials go to: the candidate being tried. */
    QUrl mCredentialOrigin;
    int mRedirections = 0;
    /** Whether the context URL now asked was asked again with its credentials sent first. */
    bool mAskedWithCredentials = false;
    /** Whether a request got any answer or failure; the last one is recorded. */
    bool mFailureRecorded = false;

    DavUrl mPrincipalUrl;
    DavUrl mContextUrl;
    DavServiceDiscoveryJob::Source mSource = DavServiceDiscoveryJob::NotFound;
    DavServiceDiscoveryJob::Source mTrying = DavServiceDiscoveryJob::NotFound;

    Q_DECLARE_PUBLIC(DavServiceDiscoveryJob)
};

} // namespace Velmor

#endif
