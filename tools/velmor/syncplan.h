#ifndef VELMORTOOL_SYNCPLAN_H
#define VELMORTOOL_SYNCPLAN_H

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

namespace VelmorTool
{

/** Which way a sync goes. */
enum class SyncMode {
    /** Changes on either side go to the other. */
    TwoWay,
    /** The folder mirrors the server: local edits and deletions are undone. */
    DownloadOnly,
};

/** What a sync does with an item that changed on both sides. */
enum class ConflictPolicy {
    /** Both sides stay as they are; the item is named and the sync ends with exit status 3. */
    Stop,
    /** The server's version takes the local file. */
    Server,
    /** The local version goes to the server, over the server's current one. */
    Local,
    /** The server's version takes the file; the local one is kept beside it, not synced. */
    KeepBoth,
};

/**
 * What one sync of a collection does, worked out from three pictures: the
 * state of the last sync, the local folder now and the server's listing
 * now. A plain function of them, without files or requests.
 */
class SyncPlan
{
public:
    /** An item the state knows, with what became of its file since the last sync. */
    struct Known {
        enum Local { Unchanged, Changed, Deleted };
        QString href;
        QString file;
        /** The ETag of the last sync. */
        QString etag;
        Local local = Unchanged;
    };

    struct Input {
        SyncMode mode = SyncMode::TwoWay;
        QVector<Known> known;
        /** Item files in the folder that the state does not know. */
        QStringList unknownFiles;
        /** Items new or changed on the server since the last sync: href to the listed ETag. */
        QHash<QString, QString> serverChanged;
        /** Items the state knows that the server no longer lists. */
        QSet<QString> serverDeleted;
        /**
         * For an unknown file, the href it would be created at (see
         * hrefForNewFile()), so that one the server has already is
         * compared instead of created.
         */
        QHash<QString, QString> hrefOfUnknown;
    };

    /** How an item on both sides differs. */
    enum class Conflict {
        None,
        /** Changed on both sides (or new on both sides under one name). */
        BothChanged,
        /** Changed locally, deleted on the server. */
        LocalChangedServerDeleted,
        /** Deleted locally, changed on the server. */
        LocalDeletedServerChanged,
    };

    struct Action {
        enum Kind {
            /** Fetch the server's version into the file (new, or over an unchanged file). */
            Fetch,
            /** Fetch the server's version over a local edit or deletion (download-only). */
            Restore,
            /** Remove the file: the server deleted the item and the file is as synced. */
            RemoveLocal,
            /** Drop the item from the state: gone on both sides. */
            Forget,
            /** Create the file's item on the server (If-None-Match: *). */
            Create,
            /** Replace the server's item with the file (If-Match: the state's ETag). */
            Modify,
            /** Delete the server's item (If-Match: the state's ETag). */
            DeleteRemote,
            /**
             * Fetch the server's version and compare: the same content is
             * no conflict at all; else resolve() says what happens.
             */
            Compare,
            /** A conflict that needs no fetch to be seen: resolve() says what happens. */
            Resolve,
            /** An unknown file that the mirror leaves alone (download-only): listed in a warning. */
            Leave,
        };
        Kind kind = Fetch;
        QString href;
        QString file;
        /** The ETag to fetch or to send as the precondition. */
        QString etag;
        Conflict conflict = Conflict::None;
    };

    /** What a conflict ends in, once the server's version is known. */
    enum class Resolution {
        /** Nothing changes on either side; the item is reported and the sync ends with exit status 3. */
        Report,
        /** The server's version is written over the local file (or the file is removed, when the server has none). */
        TakeServer,
        /** The local file goes to the server: a modify, create or delete under the server's current ETag. */
        SendLocal,
        /** The local file is renamed to a conflict name; the server's version (if any) is written in its place. */
        KeepBoth,
        /** The server's and the local version are the same: only the state is updated. */
        InStep,
        /** The server's version gets a file of its own; the local file, unknown to the state, stays as it is. */
        Beside,
    };

    /** The actions for @p input, one per item that needs one, in the order of the input. */
    static QVector<Action> make(const Input &input);

    /**
     * What a conflict of kind @p conflict ends in under @p policy and @p mode,
     * given whether the server's version equals the local file.
     */
    static Resolution resolve(Conflict conflict, ConflictPolicy policy, SyncMode mode, bool sameContent);

    /**
     * The last segment of the href under which a new local file @p file is
     * created: the file's name when it is a plain href segment (RFC 3986
     * unreserved characters and "@", not starting with "."), else @p uid
     * with @p extension, percent-encoded where it needs it, else empty (no UID).
     */
    static QString hrefForNewFile(const QString &file, const QString &uid, const QString &extension);

    /** The name a local file is kept under beside the server's version: "FILE.conflict", numbered when taken. */
    static QString conflictName(const QString &file, const QSet<QString> &taken);
};

} // namespace VelmorTool

#endif
