#include "zelioscheduler_p.h"

#include "zeliodebug_p.h"
#include "zeliojob.h"
#include "zeliojob_p.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace ZelIO
{

namespace
{

/** A place in a month or weekday list, from 1; 0 when @p name is not in it. */
int indexIn(const char *const *names, int count, const QString &name)
{
    for (int i = 0; i < count; ++i) {
        if (name == QLatin1String(names[i])) {
            return i + 1;
        }
    }
    return 0;
}

const char *const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/**
 * An HTTP date (RFC 9110 §5.6.7) in milliseconds since the epoch: the
 * IMF-fixdate every sender uses, and the two obsolete forms every recipient
 * must still read, rfc850-date and asctime-date.
 */
std::optional<qint64> httpDate(const QString &text, const QDateTime &now)
{
    static const QRegularExpression imfFixdate(
        QStringLiteral("^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\\d{2}) ([A-Z][a-z]{2}) (\\d{4}) (\\d{2}):(\\d{2}):(\\d{2}) GMT$"));
    static const QRegularExpression rfc850(
        QStringLiteral("^(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), (\\d{2})-([A-Z][a-z]{2})-(\\d{2}) "
                       "(\\d{2}):(\\d{2}):(\\d{2}) GMT$"));
    static const QRegularExpression asctime(
        QStringLiteral("^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) ([A-Z][a-z]{2}) ([ \\d]\\d) (\\d{2}):(\\d{2}):(\\d{2}) (\\d{4})$"));

    int year = 0;
    int month = 0;
    int day = 0;
    QRegularExpressionMatch match = imfFixdate.match(text);
    int timeAt = 4;
    if (match.hasMatch()) {
        day = match.captured(1).toInt();
        month = indexIn(Months, 12, match.captured(2));
        year = match.captured(3).toInt();
    } else if ((match = rfc850.match(text)).hasMatch()) {
        day = match.captured(1).toInt();
        month = indexIn(Months, 12, match.captured(2));
        // A two-digit year that would be more than 50 years ahead is the
        // latest past year with those digits (RFC 9110 §5.6.7).
        year = now.date().year() / 100 * 100 + match.captured(3).toInt();
        if (year > now.date().year() + 50) {
            year -= 100;
        }
    } else if ((match = asctime.match(text)).hasMatch()) {
        month = indexIn(Months, 12, match.captured(1));
        day = match.captured(2).trimmed().toInt();
        year = match.captured(6).toInt();
        timeAt = 3;
    } else {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    const QTime time(match.captured(timeAt).toInt(), match.captured(timeAt + 1).toInt(), match.captured(timeAt + 2).toInt());
    if (month == 0 || !date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return (QDate(1970, 1, 1).daysTo(date) * 86400 + QTime(0, 0).secsTo(time)) * qint64(1000);
}

} // namespace

Scheduler &Scheduler::instance()
{
    static Scheduler scheduler;
    return scheduler;
}

Scheduler::Scheduler()
{
    clock.start();
}

QString Scheduler::originKey(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

bool Scheduler::enqueue(JobPrivate *d)
{
    QMutexLocker locker(&mutex);
    const QString key = originKey(d->currentUrl);
    Origin &origin = origins[key];
    Member &member = members[d];
    member.origin = key;
    if (origin.waiting.isEmpty() && origin.pausedUntil <= clock.elapsed() && origin.running < maxRequestsPerOrigin()) {
        ++origin.running;
        member.running = true;
        return true;
    }
    member.running = false;
    origin.waiting.append(d);
    qCDebug(ZELIO_LOG) << "Waiting for a request to" << key << "to end:" << origin.running << "in flight," << origin.waiting.size() << "waiting";
    pump(key);
    return false;
}

void Scheduler::release(JobPrivate *d)
{
    QMutexLocker locker(&mutex);
    const auto found = members.constFind(d);
    if (found == members.constEnd()) {
        return;
    }
    const Member member = found.value();
    members.erase(found);
    Origin &origin = origins[member.origin];
    if (member.running) {
        --origin.running;
    } else {
        origin.waiting.removeOne(d);
        if (origin.wakeCarrier == d) {
            // Its timer went with it: the next one at the head carries one.
            origin.wakeCarrier = nullptr;
        }
    }
    pump(member.origin);
    if (origin.running == 0 && origin.waiting.isEmpty() && origin.pausedUntil <= clock.elapsed()) {
        origins.remove(member.origin);
    }
}

void Scheduler::retryLater(JobPrivate *d, qint64 msecs)
{
    QMutexLocker locker(&mutex);
    const auto found = members.find(d);
    if (found == members.end() || !found->running) {
        return;
    }
    found->running = false;
    Origin &origin = origins[found->origin];
    --origin.running;
    origin.waiting.prepend(d);
    origin.pausedUntil = qMax(origin.pausedUntil, clock.elapsed() + msecs);
    qCDebug(ZELIO_LOG) << "Requests to" << found->origin << "paused for" << msecs << "ms (Retry-After)";
    pump(found->origin);
}

void Scheduler::limitChanged()
{
    QMutexLocker locker(&mutex);
    const QStringList keys = origins.keys();
    for (const QString &key : keys) {
        pump(key);
    }
}

void Scheduler::wake(const QString &key)
{
    QMutexLocker locker(&mutex);
    const auto found = origins.find(key);
    if (found == origins.end()) {
        return;
    }
    found->wakeCarrier = nullptr;
    pump(key);
}

void Scheduler::pump(const QString &key)
{
    Origin &origin = origins[key];
    const qint64 now = clock.elapsed();
    if (origin.pausedUntil > now) {
        if (origin.waiting.isEmpty()) {
            return;
        }
        // The head of the queue carries the timer for the end of the pause:
        // a timer lives in a thread and with an object, and the head is the
        // one that goes out first then. Should it go before, the next head
        // gets one (release()).
        JobPrivate *head = origin.waiting.first();
        if (origin.wakeCarrier == head && origin.wakeAt == origin.pausedUntil) {
            return;
        }
        origin.wakeCarrier = head;
        origin.wakeAt = origin.pausedUntil;
        Job *job = head->q;
        const int wait = int(qMin<qint64>(origin.pausedUntil - now, std::numeric_limits<int>::max()));
        QMetaObject::invokeMethod(
            job,
            [job, key, wait]() {
                QTimer::singleShot(wait, job, [key]() {
                    Scheduler::instance().wake(key);
                });
            },
            Qt::QueuedConnection);
        return;
    }
    origin.wakeCarrier = nullptr;
    const int limit = maxRequestsPerOrigin();
    while (origin.running < limit && !origin.waiting.isEmpty()) {
        JobPrivate *next = origin.waiting.takeFirst();
        ++origin.running;
        members[next].running = true;
        // Sent from its own thread's event loop; should the job go before
        // that, the event goes with it and release() frees the place.
        QMetaObject::invokeMethod(
            next->q,
            [next]() {
                next->dispatch();
            },
            Qt::QueuedConnection);
    }
}

std::optional<qint64> Scheduler::retryAfterDelay(const QByteArray &value, const QDateTime &now)
{
    const QString text = QString::fromLatin1(value.trimmed());
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // delay-seconds = 1*DIGIT (RFC 9110 §10.2.3).
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        })) {
        // More digits than any wait a bound could let through stand for a very long one.
        return text.size() > 12 ? std::numeric_limits<qint64>::max() / 2 : text.toLongLong() * 1000;
    }
    const std::optional<qint64> at = httpDate(text, now);
    if (!at) {
        return std::nullopt;
    }
    return qMax<qint64>(0, *at - now.toMSecsSinceEpoch());
}

} // namespace ZelIO
