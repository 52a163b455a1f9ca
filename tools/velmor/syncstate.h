#ifndef VELMORTOOL_SYNCSTATE_H
#define VELMORTOOL_SYNCSTATE_H

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

namespace VelmorTool
{

/** What the mirror knows of one item: its file in the collection folder and the ETag of the data in it. */
struct ItemState {
    QString file;
    QString etag;
};

/** What the mirror knows of one collection. Every URL is in display form: it never holds credentials. */
struct CollectionState {
    QString url;
    /** The folder inside the sync folder (a safe name). */
    QString folder;
    /** The protocol name ("CalDav", "CardDav", "GroupDav"). */
    QString protocol;
    /** The configured URL whose discovery found the collection. */
    QString account;
    /** The CTag of the last complete sync; empty when the server gave none. */
    QString ctag;
    QString displayName;
    QString color;
    /** Whether the folder was completely synced at the CTag above. */
    bool complete = false;
    /** Item URL (display form) to its state. */
    QHash<QString, ItemState> items;
};

/**
 * The sync folder's memory between runs, kept in the hidden file
 * ".velmor-state.json" of the folder.
 *
 * The file is JSON, written atomically (QSaveFile) with its keys sorted, so
 * that it only changes where the mirror changed. Names read from it are
 * checked like names made from hrefs: a state file cannot point the tool
 * outside the sync folder either.
 */
class SyncState
{
public:
    static QString fileName();

    /** Collection URL (display form) to its state. */
    QMap<QString, CollectionState> collections;

    /**
     * Reads @p path. A missing file gives an empty state and true; a file that
     * cannot be read, is no state file or holds an unsafe name gives false
     * and a message in @p error.
     */
    bool load(const QString &path, QString *error);
    /** Writes the state to @p path atomically. */
    bool save(const QString &path, QString *error) const;

    /** The folders used by the collections. */
    QSet<QString> folders() const;

    QByteArray toJson() const;
    bool fromJson(const QByteArray &json, QString *error);
};

} // namespace VelmorTool

#endif
