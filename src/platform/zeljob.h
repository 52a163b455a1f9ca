#ifndef ZELJOB_H
#define ZELJOB_H

#include "velmor_export.h"

#include <QObject>
#include <QString>

#include <array>

class QEventLoop;

/**
 * Base of every asynchronous job: the library's jobs and the transport's
 * request jobs.
 *
 * A job is created, configured, connected to result() and started. When it
 * has finished it calls emitResult(), which emits result() once and then
 * schedules the job's deletion (QObject::deleteLater()): a finished job
 * releases itself, so callers read its state in the slot connected to
 * result() and never delete it themselves.
 *
 * error() is 0 on success. The library's jobs store a Velmor::ErrorNumber
 * there, the transport's request jobs one of ZelIO::Error, and every job
 * killed with EmitResult KilledJobError.
 *
 * kill() stops a job at any point of its life, before start() or with
 * requests in flight: its requests are aborted and its sub-jobs killed (all
 * quietly), nothing more is sent for it, and it is released as a finished
 * job is. It then emits result() once with KilledJobError, or never, as
 * the verbosity asks; a job that had emitted its result already is left as
 * it is.
 *
 * Progress is counted per Unit: how much a job has processed
 * (processedAmount()) and how much it has to process (totalAmount(), 0
 * while it is not known), with processedAmountChanged() and
 * totalAmountChanged() emitted on every change, and percent() with
 * percentChanged() for the unit progressUnit() names. A processed amount
 * only grows; a total may grow as the job learns of more work (a discovery
 * that finds more home sets to list), or be unknown again for a while (a job
 * whose next request has not announced its length yet). A job that succeeds ends with every total it
 * did not know set to what it processed, and with percent() at 100 unless it
 * processed less than a total it knew (a multiget answered for fewer hrefs
 * than it asked for). A job that failed or was killed reports nothing more.
 * The amounts are kept whether anyone listens or not: they change nothing in
 * what a job sends or reports.
 *
 * The transport's request jobs count Bytes: the body of a 2xx answer as it
 * arrives, against its Content-Length where the answer has one (not for a
 * content-coded body, which arrives decoded); redirections followed and
 * challenges answered are not counted. The library's jobs count the Bytes
 * of all their requests and sub-jobs together, and Items as each job
 * documents (items listed, fetched or received; home sets; listings).
 */
class VELMOR_EXPORT ZelJob : public QObject
{
    Q_OBJECT
public:
    /** How kill() ends a job. */
    enum KillVerbosity {
        /** Without result(): the caller knows it stopped the job. */
        Quietly,
        /** With result(), error() KilledJobError. */
        EmitResult,
    };
    Q_ENUM(KillVerbosity)

    enum {
        /** The error() of a job killed with EmitResult, for every kind of job. */
        KilledJobError = 1,
    };

    /** What progress is counted in. */
    enum Unit {
        /** Bytes of answer bodies received. */
        Bytes,
        /** Things listed, fetched or found: each job says what it counts. */
        Items,
    };
    Q_ENUM(Unit)

    /** A job that has neither started nor failed. */
    explicit ZelJob(QObject *parent = nullptr);
    /** Destroys the job; a finished job does this itself, later, from the event loop. */
    ~ZelJob() override;

    /** Starts the job. A job may emit its result from inside start(). */
    virtual void start() = 0;

    /** The error number; 0 when the job succeeded. */
    int error() const;
    /** The error text, as set by the job. */
    QString errorText() const;
    /** A readable description of the failure; the error text by default. */
    virtual QString errorString() const;

    /**
     * Runs a local event loop until the job has finished; starts the job
     * when it has not been started. Returns true when the job succeeded.
     * The job is deleted once control returns to the caller's event loop,
     * so its state may be read right after exec() returns.
     */
    bool exec();

    /** Whether the job has emitted its result. */
    bool isFinished() const;

    /**
     * Stops the job (see the class comment). Returns true when the job was
     * killed or had finished already, false when it cannot be killed (it
     * then goes on). Starting a killed job does nothing. exec() running for
     * the job returns, with false.
     */
    bool kill(KillVerbosity verbosity = Quietly);

    /** How much of @p unit the job has processed so far; 0 before it starts. */
    qulonglong processedAmount(Unit unit) const;
    /** How much of @p unit the job has to process; 0 while it is not known. */
    qulonglong totalAmount(Unit unit) const;
    /**
     * The share of the work done, 0 to 100: processedAmount() against
     * totalAmount() of progressUnit(), 0 while the total is not known.
     */
    unsigned long percent() const;
    /** The unit percent() follows: Bytes for a request job, Items for the library's jobs unless one says otherwise. */
    Unit progressUnit() const;

Q_SIGNALS:
    /** Emitted once when the job has finished, successfully or not. */
    void result(ZelJob *job);
    /** The processed amount of @p unit has grown to @p amount. */
    void processedAmountChanged(ZelJob *job, ZelJob::Unit unit, qulonglong amount);
    /** The total amount of @p unit is now @p amount (0: not known). */
    void totalAmountChanged(ZelJob *job, ZelJob::Unit unit, qulonglong amount);
    /** percent() has changed to @p percent. */
    void percentChanged(ZelJob *job, unsigned long percent);

protected:
    /** Sets error(); for the job's own implementation. */
    void setError(int errorCode);
    /** Sets errorText(); for the job's own implementation. */
    void setErrorText(const QString &errorText);

    /**
     * Emits result() with this job, then schedules the job for deletion.
     * Calling it a second time does nothing. A job without error first
     * completes its progress (see the class comment).
     */
    void emitResult();

    /**
     * Sets the processed amount of @p unit and emits what changed; a value
     * below the current one, or any value once the job has finished, is
     * ignored.
     */
    void setProcessedAmount(Unit unit, qulonglong amount);
    /** Sets the total amount of @p unit (0: not known) and emits what changed; ignored once the job has finished. */
    void setTotalAmount(Unit unit, qulonglong amount);
    /** Chooses the unit percent() follows. */
    void setProgressUnit(Unit unit);

    /**
     * Stops the work for kill(): aborts what is in flight so that nothing
     * of it reports back; returns false (the default) when the job cannot
     * be killed. kill() does the rest (result, release).
     */
    virtual bool doKill();
    /** Suspends the work; returns false (the default) when the job cannot be suspended. */
    virtual bool doSuspend();
    /** Resumes suspended work; returns false (the default) when the job cannot be resumed. */
    virtual bool doResume();

private:
    /** Recomputes percent() and emits it when it changed. */
    void updatePercent();

    std::array<qulonglong, 2> m_processed = {};
    std::array<qulonglong, 2> m_total = {};
    unsigned long m_percent = 0;
    Unit m_progressUnit = Bytes;
    int m_error = 0;
    QString m_errorText;
    bool m_finished = false;
    bool m_started = false;
    /** The loop of a running exec(), which a quiet kill() ends. */
    QEventLoop *m_execLoop = nullptr;
};

#endif
