#ifndef VELMORTOOL_SYNCENGINE_H
#define VELMORTOOL_SYNCENGINE_H

#include "syncstate.h"

#include "davurl.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QLockFile>
#include <QObject>
#include <QTimer>
#include <QVector>

#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace Velmor
{
class DavCollection;
class DavItem;
}
class ZelJob;

namespace VelmorTool
{

struct SyncOptions {
    /** One configured URL per protocol to discover, credentials included. */
    QVector<Velmor::DavUrl> accounts;
    QString directory;
    /** Items per multiget request. */
    int batchSize = 100;
    /** Requests in flight at most, over all collections. */
    int maxRequests = 8;
    bool json = false;
    bool progress = false;
};

/**
 * Mirrors the collections of an account into a folder, incrementally.
 *
 * One folder per collection and one file per item (the vdir layout), plus
 * "displayname" and "color"; what the mirror knows between runs is in
 * SyncState. Collections are listed side by side and their changed items
 * fetched in multiget batches (or one GET per item where the protocol has
 * no multiget), several requests in flight, within SyncOptions::maxRequests.
 *
 * A collection's fetched items go to a staging folder first and are moved
 * into the collection folder only when the whole collection has been listed
 * and fetched; a collection that fails therefore keeps its files and its
 * state as they were, and an interrupted run leaves whole files behind.
 */
class SyncEngine : public QObject
{
    Q_OBJECT
public:
    explicit SyncEngine(const SyncOptions &options, QObject *parent = nullptr);
    ~SyncEngine() override;

    /** Runs the sync; finished() follows, possibly from inside start(). */
    void start();
    /**
     * Ends the sync early, for the signal @p signal (Ctrl-C): what has been
     * fetched is kept, a collection in progress with the items it has so
     * far, the state is saved, the lock released; finished() follows, and
     * the exit code is the shell's for that signal. Requests still out are
     * left unanswered.
     */
    void interrupt(int signal);
    bool interrupted() const;
    int exitCode() const;

Q_SIGNALS:
    void finished();

private:
    struct CollectionRun;

    void discover(const Velmor::DavUrl &account);
    void collectionsDiscovered(const Velmor::DavUrl &account, ZelJob *job);
    void removeVanishedCollections(const Velmor::DavUrl &account, const QSet<QString> &discovered);
    void startCollection(const Velmor::DavCollection &collection, const Velmor::DavUrl &account);
    /** Starts the collection's listing; false, the collection failed, when it could not. */
    bool listCollection(CollectionRun *run);
    void collectionListed(CollectionRun *run, ZelJob *job);
    bool fetchBatch(CollectionRun *run, int from, int to);
    bool fetchOne(CollectionRun *run, int index);
    void stage(CollectionRun *run, int index, const QByteArray &data, const QString &etag);
    void fail(CollectionRun *run, const QString &message, int httpStatus);
    void requestFinished(CollectionRun *run);
    void finishCollection(CollectionRun *run);
    /**
     * Moves the run's staged items into the collection folder and into the
     * state. @p complete: everything listed was fetched, the collection is
     * up to date with its CTag; else it stays to be listed again.
     */
    bool commit(CollectionRun *run, bool complete);
    void writeMetadata(CollectionRun *run);
    void scheduleStateSave();
    void flushState();
    bool writeState(const StateText &text);
    void maybeFinish();

    /** Queues a request; it returns false when it sent nothing after all. */
    void enqueue(bool fetch, std::function<bool()> request);
    void requestDone();
    void pump();

    void drawProgress();
    QString progressActivity() const;
    void report();

    /** Removes @p path if it is a symbolic link (not its target), and says so; true when it did. */
    bool dropLink(const QString &path);
    QString statePath() const;
    QString stagingRoot() const;

    SyncOptions m_options;
    SyncState m_state;
    QSet<QString> m_folders;
    QSet<QString> m_startedCollections;
    std::unique_ptr<QLockFile> m_lock;
    std::vector<std::unique_ptr<CollectionRun>> m_runs;
    QStringList m_errors;
    QStringList m_removedCollections;
    int m_removedItems = 0;
    int m_discoveriesRunning = 0;
    int m_collectionsRunning = 0;
    int m_activeCollections = 0;
    bool m_finished = false;
    bool m_stateDirty = false;
    bool m_stateSaveFailed = false;
    bool m_flushing = false;
    bool m_finishing = false;
    std::thread m_flushThread;
    int m_exitCode = 0;

    std::deque<std::function<bool()>> m_fetchQueue;
    std::deque<std::function<bool()>> m_listQueue;
    int m_inFlight = 0;

    QTimer m_saveTimer;
    QTimer m_progressTimer;
    QElapsedTimer m_clock;
    int m_collectionsDone = 0;
    qint64 m_itemsToFetch = 0;
    qint64 m_itemsFetched = 0;
    qint64 m_bytes = 0;
    /** The marks of the progress bar drawn last: it never goes back. */
    int m_progressMarks = 0;
    bool m_interrupted = false;
};

} // namespace VelmorTool

#endif
