#ifndef VELMOR_DAVCOLLECTIONSMULTIFETCHJOB_H
#define VELMOR_DAVCOLLECTIONSMULTIFETCHJOB_H

#include "davcollection.h"
#include "davurl.h"
#include "enums.h"
#include "velmor_export.h"
#include "zelcompositejob.h"

#include <QVector>

#include <memory>

namespace Velmor
{
class DavCollectionsFetchJob;
class DavCollectionsMultiFetchJobPrivate;

/**
 * Runs one DavCollectionsFetchJob per configured URL, side by side.
 *
 * A home set that several of the discoveries list (the same URL with the
 * same credentials, such as the principal's folder that Radicale names as
 * CalDAV and as CardDAV home set) is listed by one PROPFIND for all of them;
 * it goes out once every discovery at its origin knows its home sets. The
 * body asks for what each of their protocols asks for, and each discovery
 * reads the answer as its own listing: it keeps the collections of its own
 * resource type, and ignores the properties only the others asked for. A
 * home set listed by one discovery alone gets that protocol's own body.
 *
 * Every announcement of every discovery is forwarded through
 * collectionDiscovered(). collections() merges the collections of the
 * discoveries that succeeded, in the order they finished; duplicates across
 * discoveries are kept. When discoveries fail, the job reports the error
 * number and text of the first one to finish with an error.
 *
 * Progress: the listings (ZelJob::Items) and bytes of all its discoveries
 * added up.
 */
class VELMOR_EXPORT DavCollectionsMultiFetchJob : public ZelCompositeJob
{
    Q_OBJECT
public:
    /** Creates the discoveries, one per URL and in this order, as children of this job. */
    explicit DavCollectionsMultiFetchJob(const QVector<DavUrl> &urls, QObject *parent = nullptr);
    ~DavCollectionsMultiFetchJob() override;

    /** Starts every discovery; with no URL at all, emits the result at once. */
    void start() override;

    /** Sets DavJobBase::setOtherOriginsAllowed() on every discovery; call it before start(). */
    void setOtherOriginsAllowed(bool allowed);

    /**
     * DavCollectionsFetchJob::setKnownHomeSets() on the discoveries of @p url
     * (the same URL, credentials and protocol); call it before start().
     */
    void setKnownHomeSets(const DavUrl &url, const QStringList &homeSets);

    /** The merged collections; complete once result() was emitted. */
    QVector<DavCollection> collections() const;

Q_SIGNALS:
    /** Forwarded from the discoveries; see DavCollectionsFetchJob::collectionDiscovered(). */
    void collectionDiscovered(Velmor::Protocol protocol, const QString &collectionUrl, const QString &configuredUrl);

    /**
     * One discovery emitted its result (with or without error) and was
     * merged into this job's; @p discovery tells its URL, outcome and
     * collections. It is released once control is back in the event loop.
     */
    void discoveryFinished(Velmor::DavCollectionsFetchJob *discovery);

protected Q_SLOTS:
    /** Merges a finished discovery; unlike the default, a failure neither ends the job nor stops the others. */
    void slotResult(ZelJob *job) override;

private:
    const std::unique_ptr<DavCollectionsMultiFetchJobPrivate> d_ptr;
    Q_DECLARE_PRIVATE(DavCollectionsMultiFetchJob)
};

} // namespace Velmor

#endif
