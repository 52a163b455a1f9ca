#include "davcollectionsmultifetchjob.h"
#include "davcollectionsmultifetchjob_p.h"

#include "davcollectionsfetchjob.h"
#include "davcollectionsfetchjob_p.h"
#include "davhomesetlistings_p.h"

using namespace Velmor;

DavCollectionsMultiFetchJob::DavCollectionsMultiFetchJob(const QVector<DavUrl> &urls, QObject *parent)
    : ZelCompositeJob(parent)
    , d_ptr(new DavCollectionsMultiFetchJobPrivate)
{
    // The listings of all its discoveries, as each of them counts them.
    setProgressUnit(Items);
    // A home set that discoveries share (Radicale names one folder as the
    // CalDAV and the CardDAV home set) is listed once for all of them.
    const auto listings = std::make_shared<DavHomeSetListings>();
    for (const DavUrl &url : urls) {
        auto *job = new DavCollectionsFetchJob(url, this);
        job->d_func()->mHomeSetListings = listings;
        listings->join(job->d_func());
        connect(job, &DavCollectionsFetchJob::collectionDiscovered, this, &DavCollectionsMultiFetchJob::collectionDiscovered);
        addSubjob(job);
    }
}

DavCollectionsMultiFetchJob::~DavCollectionsMultiFetchJob() = default;

void DavCollectionsMultiFetchJob::start()
{
    if (!hasSubjobs()) {
        emitResult();
        return;
    }
    // A discovery may finish inside its start() and leave the list.
    const QList<ZelJob *> jobs = subjobs();
    for (ZelJob *job : jobs) {
        job->start();
    }
}

void DavCollectionsMultiFetchJob::setOtherOriginsAllowed(bool allowed)
{
    const QList<ZelJob *> jobs = subjobs();
    for (ZelJob *job : jobs) {
        static_cast<DavCollectionsFetchJob *>(job)->setOtherOriginsAllowed(allowed);
    }
}

void DavCollectionsMultiFetchJob::setKnownHomeSets(const DavUrl &url, const QStringList &homeSets)
{
    const QList<ZelJob *> jobs = subjobs();
    for (ZelJob *job : jobs) {
        auto *discovery = static_cast<DavCollectionsFetchJob *>(job);
        if (discovery->davUrl().url() == url.url() && discovery->davUrl().protocol() == url.protocol()) {
            discovery->setKnownHomeSets(homeSets);
        }
    }
}

QVector<DavCollection> DavCollectionsMultiFetchJob::collections() const
{
    Q_D(const DavCollectionsMultiFetchJob);
    return d->mCollections;
}

void DavCollectionsMultiFetchJob::slotResult(ZelJob *job)
{
    Q_D(DavCollectionsMultiFetchJob);
    // Unlike the framework's default, a failed discovery neither stops the
    // others nor ends this job early; the first failure is the one reported.
    auto *fetchJob = qobject_cast<DavCollectionsFetchJob *>(job);
    Q_ASSERT(fetchJob);
    if (job->error()) {
        if (!error()) {
            setError(job->error());
            setErrorText(job->errorText());
        }
    } else {
        d->mCollections += fetchJob->collections();
    }
    Q_EMIT discoveryFinished(fetchJob);

    removeSubjob(job);
    if (!hasSubjobs()) {
        emitResult();
    }
}
