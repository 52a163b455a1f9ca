#ifndef JOBTESTSUPPORT_H
#define JOBTESTSUPPORT_H

#include <QString>
#include <QUrl>

class ScriptedHttpServer;
class ZelJob;

/**
 * Starts @p job and waits for its result (at once when it finishes inside
 * start()). True when result() came exactly once. The job is still readable afterwards (it is released only once
 * control returns to the test's own event loop), but guard it with a
 * QPointer all the same. A job still running after @p timeoutMs (a test on
 * a slow or sanitized build) is killed quietly before this returns false, so
 * that nothing of it calls into the test's stack afterwards.
 */
bool runJob(ZelJob *job, int timeoutMs = 60000);

/**
 * Makes @p server close the connection without any answer on every request,
 * the network stack's own repetition of the request included.
 */
void dropEveryRequest(ScriptedHttpServer &server);

/** @p url with the user name and password set. */
QUrl withCredentials(QUrl url, const QString &user, const QString &password);

/**
 * For the lifetime of the object, lets the transport have @p count requests
 * in flight to one server (ZelIO::setMaxRequestsPerOrigin(); one by
 * default): for the tests of answers that overtake one another.
 */
class RequestsInFlight
{
public:
    explicit RequestsInFlight(int count);
    ~RequestsInFlight();
    RequestsInFlight(const RequestsInFlight &) = delete;
    RequestsInFlight &operator=(const RequestsInFlight &) = delete;
};

#endif
