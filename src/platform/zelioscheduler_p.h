// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef ZELIOSCHEDULER_P_H
#define ZELIOSCHEDULER_P_H

#include "velmor_export.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <optional>

namespace ZelIO
{
class JobPrivate;

/**
 * The process's request scheduler: at most maxRequestsPerOrigin() requests
 * in flight per origin, the others waiting in the order they came, and an
 * origin's queue paused while a server asked for it with Retry-After.
 *
 * A request job holds a place from the moment the scheduler lets it go out
 * until it ends (its result, a kill, its deletion); its redirections and an
 * answered challenge to the same origin go out in that place. A waiting job
 * is sent from its own thread's event loop once a place is free, so a job
 * never sends another one's request from inside its own handlers.
 *
 * All members are safe to call from any thread.
 */
class VELMOR_AUTOTEST_EXPORT Scheduler
{
public:
    /** The one scheduler of the process. */
    static Scheduler &instance();

    /**
     * Asks for a place at the origin of @p d's current URL. True: the
     * request may go out now, and the caller sends it. False: it waits, and
     * JobPrivate::dispatch() sends it later.
     */
    bool enqueue(JobPrivate *d);
    /** Gives up @p d's place or takes it out of its queue; nothing for a job the scheduler does not know. */
    void release(JobPrivate *d);
    /**
     * Puts @p d, whose request was answered with Retry-After, back at the
     * head of its origin's queue, and pauses the origin for @p msecs.
     */
    void retryLater(JobPrivate *d, qint64 msecs);
    /** Lets waiting requests go after maxRequestsPerOrigin() was raised. */
    void limitChanged();

    /** The origin a URL's requests are counted under: scheme, host and port (the scheme's default when absent). */
    static QString originKey(const QUrl &url);
    /**
     * The wait a Retry-After value asks for, in milliseconds from @p now:
     * delay-seconds, or an HTTP date in any of its three forms (RFC 9110
     * §5.6.7), 0 for a date past; nothing when the value is neither.
     */
    static std::optional<qint64> retryAfterDelay(const QByteArray &value, const QDateTime &now);

private:
    Scheduler();

    struct Origin {
        int running = 0;
        QList<JobPrivate *> waiting;
        /** On clock: the origin's queue stays put until then. */
        qint64 pausedUntil = 0;
        /** The waiting job that carries the timer for the end of the pause, and that end. */
        JobPrivate *wakeCarrier = nullptr;
        qint64 wakeAt = 0;
    };
    struct Member {
        QString origin;
        bool running = false;
    };

    /** Lets the waiting requests of @p key go while there is room; with mutex locked. */
    void pump(const QString &key);
    /** The end of an origin's pause: its waiting requests may go. */
    void wake(const QString &key);

    QMutex mutex;
    QElapsedTimer clock;
    QHash<QString, Origin> origins;
    QHash<JobPrivate *, Member> members;
};

} // namespace ZelIO

#endif
