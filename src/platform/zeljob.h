#ifndef ZELJOB_H
#define ZELJOB_H

#include "velmor_export.h"

#include <QObject>
#include <QString>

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

Q_SIGNALS:
    /** Emitted once when the job has finished, successfully or not. */
    void result(ZelJob *job);

protected:
    /** Sets error(); for the job's own implementation. */
    void setError(int errorCode);
    /** Sets errorText(); for the job's own implementation. */
    void setErrorText(const QString &errorText);

    /**
     * Emits result() with this job, then schedules the job for deletion.
     * Calling it a second time does nothing.
     */
    void emitResult();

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
    int m_error = 0;
    QString m_errorText;
    bool m_finished = false;
    bool m_started = false;
    /** The loop of a running exec(), which a quiet kill() ends. */
    QEventLoop *m_execLoop = nullptr;
};

#endif
