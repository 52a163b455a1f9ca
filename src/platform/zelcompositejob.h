#ifndef ZELCOMPOSITEJOB_H
#define ZELCOMPOSITEJOB_H

#include "zeljob.h"

#include <QList>

#include <memory>

class ZelProgressSum;

/**
 * A job that runs sub-jobs. A sub-job registered with addSubjob() delivers
 * its result to slotResult(); the default slotResult() takes over the first
 * failure and removes the sub-job from the list.
 *
 * Its progress is that of its sub-jobs added up, in both units: what every
 * sub-job ever added processed, and a total while every sub-job still
 * running knows its own.
 */
class VELMOR_EXPORT ZelCompositeJob : public ZelJob
{
    Q_OBJECT
public:
    /** A job without sub-jobs. */
    explicit ZelCompositeJob(QObject *parent = nullptr);
    ~ZelCompositeJob() override;

protected:
    /** Adds a sub-job; its result goes to slotResult(). Returns false for null or a repeat. */
    virtual bool addSubjob(ZelJob *job);
    /** Drops a sub-job from the list; it no longer reports to this job. */
    virtual bool removeSubjob(ZelJob *job);
    /** Whether any sub-job remains. */
    bool hasSubjobs() const;
    /** The current sub-jobs. */
    const QList<ZelJob *> &subjobs() const;

protected Q_SLOTS:
    /** Receives a sub-job's result. */
    virtual void slotResult(ZelJob *job);
    /** Receives a sub-job's informational message; ignored by default. */
    virtual void slotInfoMessage(ZelJob *job, const QString &message);

protected:
    /** Kills every sub-job quietly and drops it from the list. */
    bool doKill() override;

private:
    QList<ZelJob *> m_subjobs;
    std::unique_ptr<ZelProgressSum> m_bytes;
    std::unique_ptr<ZelProgressSum> m_items;
};

#endif
