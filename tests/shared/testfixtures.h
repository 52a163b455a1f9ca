#ifndef TESTFIXTURES_H
#define TESTFIXTURES_H

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVector>

class ScriptedHttpServer;

/** Fixture files under tests/data, scripts for the scripted server, running jobs. */
namespace TestFixtures
{
using Replacements = QList<QPair<QByteArray, QByteArray>>;

/**
 * The bytes of tests/data/@p relativePath with every placeholder of
 * @p replacements put in, in order. Warns and returns an empty array when
 * the file cannot be read.
 */
QByteArray load(const QString &relativePath, const Replacements &replacements = Replacements());

/** @p depth elements named @p name nested in one another around @p innermost. */
QByteArray nestedElements(const QByteArray &name, int depth, const QByteArray &innermost = QByteArray());

/**
 * The placeholders fixtures use for the server's own address:
 * "@HOSTPORT@" (127.0.0.1:<port>) and "@ORIGIN@" (http://127.0.0.1:<port>).
 */
Replacements serverPlaceholders(const ScriptedHttpServer &server);

/** One scripted answer. */
struct ScriptStep {
    ScriptStep() = default;
    ScriptStep(const QByteArray &method, const QString &path, int status, const QString &fixture = QString(), const QByteArray &bodyContains = QByteArray())
        : method(method)
        , path(path)
        , status(status)
        , fixture(fixture)
        , bodyContains(bodyContains)
    {
    }

    QByteArray method;
    QString path;
    int status = 207;
    /** Body file below tests/data, sent as application/xml; none when empty. */
    QString fixture;
    /** Only requests whose body contains this text match (see ScriptedHttpServer::expect()). */
    QByteArray bodyContains;
    int delayMs = 0;
    /**
     * Close the connection without any answer. The transport may send the
     * request again on a new connection; every repeat is dropped as well.
     */
    bool dropConnection = false;
    /** Further placeholders of the fixture, filled before the server's own (so they may contain those). */
    Replacements replacements;
    /** Further response headers ("Location" of a redirection ...). */
    QList<QPair<QByteArray, QByteArray>> headers;
};
using Script = QVector<ScriptStep>;

/** The response a step describes, with the server's placeholders filled in. */
QByteArray stepBody(const ScriptedHttpServer &server, const ScriptStep &step);
/**
 * Adds one expectation per step, in order. Steps that drop the connection
 * are answered by the server's handler instead (so that repeats are dropped
 * too), which replaces any handler set before.
 */
void addScript(ScriptedHttpServer &server, const Script &script);

/**
 * Has @p server answer a PROPFIND of its DAV root "/dav/" as Cyrus does:
 * without credentials, instead of a 401, a 207 that names
 * DAV:unauthenticated as the current-user-principal (RFC 5397 §3;
 * principal/root-unauthenticated.xml, Cyrus's answer); with the Basic
 * credentials @p user and @p password, the fixture @p authenticated. Every
 * other request has to carry the credentials and is answered by the
 * expectations added besides (404 for one that none matches).
 */
void answerRootLikeCyrus(ScriptedHttpServer &server, const QString &user, const QString &password, const QString &authenticated);

/** A URL on 127.0.0.1 where nothing listens: a request to it fails at once, without answer. */
QUrl unreachableUrl(const QString &path);

/**
 * Empty when the two XML texts are the same document as XML (prefixes and
 * layout do not matter, see domDifference()), else the first difference.
 */
QString xmlDifference(const QByteArray &actual, const QByteArray &expected);

} // namespace TestFixtures

Q_DECLARE_METATYPE(TestFixtures::ScriptStep)
Q_DECLARE_METATYPE(TestFixtures::Script)

#endif
