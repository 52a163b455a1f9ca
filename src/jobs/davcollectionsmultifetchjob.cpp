#include "davcollectionsmultifetchjob.h"
#include "davcollectionsmultifetchjob_p.h"

#include "davcollectionsfetchjob.h"

using namespace Velmor;

DavCollectionsMultiFetchJob::DavCollectionsMultiFetchJob(const QVector<DavUrl> &urls, QObject *parent)
    : ZelCompositeJob(parent)
    , d_ptr(new DavCollectionsMultiFetchJobPrivate)
{
    // The listings of all its discoveries, as each of them counts them.
    setProgressUnit(Items);
    for (const DavUrl &url : urls) {
        auto *job = new DavCollectionsFetchJob(url, this);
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
    if (job->error()) {
        if (!error()) {
            setError(job->error());
            setErrorText(job->errorText());
        }
    } else {
        auto *fetchJob = qobject_cast<DavCollectionsFetchJob *>(job);
        Q_ASSERT(fetchJob);
        d->mCollections += fetchJob->collections();
    }

    removeSubjob(job);
    if (!hasSubjobs()) {
        emitResult();
    }
}
