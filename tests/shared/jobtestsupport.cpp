/*
 * Drives a job to its end from straight-line test code and adjusts how the test server or the
 * transport behaves meanwhile.
 */
#include "jobtestsupport.h"

#include "scriptedhttpserver.h"
#include "zelio.h"
#include "zeljob.h"

#include <QPointer>
#include <QSignalSpy>

bool runJob(ZelJob *job, int timeoutMs)
{
    // The job may be deleted while wait() runs the event loop; the pointer then turns null.
    QPointer<ZelJob> guarded(job);
    // Must be set up before start(), or a result emitted inside it would be missed.
    QSignalSpy spy(job, &ZelJob::result);
    job->start();
    // A job may finish inside start(); then there is nothing to wait for.
    if (spy.isEmpty() && !spy.wait(timeoutMs)) {
        if (guarded && !guarded->isFinished()) {
            guarded->kill();
        }
        return false;
    }
    return spy.size() == 1;
}

void dropEveryRequest(ScriptedHttpServer &server)
{
    server.setHandler([](const ScriptedHttpServer::Request &) {
        ScriptedHttpServer::Response dropped;
        dropped.closeWithoutAnswer = true;
        return dropped;
    });
}

QUrl withCredentials(QUrl url, const QString &user, const QString &password)
{
    url.setUserName(user);
    url.setPassword(password);
    return url;
}

RequestsInFlight::RequestsInFlight(int count)
{
    ZelIO::setMaxRequestsPerOrigin(count);
}

RequestsInFlight::~RequestsInFlight()
{
    ZelIO::setMaxRequestsPerOrigin(0);
}
