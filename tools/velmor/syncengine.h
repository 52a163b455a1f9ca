#ifndef VELMORTOOL_SYNCENGINE_H
#define VELMORTOOL_SYNCENGINE_H

#include "atomicfile.h"
#include "progressmeter.h"
#include "syncplan.h"
#include "syncstore.h"

#include "davurl.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QLockFile>
#include <QObject>
#include <QPointer>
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
    /**
     * Requests in flight at most, over all collections of the sync (one
     * account, one server). One by default: servers answer one request after
     * another faster than several at once (measured on Radicale).
     */
    int maxRequests = 1;
    SyncMode mode = SyncMode::TwoWay;
    ConflictPolicy conflictPolicy = ConflictPolicy::Stop;
    bool json = false;
    bool progress = false;
};

/**
 * Syncs the collections of an account with a folder, both ways or as a
 * mirror (SyncOptions::mode), incrementally.
 *
 * One folder per collection and one file per item (the vdir layout), plus
 * "displayname" and "color"; what the folder knows between runs is in
 * SyncStore. Collections are listed side by side, the local folder is
 * compared with the state (size and time first, the content's hash only
 * where they changed), and SyncPlan says per item what to do. Items to
 * fetch go in multiget batches (or one GET per item where the protocol has
 * no multiget); local changes go to the server with preconditions
 * (If-None-Match: *, If-Match), several requests in flight, within
 * SyncOptions::maxRequests.
 *
 * Every item is written to a staging folder and renamed into place, and the
 * state learns it in one transaction per batch once the files are flushed:
 * an interrupted run keeps what it fetched and the next run goes on from
 * there. A file is removed only where the state knows it and the server
 * deleted it (or, mirrored, where the server's state says so), and every
 * local removal and overwrite is counted in the summary.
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
     * Ends the sync early, for the signal @p signal (Ctrl-C): the jobs
     * still running are killed (their requests aborted), what has been
     * fetched is kept (it is in place and saved), a collection in progress
     * stays marked incomplete, the lock released; finished() follows, and
     * the exit code is the shell's for that signal.
     */
    void interrupt(int signal);
    bool interrupted() const;
    int exitCode() const;

Q_SIGNALS:
    void finished();

private:
    struct CollectionRun;
    struct Upload;

    /** Puts the staging folders of interrupted first syncs in place, with what the state knows of them. */
    void recoverStaging();
    /** Renames a first sync's staging folder to the collection folder. */
    void settleStaging(CollectionRun *run);
    /** Discovers the collections of every account in one DavCollectionsMultiFetchJob. */
    void discover(const QVector<Velmor::DavUrl> &accounts);
    void collectionsDiscovered(const Velmor::DavUrl &account, ZelJob *job);
    /** Whether @p collection is this account's and protocol's, and missing from what its discovery found. */
    bool hasVanished(const StoredCollection &collection, const Velmor::DavUrl &account, const QSet<QString> &discovered) const;
    void removeVanishedCollections(const Velmor::DavUrl &account, const QSet<QString> &discovered);
    /** Discovers @p account again from its configured URL, without the remembered home sets. */
    void confirmByFullDiscovery(const Velmor::DavUrl &account);
    /** Keeps the home sets of a full discovery for the next run's, when they changed. */
    void rememberHomeSets(const Velmor::DavUrl &account, const QStringList &homeSets);
    static QString homeSetsKey(const Velmor::DavUrl &account);
    void startCollection(const Velmor::DavCollection &collection, const Velmor::DavUrl &account);
    /** Loads the collection's items from the state; false, the collection failed, when it could not. */
    bool loadItems(CollectionRun *run);
    /**
     * Reads what the server has of the collection: a first sync into no
     * folder by one query with the data, a later one by sync-collection from
     * the stored token where the server offers it, else by the listing; false,
     * the collection failed, when it could not start.
     */
    bool readCollection(CollectionRun *run);
    /** Starts the collection's listing (its items loaded already); true. */
    bool listCollection(CollectionRun *run);
    /** Queries every item with its data, writing each as it arrives; true. */
    bool fetchSyncToken(CollectionRun *run);
    void syncTokenFetched(CollectionRun *run, ZelJob *job);
    bool queryCollection(CollectionRun *run);
    void queriedItem(CollectionRun *run, const Velmor::DavItem &item);
    void queried(CollectionRun *run, ZelJob *job);
    /**
     * Sends a query of the collection with the data: @p received for each
     * item as it is read, @p done at the end. Its time per item, less the
     * time @p received took, is what a query of it is reckoned to cost.
     */
    void startQuery(CollectionRun *run, const std::function<void(const Velmor::DavItem &)> &received, const std::function<void(ZelJob *)> &done);
    void learnQueryCost(CollectionRun *run, qint64 elapsedNs, int items);
    /** Whether a streaming first sync has written the item @p href already (its digest was seen). */
    bool isStreamed(CollectionRun *run, const QString &href);
    /** Asks for the changes since the stored sync token; true. */
    bool syncCollection(CollectionRun *run);
    void collectionSynced(CollectionRun *run, ZelJob *job);
    /** Goes on with the listing after a query or sync-collection that did not serve. */
    void listInstead(CollectionRun *run);
    /** Puts an item read from the state into the run's maps. */
    void keepItem(CollectionRun *run, StoredItem &&item);
    /** Reads the state's item @p href into the maps of a lean run (see CollectionRun::lean); false, the collection failed, when it could not. */
    bool loadNamed(CollectionRun *run, const QString &href);
    /** The items of the state outside the collection (kept by an earlier version): they go. */
    void collectOutsiders(CollectionRun *run);
    void collectionListed(CollectionRun *run, ZelJob *job);
    /** Compares the folder with the state and works out the run's actions. */
    void plan(CollectionRun *run, const QHash<QString, QString> &serverChanged, const QSet<QString> &serverDeleted);
    void scanFolder(CollectionRun *run, SyncPlan::Input *input);
    void startFetches(CollectionRun *run);
    /** The items per multiget for the collection's server: SyncOptions::batchSize, or less where the server took less. */
    int batchSize(const CollectionRun *run) const;
    bool probesBatches(const CollectionRun *run) const;
    /** Queues multigets for the items still to fetch, as many as the batch size asks for. */
    void queueBatches(CollectionRun *run);
    /** Keeps @p size (0: nothing learned) as what the collection's server takes per multiget, when it is less than known. */
    void learnBatchSize(CollectionRun *run, int size);
    /** Fetches the next batch of the collection's items. */
    bool fetchBatch(CollectionRun *run);
    void queryInsteadOfBatches(CollectionRun *run, qint64 probeNs, int probed);
    bool queryChanged(CollectionRun *run);
    bool fetchOne(CollectionRun *run, int index);
    /** @p url: the item's URL where the answer gave it parsed (else it is parsed from the action's href when needed). */
    void fetched(CollectionRun *run, int index, const QByteArray &data, const QString &etag, const QUrl &url = QUrl());
    /** fetched() of @p action; @p refusedCreate: a compare after the server refused a create (412). */
    void fetched(CollectionRun *run, const SyncPlan::Action &action, bool refusedCreate, const QByteArray &data, const QString &etag, const QUrl &url);
    void fetchedGone(CollectionRun *run);
    void startLocalPhase(CollectionRun *run);
    /**
     * Settles a conflict under the policy, given the server's version where
     * it has one; @p refused where the server refused a precondition already.
     */
    void resolveConflict(CollectionRun *run, const SyncPlan::Action &action, bool serverHas, const QByteArray &serverData, const QString &serverEtag,
                         bool refused);
    void upload(CollectionRun *run, const Upload &upload);
    bool sendUpload(CollectionRun *run, const Upload &upload);
    void uploaded(CollectionRun *run, const Upload &upload, ZelJob *job);
    /** Writes @p data to the collection's file @p file through the staging folder. */
    bool writeItem(CollectionRun *run, const QString &file, const QByteArray &data, AtomicFile::Folder::Entry *entry);
    void recordItem(CollectionRun *run, const StoredItem &item);
    void forgetItem(CollectionRun *run, const QString &href);
    void reportConflict(CollectionRun *run, const QString &file, const QString &why);
    /** Reports a create (If-None-Match: *) that the server answered with @p status 200 or 204: it replaced an item. */
    void reportReplaced(CollectionRun *run, const QString &file, const QString &href, int status);
    void fail(CollectionRun *run, const QString &message, int httpStatus);
    void requestFinished(CollectionRun *run);
    void finishCollection(CollectionRun *run);
    void writeMetadata(CollectionRun *run);
    void saveCollection(CollectionRun *run);
    QString newFileName(CollectionRun *run, const QString &href, const QUrl &url = QUrl());

    /** A change to the state, queued until the files it names are flushed: an item put, or anything else. */
    struct StoreChange {
        qint64 collection = 0;
        StoredItem item;
        std::function<bool(SyncStore &)> other;
    };
    using StoreChanges = std::vector<StoreChange>;

    void queueStore(std::function<bool(SyncStore &)> change);
    void queuePut(qint64 collection, const StoredItem &item);
    void scheduleStateSave();
    void flushState();
    /** The flush thread is done (or about to be): joins it and commits what it flushed. */
    void flushed();
    /** Applies @p changes in one transaction, the puts of one collection in a row together. */
    bool applyStore(StoreChanges changes);
    void maybeFinish();

    /** Starts @p job, kept to be killed by interrupt() while it runs. */
    void startJob(ZelJob *job);
    /** Queues a request; it returns false when it sent nothing after all. */
    void enqueue(bool fetch, std::function<bool()> request);
    void requestDone();
    void pump();

    void drawProgress();
    QString progressActivity() const;
    void report();

    /** Removes @p path if it is a symbolic link (not its target), and says so; true when it did. */
    bool dropLink(const QString &path);
    QString stagingRoot() const;

    SyncOptions m_options;
    SyncStore m_store;
    QVector<StoredCollection> m_stored;
    /** Items per multiget that a server took where it refused more, by origin (SyncStore::batchSizes()). */
    QHash<QString, int> m_batchSizes;
    /** Seconds per item that a query with the data took, by collection (SyncStore::queryCosts()). */
    QHash<QString, double> m_queryCosts;
    /** The home sets of each account's last full discovery, by homeSetsKey() (SyncStore::homeSets()). */
    QHash<QString, QStringList> m_knownHomeSets;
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
    bool m_stateSaveFailed = false;
    bool m_flushing = false;
    bool m_finishing = false;
    StoreChanges m_pending;
    /** The changes the flush thread is flushing the files of, until they are committed. */
    std::shared_ptr<StoreChanges> m_flushed;
    std::thread m_flushThread;
    /** Counts the flushes started: a flush's completion is handled once. */
    quint64 m_flushGeneration = 0;
    int m_exitCode = 0;

    std::deque<std::function<bool()>> m_fetchQueue;
    std::deque<std::function<bool()>> m_listQueue;
    int m_inFlight = 0;
    /** The jobs started, while they run. */
    QVector<QPointer<ZelJob>> m_jobs;

    QTimer m_saveTimer;
    QTimer m_progressTimer;
    QElapsedTimer m_clock;
    int m_collectionsDone = 0;
    qint64 m_itemsToFetch = 0;
    /** Items that came without a fetch job of their own (in a sync-collection answer, after a refused change). */
    qint64 m_itemsWithoutFetch = 0;
    /** The bytes and items the jobs report, for the progress bar and the summary. */
    ProgressMeter m_meter;
    /** The marks of the progress bar drawn last: it never goes back. */
    int m_progressMarks = 0;
    bool m_interrupted = false;
};

} // namespace VelmorTool

#endif
