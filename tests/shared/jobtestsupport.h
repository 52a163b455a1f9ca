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
 * QPointer all the same.
 */
bool runJob(ZelJob *job);

/**
 * Makes @p server close the connection without any answer on every request,
 * the network stack's own repetition of the request included.
 */
void dropEveryRequest(ScriptedHttpServer &server);

/** @p url with the user name and password set. */
QUrl withCredentials(QUrl url, const QString &user, const QString &password);

#endif
