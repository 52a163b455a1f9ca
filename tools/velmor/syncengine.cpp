#include "syncengine.h"

#include "console.h"
#include "interruptsignal.h"
#include "itemcontent.h"
#include "safename.h"

#include "davcollection.h"
#include "davcollectionsfetchjob.h"
#include "davcollectionsmultifetchjob.h"
#include "davitem.h"
#include "davitemcreatejob.h"
#include "davitemdeletejob.h"
#include "davitemfetchjob.h"
#include "davitemmodifyjob.h"
#include "davitemsfetchjob.h"
#include "davitemslistjob.h"
#include "davitemsqueryjob.h"
#include "davcollectionsyncjob.h"
#include "davsynctokenfetchjob.h"
#include "etagcache.h"
#include "protocolinfo.h"
#include "zelio.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>

using namespace Velmor;

namespace VelmorTool
{

namespace
{
const QString StagingFolder = QStringLiteral(".velmor-staging");
const QString LockFile = QStringLiteral(".velmor.lock");
constexpr int StateSaveDelayMs = 500;
/** Collections listed and not yet done, at most. */
constexpr int MaxActiveCollections = 2;
/** The first multiget of changed items whose time decides between multigets and a query. */
constexpr int ProbeBatchSize = 10;
/**
 * Changes to the state waiting for their files to be flushed, at most before
 * a flush starts without waiting for the timer; at twice as many, the sync
 * waits for the flush in progress. What a fast answer writes between two
 * saves stays this small, whatever the number of items.
 */
constexpr size_t MaxPendingChanges = 1024;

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
 * Whether the item URL @p key names a member of the collection @p collection
 * (@p collectionKey in display form):
 * the same scheme, host and port, and a path below the collection's. A
 * listing or multiget answer may name anything; what lies elsewhere, on this
 * server or another, is no item of the collection.
 */
bool isMember(const QUrl &collection, const QString &collectionKey, const QString &key)
{
    // Most keys are the collection's own display form and one plain segment
    // after it: no URL needs parsing for those.
    if (collectionKey.endsWith(QLatin1Char('/')) && key.size() > collectionKey.size() && key.startsWith(collectionKey)) {
        const QStringView rest = QStringView(key).mid(collectionKey.size());
        const int slash = rest.indexOf(QLatin1Char('/'));
        const bool plain = (slash < 0 || slash == rest.size() - 1) && !rest.startsWith(QLatin1Char('.')) && !rest.contains(QLatin1Char('%'))
            && !rest.contains(QLatin1Char('?')) && !rest.contains(QLatin1Char('#'));
        if (plain) {
            return true;
        }
    }
    const QUrl url(key, QUrl::TolerantMode);
    if (!ZelIO::isSameOrigin(url, collection)) {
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

QByteArray contentHash(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

/** A 64-bit mix of @p value (splitmix64's finaliser). */
quint64 mixed(quint64 value)
{
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

/**
 * What identifies a folder's item files: their names (as the file system
 * holds them), sizes and times. One value per file (FNV-1a of the name,
 * mixed with size and time), added up and folded two ways, so that the
 * order of the files does not matter and nothing needs sorting or
 * allocating: a no-change sync reads thousands.
 */
class Fingerprint
{
public:
    void add(const char *name, int length, qint64 size, qint64 mtime)
    {
        quint64 hash = 0xcbf29ce484222325ULL;
        for (int i = 0; i < length; ++i) {
            hash = (hash ^ static_cast<unsigned char>(name[i])) * 0x100000001b3ULL;
        }
        addHashed(hash, size, mtime);
    }

    /** The fingerprint @p value() gave; empty (nothing added) when it is none. */
    static Fingerprint from(const QByteArray &value)
    {
        Fingerprint fingerprint;
        if (value.size() == 24) {
            std::memcpy(&fingerprint.m_sum, value.constData(), 8);
            std::memcpy(&fingerprint.m_folded, value.constData() + 8, 8);
            std::memcpy(&fingerprint.m_count, value.constData() + 16, 8);
        }
        return fingerprint;
    }

    /** Takes back an add() of the same file, size and time. */
    void remove(const QString &name, qint64 size, qint64 mtime)
    {
        Fingerprint one;
        one.add(name, size, mtime);
        m_sum -= one.m_sum;
        m_folded ^= one.m_folded;
        --m_count;
    }

    /** add() of the file @p name as the file system holds it (QFile::encodeName()). */
    void add(const QString &name, qint64 size, qint64 mtime)
    {
        quint64 hash = 0xcbf29ce484222325ULL;
        for (const QChar c : name) {
            if (c.unicode() >= 0x80) {
                const QByteArray native = QFile::encodeName(name);
                add(native.constData(), native.size(), size, mtime);
                return;
            }
            hash = (hash ^ c.unicode()) * 0x100000001b3ULL;
        }
        addHashed(hash, size, mtime);
    }

    /** The number of files added. */
    int count() const
    {
        return int(m_count);
    }

    QByteArray value() const
    {
        QByteArray result(24, Qt::Uninitialized);
        std::memcpy(result.data(), &m_sum, 8);
        std::memcpy(result.data() + 8, &m_folded, 8);
        std::memcpy(result.data() + 16, &m_count, 8);
        return result;
    }

private:
    void addHashed(quint64 hash, qint64 size, qint64 mtime)
    {
        const quint64 one = mixed(hash ^ mixed(quint64(size) ^ mixed(quint64(mtime))));
        m_sum += one;
        m_folded ^= mixed(one + 0x9e3779b97f4a7c15ULL);
        ++m_count;
    }

    quint64 m_sum = 0;
    quint64 m_folded = 0;
    quint64 m_count = 0;
};

/** The fingerprint of the item files (those ending in @p extension) in the folder @p path as they are now. */
Fingerprint folderFingerprint(const QString &path, const QString &extension)
{
    const AtomicFile::Folder folder(path);
    Fingerprint fingerprint;
    folder.scan(extension, [&fingerprint](const AtomicFile::Folder::NativeEntry &entry) {
        fingerprint.add(entry.name, entry.length, entry.size, entry.mtime);
    });
    return fingerprint;
}

/**
 * 64-bit digests of the hrefs written in a first sync, in an open-addressed
 * table: 16 bytes or less per item where the hrefs themselves take 200 and
 * more. A digest found again is an href named twice, or (very rarely) two
 * hrefs of one digest: the caller tells them apart from the state.
 */
class HrefDigests
{
public:
    static quint64 digest(const QString &href)
    {
        quint64 hash = 0xcbf29ce484222325ULL;
        for (const QChar c : href) {
            hash = (hash ^ c.unicode()) * 0x100000001b3ULL;
        }
        // 0 marks a free slot.
        return mixed(hash) | 1;
    }

    /** Adds @p digest; false when it was there already. */
    bool insert(quint64 digest)
    {
        if ((m_count + 1) * 2 > m_slots.size()) {
            grow();
        }
        if (!place(&m_slots, digest)) {
            return false;
        }
        ++m_count;
        return true;
    }

private:
    static bool place(std::vector<quint64> *table, quint64 digest)
    {
        const size_t mask = table->size() - 1;
        for (size_t i = digest & mask;; i = (i + 1) & mask) {
            quint64 &slot = (*table)[i];
            if (slot == digest) {
                return false;
            }
            if (slot == 0) {
                slot = digest;
                return true;
            }
        }
    }

    void grow()
    {
        std::vector<quint64> bigger(std::max<size_t>(64, m_slots.size() * 2), 0);
        for (const quint64 digest : m_slots) {
            if (digest != 0) {
                place(&bigger, digest);
            }
        }
        m_slots.swap(bigger);
    }

    std::vector<quint64> m_slots;
    size_t m_count = 0;
};

/**
 * The URL of @p href (display form) with the credentials of @p collectionUrl:
 * items are on the collection's origin, and only that origin ever gets them.
 */
QUrl withCredentials(const QString &href, const QUrl &collectionUrl)
{
    return ZelIO::withCredentialsOf(QUrl(href, QUrl::TolerantMode), collectionUrl);
}

/** The server of @p url, as the state keys what it learns of servers: "scheme://host:port". */
QString originOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return QStringLiteral("%1://%2:%3").arg(scheme, url.host(QUrl::FullyEncoded).toLower()).arg(url.port(scheme == QLatin1String("https") ? 443 : 80));
}
} // namespace

/** A local change on its way to the server. */
struct SyncEngine::Upload {
    enum Kind { Create, Modify, Delete };
    Kind kind = Create;
    /** The item's URL in display form. */
    QString href;
    QString file;
    /** The precondition's ETag (Modify, Delete). */
    QString etag;
    QByteArray data;
    /** The file as it was read: what the state records once the server has it. */
    AtomicFile::Folder::Entry entry;
    /** Sent again after a conflict: a second refusal is reported, not retried. */
    bool retried = false;
};

/** One collection on its way through listing, planning, fetching and uploading. */
struct SyncEngine::CollectionRun {
    enum Status { Running, Unchanged, Synced, Failed, Interrupted };
    enum Phase { Listing, Fetching, Local };

    DavCollection collection;
    DavUrl account;
    QString key;
    QString extension;
    bool contacts = false;
    Status status = Running;
    Phase phase = Listing;
    QString error;
    int httpStatus = 0;
    StoredCollection stored;
    /** Between the start of its listing and its end: it holds what it listed. */
    bool active = false;
    int outstanding = 0;
    /** Its folder was a symbolic link, now removed: none of its items' files are in the sync folder. */
    bool refetch = false;

    /** The state's items by href, kept up to date as the run changes them (not while streaming). */
    QHash<QString, StoredItem> items;
    bool itemsLoaded = false;
    /** The state had items of the collection when they were loaded. */
    bool hadStoredItems = false;
    /**
     * A first sync by a query into a staging folder of its own: each item is
     * written and queued for the state as it arrives, and the run keeps
     * nothing of it but the digest of its href (for an href named twice) and
     * its share of the fingerprint; file names are unique against the
     * staging folder's files.
     */
    bool streaming = false;
    HrefDigests streamedHrefs;
    Fingerprint streamedFiles;
    /**
     * A later sync of a folder in step with the state (its fingerprint the
     * stored one) by sync-collection from the stored token: only the items
     * the answer names are read from the state, into the maps above; the
     * fingerprint starts from the stored one and follows what the run
     * changes, and file names are unique against the folder's files too.
     */
    bool lean = false;
    Fingerprint leanFiles;
    QHash<QString, QString> hrefOfFile;
    /** Every file name in use: the state's, the unknown files' and the conflict copies'. */
    QSet<QString> takenFiles;
    /** The files read by the scan (changed or unknown): content, hash and what they were on disk. */
    QHash<QString, QByteArray> localData;
    QHash<QString, AtomicFile::Folder::Entry> localEntry;

    QVector<SyncPlan::Action> actions;
    /** Indices into actions: the items to fetch, in order; fetch batches are ranges of it. */
    QVector<int> fetches;
    /** Where in fetches the next batch begins. */
    int nextFetch = 0;
    /** Batches queued and not yet sent: each takes the next batchSize() items when it goes. */
    int batchesQueued = 0;
    /** Indices into actions: what is done once the fetches are done. */
    QVector<int> later;
    /** Indices into actions: the compares of a create that the server refused (412). */
    QSet<int> refusedCreates;
    /** Uploads decided while fetching (conflicts settled with --conflict local). */
    QVector<Upload> uploadsLater;
    std::unique_ptr<AtomicFile::Folder> folder;
    /** The collection's folder in the staging area, open once the first item is written. */
    std::unique_ptr<AtomicFile::Folder> staging;
    /**
     * The collection folder was not there: items are written straight into
     * the staging folder, which becomes the collection folder in one rename
     * when the run is done with it (settleStaging()).
     */
    bool wholeStaging = false;
    /** Conflicts left as they are, invalid files and others: both sides are not in step. */
    bool incomplete = false;

    int localCreated = 0;
    int localModified = 0;
    int localDeleted = 0;
    int serverCreated = 0;
    int serverModified = 0;
    int serverDeleted = 0;
    int conflicts = 0;
    int unresolved = 0;
    int restored = 0;
    int unchanged = 0;
    QStringList invalidFiles;
    QStringList leftFiles;
    /** Items of the state outside the collection (kept by an earlier version): they go. */
    QStringList outsiders;
    /**
     * The sync token to store once the run is complete: the one the
     * sync-collection answer gave, or the one read before a query or a
     * listing (older than what they read, so a sync from it misses nothing).
     */
    QString newSyncToken;
    /** newSyncToken was read by DavSyncTokenFetchJob before the collection was. */
    bool syncTokenRead = false;
    /** The sync-collection in flight is from an empty token: it names every member. */
    bool syncFromScratch = false;
    /** The changed items that a sync-collection answer brought with their data: ETag and data by href. */
    QHash<QString, QPair<QString, QByteArray>> prefetched;
    /** The sync-collection answer was asked for the data and named changed items without it. */
    bool dataLeftOut = false;
    /** The first multiget of the fetches has gone out: the one whose time decides the rest. */
    bool probeSent = false;
    /** The fetches that a query of the collection fetches instead of multigets: action index by href. */
    QHash<QString, int> queryWanted;
    /** Time spent writing the items of the query in flight, left out of its cost. */
    qint64 queryWriteNs = 0;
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
        if (m_options.json) {
            const QJsonObject error{{QStringLiteral("command"), QStringLiteral("sync")},
                                    {QStringLiteral("message"), message.mid(message.indexOf(QLatin1String(": ")) + 2)},
                                    {QStringLiteral("exitCode"), int(ExitFailure)}};
            Console::json(QJsonDocument(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("directory"), m_options.directory}, {QStringLiteral("error"), error}}));
        }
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
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        dropLink(m_options.directory + QLatin1Char('/') + SyncStore::fileName() + suffix);
    }
    dropLink(m_options.directory + QLatin1Char('/') + SyncStore::jsonFileName());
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
    if (!m_store.open(m_options.directory) || !m_store.collections(&m_stored) || !m_store.batchSizes(&m_batchSizes)
        || !m_store.queryCosts(&m_queryCosts)) {
        finishEarly(QStringLiteral("sync: %1").arg(m_store.errorString()));
        return;
    }
    for (const StoredCollection &collection : qAsConst(m_stored)) {
        m_folders.insert(collection.folder);
    }
    // Whatever an interrupted run staged never reached its folder: the
    // staging folder of a first sync holds what the state knows, and becomes
    // the collection folder now; anything else there goes.
    dropLink(stagingRoot());
    recoverStaging();
    AtomicFile::removeTree(stagingRoot());

    if (m_options.progress) {
        m_progressTimer.start();
    }
    discover(m_options.accounts);
}

void SyncEngine::recoverStaging()
{
    if (AtomicFile::isLink(stagingRoot()) || !QFileInfo(stagingRoot()).isDir()) {
        return;
    }
    for (const StoredCollection &collection : qAsConst(m_stored)) {
        const QString staged = stagingRoot() + QLatin1Char('/') + collection.folder;
        const QString target = m_options.directory + QLatin1Char('/') + collection.folder;
        if (AtomicFile::isLink(staged) || !QFileInfo(staged).isDir() || AtomicFile::isLink(target) || QFileInfo::exists(target)) {
            continue;
        }
        QVector<StoredItem> items;
        if (!m_store.items(collection.id, &items)) {
            continue;
        }
        QSet<QString> known;
        for (const StoredItem &item : qAsConst(items)) {
            known.insert(item.file);
        }
        const AtomicFile::Folder folder(staged);
        const QVector<AtomicFile::Folder::Entry> entries = folder.entries(QString());
        for (const AtomicFile::Folder::Entry &entry : entries) {
            // Written, but not saved in the state: perhaps not whole.
            if (entry.link || !known.contains(entry.name)) {
                folder.remove(entry.name);
            }
        }
        AtomicFile::moveIfAbsent(staged, target);
    }
}

void SyncEngine::settleStaging(CollectionRun *run)
{
    if (!run->wholeStaging || !run->staging) {
        return;
    }
    run->staging.reset();
    const QString staged = stagingRoot() + QLatin1Char('/') + run->stored.folder;
    if (AtomicFile::moveIfAbsent(staged, m_options.directory + QLatin1Char('/') + run->stored.folder)) {
        return;
    }
    // Something took the folder's place meanwhile: the items written are not
    // where the state would say, so the state forgets them, to fetch them
    // again (never to delete them on the server).
    Console::error(QStringLiteral("sync: %1 appeared while the collection was fetched into it: its items are fetched again next time")
                       .arg(m_options.directory + QLatin1Char('/') + run->stored.folder));
    if (run->streaming) {
        // Every item of the collection is one of this run's.
        const qint64 id = run->stored.id;
        queueStore([id](SyncStore &store) {
            return store.removeItems(id);
        });
        run->streamedFiles = Fingerprint();
    }
    const QStringList hrefs = run->items.keys();
    for (const QString &href : hrefs) {
        forgetItem(run, href);
    }
    run->stored.complete = false;
    run->incomplete = true;
}

void SyncEngine::discover(const QVector<DavUrl> &accounts)
{
    // One job for all accounts: CalDAV and CardDAV of a server that names
    // one folder as both home sets (Radicale) list it once.
    m_discoveriesRunning += accounts.size();
    auto *job = new DavCollectionsMultiFetchJob(accounts, nullptr);
    // The home sets of the last full discovery are listed at once, without
    // the principal lookup; the job looks the principal up itself when they
    // fail. A state that cannot say gives none: the full discovery.
    for (const DavUrl &account : accounts) {
        QStringList known;
        if (!m_store.homeSets(account.toDisplayString(), ProtocolInfo::protocolName(account.protocol()), account.url().userName(), &known)) {
            known.clear();
        }
        m_knownHomeSets.insert(homeSetsKey(account), known);
        job->setKnownHomeSets(account, known);
    }
    m_meter.watch(job);
    connect(job, &DavCollectionsMultiFetchJob::discoveryFinished, this, [this](DavCollectionsFetchJob *discovery) {
        collectionsDiscovered(discovery->davUrl(), discovery);
    });
    startJob(job);
}

void SyncEngine::collectionsDiscovered(const DavUrl &account, ZelJob *job)
{
    if (m_finished) {
        return; // interrupted
    }
    auto *fetchJob = qobject_cast<DavCollectionsFetchJob *>(job);
    const QString protocol = ProtocolInfo::protocolName(account.protocol()).toLower();
    if (job->error()) {
        m_errors.append(QStringLiteral("discovery (%1) at %2 failed: %3").arg(protocol, account.toDisplayString(), Console::davQueryError(job, account.url())));
        Console::error(QStringLiteral("sync: %1").arg(m_errors.constLast()));
        m_exitCode = ExitFailure;
    } else {
        QSet<QString> discovered;
        const auto collections = fetchJob->collections();
        for (const DavCollection &collection : collections) {
            discovered.insert(collection.url().toDisplayString());
            startCollection(collection, account);
        }
        const bool shortCut = fetchJob->knownHomeSetsListed();
        const bool vanished = std::any_of(m_stored.cbegin(), m_stored.cend(), [&](const StoredCollection &collection) {
            return hasVanished(collection, account, discovered);
        });
        if (shortCut && vanished) {
            // A collection that the remembered home sets did not list may be
            // elsewhere now: only a full discovery may say it is gone.
            confirmByFullDiscovery(account);
        } else {
            removeVanishedCollections(account, discovered);
        }
        if (!shortCut) {
            rememberHomeSets(account, fetchJob->homeSets());
        }
    }
    // Only now: a collection that needs no request finishes at once.
    --m_discoveriesRunning;
    maybeFinish();
}

QString SyncEngine::homeSetsKey(const DavUrl &account)
{
    return ProtocolInfo::protocolName(account.protocol()) + QLatin1Char(' ') + account.toDisplayString();
}

void SyncEngine::rememberHomeSets(const DavUrl &account, const QStringList &homeSets)
{
    const QString key = homeSetsKey(account);
    if (m_knownHomeSets.value(key) == homeSets) {
        return;
    }
    m_knownHomeSets.insert(key, homeSets);
    const QString accountKey = account.toDisplayString();
    const QString protocol = ProtocolInfo::protocolName(account.protocol());
    const QString userName = account.url().userName();
    queueStore([accountKey, protocol, userName, homeSets](SyncStore &store) {
        return store.saveHomeSets(accountKey, protocol, userName, homeSets);
    });
}

void SyncEngine::confirmByFullDiscovery(const DavUrl &account)
{
    ++m_discoveriesRunning;
    auto *job = new DavCollectionsFetchJob(account, nullptr);
    m_meter.watch(job);
    connect(job, &ZelJob::result, this, [this, account](ZelJob *finished) {
        collectionsDiscovered(account, finished);
    });
    startJob(job);
}

bool SyncEngine::hasVanished(const StoredCollection &collection, const DavUrl &account, const QSet<QString> &discovered) const
{
    // Only collections this account and protocol put here before are ours to
    // drop; another account's collections in the same folder stay.
    return collection.protocol == ProtocolInfo::protocolName(account.protocol()) && collection.account == account.toDisplayString()
        && !discovered.contains(collection.url) && !m_startedCollections.contains(collection.url);
}

void SyncEngine::removeVanishedCollections(const DavUrl &account, const QSet<QString> &discovered)
{
    for (int index = m_stored.size() - 1; index >= 0; --index) {
        const StoredCollection collection = m_stored.at(index);
        if (!hasVanished(collection, account, discovered)) {
            continue;
        }
        QVector<StoredItem> items;
        if (!m_store.items(collection.id, &items)) {
            // Its files are not known: it stays, to be removed by a later run.
            Console::error(QStringLiteral("sync: collection %1 is gone from the server, but its saved state could not be read: %2")
                               .arg(collection.url, m_store.errorString()));
            m_exitCode = ExitFailure;
            continue;
        }
        // Only files as they were synced go; an edited one is the user's.
        // A folder that is a link holds none of the collection's files: the
        // link goes, what it points to stays.
        const QString path = m_options.directory + QLatin1Char('/') + collection.folder;
        if (dropLink(path)) {
            items.clear();
        }
        const AtomicFile::Folder folder(path);
        QStringList kept;
        for (const StoredItem &item : qAsConst(items)) {
            AtomicFile::Folder::Entry entry;
            if (!folder.entry(item.file, &entry)) {
                continue;
            }
            // A link in the file's place is removed itself, never followed.
            bool asSynced = entry.link || (entry.size == item.size && entry.mtime == item.mtime);
            QByteArray data;
            QString error;
            if (!asSynced && entry.size == item.size && folder.read(item.file, &data, &error)) {
                asSynced = contentHash(data) == item.hash;
            }
            if (asSynced && folder.remove(item.file)) {
                ++m_removedItems;
            } else {
                kept.append(item.file);
            }
        }
        folder.remove(QStringLiteral("displayname"));
        folder.remove(QStringLiteral("color"));
        QDir(m_options.directory).rmdir(collection.folder);
        if (!kept.isEmpty()) {
            Console::error(QStringLiteral("sync: collection %1 is gone from the server; %2 changed file%3 kept in %4: %5")
                               .arg(collection.url)
                               .arg(kept.size())
                               .arg(kept.size() == 1 ? QString() : QStringLiteral("s"), path, kept.join(QStringLiteral(", "))));
        }
        m_folders.remove(collection.folder);
        m_removedCollections.append(collection.url);
        m_stored.remove(index);
        const qint64 id = collection.id;
        queueStore([id](SyncStore &store) {
            return store.removeCollection(id);
        });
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
    run->contacts = collection.url().protocol() == CardDav || (collection.contentTypes() & DavCollection::Contacts);
    run->extension = run->contacts ? QStringLiteral(".vcf") : QStringLiteral(".ics");

    const auto known = std::find_if(m_stored.cbegin(), m_stored.cend(), [&key](const StoredCollection &stored) {
        return stored.url == key;
    });
    if (known != m_stored.cend()) {
        run->stored = *known;
    } else {
        run->stored.url = key;
        run->stored.folder = SafeName::unique(SafeName::collectionFolderName(key), m_folders, key);
        run->stored.protocol = ProtocolInfo::protocolName(collection.url().protocol());
        run->stored.account = account.toDisplayString();
        // Saved at once: the items written from now on refer to its row.
        if (!m_store.begin() || !m_store.saveCollection(&run->stored) || !m_store.commit()) {
            m_store.rollback();
            fail(run, m_store.errorString(), 0);
            finishCollection(run);
            return;
        }
        m_stored.append(run->stored);
    }
    m_folders.insert(run->stored.folder);
    run->newSyncToken = run->stored.syncToken;

    const QString folderPath = m_options.directory + QLatin1Char('/') + run->stored.folder;
    run->refetch = dropLink(folderPath);
    const bool folderExists = QDir(folderPath).exists();
    if (run->stored.complete && folderExists && !run->stored.ctag.isEmpty() && run->stored.ctag == collection.CTag()) {
        // The CalendarServer "getctag" changes with every change to a
        // member: the server has nothing new. The folder gives the same
        // names, sizes and times as after the last sync: nothing changed here
        // either, and the state's items need not even be read.
        const Fingerprint fingerprint = folderFingerprint(folderPath, run->extension);
        if (!run->stored.fingerprint.isEmpty() && fingerprint.value() == run->stored.fingerprint) {
            // The state's files are these, one for one (the fingerprint
            // holds their number): their count needs no query.
            run->status = CollectionRun::Unchanged;
            run->unchanged = fingerprint.count();
            writeMetadata(run);
            finishCollection(run);
            return;
        }
        // Local changes only: no listing needed.
        run->outstanding = 1;
        if (!loadItems(run)) {
            requestFinished(run);
            return;
        }
        plan(run, {}, {});
        requestFinished(run);
        return;
    }
    enqueue(false, [this, run] {
        return readCollection(run);
    });
}

bool SyncEngine::loadItems(CollectionRun *run)
{
    if (run->itemsLoaded) {
        return true;
    }
    // Straight into the run's maps, one row at a time: no list of them all
    // beside the maps.
    const qint64 id = run->stored.id;
    const bool refetch = run->refetch;
    const int count = refetch ? 0 : m_store.itemCount(id);
    run->items.reserve(std::max(0, count));
    run->hrefOfFile.reserve(std::max(0, count));
    run->takenFiles.reserve(std::max(0, count));
    bool any = false;
    QStringList forgotten;
    const bool read = m_store.items(id, [this, run, refetch, &any, &forgotten](StoredItem &&item) {
        any = true;
        if (refetch) {
            forgotten.append(item.href);
            return;
        }
        keepItem(run, std::move(item));
    });
    if (!read) {
        // Without the items it had, the collection cannot be compared with
        // either side: it keeps its state and files as they are.
        run->items = {};
        run->hrefOfFile = {};
        run->takenFiles = {};
        fail(run, QStringLiteral("its saved state could not be read: %1").arg(m_store.errorString()), 0);
        return false;
    }
    // Its files were not where the state says: forgotten, to be fetched again.
    for (const QString &href : qAsConst(forgotten)) {
        queueStore([id, href](SyncStore &store) {
            return store.removeItem(id, href);
        });
    }
    run->hadStoredItems = any;
    run->itemsLoaded = true;
    return true;
}

bool SyncEngine::readCollection(CollectionRun *run)
{
    run->active = true;
    ++m_activeCollections;
    const QString folderPath = m_options.directory + QLatin1Char('/') + run->stored.folder;
    if (run->collection.url().protocol() != GroupDav && run->collection.supportsSyncCollection() && !run->stored.syncToken.isEmpty()
        && run->stored.complete && !run->refetch && !run->stored.fingerprint.isEmpty() && QDir(folderPath).exists()) {
        // Nothing changed here: what the server reports changed is all there
        // is to compare, and only those items need reading.
        const Fingerprint fingerprint = folderFingerprint(folderPath, run->extension);
        if (fingerprint.value() == run->stored.fingerprint) {
            run->lean = true;
            run->leanFiles = fingerprint;
            run->itemsLoaded = true;
            return syncCollection(run);
        }
    }
    if (!loadItems(run)) {
        QTimer::singleShot(0, this, [this, run] {
            if (!m_finished) {
                finishCollection(run);
            }
        });
        return false;
    }
    // GroupDAV has neither REPORT: its listing, then one GET per item.
    if (run->collection.url().protocol() != GroupDav) {
        // A first sync into no folder has nothing to compare: the items
        // come with their data in one answer, instead of a listing and
        // multigets that cost the server several times as much.
        if (run->items.isEmpty() && !QDir(m_options.directory + QLatin1Char('/') + run->stored.folder).exists()) {
            // The token first: a sync from it later reports what changes
            // while the query is read. Discovery does not ask for it (it
            // costs Radicale a pass over the collection each time), and a
            // sync-collection from an empty token with the data costs
            // Radicale twice the query, while Xandikos leaves the data out.
            run->newSyncToken = run->collection.syncToken();
            if (run->collection.supportsSyncCollection() && run->newSyncToken.isEmpty()) {
                return fetchSyncToken(run);
            }
            return queryCollection(run);
        }
        // Only what changed since the last sync (RFC 6578), not the whole
        // listing; without a token, every member's ETag in one report,
        // which costs Radicale far less than a listing by PROPFIND.
        if (run->collection.supportsSyncCollection()) {
            return syncCollection(run);
        }
    }
    return listCollection(run);
}

void SyncEngine::keepItem(CollectionRun *run, StoredItem &&item)
{
    run->hrefOfFile.insert(item.file, item.href);
    run->takenFiles.insert(item.file);
    const QString href = item.href;
    run->items.insert(href, std::move(item));
}

bool SyncEngine::loadNamed(CollectionRun *run, const QString &href)
{
    if (!run->lean || run->items.contains(href)) {
        return true;
    }
    StoredItem item;
    bool found = false;
    if (!m_store.item(run->stored.id, href, &item, &found)) {
        fail(run, QStringLiteral("its saved state could not be read: %1").arg(m_store.errorString()), 0);
        return false;
    }
    if (found) {
        keepItem(run, std::move(item));
    }
    return true;
}

void SyncEngine::collectOutsiders(CollectionRun *run)
{
    const QUrl collectionUrl = run->collection.url().url();
    run->outsiders.clear();
    if (run->lean) {
        // Read one row at a time; only the outsiders stay (in the maps).
        const bool read = m_store.items(run->stored.id, [&](StoredItem &&item) {
            if (!isMember(collectionUrl, run->key, item.href) && !run->items.contains(item.href)) {
                run->outsiders.append(item.href);
                keepItem(run, std::move(item));
            }
        });
        if (!read) {
            fail(run, QStringLiteral("its saved state could not be read: %1").arg(m_store.errorString()), 0);
        }
        return;
    }
    for (auto it = run->items.cbegin(); it != run->items.cend(); ++it) {
        if (!isMember(collectionUrl, run->key, it.key())) {
            run->outsiders.append(it.key());
        }
    }
}

bool SyncEngine::fetchSyncToken(CollectionRun *run)
{
    ++run->outstanding;
    auto *job = new DavSyncTokenFetchJob(run->collection.url(), nullptr);
    m_meter.watch(job);
    connect(job, &ZelJob::result, this, [this, run](ZelJob *finishedJob) {
        if (m_finished) {
            return; // interrupted
        }
        syncTokenFetched(run, finishedJob);
    });
    startJob(job);
    return true;
}

void SyncEngine::syncTokenFetched(CollectionRun *run, ZelJob *job)
{
    // Without a token the query still serves; the next sync that finds the
    // CTag changed asks for every member's ETag instead.
    const QString token = job->error() ? QString() : qobject_cast<DavSyncTokenFetchJob *>(job)->syncToken();
    run->newSyncToken = token;
    run->syncTokenRead = !token.isEmpty();
    // The query goes next, before any other collection's request.
    --run->outstanding;
    enqueue(true, [this, run] {
        return queryCollection(run);
    });
    requestDone();
}

bool SyncEngine::queryCollection(CollectionRun *run)
{
    // The plan of a folder that is not there and a server that lists
    // nothing: no action. Each item that arrives is one fetch of it.
    plan(run, {}, {});
    // Only into a staging folder of its own that holds every file of the
    // collection, and where the state had no item before.
    run->streaming = run->wholeStaging && !run->hadStoredItems && run->items.isEmpty();
    ++run->outstanding;
    startQuery(
        run,
        [this, run](const DavItem &item) {
            queriedItem(run, item);
        },
        [this, run](ZelJob *job) {
            queried(run, job);
        });
    return true;
}

void SyncEngine::startQuery(CollectionRun *run, const std::function<void(const DavItem &)> &received, const std::function<void(ZelJob *)> &done)
{
    run->queryWriteNs = 0;
    auto *job = new DavItemsQueryJob(run->collection.url(), nullptr);
    m_meter.watchFetch(job, run);
    connect(job, &DavItemsQueryJob::itemReceived, this, [this, run, received](const DavItem &item) {
        if (m_finished) {
            return;
        }
        QElapsedTimer writing;
        writing.start();
        received(item);
        run->queryWriteNs += writing.nsecsElapsed();
    });
    QElapsedTimer timer;
    timer.start();
    connect(job, &ZelJob::result, this, [this, run, timer, done](ZelJob *finishedJob) {
        if (m_finished) {
            return; // interrupted
        }
        requestDone();
        if (!finishedJob->error()) {
            learnQueryCost(run, timer.nsecsElapsed(), qobject_cast<DavItemsQueryJob *>(finishedJob)->itemCount());
        }
        done(finishedJob);
    });
    startJob(job);
}

void SyncEngine::queriedItem(CollectionRun *run, const DavItem &item)
{
    if (run->status == CollectionRun::Failed) {
        return;
    }
    const QString key = item.url().toDisplayString();
    if (!isMember(run->collection.url().url(), run->key, key)) {
        Console::error(QStringLiteral("sync: collection %1: skipped the item %2, which lies outside the collection").arg(run->key, key));
        return;
    }
    if (run->streaming ? !run->streamedHrefs.insert(HrefDigests::digest(key)) && isStreamed(run, key) : run->items.contains(key)) {
        return; // named twice in the answer
    }
    SyncPlan::Action action;
    action.kind = SyncPlan::Action::Fetch;
    action.href = key;
    action.etag = item.etag();
    ++m_itemsToFetch;
    if (run->streaming) {
        // Written and queued for the state: nothing of it stays here.
        fetched(run, action, false, item.data(), item.etag(), item.url().url());
        return;
    }
    run->actions.append(action);
    fetched(run, run->actions.size() - 1, item.data(), item.etag(), item.url().url());
}

void SyncEngine::learnQueryCost(CollectionRun *run, qint64 elapsedNs, int items)
{
    // What the server and the reading took, not the writing: a query of a
    // collection whose items are mostly unchanged writes few of them.
    if (items <= 0) {
        return;
    }
    const double cost = std::max<qint64>(0, elapsedNs - run->queryWriteNs) / 1e9 / items;
    const QString key = run->key;
    m_queryCosts.insert(key, cost);
    queueStore([key, cost](SyncStore &store) {
        return store.saveQueryCost(key, cost);
    });
}

bool SyncEngine::isStreamed(CollectionRun *run, const QString &href)
{
    // The changes not yet committed, then the state: only this run wrote
    // items of the collection.
    const qint64 id = run->stored.id;
    auto queued = [&](const StoreChanges &changes) {
        return std::any_of(changes.cbegin(), changes.cend(), [&](const StoreChange &change) {
            return !change.other && change.collection == id && change.item.href == href;
        });
    };
    if (queued(m_pending) || (m_flushed && queued(*m_flushed))) {
        return true;
    }
    bool found = false;
    if (!m_store.hasItem(id, href, &found)) {
        // Not known to be there: written (again) rather than lost.
        return false;
    }
    return found;
}

void SyncEngine::queried(CollectionRun *run, ZelJob *job)
{
    auto *query = qobject_cast<DavItemsQueryJob *>(job);
    if (job->error() && query->itemCount() == 0) {
        // Refused, or not understood: nothing is written yet, and the
        // listing with multigets does the same.
        listInstead(run);
        return;
    }
    if (job->error()) {
        // What arrived is written and saved; the next run lists the rest.
        fail(run, QStringLiteral("fetching the items failed: %1").arg(Console::jobError(job)), query->latestResponseCode());
    }
    requestFinished(run);
}

bool SyncEngine::syncCollection(CollectionRun *run)
{
    ++run->outstanding;
    run->syncFromScratch = run->stored.syncToken.isEmpty();
    auto *job = new DavCollectionSyncJob(run->collection.url(), run->stored.syncToken, nullptr);
    m_meter.watch(job);
    // The data in the same answer where the server gives it; the rest by
    // multiget. From an empty token every member is named, most of them
    // unchanged: their ETags alone, and a multiget of what changed.
    job->setFetchData(!run->syncFromScratch);
    job->setKeepItems(true);
    connect(job, &ZelJob::result, this, [this, run](ZelJob *finishedJob) {
        if (m_finished) {
            return; // interrupted
        }
        requestDone();
        collectionSynced(run, finishedJob);
    });
    startJob(job);
    return true;
}

void SyncEngine::collectionSynced(CollectionRun *run, ZelJob *job)
{
    auto *sync = qobject_cast<DavCollectionSyncJob *>(job);
    if (job->error()) {
        // A token the server no longer accepts (DAV:valid-sync-token), or
        // a server that refuses the report now: the listing compares every
        // ETag, and the next sync starts from an empty token.
        run->stored.syncToken.clear();
        listInstead(run);
        return;
    }
    const QUrl collectionUrl = run->collection.url().url();
    QHash<QString, QString> serverChanged;
    QSet<QString> members;
    const QVector<DavItem> changed = sync->changedItems();
    for (const DavItem &item : changed) {
        const QString key = item.url().toDisplayString();
        if (!isMember(collectionUrl, run->key, key)) {
            Console::error(QStringLiteral("sync: collection %1: skipped the item %2, which lies outside the collection").arg(run->key, key));
            continue;
        }
        if (run->syncFromScratch) {
            members.insert(key);
        }
        if (!loadNamed(run, key)) {
            break;
        }
        // Reported again with the ETag the state has (servers whose
        // tokens are times do so): nothing to fetch.
        const auto known = run->items.constFind(key);
        if (known != run->items.cend() && known->etag == item.etag() && !item.etag().isEmpty()) {
            continue;
        }
        serverChanged.insert(key, item.etag());
        if (!item.data().isEmpty()) {
            run->prefetched.insert(key, qMakePair(item.etag(), item.data()));
        } else if (!run->syncFromScratch) {
            // Asked for and left out (Xandikos answers 404 for it): the
            // data comes by multiget, or by a query of the collection.
            run->dataLeftOut = true;
        }
    }
    collectOutsiders(run);
    QSet<QString> serverDeleted(run->outsiders.cbegin(), run->outsiders.cend());
    for (const QString &url : sync->removedUrls()) {
        if (loadNamed(run, url) && run->items.contains(url)) {
            serverDeleted.insert(url);
        }
    }
    if (run->syncFromScratch) {
        // RFC 6578 §3.4: from an empty token the answer names every member;
        // what the state has beyond them is gone.
        for (auto it = run->items.cbegin(); it != run->items.cend(); ++it) {
            if (!members.contains(it.key())) {
                serverDeleted.insert(it.key());
            }
        }
    }
    run->newSyncToken = sync->syncToken();
    plan(run, serverChanged, serverDeleted);
    requestFinished(run);
}

void SyncEngine::listInstead(CollectionRun *run)
{
    run->phase = CollectionRun::Listing;
    // Nothing was written: the listing's items go through the maps.
    run->streaming = false;
    run->actions.clear();
    run->fetches.clear();
    run->later.clear();
    run->prefetched.clear();
    run->folder.reset();
    if (run->lean) {
        // The listing compares every item: all of them are read now.
        run->lean = false;
        run->itemsLoaded = false;
        run->items = {};
        run->hrefOfFile = {};
        run->takenFiles = {};
        if (!loadItems(run)) {
            requestFinished(run);
            return;
        }
    }
    // The request that did not serve is done; the listing takes its place.
    --run->outstanding;
    enqueue(true, [this, run] {
        return listCollection(run);
    });
}

bool SyncEngine::listCollection(CollectionRun *run)
{
    const QUrl collectionUrl = run->collection.url().url();
    auto cache = std::make_shared<EtagCache>(nullptr);
    collectOutsiders(run);
    for (auto it = run->items.cbegin(); it != run->items.cend(); ++it) {
        if (isMember(collectionUrl, run->key, it.key())) {
            cache->setEtag(it.key(), it->etag);
        }
    }
    // A token read before is older than what the listing reads: a sync
    // from it next time misses nothing.
    if (!run->syncTokenRead) {
        run->newSyncToken = run->collection.syncToken();
    }
    ++run->outstanding;
    auto *job = new DavItemsListJob(run->collection.url(), cache, nullptr);
    m_meter.watch(job);
    connect(job, &ZelJob::result, this, [this, run](ZelJob *finishedJob) {
        if (m_finished) {
            return; // interrupted
        }
        requestDone();
        collectionListed(run, finishedJob);
    });
    startJob(job);
    return true;
}

void SyncEngine::collectionListed(CollectionRun *run, ZelJob *job)
{
    auto *listJob = qobject_cast<DavItemsListJob *>(job);
    if (job->error()) {
        fail(run, QStringLiteral("listing failed: %1").arg(Console::davQueryError(job, run->collection.url().url())), listJob->latestResponseCode());
        requestFinished(run);
        return;
    }
    // Keys and ETags only, shared with the job's strings: nothing else of
    // the listing outlives the job.
    const auto changed = listJob->changedEtags();
    QHash<QString, QString> serverChanged;
    serverChanged.reserve(changed.size());
    const QUrl collectionUrl = run->collection.url().url();
    for (const auto &item : changed) {
        if (!isMember(collectionUrl, run->key, item.url)) {
            // Not fetched either: it may be on a host that the account's
            // credentials are not for, or one that cannot be reached.
            Console::error(QStringLiteral("sync: collection %1: skipped the item %2, which lies outside the collection").arg(run->key, item.url));
            continue;
        }
        serverChanged.insert(item.url, item.etag);
    }
    const QStringList deleted = listJob->deletedItems() + run->outsiders;
    plan(run, serverChanged, QSet<QString>(deleted.cbegin(), deleted.cend()));
    requestFinished(run);
}

void SyncEngine::scanFolder(CollectionRun *run, SyncPlan::Input *input)
{
    const QString folderPath = m_options.directory + QLatin1Char('/') + run->stored.folder;
    if (!QDir(folderPath).exists()) {
        // A first sync, or a folder removed: every item the state knows was
        // deleted here, if any.
        run->wholeStaging = !AtomicFile::isLink(folderPath);
        for (auto it = run->items.cbegin(); it != run->items.cend(); ++it) {
            input->known.append(SyncPlan::Known{it.key(), it->file, it->etag, SyncPlan::Known::Deleted});
        }
        return;
    }
    run->folder = std::make_unique<AtomicFile::Folder>(folderPath);
    if (run->lean) {
        // The folder is as the state says: the items read are unchanged here.
        for (auto it = run->items.cbegin(); it != run->items.cend(); ++it) {
            input->known.append(SyncPlan::Known{it.key(), it->file, it->etag, SyncPlan::Known::Unchanged});
        }
        return;
    }
    const AtomicFile::Folder &folder = *run->folder;
    const QVector<AtomicFile::Folder::Entry> entries = folder.entries(run->extension);
    const bool twoWay = m_options.mode == SyncMode::TwoWay;
    QSet<QString> present;
    present.reserve(entries.size());
    auto read = [&](const AtomicFile::Folder::Entry &entry, QByteArray *data) {
        QString error;
        if (!folder.read(entry.name, data, &error)) {
            Console::error(QStringLiteral("sync: %1").arg(error));
            return false;
        }
        return true;
    };
    QStringList links;
    for (const AtomicFile::Folder::Entry &entry : entries) {
        present.insert(entry.name);
        const QString href = run->hrefOfFile.value(entry.name);
        if (entry.link) {
            // Nothing is read or sent through a link. In an item's place it
            // counts as unchanged: the server's next version replaces the
            // link, not what it points to.
            if (href.isEmpty()) {
                run->takenFiles.insert(entry.name);
                links.append(entry.name);
            }
            continue;
        }
        if (href.isEmpty()) {
            QByteArray data;
            if (!read(entry, &data)) {
                run->incomplete = true;
                continue;
            }
            run->takenFiles.insert(entry.name);
            if (twoWay && !ItemContent::looksValid(data, run->contacts)) {
                run->invalidFiles.append(entry.name);
                continue;
            }
            run->localEntry.insert(entry.name, entry);
            run->localData.insert(entry.name, data);
            input->unknownFiles.append(entry.name);
            continue;
        }
        StoredItem &item = run->items[href];
        if (entry.size == item.size && entry.mtime == item.mtime) {
            continue;
        }
        QByteArray data;
        if (!read(entry, &data)) {
            run->incomplete = true;
            continue;
        }
        if (contentHash(data) == item.hash) {
            // Touched, not changed: the state learns the new time, so that
            // the file is not read again next time.
            item.size = entry.size;
            item.mtime = entry.mtime;
            queuePut(run->stored.id, item);
            continue;
        }
        if (twoWay && !ItemContent::looksValid(data, run->contacts)) {
            run->invalidFiles.append(entry.name);
            continue;
        }
        run->localEntry.insert(entry.name, entry);
        run->localData.insert(entry.name, data);
    }
    if (!links.isEmpty()) {
        Console::error(QStringLiteral("sync: %1: symbolic links are not synced, left alone: %2").arg(run->stored.folder, links.join(QStringLiteral(", "))));
    }
    const QSet<QString> invalid(run->invalidFiles.cbegin(), run->invalidFiles.cend());
    input->known.reserve(run->items.size());
    for (auto it = run->items.cbegin(); it != run->items.cend(); ++it) {
        if (invalid.contains(it->file)) {
            continue; // untouched on both sides, and reported
        }
        SyncPlan::Known::Local local = SyncPlan::Known::Unchanged;
        if (!present.contains(it->file)) {
            local = SyncPlan::Known::Deleted;
        } else if (run->localData.contains(it->file)) {
            local = SyncPlan::Known::Changed;
        }
        input->known.append(SyncPlan::Known{it.key(), it->file, it->etag, local});
    }
}

void SyncEngine::plan(CollectionRun *run, const QHash<QString, QString> &serverChanged, const QSet<QString> &serverDeleted)
{
    run->phase = CollectionRun::Fetching;
    SyncPlan::Input input;
    input.mode = m_options.mode;
    scanFolder(run, &input);
    input.serverChanged = serverChanged;
    input.serverDeleted = serverDeleted;
    for (const QString &file : qAsConst(run->invalidFiles)) {
        const QString href = run->hrefOfFile.value(file);
        input.serverChanged.remove(href);
        input.serverDeleted.remove(href);
    }
    if (!run->invalidFiles.isEmpty()) {
        run->incomplete = true;
        Console::error(QStringLiteral("sync: %1: %2 not %3, left untouched: %4")
                           .arg(run->stored.folder, run->invalidFiles.size() == 1 ? QStringLiteral("file is") : QStringLiteral("files are"),
                                run->contacts ? QStringLiteral("a vCard") : QStringLiteral("iCalendar"), run->invalidFiles.join(QStringLiteral(", "))));
    }
    // An unknown file meets the server's item that would have been written
    // to it (a run that stopped before it saved the state), or the item it
    // would be created as.
    QSet<QString> unknown(input.unknownFiles.cbegin(), input.unknownFiles.cend());
    const QString base = run->key.endsWith(QLatin1Char('/')) ? run->key : run->key + QLatin1Char('/');
    for (const QString &file : qAsConst(input.unknownFiles)) {
        const QString segment = SyncPlan::hrefForNewFile(file, ItemContent::uid(run->localData.value(file)), run->extension);
        const QString href = segment.isEmpty() ? QString() : DavUrl(QUrl(base).resolved(QUrl(segment)), run->collection.url().protocol()).toDisplayString();
        // An href that another file of the state has already is no new one.
        if (!href.isEmpty() && !run->items.contains(href)) {
            input.hrefOfUnknown.insert(file, href);
        }
    }
    if (!unknown.isEmpty()) {
        for (auto it = input.serverChanged.cbegin(); it != input.serverChanged.cend(); ++it) {
            if (run->items.contains(it.key())) {
                continue;
            }
            const QString file = SafeName::itemFileName(it.key(), run->extension);
            if (unknown.contains(file)) {
                input.hrefOfUnknown.insert(file, it.key());
            }
        }
    }
    for (const QString &file : qAsConst(input.unknownFiles)) {
        if (!input.hrefOfUnknown.contains(file)) {
            // Neither a plain name nor a UID: a name of its own.
            input.hrefOfUnknown.insert(file, base + QUuid::createUuid().toString(QUuid::WithoutBraces) + run->extension);
        }
    }

    if (m_options.mode == SyncMode::TwoWay && input.known.size() >= 2
        && std::all_of(input.known.cbegin(), input.known.cend(), [](const SyncPlan::Known &item) {
               return item.local == SyncPlan::Known::Deleted;
           })) {
        // A folder emptied or removed as a whole is rather a mistake than
        // the wish to empty the collection on the server.
        fail(run,
             QStringLiteral("every file of the collection is gone from %1: nothing is deleted on the server "
                            "(velmor sync --download-only brings the files back; delete the items on the server to empty it)")
                 .arg(run->stored.folder),
             0);
        return;
    }
    run->actions = SyncPlan::make(input);
    QSet<QString> acted;
    for (int index = 0; index < run->actions.size(); ++index) {
        const SyncPlan::Action &action = run->actions.at(index);
        acted.insert(action.href);
        switch (action.kind) {
        case SyncPlan::Action::Fetch:
        case SyncPlan::Action::Restore:
        case SyncPlan::Action::Compare:
            run->fetches.append(index);
            break;
        case SyncPlan::Action::Resolve:
            // A deleted file comes back from the server's version.
            if (action.conflict == SyncPlan::Conflict::LocalDeletedServerChanged
                && SyncPlan::resolve(action.conflict, m_options.conflictPolicy, m_options.mode, false) == SyncPlan::Resolution::TakeServer) {
                run->fetches.append(index);
            } else {
                run->later.append(index);
            }
            break;
        case SyncPlan::Action::Leave:
            run->leftFiles.append(action.file);
            break;
        default:
            run->later.append(index);
            break;
        }
    }
    for (const SyncPlan::Known &item : qAsConst(input.known)) {
        if (!acted.contains(item.href)) {
            ++run->unchanged;
        }
    }
    if (run->lean) {
        // The state's items that were not read: the folder has each as synced.
        run->unchanged += run->leanFiles.count() - int(input.known.size());
    }
    if (!run->leftFiles.isEmpty()) {
        Console::error(QStringLiteral("sync: %1: %2 not on the server, left alone (--download-only): %3")
                           .arg(run->stored.folder, run->leftFiles.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"),
                                run->leftFiles.join(QStringLiteral(", "))));
    }
    startFetches(run);
}

void SyncEngine::startFetches(CollectionRun *run)
{
    if (!run->prefetched.isEmpty()) {
        // What the sync-collection answer brought along needs no request.
        QVector<int> rest;
        QVector<int> ready;
        for (const int index : qAsConst(run->fetches)) {
            const auto found = run->prefetched.constFind(run->actions.at(index).href);
            (found != run->prefetched.cend() && found->first == run->actions.at(index).etag ? ready : rest).append(index);
        }
        run->fetches = rest;
        m_itemsToFetch += ready.size();
        m_itemsWithoutFetch += ready.size();
        for (const int index : qAsConst(ready)) {
            const auto &found = run->prefetched[run->actions.at(index).href];
            fetched(run, index, found.second, found.first);
        }
        run->prefetched.clear();
    }
    const int count = run->fetches.size();
    m_itemsToFetch += count;
    if (ProtocolInfo::useMultiget(run->collection.url().protocol())) {
        run->nextFetch = 0;
        queueBatches(run);
    } else {
        for (int position = 0; position < count; ++position) {
            ++run->outstanding;
            const int index = run->fetches.at(position);
            enqueue(true, [this, run, index] {
                return fetchOne(run, index);
            });
        }
    }
}

int SyncEngine::batchSize(const CollectionRun *run) const
{
    // What the server took before, where it refused more.
    const int learned = m_batchSizes.value(originOf(run->collection.url().url()));
    const int batch = learned > 0 ? std::min(std::max(1, m_options.batchSize), learned) : std::max(1, m_options.batchSize);
    // The first multiget of what a sync-collection named without the data
    // is small where a query of the collection is known to be cheap per
    // item: its time tells which of the two fetches the rest for less.
    return probesBatches(run) ? std::min(batch, ProbeBatchSize) : batch;
}

bool SyncEngine::probesBatches(const CollectionRun *run) const
{
    return run->dataLeftOut && !run->probeSent && m_queryCosts.contains(run->key);
}

void SyncEngine::queueBatches(CollectionRun *run)
{
    // Enough batches for what is left, at the size known now: a size
    // learned meanwhile makes more of them. A batch may go out at once,
    // from inside enqueue(). Nothing more is fetched for a collection that
    // failed.
    if (run->status == CollectionRun::Failed) {
        return;
    }
    const int batch = batchSize(run);
    while (run->batchesQueued * qint64(batch) < int(run->fetches.size()) - run->nextFetch) {
        ++run->batchesQueued;
        ++run->outstanding;
        enqueue(true, [this, run] {
            return fetchBatch(run);
        });
    }
}

void SyncEngine::learnBatchSize(CollectionRun *run, int size)
{
    const QString origin = originOf(run->collection.url().url());
    const int known = m_batchSizes.value(origin);
    if (size <= 0 || (known > 0 && known <= size)) {
        return;
    }
    m_batchSizes.insert(origin, size);
    queueStore([origin, size](SyncStore &store) {
        return store.saveBatchSize(origin, size);
    });
}

bool SyncEngine::fetchBatch(CollectionRun *run)
{
    --run->batchesQueued;
    const int from = run->nextFetch;
    const int to = std::min(int(run->fetches.size()), from + batchSize(run));
    if (run->status == CollectionRun::Failed || from >= to) {
        // Nothing more is fetched for a collection that failed.
        requestFinished(run);
        return false;
    }
    const bool probe = probesBatches(run);
    run->probeSent = true;
    run->nextFetch = to;
    QStringList keys;
    keys.reserve(to - from);
    for (int position = from; position < to; ++position) {
        keys.append(run->actions.at(run->fetches.at(position)).href);
    }
    auto *job = new DavItemsFetchJob(run->collection.url(), keys, nullptr);
    m_meter.watchFetch(job, run);
    QElapsedTimer timer;
    timer.start();
    connect(job, &ZelJob::result, this, [this, run, from, to, probe, timer](ZelJob *finishedJob) {
        if (m_finished) {
            return; // interrupted
        }
        auto *fetchJob = qobject_cast<DavItemsFetchJob *>(finishedJob);
        if (probe && !finishedJob->error()) {
            queryInsteadOfBatches(run, timer.nsecsElapsed(), to - from);
        }
        // The job split what the server refused; the batches still to go
        // (the next one from inside requestDone()) are no larger than what
        // it took.
        learnBatchSize(run, fetchJob->workingBatchSize());
        queueBatches(run);
        requestDone();
        if (finishedJob->error()) {
            fail(run, QStringLiteral("fetching items failed: %1").arg(Console::jobError(finishedJob, run->collection.url().url())), fetchJob->latestResponseCode());
        } else {
            for (int position = from; position < to; ++position) {
                const int index = run->fetches.at(position);
                const DavItem item = fetchJob->item(run->actions.at(index).href);
                if (item.url().url().isEmpty()) {
                    // Not in the multiget answer (or under another spelling of
                    // its href): fetch it on its own.
                    ++run->outstanding;
                    enqueue(true, [this, run, index] {
                        return fetchOne(run, index);
                    });
                    continue;
                }
                fetched(run, index, item.data(), item.etag());
            }
        }
        requestFinished(run);
    });
    startJob(job);
    return true;
}

void SyncEngine::queryInsteadOfBatches(CollectionRun *run, qint64 probeNs, int probed)
{
    // Some servers look each href up among all the collection's members
    // (Xandikos: a multiget, a GET alike, costs hrefs x members), while a
    // query of the collection is one pass over it. The multigets of the
    // rest are reckoned at the first one's time per item, the query at the
    // time per item the last one took, for every member.
    const int rest = int(run->fetches.size()) - run->nextFetch;
    if (rest <= 0 || probed <= 0) {
        return;
    }
    const double multigets = probeNs / 1e9 / probed * rest;
    // A lean run has read few of the members: the fingerprint counts them all.
    const qint64 members = run->lean ? run->leanFiles.count() : run->items.size();
    const double query = m_queryCosts.value(run->key) * std::max<qint64>(members, rest);
    if (multigets <= query) {
        return;
    }
    for (int position = run->nextFetch; position < int(run->fetches.size()); ++position) {
        const int index = run->fetches.at(position);
        run->queryWanted.insert(run->actions.at(index).href, index);
    }
    // The batches queued find nothing left to take.
    run->nextFetch = int(run->fetches.size());
    ++run->outstanding;
    enqueue(true, [this, run] {
        return queryChanged(run);
    });
}

bool SyncEngine::queryChanged(CollectionRun *run)
{
    if (run->status == CollectionRun::Failed) {
        // Nothing more is fetched for a collection that failed.
        requestFinished(run);
        return false;
    }
    auto received = [this, run](const DavItem &item) {
        // The unchanged members pass by; the wanted ones take the data and
        // the ETag they have now.
        const auto wanted = run->queryWanted.find(item.url().toDisplayString());
        if (wanted == run->queryWanted.end()) {
            return;
        }
        const int index = wanted.value();
        run->queryWanted.erase(wanted);
        fetched(run, index, item.data(), item.etag(), item.url().url());
    };
    startQuery(run, received, [this, run](ZelJob *) {
        // What the answer did not bring (a failed query, an item the
        // filter does not match, another spelling of its href) is fetched
        // on its own, as what a multiget answer leaves out.
        for (auto it = run->queryWanted.cbegin(); it != run->queryWanted.cend(); ++it) {
            const int index = it.value();
            ++run->outstanding;
            enqueue(true, [this, run, index] {
                return fetchOne(run, index);
            });
        }
        run->queryWanted.clear();
        requestFinished(run);
    });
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
    // the credentials are the collection's, as the listing gives its items.
    // Only members are fetched, and they are on the collection's origin.
    const QUrl url = withCredentials(run->actions.at(index).href, run->collection.url().url());
    auto *job = new DavItemFetchJob(DavItem(DavUrl(url, run->collection.url().protocol()), QString(), QByteArray(), QString()), nullptr);
    m_meter.watchFetch(job, run);
    connect(job, &ZelJob::result, this, [this, run, index](ZelJob *finishedJob) {
        if (m_finished) {
            return; // interrupted
        }
        requestDone();
        auto *fetchJob = qobject_cast<DavItemFetchJob *>(finishedJob);
        const int status = fetchJob->latestResponseCode();
        if (!finishedJob->error()) {
            const DavItem item = fetchJob->item();
            fetched(run, index, item.data(), item.etag());
        } else if (status == 404 || status == 410) {
            fetchedGone(run);
        } else {
            fail(run, QStringLiteral("fetching %1 failed: %2").arg(run->actions.at(index).href, Console::jobError(finishedJob, run->collection.url().url())), status);
        }
        requestFinished(run);
    });
    startJob(job);
    return true;
}

void SyncEngine::fetchedGone(CollectionRun *run)
{
    // Deleted on the server since it was listed: the next run sees it so.
    --m_itemsToFetch;
    run->incomplete = true;
}

void SyncEngine::fetched(CollectionRun *run, int index, const QByteArray &data, const QString &etag, const QUrl &url)
{
    if (run->status == CollectionRun::Failed) {
        return;
    }
    fetched(run, run->actions.at(index), run->refusedCreates.contains(index), data, etag, url);
}

void SyncEngine::fetched(CollectionRun *run, const SyncPlan::Action &action, bool refusedCreate, const QByteArray &data, const QString &etag, const QUrl &url)
{
    if (run->status == CollectionRun::Failed) {
        return;
    }
    const QString serverEtag = etag.isEmpty() ? action.etag : etag;
    if (action.kind == SyncPlan::Action::Compare) {
        resolveConflict(run, action, true, data, serverEtag, refusedCreate);
        return;
    }
    const bool isNew = action.file.isEmpty();
    const QString file = isNew ? newFileName(run, action.href, url) : action.file;
    AtomicFile::Folder::Entry entry;
    if (!writeItem(run, file, data, &entry)) {
        return;
    }
    recordItem(run, StoredItem{action.href, serverEtag, file, entry.size, entry.mtime, contentHash(data)});
    if (action.kind == SyncPlan::Action::Restore) {
        ++run->restored;
    } else if (action.kind == SyncPlan::Action::Resolve) {
        ++run->conflicts;
        ++run->localCreated;
    } else if (isNew) {
        ++run->localCreated;
    } else {
        ++run->localModified;
    }
}

void SyncEngine::resolveConflict(CollectionRun *run, const SyncPlan::Action &action, bool serverHas, const QByteArray &serverData, const QString &serverEtag,
                                 bool refused)
{
    const QString &file = action.file;
    const bool localHas = run->localData.contains(file);
    const bool same = serverHas && localHas && serverData == run->localData.value(file);
    const SyncPlan::Resolution resolution = SyncPlan::resolve(action.conflict, m_options.conflictPolicy, m_options.mode, same);
    const AtomicFile::Folder::Entry local = run->localEntry.value(file);
    AtomicFile::Folder::Entry entry;
    switch (resolution) {
    case SyncPlan::Resolution::InStep:
        recordItem(run, StoredItem{action.href, serverEtag, file, local.size, local.mtime, contentHash(serverData)});
        return;
    case SyncPlan::Resolution::Report: {
        static const char *const why[] = {"", "changed here and on the server", "changed here, deleted on the server", "deleted here, changed on the server"};
        const bool known = run->items.contains(action.href);
        reportConflict(run, file, known ? QString::fromLatin1(why[int(action.conflict)]) : QStringLiteral("made here and on the server under one name"));
        return;
    }
    case SyncPlan::Resolution::TakeServer:
        ++run->conflicts;
        if (!serverHas) {
            if (run->folder && run->folder->remove(file)) {
                ++run->localDeleted;
            }
            forgetItem(run, action.href);
            return;
        }
        if (writeItem(run, file, serverData, &entry)) {
            recordItem(run, StoredItem{action.href, serverEtag, file, entry.size, entry.mtime, contentHash(serverData)});
            ++(localHas ? run->localModified : run->localCreated);
        }
        return;
    case SyncPlan::Resolution::SendLocal: {
        ++run->conflicts;
        Upload send;
        send.href = action.href;
        send.file = file;
        send.entry = local;
        if (!localHas) {
            send.kind = Upload::Delete;
        } else {
            send.kind = serverHas ? Upload::Modify : Upload::Create;
            send.data = run->localData.value(file);
        }
        send.etag = serverEtag;
        send.retried = refused;
        if (run->phase == CollectionRun::Local) {
            upload(run, send);
        } else {
            run->uploadsLater.append(send);
        }
        return;
    }
    case SyncPlan::Resolution::KeepBoth: {
        ++run->conflicts;
        QString kept;
        bool moved = false;
        for (int attempt = 0; attempt < 100 && !moved; ++attempt) {
            kept = SyncPlan::conflictName(file, run->takenFiles);
            run->takenFiles.insert(kept);
            moved = run->folder && run->folder->rename(file, kept);
        }
        if (!moved) {
            fail(run, QStringLiteral("cannot keep %1 beside the server's version").arg(file), 0);
            return;
        }
        Console::error(QStringLiteral("sync: conflict: %1/%2: the local version is kept as %3").arg(run->stored.folder, file, kept));
        if (!serverHas) {
            forgetItem(run, action.href);
            return;
        }
        if (writeItem(run, file, serverData, &entry)) {
            recordItem(run, StoredItem{action.href, serverEtag, file, entry.size, entry.mtime, contentHash(serverData)});
            ++run->localModified;
        }
        return;
    }
    case SyncPlan::Resolution::Beside: {
        const QString beside = newFileName(run, action.href);
        if (writeItem(run, beside, serverData, &entry)) {
            recordItem(run, StoredItem{action.href, serverEtag, beside, entry.size, entry.mtime, contentHash(serverData)});
            ++run->localCreated;
            run->leftFiles.append(file);
        }
        return;
    }
    }
}

void SyncEngine::reportReplaced(CollectionRun *run, const QString &file, const QString &href, int status)
{
    // Nothing can bring back what the server had: the user hears of it, by
    // name, and the exit status says so unless the local version was to
    // win anyway (--conflict local).
    ++run->conflicts;
    ++run->serverModified;
    const bool wanted = m_options.conflictPolicy == ConflictPolicy::Local;
    if (!wanted) {
        ++run->unresolved;
    }
    Console::error(QStringLiteral("sync: conflict: %1/%2 was sent as a new item and the server ignored If-None-Match: * (it answered %3): "
                                  "the item it had at %4 is replaced by the local version%5")
                       .arg(run->stored.folder, file)
                       .arg(status)
                       .arg(href, wanted ? QString() : QStringLiteral("; that item was never fetched here and is lost unless the server keeps old versions")));
}

void SyncEngine::reportConflict(CollectionRun *run, const QString &file, const QString &why)
{
    ++run->conflicts;
    ++run->unresolved;
    run->incomplete = true;
    Console::error(QStringLiteral("sync: conflict: %1/%2 %3; both left as they are (--conflict server, local or keep-both settles it)")
                       .arg(run->stored.folder, file, why));
}

void SyncEngine::startLocalPhase(CollectionRun *run)
{
    run->phase = CollectionRun::Local;
    if (run->status == CollectionRun::Failed) {
        finishCollection(run);
        return;
    }
    // Held by this step until it has queued everything.
    ++run->outstanding;
    for (const int index : qAsConst(run->later)) {
        const SyncPlan::Action action = run->actions.at(index);
        Upload send;
        send.href = action.href;
        send.file = action.file;
        send.etag = action.etag;
        send.data = run->localData.value(action.file);
        send.entry = run->localEntry.value(action.file);
        switch (action.kind) {
        case SyncPlan::Action::RemoveLocal:
            if (run->folder && run->folder->remove(action.file)) {
                ++run->localDeleted;
            }
            forgetItem(run, action.href);
            break;
        case SyncPlan::Action::Forget:
            forgetItem(run, action.href);
            break;
        case SyncPlan::Action::Create:
            send.kind = Upload::Create;
            upload(run, send);
            break;
        case SyncPlan::Action::Modify:
            send.kind = Upload::Modify;
            upload(run, send);
            break;
        case SyncPlan::Action::DeleteRemote:
            send.kind = Upload::Delete;
            upload(run, send);
            break;
        case SyncPlan::Action::Resolve:
            resolveConflict(run, action, false, QByteArray(), action.etag, false);
            break;
        default:
            break;
        }
    }
    for (const Upload &send : qAsConst(run->uploadsLater)) {
        upload(run, send);
    }
    run->uploadsLater.clear();
    requestFinished(run);
}

void SyncEngine::upload(CollectionRun *run, const Upload &upload)
{
    ++run->outstanding;
    enqueue(true, [this, run, upload] {
        return sendUpload(run, upload);
    });
}

bool SyncEngine::sendUpload(CollectionRun *run, const Upload &upload)
{
    if (run->status == CollectionRun::Failed) {
        requestFinished(run);
        return false;
    }
    const DavUrl url(withCredentials(upload.href, run->collection.url().url()), run->collection.url().protocol());
    const QString contentType = run->contacts ? QStringLiteral("text/vcard; charset=utf-8") : QStringLiteral("text/calendar; charset=utf-8");
    ZelJob *job = nullptr;
    switch (upload.kind) {
    case Upload::Create:
        job = new DavItemCreateJob(DavItem(url, contentType, upload.data, QString()), nullptr);
        break;
    case Upload::Modify:
        job = new DavItemModifyJob(DavItem(url, contentType, upload.data, upload.etag), nullptr);
        break;
    case Upload::Delete:
        job = new DavItemDeleteJob(DavItem(url, QString(), QByteArray(), upload.etag), nullptr);
        break;
    }
    m_meter.watch(job);
    connect(job, &ZelJob::result, this, [this, run, upload](ZelJob *finishedJob) {
        if (m_finished) {
            return; // interrupted: the next run sees what the server did
        }
        requestDone();
        uploaded(run, upload, finishedJob);
        requestFinished(run);
    });
    startJob(job);
    return true;
}

void SyncEngine::uploaded(CollectionRun *run, const Upload &upload, ZelJob *job)
{
    if (run->status == CollectionRun::Failed) {
        return;
    }
    auto *davJob = qobject_cast<DavJobBase *>(job);
    const QByteArray hash = contentHash(upload.data);
    if (!job->error()) {
        switch (upload.kind) {
        case Upload::Create: {
            const DavItem item = qobject_cast<DavItemCreateJob *>(job)->item();
            const QString href = item.url().toDisplayString();
            recordItem(run, StoredItem{href, item.etag(), upload.file, upload.entry.size, upload.entry.mtime, hash});
            const int status = davJob->latestResponseCode();
            if (status == 200 || status == 204) {
                // Not 201: the server had a resource there and replaced it
                // (RFC 9110 §9.3.4), where "If-None-Match: *" asked for a 412.
                reportReplaced(run, upload.file, href, status);
                return;
            }
            ++run->serverCreated;
            return;
        }
        case Upload::Modify: {
            const DavItem item = qobject_cast<DavItemModifyJob *>(job)->item();
            const QString href = item.url().toDisplayString();
            if (href != upload.href) {
                forgetItem(run, upload.href);
            }
            recordItem(run, StoredItem{href, item.etag(), upload.file, upload.entry.size, upload.entry.mtime, hash});
            ++run->serverModified;
            return;
        }
        case Upload::Delete:
            forgetItem(run, upload.href);
            ++run->serverDeleted;
            return;
        }
    }
    const int status = davJob->latestResponseCode();
    if (davJob->hasConflict() || (upload.kind == Upload::Modify && (status == 404 || status == 410))) {
        // The server's item changed (or went) since the listing: a conflict,
        // settled with the server's version the job fetched.
        if (upload.retried) {
            reportConflict(run, upload.file, QStringLiteral("changed on the server again while it was sent"));
            return;
        }
        if (run->localData.contains(upload.file) == false && upload.kind != Upload::Delete) {
            run->localData.insert(upload.file, upload.data);
            run->localEntry.insert(upload.file, upload.entry);
        }
        DavItem fresh;
        if (upload.kind == Upload::Modify) {
            fresh = qobject_cast<DavItemModifyJob *>(job)->freshItem();
        } else if (upload.kind == Upload::Delete) {
            fresh = qobject_cast<DavItemDeleteJob *>(job)->freshItem();
        }
        SyncPlan::Action action;
        action.href = upload.href;
        action.file = upload.file;
        if (upload.kind == Upload::Create) {
            // Something is at that href already: fetch it and compare.
            action.kind = SyncPlan::Action::Compare;
            action.conflict = SyncPlan::Conflict::BothChanged;
            run->actions.append(action);
            const int index = run->actions.size() - 1;
            run->refusedCreates.insert(index);
            ++run->outstanding;
            ++m_itemsToFetch;
            enqueue(true, [this, run, index] {
                return fetchOne(run, index);
            });
            return;
        }
        const bool serverHas = !fresh.url().url().isEmpty();
        if (upload.kind == Upload::Modify) {
            action.conflict = serverHas ? SyncPlan::Conflict::BothChanged : SyncPlan::Conflict::LocalChangedServerDeleted;
        } else {
            action.conflict = SyncPlan::Conflict::LocalDeletedServerChanged;
        }
        if (serverHas) {
            ++m_itemsWithoutFetch;
        }
        resolveConflict(run, action, serverHas, fresh.data(), fresh.etag(), true);
        return;
    }
    static const char *const verbs[] = {"creating", "modifying", "deleting"};
    fail(run, QStringLiteral("%1 %2 on the server failed: %3").arg(QString::fromLatin1(verbs[upload.kind]), upload.file, Console::jobError(job, run->collection.url().url())), status);
}

bool SyncEngine::writeItem(CollectionRun *run, const QString &file, const QByteArray &data, AtomicFile::Folder::Entry *entry)
{
    const QString folderPath = m_options.directory + QLatin1Char('/') + run->stored.folder;
    QString error;
    if (!run->folder && !run->wholeStaging) {
        if (!AtomicFile::ownFolder(folderPath, &error)) {
            fail(run, error, 0);
            return false;
        }
        run->folder = std::make_unique<AtomicFile::Folder>(folderPath);
    }
    if (!run->staging) {
        const QString staging = stagingRoot() + QLatin1Char('/') + run->stored.folder;
        if (!AtomicFile::ownFolder(stagingRoot(), &error) || !AtomicFile::ownFolder(staging, &error)) {
            fail(run, error, 0);
            return false;
        }
        run->staging = std::make_unique<AtomicFile::Folder>(staging);
    }
    // Written beside, then renamed into place: a reader, and a run that is
    // killed, sees either the old or the whole new file. The rename keeps
    // the time that the state records, and replaces a link of that name,
    // never writing through it. In a first sync the whole folder is renamed
    // once instead.
    if (!run->staging->write(file, data, entry, &error) || (!run->wholeStaging && !run->staging->moveTo(file, *run->folder, &error))) {
        fail(run, error, 0);
        return false;
    }
    return true;
}

void SyncEngine::recordItem(CollectionRun *run, const StoredItem &item)
{
    if (run->streaming) {
        run->streamedFiles.add(item.file, item.size, item.mtime);
        queuePut(run->stored.id, item);
        return;
    }
    const auto previous = run->items.constFind(item.href);
    if (run->lean) {
        if (previous != run->items.constEnd()) {
            run->leanFiles.remove(previous->file, previous->size, previous->mtime);
        }
        run->leanFiles.add(item.file, item.size, item.mtime);
    }
    if (previous != run->items.constEnd() && previous->file != item.file) {
        run->hrefOfFile.remove(previous->file);
    }
    run->items.insert(item.href, item);
    run->hrefOfFile.insert(item.file, item.href);
    run->takenFiles.insert(item.file);
    queuePut(run->stored.id, item);
}

void SyncEngine::forgetItem(CollectionRun *run, const QString &href)
{
    const auto it = run->items.find(href);
    if (it == run->items.end()) {
        return;
    }
    if (run->lean) {
        run->leanFiles.remove(it->file, it->size, it->mtime);
    }
    run->hrefOfFile.remove(it->file);
    run->items.erase(it);
    const qint64 id = run->stored.id;
    queueStore([id, href](SyncStore &store) {
        return store.removeItem(id, href);
    });
}

QString SyncEngine::newFileName(CollectionRun *run, const QString &href, const QUrl &url)
{
    const QString name = url.isEmpty() ? SafeName::itemFileName(href, run->extension) : SafeName::itemFileName(url, href, run->extension);
    if (run->lean) {
        // Most of the state's files were not read: the folder has them.
        const AtomicFile::Folder *folder = run->folder.get();
        const QString file = SafeName::unique(
            name,
            [run, folder](const QString &candidate) {
                AtomicFile::Folder::Entry entry;
                return run->takenFiles.contains(candidate) || (folder && folder->entry(candidate, &entry));
            },
            href);
        run->takenFiles.insert(file);
        return file;
    }
    if (run->streaming) {
        // The staging folder holds every file of the run, and nothing else.
        const AtomicFile::Folder *staging = run->staging.get();
        return SafeName::unique(
            name,
            [run, staging](const QString &candidate) {
                AtomicFile::Folder::Entry entry;
                return staging && staging->entry(candidate, &entry);
            },
            href);
    }
    const QString file = SafeName::unique(name, run->takenFiles, href);
    run->takenFiles.insert(file);
    return file;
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
    if (--run->outstanding > 0) {
        return;
    }
    if (run->phase == CollectionRun::Fetching) {
        startLocalPhase(run);
    } else {
        finishCollection(run);
    }
}

void SyncEngine::finishCollection(CollectionRun *run)
{
    if (run->status == CollectionRun::Running) {
        run->status = CollectionRun::Synced;
    }
    settleStaging(run);
    if (run->staging) {
        run->staging.reset();
        AtomicFile::removeTree(stagingRoot() + QLatin1Char('/') + run->stored.folder);
    }
    if (run->status == CollectionRun::Synced) {
        writeMetadata(run);
        // In step at this CTag unless something was left for later; the
        // run's own uploads changed the CTag, so the next run lists again.
        const bool uploaded = run->serverCreated + run->serverModified + run->serverDeleted > 0;
        run->stored.complete = !run->incomplete;
        run->stored.ctag = run->incomplete || uploaded ? QString() : run->collection.CTag();
        // The run's own uploads come back from a sync from this token with
        // the ETags the state has: they cost no fetch.
        run->stored.syncToken = run->incomplete ? QString() : run->newSyncToken;
        Fingerprint fingerprint = run->lean ? run->leanFiles : run->streamedFiles;
        for (auto it = run->items.cbegin(); !run->lean && it != run->items.cend(); ++it) {
            fingerprint.add(it->file, it->size, it->mtime);
        }
        run->stored.fingerprint = fingerprint.value();
        saveCollection(run);
    } else if (run->status == CollectionRun::Failed) {
        if (run->stored.id != 0 && run->stored.complete) {
            // What it did is kept; the next run lists it again.
            run->stored.complete = false;
            saveCollection(run);
        }
        m_exitCode = ExitFailure;
        const QString name = run->collection.displayName().isEmpty() ? run->key : run->collection.displayName();
        Console::error(QStringLiteral("sync: collection \"%1\" (%2): %3").arg(name, run->key, run->error));
    }
    if (run->unresolved > 0 && m_exitCode == ExitOk) {
        m_exitCode = ExitConflict;
    }
    // Only the counts are reported from here on. Without this, what the runs
    // hold per item would add up over all the collections of the sync.
    run->items = {};
    run->hrefOfFile = {};
    run->takenFiles = {};
    run->localData = {};
    run->localEntry = {};
    run->actions = {};
    run->prefetched = {};
    run->fetches = {};
    run->later = {};
    run->folder.reset();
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

void SyncEngine::saveCollection(CollectionRun *run)
{
    const StoredCollection stored = run->stored;
    queueStore([stored](SyncStore &store) {
        StoredCollection copy = stored;
        return store.saveCollection(&copy);
    });
}

void SyncEngine::writeMetadata(CollectionRun *run)
{
    StoredCollection &state = run->stored;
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
        if (run->status == CollectionRun::Unchanged) {
            saveCollection(run);
        }
    }
}

void SyncEngine::queueStore(std::function<bool(SyncStore &)> change)
{
    m_pending.push_back(StoreChange{0, StoredItem(), std::move(change)});
    scheduleStateSave();
}

void SyncEngine::queuePut(qint64 collection, const StoredItem &item)
{
    m_pending.push_back(StoreChange{collection, item, nullptr});
    if (m_pending.size() >= MaxPendingChanges && !m_finished) {
        if (m_flushing && m_pending.size() >= 2 * MaxPendingChanges) {
            // The disk is slower than the answer: wait for it rather than
            // hold more (flushed() starts the next flush).
            flushed();
            return;
        }
        if (!m_flushing) {
            m_saveTimer.stop();
            flushState();
            return;
        }
    }
    scheduleStateSave();
}

void SyncEngine::scheduleStateSave()
{
    if (!m_saveTimer.isActive() && !m_finished) {
        m_saveTimer.start();
    }
}

void SyncEngine::flushState()
{
    if (m_pending.empty() || m_flushing) {
        return; // a flush in progress saves again when it is done
    }
    // Item files renamed into place must reach the disk before a state that
    // names them: take the changes so far, flush the file system (syncfs,
    // which can take a while on a busy disk) in a thread of its own, then
    // commit them in one transaction from the event loop.
    m_flushing = true;
    m_flushed = std::make_shared<StoreChanges>(std::move(m_pending));
    m_pending.clear();
    const QString directory = m_options.directory;
    const quint64 generation = ++m_flushGeneration;
    m_flushThread = std::thread([this, directory, generation] {
        AtomicFile::syncFileSystem(directory);
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                // Interrupted (the changes were committed then), or waited
                // for already by queuePut().
                if (!m_finished && m_flushing && generation == m_flushGeneration) {
                    flushed();
                }
            },
            Qt::QueuedConnection);
    });
}

void SyncEngine::flushed()
{
    m_flushThread.join();
    m_flushing = false;
    applyStore(std::move(*m_flushed));
    m_flushed.reset();
    if (m_finishing) {
        maybeFinish();
    } else if (m_pending.size() >= MaxPendingChanges) {
        m_saveTimer.stop();
        flushState();
    } else if (!m_pending.empty() && !m_saveTimer.isActive()) {
        m_saveTimer.start();
    }
}

bool SyncEngine::applyStore(StoreChanges changes)
{
    bool ok = m_store.begin();
    QVector<StoredItem> puts;
    qint64 putsOf = 0;
    auto putAll = [&] {
        if (ok && !puts.isEmpty()) {
            ok = m_store.putItems(putsOf, puts);
        }
        puts.clear();
    };
    for (auto it = changes.begin(); ok && it != changes.end(); ++it) {
        if (it->other) {
            putAll();
            ok = ok && it->other(m_store);
            continue;
        }
        if (it->collection != putsOf) {
            putAll();
            putsOf = it->collection;
        }
        puts.append(std::move(it->item));
    }
    putAll();
    ok = ok && m_store.commit();
    if (!ok) {
        m_store.rollback();
        if (!m_stateSaveFailed) {
            Console::error(QStringLiteral("sync: cannot save the state: %1").arg(m_store.errorString()));
        }
        m_stateSaveFailed = true;
        m_exitCode = ExitFailure;
    }
    return ok;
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
    if (!m_pending.empty()) {
        AtomicFile::syncFileSystem(m_options.directory);
        applyStore(std::move(m_pending));
        m_pending.clear();
    }
    m_store.close();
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
    // Fetches and uploads go before further listings, so that collections
    // already listed finish early.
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
    // collection lists stays until its items are fetched and written, so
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
    // Each collection is an equal share of the bar: whole once done, in
    // part by its items fetched once it is listed. A collection still to be
    // listed adds nothing, so a long listing holds the bar, never sets it
    // back; the totals only grow.
    constexpr int Width = 20;
    const int total = int(m_runs.size());
    if (total > 0) {
        double done = m_collectionsDone;
        for (const auto &run : m_runs) {
            if (run->status == CollectionRun::Running && run->phase != CollectionRun::Listing && !run->fetches.isEmpty()) {
                // As its fetch jobs report it, the answers on their way included.
                done += std::min(m_meter.progress(run.get()), double(run->fetches.size())) / run->fetches.size();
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
        line += QStringLiteral("  collections %1/%2, items %3/%4").arg(m_collectionsDone).arg(total).arg(m_meter.items() + m_itemsWithoutFetch).arg(m_itemsToFetch);
    }
    line += (total > 0 ? QStringLiteral(", ") : QStringLiteral("  ")) + formatBytes(m_meter.bytes());
    Console::progress(QStringLiteral("\r\033[K") + elided(line, Console::terminalColumns() - 1));
}

QString SyncEngine::progressActivity() const
{
    QStringList listing;
    QStringList fetching;
    QStringList sending;
    for (const auto &run : m_runs) {
        if (run->status != CollectionRun::Running) {
            continue;
        }
        const QString name = QStringLiteral("\"%1\"").arg(run->collection.displayName().isEmpty() ? run->key : run->collection.displayName());
        (run->phase == CollectionRun::Listing ? listing : run->phase == CollectionRun::Fetching ? fetching : sending).append(name);
    }
    QStringList parts;
    if (!listing.isEmpty()) {
        parts.append(QStringLiteral("listing %1").arg(listing.join(QStringLiteral(", "))));
    }
    if (!fetching.isEmpty()) {
        parts.append(QStringLiteral("fetching %1").arg(fetching.join(QStringLiteral(", "))));
    }
    if (!sending.isEmpty()) {
        parts.append(QStringLiteral("sending %1").arg(sending.join(QStringLiteral(", "))));
    }
    if (m_discoveriesRunning > 0) {
        parts.append(QStringLiteral("discovering collections"));
    }
    if (parts.isEmpty() && (m_flushing || !m_pending.empty())) {
        parts.append(QStringLiteral("saving"));
    }
    return parts.join(QStringLiteral("; "));
}

void SyncEngine::startJob(ZelJob *job)
{
    // Finished ones release themselves; forget them as they go.
    m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(),
                                [](const QPointer<ZelJob> &running) {
                                    return running.isNull() || running->isFinished();
                                }),
                 m_jobs.end());
    m_jobs.append(job);
    job->start();
}

void SyncEngine::interrupt(int signal)
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_interrupted = true;
    // Their requests are aborted and nothing of them calls back; they
    // release themselves once control is back in the event loop.
    const QVector<QPointer<ZelJob>> jobs = std::exchange(m_jobs, {});
    for (const QPointer<ZelJob> &job : jobs) {
        if (job) {
            job->kill(ZelJob::Quietly);
        }
    }
    m_saveTimer.stop();
    m_progressTimer.stop();
    if (m_flushThread.joinable()) {
        m_flushThread.join();
    }
    m_flushing = false;
    // Every item fetched is in place already, and the state learns it now:
    // what the flush thread was flushing, then the rest. A collection in
    // progress stays incomplete, so the next run lists it again and fetches
    // only what it lacks.
    StoreChanges changes;
    if (m_flushed) {
        changes = std::move(*m_flushed);
        m_flushed.reset();
    }
    for (auto &change : m_pending) {
        changes.push_back(std::move(change));
    }
    m_pending.clear();
    int kept = 0;
    for (const auto &owned : m_runs) {
        CollectionRun *run = owned.get();
        if (run->status == CollectionRun::Running) {
            run->status = CollectionRun::Interrupted;
            if (run->stored.id != 0) {
                settleStaging(run);
                writeMetadata(run);
                StoredCollection stored = run->stored;
                stored.complete = false;
                changes.push_back(StoreChange{0, StoredItem(), [stored](SyncStore &store) {
                                                  StoredCollection copy = stored;
                                                  return store.saveCollection(&copy);
                                              }});
            }
        }
        kept += run->localCreated + run->localModified + run->restored;
    }
    AtomicFile::syncFileSystem(m_options.directory);
    applyStore(std::move(changes));
    m_store.close();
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

    struct Counts {
        int localCreated = 0, localModified = 0, localDeleted = 0, unchanged = 0;
        int serverCreated = 0, serverModified = 0, serverDeleted = 0;
        int conflicts = 0, unresolved = 0, restored = 0;
    } totals;
    totals.localDeleted = m_removedItems;
    QStringList failed;
    QJsonArray collections;
    for (CollectionRun *run : runs) {
        const QString name = run->collection.displayName().isEmpty() ? run->key : run->collection.displayName();
        static const char *const statusNames[] = {"running", "unchanged", "synced", "failed", "interrupted"};
        totals.localCreated += run->localCreated;
        totals.localModified += run->localModified;
        totals.localDeleted += run->localDeleted;
        // Nothing of a failed collection is known to be in step.
        const int unchanged = run->status == CollectionRun::Failed ? 0 : run->unchanged;
        totals.unchanged += unchanged;
        totals.serverCreated += run->serverCreated;
        totals.serverModified += run->serverModified;
        totals.serverDeleted += run->serverDeleted;
        totals.conflicts += run->conflicts;
        totals.unresolved += run->unresolved;
        totals.restored += run->restored;
        QJsonObject object{
            {QStringLiteral("url"), run->key},
            {QStringLiteral("folder"), run->stored.folder},
            {QStringLiteral("displayName"), run->collection.displayName()},
            {QStringLiteral("protocol"), ProtocolInfo::protocolName(run->collection.url().protocol())},
            {QStringLiteral("status"), QString::fromLatin1(statusNames[run->status])},
            {QStringLiteral("new"), run->localCreated},
            {QStringLiteral("changed"), run->localModified},
            {QStringLiteral("deleted"), run->localDeleted},
            {QStringLiteral("unchanged"), unchanged},
            {QStringLiteral("restored"), run->restored},
            {QStringLiteral("uploaded"), run->serverCreated + run->serverModified},
            {QStringLiteral("server"),
             QJsonObject{{QStringLiteral("created"), run->serverCreated},
                         {QStringLiteral("modified"), run->serverModified},
                         {QStringLiteral("deleted"), run->serverDeleted}}},
            {QStringLiteral("conflicts"), run->conflicts},
            {QStringLiteral("unresolved"), run->unresolved},
        };
        if (!run->invalidFiles.isEmpty()) {
            object.insert(QStringLiteral("invalidFiles"), QJsonArray::fromStringList(run->invalidFiles));
        }
        if (!run->leftFiles.isEmpty()) {
            object.insert(QStringLiteral("leftFiles"), QJsonArray::fromStringList(run->leftFiles));
        }
        if (run->status == CollectionRun::Failed) {
            failed.append(name);
            object.insert(QStringLiteral("error"), run->error);
            object.insert(QStringLiteral("httpStatus"), run->httpStatus);
        }
        collections.append(object);
    }
    const double seconds = m_clock.elapsed() / 1000.0;
    const int uploaded = totals.serverCreated + totals.serverModified;

    if (m_options.json) {
        const QJsonObject jsonTotals{
            {QStringLiteral("collections"), int(runs.size())},
            {QStringLiteral("failed"), failed.size()},
            {QStringLiteral("new"), totals.localCreated},
            {QStringLiteral("changed"), totals.localModified},
            {QStringLiteral("deleted"), totals.localDeleted},
            {QStringLiteral("unchanged"), totals.unchanged},
            {QStringLiteral("restored"), totals.restored},
            {QStringLiteral("uploaded"), uploaded},
            {QStringLiteral("local"),
             QJsonObject{{QStringLiteral("created"), totals.localCreated},
                         {QStringLiteral("modified"), totals.localModified},
                         {QStringLiteral("deleted"), totals.localDeleted}}},
            {QStringLiteral("server"),
             QJsonObject{{QStringLiteral("created"), totals.serverCreated},
                         {QStringLiteral("modified"), totals.serverModified},
                         {QStringLiteral("deleted"), totals.serverDeleted}}},
            {QStringLiteral("conflicts"), totals.conflicts},
            {QStringLiteral("unresolved"), totals.unresolved},
            {QStringLiteral("bytes"), double(m_meter.bytes())},
        };
        QJsonObject root{
            {QStringLiteral("ok"), m_exitCode == ExitOk},
            {QStringLiteral("directory"), m_options.directory},
            {QStringLiteral("mode"), m_options.mode == SyncMode::TwoWay ? QStringLiteral("two-way") : QStringLiteral("download-only")},
            {QStringLiteral("collections"), collections},
            {QStringLiteral("removedCollections"), QJsonArray::fromStringList(m_removedCollections)},
            {QStringLiteral("errors"), QJsonArray::fromStringList(m_errors)},
            {QStringLiteral("totals"), jsonTotals},
            {QStringLiteral("seconds"), seconds},
        };
        if (m_interrupted) {
            root.insert(QStringLiteral("interrupted"), true);
            root.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), m_errors.constLast()}});
        }
        Console::json(QJsonDocument(root));
        return;
    }
    // Here: what came from the server (and what a mirror restored); there:
    // what went to it.
    QString line = QStringLiteral("%1 collection%2: %3 new, %4 changed, %5 deleted, %6 unchanged")
                       .arg(runs.size())
                       .arg(runs.size() == 1 ? QString() : QStringLiteral("s"))
                       .arg(totals.localCreated)
                       .arg(totals.localModified)
                       .arg(totals.localDeleted)
                       .arg(totals.unchanged);
    if (m_options.mode == SyncMode::TwoWay) {
        line += QStringLiteral("; uploaded %1 (%2 created, %3 modified), %4 deleted on the server")
                    .arg(uploaded)
                    .arg(totals.serverCreated)
                    .arg(totals.serverModified)
                    .arg(totals.serverDeleted);
    }
    line += QStringLiteral("; %1 conflict%2").arg(totals.conflicts).arg(totals.conflicts == 1 ? QString() : QStringLiteral("s"));
    if (totals.unresolved > 0) {
        line += QStringLiteral(" (%1 left as they are)").arg(totals.unresolved);
    }
    line += QStringLiteral(", %1 restored in %2 s").arg(totals.restored).arg(seconds, 0, 'f', 2);
    if (!failed.isEmpty()) {
        line += QStringLiteral("; %1 failed: %2").arg(failed.size()).arg(failed.join(QStringLiteral(", ")));
    }
    if (!m_errors.isEmpty()) {
        line += QStringLiteral("; discovery failed");
    }
    Console::out(line);
}

} // namespace VelmorTool
