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
class DavCollectionsMultiFetchJobPrivate;

/**
 * Runs one DavCollectionsFetchJob per configured URL, side by side.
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

    /** The merged collections; complete once result() was emitted. */
    QVector<DavCollection> collections() const;

Q_SIGNALS:
    /** Forwarded from the discoveries; see DavCollectionsFetchJob::collectionDiscovered(). */
    void collectionDiscovered(Velmor::Protocol protocol, const QString &collectionUrl, const QString &configuredUrl);

protected Q_SLOTS:
    /** Merges a finished discovery; unlike the default, a failure neither ends the job nor stops the others. */
    void slotResult(ZelJob *job) override;

private:
    const std::unique_ptr<DavCollectionsMultiFetchJobPrivate> d_ptr;
    Q_DECLARE_PRIVATE(DavCollectionsMultiFetchJob)
};

} // namespace Velmor

#endif
