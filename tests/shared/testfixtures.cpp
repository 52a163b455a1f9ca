/*
 * Turns fixture files and short scripts into answers of a ScriptedHttpServer, and compares XML
 * results. A script step goes through stepBody() to load(), which fills in the placeholders, and
 * ends up as an expectation or, when it drops the connection, in a handler. The server must be
 * listening before a script is added, because its port is written into the bodies at that moment.
 */
#include "testfixtures.h"

#include "domcompare.h"
#include "scriptedhttpserver.h"

#include <QFile>
#include <QtDebug>

namespace TestFixtures
{

QByteArray load(const QString &relativePath, const Replacements &replacements)
{
    QFile file(QStringLiteral(VELMOR_TEST_DATA_DIR "/") + relativePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "TestFixtures: cannot read" << file.fileName();
        return QByteArray();
    }
    QByteArray data = file.readAll();
    // Pairs are applied one after the other over the whole text, so a value put in by an earlier
    // pair can itself hold a placeholder of a later one.
    for (const auto &replacement : replacements) {
        data.replace(replacement.first, replacement.second);
    }
    return data;
}

// Depth 2 with the name "a" gives two opening tags, the innermost bytes and two closing tags;
// depth 0 gives the innermost bytes alone.
QByteArray nestedElements(const QByteArray &name, int depth, const QByteArray &innermost)
{
    QByteArray open;
    QByteArray close;
    for (int i = 0; i < depth; ++i) {
        open += "<" + name + ">";
        close += "</" + name + ">";
    }
    return open + innermost + close;
}

Replacements serverPlaceholders(const ScriptedHttpServer &server)
{
    const QByteArray hostPort = QByteArray("127.0.0.1:") + QByteArray::number(server.port());
    return {{"@HOSTPORT@", hostPort}, {"@ORIGIN@", "http://" + hostPort}};
}

QByteArray stepBody(const ScriptedHttpServer &server, const ScriptStep &step)
{
    return step.fixture.isEmpty() ? QByteArray() : load(step.fixture, step.replacements + serverPlaceholders(server));
}

void addScript(ScriptedHttpServer &server, const Script &script)
{
    Script drops;
    for (const ScriptStep &step : script) {
        // An expectation is used up by one request, while a repeated request has to be dropped
        // again, so these steps are kept aside for the handler.
        if (step.dropConnection) {
            drops.append(step);
            continue;
        }
        ScriptedHttpServer::Response response;
        if (step.fixture.isEmpty()) {
            response = ScriptedHttpServer::status(step.status);
        } else {
            response = ScriptedHttpServer::multistatus(stepBody(server, step));
            response.status = step.status;
        }
        response.headers += step.headers;
        response.delayMs = step.delayMs;
        server.expect(step.method, step.path, response, step.bodyContains);
    }
    // Without dropping steps, a handler set earlier stays in place.
    if (drops.isEmpty()) {
        return;
    }
    // The list is captured by value because the handler runs after addScript() has returned.
    server.setHandler([drops](const ScriptedHttpServer::Request &request) {
        for (const ScriptStep &step : drops) {
            if (step.method == request.method && step.path == request.path) {
                ScriptedHttpServer::Response response;
                response.closeWithoutAnswer = true;
                response.delayMs = step.delayMs;
                return response;
            }
        }
        qWarning() << "TestFixtures: unexpected request" << request.method << request.path;
        return ScriptedHttpServer::status(599);
    });
}

void answerRootLikeCyrus(ScriptedHttpServer &server, const QString &user, const QString &password, const QString &authenticated)
{
    server.requireBasicAuth(user, password);
    server.answerWithoutCredentials(QStringLiteral("/dav/"));
    server.setHandler([authenticated](const ScriptedHttpServer::Request &request) {
        if (request.method != "PROPFIND" || request.path != QLatin1String("/dav/")) {
            return ScriptedHttpServer::status(404);
        }
        return ScriptedHttpServer::multistatus(load(request.authorized ? authenticated : QStringLiteral("principal/root-unauthenticated.xml")));
    });
}

QUrl unreachableUrl(const QString &path)
{
    // Port 1 (tcpmux): below the range that listening on port 0 hands out,
    // so no test server can take it, and nothing on a test machine listens
    // there. A port that was merely free a moment ago could be given to
    // another test's server under parallel load.
    const quint16 port = 1;
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    url.setPath(path);
    return url;
}

QString xmlDifference(const QByteArray &actual, const QByteArray &expected)
{
    const QDomDocument actualDocument = parseXml(QString::fromUtf8(actual));
    // Input that gives no document is reported with its raw text, so that the result is not empty,
    // which would mean equal.
    if (actualDocument.isNull()) {
        return QStringLiteral("not XML: ") + QString::fromUtf8(actual);
    }
    return domDifference(actualDocument, parseXml(QString::fromUtf8(expected)));
}

} // namespace TestFixtures
