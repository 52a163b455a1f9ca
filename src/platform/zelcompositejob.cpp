#include "zelcompositejob.h"

#include "zelprogresssum_p.h"

ZelCompositeJob::ZelCompositeJob(QObject *parent)
    : ZelJob(parent)
    , m_bytes(std::make_unique<ZelProgressSum>(this, Bytes, [this](qulonglong processed, qulonglong total) {
        setTotalAmount(Bytes, total);
        setProcessedAmount(Bytes, processed);
    }))
    , m_items(std::make_unique<ZelProgressSum>(this, Items, [this](qulonglong processed, qulonglong total) {
        setTotalAmount(Items, total);
        setProcessedAmount(Items, processed);
    }))
{
}

ZelCompositeJob::~ZelCompositeJob() = default;

bool ZelCompositeJob::addSubjob(ZelJob *job)
{
    if (!job || m_subjobs.contains(job)) {
        return false;
    }
    m_subjobs.append(job);
    // Before slotResult(): a sub-job's last amounts are in before its result is handled.
    m_bytes->add(job);
    m_items->add(job);
    connect(job, &ZelJob::result, this, &ZelCompositeJob::slotResult);
    // A sub-job deleted before it reported must not stay in the list.
    // The pointer is only compared, never followed: by the time destroyed()
    // is emitted the ZelJob part of the object is gone already.
    connect(job, &QObject::destroyed, this, [this, job]() {
        m_subjobs.removeAll(job);
    });
    return true;
}

bool ZelCompositeJob::removeSubjob(ZelJob *job)
{
    if (!m_subjobs.removeAll(job)) {
        return false;
    }
    disconnect(job, nullptr, this, nullptr);
    return true;
}

bool ZelCompositeJob::hasSubjobs() const
{
    return !m_subjobs.isEmpty();
}

const QList<ZelJob *> &ZelCompositeJob::subjobs() const
{
    return m_subjobs;
}

void ZelCompositeJob::slotResult(ZelJob *job)
{
    if (job->error() && !error()) {
        setError(job->error());
        setErrorText(job->errorText());
    }
    removeSubjob(job);
}

bool ZelCompositeJob::doKill()
{
    // A sub-job's kill may destroy nothing at once (it is released later),
    // but it may end others through signals: work on a copy.
    const QList<ZelJob *> jobs = m_subjobs;
    for (ZelJob *job : jobs) {
        if (m_subjobs.contains(job)) {
            removeSubjob(job);
            job->kill(Quietly);
        }
    }
    return true;
}

void ZelCompositeJob::slotInfoMessage(ZelJob *job, const QString &message)
{
    Q_UNUSED(job)
    Q_UNUSED(message)
}
