#ifndef EVERYJOB_H
#define EVERYJOB_H

#include "scriptedhttpserver.h"

#include <QByteArray>
#include <QMetaType>
#include <QUrl>
#include <QVector>

class ZelJob;

/**
 * One job of every kind the library has, set up against one server layout:
 * home sets at /principal/, one calendar at /home/cal/, items below /cal/
 * (/cal/event.ics), principals below /principals/. For the tests that put
 * all jobs through the same situation.
 */
namespace EveryJob
{
enum class Kind {
    ItemFetch,
    ItemCreate,
    ItemModify,
    ItemDelete,
    CollectionModify,
    CollectionDelete,
    CollectionsFetch,
    CollectionsMultiFetch,
    ItemsList,
    ItemsFetch,
    PrincipalHomeSets,
    PrincipalSearch,
};

struct Job {
    /** A row tag: "item-fetch" ... */
    const char *name;
    Kind kind;
};

/** Every kind, in the order above. */
const QVector<Job> &all();

/**
 * A new job of @p kind for the layout on @p origin (scheme, host, port and
 * user information are taken from it). CalDAV throughout.
 */
ZelJob *make(Kind kind, const QUrl &origin);

/**
 * The answer of a well-behaved server to @p request, for every request the
 * jobs send. @p text is the display name, ETag text, item summary and the
 * principal's name in it.
 */
ScriptedHttpServer::Response goodAnswer(const ScriptedHttpServer::Request &request, const QByteArray &text = QByteArrayLiteral("Work"));

/** How many results (collections, items, home sets ...) a finished job holds; -1 for a job that gives none. */
int resultCount(Kind kind, ZelJob *job);

/** An iCalendar object with one event. */
QByteArray ics(const QByteArray &summary);
} // namespace EveryJob

Q_DECLARE_METATYPE(EveryJob::Kind)

#endif
