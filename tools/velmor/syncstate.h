#ifndef VELMORTOOL_SYNCSTATE_H
#define VELMORTOOL_SYNCSTATE_H

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVector>

#include <memory>

class QIODevice;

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
    /** Item URL (display form) to its state; empty while the collection is packed. */
    QHash<QString, ItemState> items;
    /** Whether the items are held as packedItems instead (SyncState::pack()). */
    bool packed = false;
    /** The members of the "items" object as the state file has them, while packed in memory. */
    QByteArray packedItems;
    /** Where they are in the pack file instead; -1 when in memory. */
    qint64 packedOffset = -1;
    qint64 packedSize = 0;
    /** The number of items held packed. */
    int packedCount = 0;

    /** The number of items, packed or not. */
    int itemCount() const
    {
        return packed ? packedCount : items.size();
    }
};

class PackFile;

/**
 * The state file's text at one moment, in pieces that refer to the packed
 * collections' text instead of copying it.
 */
class StateText
{
public:
    /** The whole text; @p ok, where given, is false when the pack file could not be read. */
    QByteArray join(bool *ok = nullptr) const;
    /** Writes the text to @p device; @p readFailed, where given, is set when the pack file could not be read. */
    bool writeTo(QIODevice *device, bool *readFailed = nullptr) const;
    /** Writes the text to @p path atomically (AtomicFile::replace(): a link there is replaced, not written through). */
    bool save(const QString &path, QString *error) const;

private:
    friend class SyncState;
    struct Piece {
        QByteArray bytes;
        /** A range of the pack file instead of bytes, where offset >= 0. */
        qint64 offset = -1;
        qint64 size = 0;
    };
    QVector<Piece> m_pieces;
    std::shared_ptr<const PackFile> m_file;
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
     * and a message in @p error. The collections come back packed where the
     * file is as toText() writes it: their items are checked but held as the
     * text read, until unpack().
     */
    bool load(const QString &path, QString *error);
    /** Writes the state to @p path atomically. */
    bool save(const QString &path, QString *error) const;

    /** The folders used by the collections. */
    QSet<QString> folders() const;

    /**
     * Holds the items of the collection @p url as the text that the state
     * file has for them: in the pack file where there is one, else in
     * memory, a fraction of the hash. toJson() writes that text as it is.
     * For a collection that a run is done with.
     */
    void pack(const QString &url);
    /**
     * Packs into an unnamed file in @p folder from now on (O_TMPFILE: gone
     * with the process), so that the memory does not grow with what is
     * packed. False, packing into memory, where the file system has none.
     */
    bool packInto(const QString &folder);
    /**
     * Puts the items of the collection @p url back into its hash after pack().
     * False when the pack file could not be read: the collection stays packed,
     * and a save() then fails rather than write a state without its items.
     */
    bool unpack(const QString &url);

    /** The state file's text; @p ok, where given, is false when the pack file could not be read. */
    QByteArray toJson(bool *ok = nullptr) const;
    /** toJson() as a snapshot to write out, without a copy of the packed text. */
    StateText toText() const;
    bool fromJson(const QByteArray &json, QString *error);

private:
    bool packedText(const CollectionState &collection, QByteArray *text) const;
    bool fromWrittenText(const QByteArray &json);
    bool fromJsonTree(const QByteArray &json, QString *error);

    std::shared_ptr<PackFile> m_packFile;
};

} // namespace VelmorTool

#endif
