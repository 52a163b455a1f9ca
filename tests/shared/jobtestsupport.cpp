#include "jobtestsupport.h"

#include "scriptedhttpserver.h"
#include "zelio.h"
#include "zeljob.h"

#include <QSignalSpy>

bool runJob(ZelJob *job)
{
    QSignalSpy spy(job, &ZelJob::result);
    job->start();
    // A job may finish inside start(); then there is nothing to wait for.
    return (!spy.isEmpty() || spy.wait()) && spy.size() == 1;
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
