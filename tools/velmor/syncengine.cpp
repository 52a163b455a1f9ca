#include "syncengine.h"

#include "atomicfile.h"
#include "console.h"
#include "interruptsignal.h"
#include "safename.h"

#include "davcollection.h"
#include "davcollectionsfetchjob.h"
#include "davitem.h"
#include "davitemfetchjob.h"
#include "davitemsfetchjob.h"
#include "davitemslistjob.h"
#include "etagcache.h"
#include "protocolinfo.h"
#include "zelio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace Velmor;

namespace VelmorTool
{

namespace
{
const QString StagingFolder = QStringLiteral(".velmor-staging");
const QString LockFile = QStringLiteral(".velmor.lock");
constexpr int StateSaveDelayMs = 500;
/** Collections listed and not yet committed, at most. */
constexpr int MaxActiveCollections = 2;

/** Why no file can be made in the folder @p path: empty when one can. */
QString writeProblem(const QString &path)
{
    if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0) {
        return QString();
    }
    return QString::fromLocal8Bit(std::strerror(errno));
}

/** Why the folder @p path cannot be made: what stands in the way at the nearest folder that is there. */
QString createProblem(const QString &path)
{
    QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
    while (!info.exists() && !info.isRoot()) {
        info.setFile(info.absolutePath());
    }
    if (!info.isDir()) {
        return QString::fromLocal8Bit(std::strerror(ENOTDIR));
    }
    const QString problem = writeProblem(info.absoluteFilePath());
    return problem.isEmpty() ? QString::fromLocal8Bit(std::strerror(EIO)) : problem;
}

/** @p text cut to @p width characters, with an ellipsis when it was longer. */
QString elided(const QString &text, int width)
{
    return text.size() <= width ? text : text.left(width - 1) + QChar(0x2026);
}

/**
 * Whether the item URL @p key names a member of the collection @p collection:
 * the same scheme, host and port, and a path below the collection's. A
 * listing or multiget answer may name anything; what lies elsewhere, on this
 * server or another, is no item of the collection.
 */
bool isMember(const QUrl &collection, const QString &key)
{
    const QUrl url(key, QUrl::TolerantMode);
    const auto port = [](const QUrl &of) {
        return of.port(of.scheme() == QLatin1String("https") ? 443 : 80);
    };
    if (url.scheme() != collection.scheme() || url.host() != collection.host() || port(url) != port(collection)) {
        return false;
    }
    QString base = collection.path(QUrl::FullyDecoded);
    if (!base.endsWith(QLatin1Char('/'))) {
        base += QLatin1Char('/');
    }
    const QString path = url.path(QUrl::FullyDecoded);
    return path.size() > base.size() && path.startsWith(base);
}

QString formatBytes(qint64 bytes)
{
    if (bytes < 1024) {
        return QStringLiteral("%1 B").arg(bytes);
    }
    if (bytes < 1024 * 1024) {
        return QStringLiteral("%1 KiB").arg(double(bytes) / 1024, 0, 'f', 1);
    }
    return QStringLiteral("%1 MiB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
}
} // namespace

/** One collection on its way through listing, fetching and commit. */
struct SyncEngine::CollectionRun {
    enum Status { Running, Unchanged, Synced, Failed, Interrupted };

    DavCollection collection;
    DavUrl account;
    QString key;
    QString extension;
    Status status = Running;
    QString error;
    int httpStatus = 0;
    bool listed = false;
    /** Its folder was a symbolic link, now removed: none of its items' files are in the sync folder. */
    bool refetch = false;
    /** Between the start of its listing and its end: it holds what it listed. */
    bool active = false;
    int outstanding = 0;

    /** A changed item, from its listing to the commit. */
    struct Item {
        /** The item's URL in display form: its key in the state. */
        QString key;
        /** The listed ETag; once staged, the fetched one (or still the listed one if the answer had none). */
        QString etag;
        /** The item's file; empty until it is staged. */
        QString file;
    };
    /** The changed items in listing order; fetch batches are ranges of it. */
    QVector<Item> items;
    int stagedCount = 0;
    QStringList deleted;
    QSet<QString> takenFiles;
    /** The collection's folder in the staging area, open once the first item is staged. */
    std::unique_ptr<AtomicFile::Folder> staging;

    int added = 0;
    int changed = 0;
    int removed = 0;
    int unchanged = 0;
};

SyncEngine::SyncEngine(const SyncOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(StateSaveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &SyncEngine::flushState);
    m_progressTimer.setInterval(100);
    connect(&m_progressTimer, &QTimer::timeout, this, &SyncEngine::drawProgress);
}

SyncEngine::~SyncEngine()
{
    if (m_flushThread.joinable()) {
        m_flushThread.join();
    }
}

bool SyncEngine::interrupted() const
{
    return m_interrupted;
}

int SyncEngine::exitCode() const
{
    return m_exitCode;
}

QString SyncEngine::statePath() const
{
    return m_options.directory + QLatin1Char('/') + SyncState::fileName();
}

bool SyncEngine::dropLink(const QString &path)
{
    if (!AtomicFile::removeLink(path)) {
        return false;
    }
    Console::error(QStringLiteral("sync: %1 was a symbolic link: removed the link, not what it points to").arg(path));
    return true;
}

QString SyncEngine::stagingRoot() const
{
    return m_options.directory + QLatin1Char('/') + StagingFolder;
}

void SyncEngine::start()
{
    m_clock.start();
    auto finishEarly = [this](const QString &message) {
        Console::error(message);
        m_exitCode = ExitFailure;
        m_finished = true;
        Q_EMIT finished();
    };
    const QString given = m_options.directory;
    if (!QDir().mkpath(given)) {
        finishEarly(QStringLiteral("sync: cannot write to %1: %2").arg(given, createProblem(given)));
        return;
    }
    m_options.directory = QDir(given).absolutePath();
    // The tool's own files and folders are never symbolic links: one planted
    // in their place is removed, never followed.
    dropLink(m_options.directory + QLatin1Char('/') + LockFile);
    dropLink(statePath());
    // A lock that cannot be made is a folder that cannot be written; only a
    // lock held by a live process means another run (QLockFile takes over
    // the lock of a process that is gone).
    m_lock = std::make_unique<QLockFile>(m_options.directory + QLatin1Char('/') + LockFile);
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        qint64 pid = 0;
        QString host;
        QString application;
        if (m_lock->error() == QLockFile::LockFailedError) {
            // The other process may be writing its lock file right now.
            finishEarly(m_lock->getLockInfo(&pid, &host, &application)
                            ? QStringLiteral("sync: another velmor (process %1) is syncing %2").arg(pid).arg(given)
                            : QStringLiteral("sync: another velmor is syncing %1").arg(given));
        } else {
            const QString problem = writeProblem(m_options.directory);
            finishEarly(QStringLiteral("sync: cannot write to %1: %2").arg(given, problem.isEmpty() ? QString::fromLocal8Bit(std::strerror(EACCES)) : problem));
        }
        return;
    }
    QString error;
    if (!m_state.load(statePath(), &error)) {
        finishEarly(QStringLiteral("sync: %1").arg(error));
        return;
    }
    m_folders = m_state.folders();
    // What the run is done with goes to disk: memory does not grow with the
    // number of collections.
    m_state.packInto(m_options.directory);
    // Whatever an interrupted run staged is incomplete: it is fetched again.
    dropLink(stagingRoot());
    AtomicFile::removeTree(stagingRoot());

    if (m_options.progress) {
        m_progressTimer.start();
    }
    for (const DavUrl &account : qAsConst(m_options.accounts)) {
        discover(account);
    }
}

void SyncEngine::discover(const DavUrl &account)
{
    ++m_discoveriesRunning;
    auto *job = new DavCollectionsFetchJob(account, nullptr);
    connect(job, &ZelJob::result, this, [this, account](ZelJob *finishedJob) {
        collectionsDiscovered(account, finishedJob);
    });
    job->start();
}

void SyncEngine::collectionsDiscovered(const DavUrl &account, ZelJob *job)
{
    if (m_finished) {
        return; // interrupted
    }
    auto *fetchJob = qobject_cast<DavCollectionsFetchJob *>(job);
    const QString protocol = ProtocolInfo::protocolName(account.protocol());
    if (job->error()) {
        m_errors.append(QStringLiteral("discovery (%1) at %2 failed: %3").arg(protocol, account.toDisplayString(), Console::jobError(job)));
        Console::error(QStringLiteral("sync: %1").arg(m_errors.constLast()));
        m_exitCode = ExitFailure;
    } else {
        QSet<QString> discovered;
        const auto collections = fetchJob->collections();
        for (const DavCollection &collection : collections) {
            discovered.insert(collection.url().toDisplayString());
            startCollection(collection, account);
        }
        removeVanishedCollections(account, discovered);
    }
    // Only now: a collection that needs no request finishes at once.
    --m_discoveriesRunning;
    maybeFinish();
}

void SyncEngine::removeVanishedCollections(const DavUrl &account, const QSet<QString> &discovered)
{
    // Only collections this account and protocol put here before are ours to
    // drop; another account's collections in the same folder stay.
    const QString protocol = ProtocolInfo::protocolName(account.protocol());
    const QString accountKey = account.toDisplayString();
    QStringList vanished;
    for (const CollectionState &collection : qAsConst(m_state.collections)) {
        if (collection.protocol == protocol && collection.account == accountKey && !discovered.contains(collection.url)) {
            vanished.append(collection.url);
        }
    }
    for (const QString &url : qAsConst(vanished)) {
        if (!m_state.unpack(url)) {
            // Its files are not known: it stays, to be removed by a later run.
            Console::error(QStringLiteral("sync: collection %1 is gone from the server, but its saved state could not be read back").arg(url));
            m_exitCode = ExitFailure;
            continue;
        }
        const CollectionState collection = m_state.collections.take(url);
        m_folders.remove(collection.folder);
        const QString folderPath = m_options.directory + QLatin1Char('/') + collection.folder;
        // A folder that is a link holds none of the collection's files: the
        // link goes, what it points to stays.
        if (AtomicFile::isLink(folderPath)) {
            dropLink(folderPath);
        } else {
            const AtomicFile::Folder folder(folderPath);
            for (const ItemState &item : collection.items) {
                folder.remove(item.file);
            }
            folder.remove(QStringLiteral("displayname"));
            folder.remove(QStringLiteral("color"));
            QDir(m_options.directory).rmdir(collection.folder);
        }
        m_removedCollections.append(url);
        m_removedItems += collection.items.size();
        scheduleStateSave();
    }
}

void SyncEngine::startCollection(const DavCollection &collection, const DavUrl &account)
{
    const QString key = collection.url().toDisplayString();
    if (m_startedCollections.contains(key)) {
        return; // found by the discovery of another protocol too
    }
    m_startedCollections.insert(key);
    auto owned = std::make_unique<CollectionRun>();
    CollectionRun *run = owned.get();
    m_runs.push_back(std::move(owned));
    ++m_collectionsRunning;

    run->collection = collection;
    run->account = account;
    run->key = key;
    const bool contacts = collection.url().protocol() == CardDav || (collection.contentTypes() & DavCollection::Contacts);
    run->extension = contacts ? QStringLiteral(".vcf") : QStringLiteral(".ics");

    auto it = m_state.collections.find(run->key);
    if (it == m_state.collections.end()) {
        CollectionState fresh;
        fresh.url = run->key;
        fresh.folder = SafeName::unique(SafeName::collectionFolderName(run->key), m_folders, run->key);
        m_folders.insert(fresh.folder);
        fresh.protocol = ProtocolInfo::protocolName(collection.url().protocol());
        fresh.account = account.toDisplayString();
        it = m_state.collections.insert(run->key, fresh);
    }
    const CollectionState &state = *it;
    const QString folderPath = m_options.directory + QLatin1Char('/') + state.folder;
    run->refetch = dropLink(folderPath);
    const bool folderExists = QDir(folderPath).exists();
    if (state.complete && folderExists && !state.ctag.isEmpty() && state.ctag == collection.CTag()) {
        // The CalendarServer "getctag" changes with every change to a member.
        run->status = CollectionRun::Unchanged;
        run->unchanged = state.itemCount();
        writeMetadata(run);
        finishCollection(run);
        return;
    }
    enqueue(false, [this, run] {
        return listCollection(run);
    });
}

bool SyncEngine::listCollection(CollectionRun *run)
{
    run->active = true;
    ++m_activeCollections;
    // Loaded collections are held as the state file's text until listed.
    if (!m_state.unpack(run->key)) {
        // Without the items it had, the collection cannot be compared with
        // the server: it keeps its state and files as they are.
        fail(run, QStringLiteral("its saved state could not be read back"), 0);
        QTimer::singleShot(0, this, [this, run] {
            if (!m_finished) {
                finishCollection(run);
            }
        });
        return false;
    }
    CollectionState &state = m_state.collections[run->key];
    if (run->refetch) {
        state.items.clear();
    }
    const QUrl collectionUrl = run->collection.url().url();
    auto cache = std::make_shared<EtagCache>(nullptr);
    for (auto it = state.items.cbegin(); it != state.items.cend(); ++it) {
        run->takenFiles.insert(it->file);
        if (isMember(collectionUrl, it.key())) {
            cache->setEtag(it.key(), it->etag);
        } else {
            // Kept by an earlier version of the tool: it goes.
            run->deleted.append(it.key());
        }
    }
    ++run->outstanding;
    auto *job = new DavItemsListJob(run->collection.url(), cache, nullptr);
    connect(job, &ZelJob::result, this, [this, run](ZelJob *finishedJob) {
        if (m_finished) {
            return; // interrupted
        }
        requestDone();
        collectionListed(run, finishedJob);
    });
    job->start();
    return true;
}

void SyncEngine::collectionListed(CollectionRun *run, ZelJob *job)
{
    auto *listJob = qobject_cast<DavItemsListJob *>(job);
    if (job->error()) {
        fail(run, QStringLiteral("listing failed: %1").arg(Console::jobError(job)), listJob->latestResponseCode());
        requestFinished(run);
        return;
    }
    run->listed = true;
    // Keys and ETags only, shared with the job's strings: nothing else of
    // the listing outlives the job.
    const auto changed = listJob->changedEtags();
    run->deleted += listJob->deletedItems();
    run->unchanged = listJob->itemCount() - changed.size();
    run->items.reserve(changed.size());
    const QUrl collectionUrl = run->collection.url().url();
    for (const auto &item : changed) {
        if (!isMember(collectionUrl, item.url)) {
            // Not fetched either: it may be on a host that the account's
            // credentials are not for, or one that cannot be reached.
            Console::error(QStringLiteral("sync: collection %1: skipped the item %2, which lies outside the collection").arg(run->key, item.url));
            continue;
        }
        run->items.append(CollectionRun::Item{item.url, item.etag, QString()});
    }
    const int count = run->items.size();
    m_itemsToFetch += count;

    if (ProtocolInfo::useMultiget(run->collection.url().protocol())) {
        const int batch = std::max(1, m_options.batchSize);
        for (int from = 0; from < count; from += batch) {
            const int to = std::min(count, from + batch);
            ++run->outstanding;
            enqueue(true, [this, run, from, to] {
                return fetchBatch(run, from, to);
            });
        }
    } else {
        for (int index = 0; index < count; ++index) {
            ++run->outstanding;
            enqueue(true, [this, run, index] {
                return fetchOne(run, index);
            });
        }
    }
    requestFinished(run);
}

bool SyncEngine::fetchBatch(CollectionRun *run, int from, int to)
{
    if (run->status == CollectionRun::Failed) {
        // Nothing more is fetched for a collection that failed.
        requestFinished(run);
        return false;
    }
    QStringList keys;
    keys.reserve(to - from);
    for (int index = from; index < to; ++index) {
        keys.append(run->items.at(index).key);
    }
    auto *job = new DavItemsFetchJob(run->collection.url(), keys, nullptr);
    connect(job, &ZelJob::result, this, [this, run, from, to](ZelJob *finishedJob) {
        if (m_finished) {
            return; // interrupted
        }
        requestDone();
        auto *fetchJob = qobject_cast<DavItemsFetchJob *>(finishedJob);
        if (finishedJob->error()) {
            fail(run, QStringLiteral("fetching items failed: %1").arg(Console::jobError(finishedJob)), fetchJob->latestResponseCode());
        } else {
            for (int index = from; index < to; ++index) {
                const DavItem item = fetchJob->item(run->items.at(index).key);
                if (item.url().url().isEmpty()) {
                    // Not in the multiget answer (or under another spelling of
                    // its href): fetch it on its own.
                    ++run->outstanding;
                    enqueue(true, [this, run, index] {
                        return fetchOne(run, index);
                    });
                    continue;
                }
                stage(run, index, item.data(), item.etag());
            }
        }
        requestFinished(run);
    });
    job->start();
    return true;
}

bool SyncEngine::fetchOne(CollectionRun *run, int index)
{
    if (run->status == CollectionRun::Failed) {
        // Nothing more is fetched for a collection that failed.
        requestFinished(run);
        return false;
    }
    // The key is the listed URL in display form, which parses back to it;
    // the credentials are the collection's, as the listing gives its items:
    // only members are fetched, they are on the collection's origin, and
    // only that origin ever gets the credentials.
    const QUrl url = ZelIO::withCredentialsOf(QUrl(run->items.at(index).key, QUrl::TolerantMode), run->collection.url().url());
    auto *job = new DavItemFetchJob(DavItem(DavUrl(url, run->collection.url().protocol()), QString(), QByteArray(), QString()), nullptr);
    connect(job, &ZelJob::result, this, [this, run, index](ZelJob *finishedJob) {
        if (m_finished) {
            return; // interrupted
        }
        requestDone();
        auto *fetchJob = qobject_cast<DavItemFetchJob *>(finishedJob);
        const int status = fetchJob->latestResponseCode();
        const QString &key = run->items.at(index).key;
        if (!finishedJob->error()) {
            const DavItem item = fetchJob->item();
            stage(run, index, item.data(), item.etag());
        } else if (status == 404 || status == 410) {
            // Deleted on the server since it was listed.
            --m_itemsToFetch;
            if (m_state.collections[run->key].items.contains(key)) {
                run->deleted.append(key);
            }
        } else {
            fail(run, QStringLiteral("fetching %1 failed: %2").arg(key, Console::jobError(finishedJob)), status);
        }
        requestFinished(run);
    });
    job->start();
    return true;
}

void SyncEngine::stage(CollectionRun *run, int index, const QByteArray &data, const QString &etag)
{
    if (run->status == CollectionRun::Failed) {
        return;
    }
    CollectionRun::Item &item = run->items[index];
    const CollectionState &state = m_state.collections[run->key];
    QString file;
    const auto known = state.items.constFind(item.key);
    if (known != state.items.constEnd()) {
        file = known->file;
    } else {
        file = SafeName::unique(SafeName::itemFileName(item.key, run->extension), run->takenFiles, item.key);
        run->takenFiles.insert(file);
    }
    QString error;
    if (!run->staging) {
        const QString folder = stagingRoot() + QLatin1Char('/') + state.folder;
        if (!AtomicFile::ownFolder(stagingRoot(), &error) || !AtomicFile::ownFolder(folder, &error)) {
            fail(run, error, 0);
            return;
        }
        run->staging = std::make_unique<AtomicFile::Folder>(folder);
    }
    if (!run->staging->write(file, data, &error)) {
        fail(run, error, 0);
        return;
    }
    if (!etag.isEmpty()) {
        item.etag = etag;
    }
    item.file = file;
    ++run->stagedCount;
    ++m_itemsFetched;
    m_bytes += data.size();
}

void SyncEngine::fail(CollectionRun *run, const QString &message, int httpStatus)
{
    if (run->status == CollectionRun::Failed) {
        return;
    }
    run->status = CollectionRun::Failed;
    run->error = message;
    run->httpStatus = httpStatus;
}

void SyncEngine::requestFinished(CollectionRun *run)
{
    if (--run->outstanding == 0) {
        finishCollection(run);
    }
}

void SyncEngine::finishCollection(CollectionRun *run)
{
    if (run->status == CollectionRun::Running) {
        if (commit(run, true)) {
            run->status = CollectionRun::Synced;
        }
    }
    if (run->stagedCount > 0 || run->status == CollectionRun::Failed) {
        AtomicFile::removeTree(stagingRoot() + QLatin1Char('/') + m_state.collections[run->key].folder);
    }
    if (run->status == CollectionRun::Failed) {
        m_exitCode = ExitFailure;
        const QString name = run->collection.displayName().isEmpty() ? run->key : run->collection.displayName();
        Console::error(QStringLiteral("sync: collection \"%1\" (%2): %3").arg(name, run->key, run->error));
    }
    // Only the counts are reported from here on. Without this, what the runs
    // hold per item would add up over all the collections of the sync.
    run->items = {};
    run->deleted = QStringList();
    run->takenFiles = {};
    run->staging.reset();
    // A committed collection's items are only written out from here on.
    m_state.pack(run->key);
    ++m_collectionsDone;
    --m_collectionsRunning;
    if (run->active) {
        // Room for the next collection's listing.
        run->active = false;
        --m_activeCollections;
        pump();
    }
    maybeFinish();
}

bool SyncEngine::commit(CollectionRun *run, bool complete)
{
    CollectionState &state = m_state.collections[run->key];
    const QString folderPath = m_options.directory + QLatin1Char('/') + state.folder;
    // Where the collection folder is not there yet (a first sync), the
    // staging folder becomes it in one rename instead of one per item; no
    // file of a deleted item can be in it then.
    const bool movedWhole = run->staging && AtomicFile::moveIfAbsent(run->staging->path(), folderPath);
    QString error;
    if (!movedWhole && !AtomicFile::ownFolder(folderPath, &error)) {
        fail(run, error, 0);
        return false;
    }
    const AtomicFile::Folder folder(folderPath);

    // Deletions first: a new item may have been given a file name that a
    // deleted one had.
    for (const QString &key : qAsConst(run->deleted)) {
        const auto it = state.items.find(key);
        if (it == state.items.end()) {
            continue;
        }
        if (!movedWhole) {
            folder.remove(it->file);
        }
        state.items.erase(it);
        ++run->removed;
    }
    state.items.reserve(state.items.size() + run->stagedCount);
    for (const CollectionRun::Item &item : qAsConst(run->items)) {
        if (item.file.isEmpty()) {
            continue; // gone from the server since it was listed
        }
        if (!movedWhole && !run->staging->moveTo(item.file, folder, &error)) {
            // What was moved already is newer than the state says; the next
            // run fetches it again.
            fail(run, error, 0);
            scheduleStateSave();
            return false;
        }
        auto existing = state.items.find(item.key);
        if (existing == state.items.end()) {
            ++run->added;
            state.items.insert(item.key, ItemState{item.file, item.etag});
        } else {
            ++run->changed;
            *existing = ItemState{item.file, item.etag};
        }
    }

    if (run->listed) {
        // The listing named every member: item files that no member owns are
        // left over from an interrupted run and go.
        QSet<QString> owned;
        owned.reserve(state.items.size());
        for (const ItemState &item : qAsConst(state.items)) {
            owned.insert(item.file);
        }
        const QStringList files = folder.files(run->extension);
        for (const QString &file : files) {
            if (!owned.contains(file)) {
                folder.remove(file);
            }
        }
    }

    writeMetadata(run);
    if (complete) {
        state.ctag = run->collection.CTag();
        state.complete = true;
    } else {
        // Items not fetched yet keep their old ETags: the next run lists
        // the collection again and fetches only those.
        state.complete = false;
    }
    scheduleStateSave();
    return true;
}

void SyncEngine::writeMetadata(CollectionRun *run)
{
    CollectionState &state = m_state.collections[run->key];
    const QString folderPath = m_options.directory + QLatin1Char('/') + state.folder;
    QString error;
    if (!AtomicFile::ownFolder(folderPath, &error)) {
        Console::error(QStringLiteral("sync: %1").arg(error));
        return;
    }
    const QString displayName = run->collection.displayName();
    const QString color = Console::colorText(run->collection.color());
    auto update = [&](const QString &name, const QString &value, const QString &known) {
        const QString path = folderPath + QLatin1Char('/') + name;
        if (value == known && (value.isEmpty() != QFileInfo::exists(path))) {
            return;
        }
        if (value.isEmpty()) {
            QFile::remove(path);
        } else if (!AtomicFile::replace(path, value.toUtf8(), &error)) {
            Console::error(QStringLiteral("sync: %1").arg(error));
        }
    };
    update(QStringLiteral("displayname"), displayName, state.displayName);
    update(QStringLiteral("color"), color, state.color);
    if (state.displayName != displayName || state.color != color) {
        state.displayName = displayName;
        state.color = color;
        scheduleStateSave();
    }
}

void SyncEngine::scheduleStateSave()
{
    m_stateDirty = true;
    if (!m_saveTimer.isActive()) {
        m_saveTimer.start();
    }
}

void SyncEngine::flushState()
{
    if (!m_stateDirty || m_flushing) {
        return; // a flush in progress saves again when it is done
    }
    // Item files renamed into place must reach the disk before a state that
    // names them: take the state now, flush the file system (syncfs, which
    // can take a while on a busy disk) in a thread of its own, then write
    // the state from the event loop.
    m_flushing = true;
    m_stateDirty = false;
    // The packed collections' text is referred to, not copied.
    const StateText snapshot = m_state.toText();
    const QString directory = m_options.directory;
    m_flushThread = std::thread([this, directory, snapshot] {
        AtomicFile::syncFileSystem(directory);
        QMetaObject::invokeMethod(
            this,
            [this, snapshot] {
                if (m_finished) {
                    return; // interrupted: the state was written then
                }
                m_flushThread.join();
                m_flushing = false;
                writeState(snapshot);
                if (m_finishing) {
                    maybeFinish();
                } else if (m_stateDirty && !m_saveTimer.isActive()) {
                    m_saveTimer.start();
                }
            },
            Qt::QueuedConnection);
    });
}

bool SyncEngine::writeState(const StateText &text)
{
    QString error;
    if (!text.save(statePath(), &error)) {
        if (!m_stateSaveFailed) {
            Console::error(QStringLiteral("sync: %1").arg(error));
        }
        m_stateSaveFailed = true;
        m_exitCode = ExitFailure;
        return false;
    }
    return true;
}

void SyncEngine::maybeFinish()
{
    if (m_finished || m_discoveriesRunning > 0 || m_collectionsRunning > 0) {
        return;
    }
    if (m_flushing) {
        m_finishing = true; // the flush in progress calls back
        return;
    }
    m_finished = true;
    m_saveTimer.stop();
    if (m_stateDirty) {
        AtomicFile::syncFileSystem(m_options.directory);
        writeState(m_state.toText());
        m_stateDirty = false;
    }
    m_progressTimer.stop();
    if (m_options.progress) {
        Console::progress(QStringLiteral("\r\033[K"));
    }
    report();
    AtomicFile::removeTree(stagingRoot());
    m_lock->unlock();
    Q_EMIT finished();
}

void SyncEngine::enqueue(bool fetch, std::function<bool()> request)
{
    // Fetches go before further listings, so that collections already listed
    // finish (and commit) early.
    (fetch ? m_fetchQueue : m_listQueue).push_back(std::move(request));
    pump();
}

void SyncEngine::requestDone()
{
    --m_inFlight;
    pump();
}

void SyncEngine::pump()
{
    // A listing starts only while few collections hold theirs: what a
    // collection lists stays until its items are fetched and committed, so
    // the memory follows these few collections, not all of the account.
    // Their fetches and the next listing still overlap.
    const int maxRequests = std::max(1, m_options.maxRequests);
    while (m_inFlight < maxRequests) {
        const bool listingAllowed = !m_listQueue.empty() && m_activeCollections < MaxActiveCollections;
        if (m_fetchQueue.empty() && !listingAllowed) {
            break;
        }
        auto &queue = m_fetchQueue.empty() ? m_listQueue : m_fetchQueue;
        std::function<bool()> request = std::move(queue.front());
        queue.pop_front();
        ++m_inFlight;
        if (!request()) {
            --m_inFlight;
        }
    }
}

void SyncEngine::drawProgress()
{
    // Each collection is an equal share of the bar: whole once committed,
    // in part by its items fetched once it is listed. A collection still to
    // be listed adds nothing, so a long listing holds the bar, never sets
    // it back; the totals only grow.
    constexpr int Width = 20;
    const int total = int(m_runs.size());
    if (total > 0) {
        double done = m_collectionsDone;
        for (const auto &run : m_runs) {
            if (run->active && run->listed && run->status == CollectionRun::Running && !run->items.isEmpty()) {
                done += double(run->stagedCount) / run->items.size();
            }
        }
        m_progressMarks = std::max(m_progressMarks, std::min(Width, int(Width * done / total)));
    }
    // What is going on first; the counts after it. One terminal line: a
    // longer one would wrap, and the next draw would clear only its end.
    QString line = QStringLiteral("[%1%2] %3 s")
                       .arg(QString(m_progressMarks, QLatin1Char('#')), QString(Width - m_progressMarks, QLatin1Char('.')))
                       .arg(m_clock.elapsed() / 1000.0, 0, 'f', 1);
    const QString activity = progressActivity();
    if (!activity.isEmpty()) {
        line += QStringLiteral("  ") + elided(activity, 30);
    }
    if (total > 0) {
        line += QStringLiteral("  collections %1/%2, items %3/%4").arg(m_collectionsDone).arg(total).arg(m_itemsFetched).arg(m_itemsToFetch);
    }
    line += (total > 0 ? QStringLiteral(", ") : QStringLiteral("  ")) + formatBytes(m_bytes);
    Console::progress(QStringLiteral("\r\033[K") + elided(line, Console::terminalColumns() - 1));
}

QString SyncEngine::progressActivity() const
{
    QStringList listing;
    QStringList fetching;
    for (const auto &run : m_runs) {
        if (!run->active || run->status != CollectionRun::Running) {
            continue;
        }
        const QString name = QStringLiteral("\"%1\"").arg(run->collection.displayName().isEmpty() ? run->key : run->collection.displayName());
        (run->listed ? fetching : listing).append(name);
    }
    QStringList parts;
    if (!listing.isEmpty()) {
        parts.append(QStringLiteral("listing %1").arg(listing.join(QStringLiteral(", "))));
    }
    if (!fetching.isEmpty()) {
        parts.append(QStringLiteral("fetching %1").arg(fetching.join(QStringLiteral(", "))));
    }
    if (m_discoveriesRunning > 0) {
        parts.append(QStringLiteral("discovering collections"));
    }
    if (parts.isEmpty() && (m_flushing || m_stateDirty)) {
        parts.append(QStringLiteral("saving"));
    }
    return parts.join(QStringLiteral("; "));
}

void SyncEngine::interrupt(int signal)
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_interrupted = true;
    m_saveTimer.stop();
    m_progressTimer.stop();
    if (m_flushThread.joinable()) {
        m_flushThread.join();
    }
    m_flushing = false;
    // A collection in progress keeps what it has fetched: those items go
    // into place with the ETags they came with.
    int kept = 0;
    for (const auto &owned : m_runs) {
        CollectionRun *run = owned.get();
        if (run->status == CollectionRun::Running && run->listed && commit(run, false)) {
            run->status = CollectionRun::Interrupted;
        }
        if (run->status == CollectionRun::Synced || run->status == CollectionRun::Interrupted) {
            kept += run->added + run->changed;
        }
    }
    if (m_stateDirty) {
        AtomicFile::syncFileSystem(m_options.directory);
        writeState(m_state.toText());
        m_stateDirty = false;
    }
    AtomicFile::removeTree(stagingRoot());
    if (m_options.progress) {
        Console::progress(QStringLiteral("\r\033[K"));
    }
    m_exitCode = InterruptSignal::exitCode(signal);
    m_errors.append(QStringLiteral("interrupted: %1 item%2 kept; the next run continues").arg(kept).arg(kept == 1 ? QString() : QStringLiteral("s")));
    Console::error(QStringLiteral("sync: %1").arg(m_errors.constLast()));
    if (m_options.json) {
        report();
    }
    m_lock->unlock();
    Q_EMIT finished();
}

void SyncEngine::report()
{
    std::vector<CollectionRun *> runs;
    runs.reserve(m_runs.size());
    for (const auto &run : m_runs) {
        runs.push_back(run.get());
    }
    std::sort(runs.begin(), runs.end(), [](const CollectionRun *a, const CollectionRun *b) {
        return a->key < b->key;
    });

    int added = 0;
    int changed = 0;
    int removed = m_removedItems;
    int unchanged = 0;
    QStringList failed;
    QJsonArray collections;
    for (CollectionRun *run : runs) {
        if (run->status == CollectionRun::Failed) {
            // Nothing of a failed collection changed locally.
            run->added = run->changed = run->removed = run->unchanged = 0;
        }
        added += run->added;
        changed += run->changed;
        removed += run->removed;
        unchanged += run->unchanged;
        const QString name = run->collection.displayName().isEmpty() ? run->key : run->collection.displayName();
        static const char *const statusNames[] = {"running", "unchanged", "synced", "failed", "interrupted"};
        QJsonObject object{
            {QStringLiteral("url"), run->key},
            {QStringLiteral("folder"), m_state.collections.value(run->key).folder},
            {QStringLiteral("displayName"), run->collection.displayName()},
            {QStringLiteral("protocol"), ProtocolInfo::protocolName(run->collection.url().protocol())},
            {QStringLiteral("status"), QString::fromLatin1(statusNames[run->status])},
            {QStringLiteral("new"), run->added},
            {QStringLiteral("changed"), run->changed},
            {QStringLiteral("deleted"), run->removed},
            {QStringLiteral("unchanged"), run->unchanged},
        };
        if (run->status == CollectionRun::Failed) {
            failed.append(name);
            object.insert(QStringLiteral("error"), run->error);
            object.insert(QStringLiteral("httpStatus"), run->httpStatus);
        }
        collections.append(object);
    }
    const double seconds = m_clock.elapsed() / 1000.0;

    if (m_options.json) {
        const QJsonObject totals{
            {QStringLiteral("collections"), int(runs.size())},
            {QStringLiteral("failed"), failed.size()},
            {QStringLiteral("new"), added},
            {QStringLiteral("changed"), changed},
            {QStringLiteral("deleted"), removed},
            {QStringLiteral("unchanged"), unchanged},
            {QStringLiteral("bytes"), double(m_bytes)},
        };
        QJsonObject root{
            {QStringLiteral("ok"), m_exitCode == ExitOk},
            {QStringLiteral("directory"), m_options.directory},
            {QStringLiteral("collections"), collections},
            {QStringLiteral("removedCollections"), QJsonArray::fromStringList(m_removedCollections)},
            {QStringLiteral("errors"), QJsonArray::fromStringList(m_errors)},
            {QStringLiteral("totals"), totals},
            {QStringLiteral("seconds"), seconds},
        };
        if (m_interrupted) {
            root.insert(QStringLiteral("interrupted"), true);
            root.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), m_errors.constLast()}});
        }
        Console::json(QJsonDocument(root));
        return;
    }
    QString line = QStringLiteral("%1 collection%2: %3 new, %4 changed, %5 deleted, %6 unchanged in %7 s")
                       .arg(runs.size())
                       .arg(runs.size() == 1 ? QString() : QStringLiteral("s"))
                       .arg(added)
                       .arg(changed)
                       .arg(removed)
                       .arg(unchanged)
                       .arg(seconds, 0, 'f', 2);
    if (!failed.isEmpty()) {
        line += QStringLiteral("; %1 failed: %2").arg(failed.size()).arg(failed.join(QStringLiteral(", ")));
    }
    if (!m_errors.isEmpty()) {
        line += QStringLiteral("; discovery failed");
    }
    Console::out(line);
}

} // namespace VelmorTool
