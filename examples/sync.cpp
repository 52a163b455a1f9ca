// Brings one collection up to date, incrementally: lists its items with
// their ETags, compares them with the ETags remembered from the last run,
// fetches only the changed items (one multiget request where the protocol
// has multiget) and remembers their new ETags in STATE_FILE.
//
//   example-sync COLLECTION_URL STATE_FILE [caldav|carddav|groupdav]
//
// Prints "changed URL ETAG SIZE" per fetched item, "deleted URL" per item
// gone from the server, and a summary line. An application would store
// item.data() where this prints it. STATE_FILE is only written after
// everything succeeded, so a failed run is simply repeated.
// Exit status: 0 success, 1 failure, 2 wrong usage.

#include "examplesupport.h"

#include <davitemfetchjob.h>
#include <davitemsfetchjob.h>
#include <davitemslistjob.h>
#include <etagcache.h>
#include <protocolinfo.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QMap>
#include <QSaveFile>
#include <QTimer>

#include <memory>

using Example::fail;
using Example::print;

namespace
{

// The state file holds the cache's map of item URL (display form) to ETag.
void loadCache(const QString &path, Velmor::EtagCache *cache)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return; // The first run: nothing is known yet.
    }
    QDataStream stream(&file);
    QMap<QString, QString> etags;
    stream >> etags;
    for (auto it = etags.cbegin(); it != etags.cend(); ++it) {
        cache->setEtag(it.key(), it.value());
    }
}

bool saveCache(const QString &path, const Velmor::EtagCache *cache)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QDataStream stream(&file);
    stream << cache->etagCacheMap();
    return file.commit();
}

class CollectionSync
{
public:
    CollectionSync(const Velmor::DavUrl &collection, const QString &stateFile)
        : m_collection(collection)
        , m_stateFile(stateFile)
        , m_cache(std::make_shared<Velmor::EtagCache>())
    {
        loadCache(m_stateFile, m_cache.get());
    }

    void start()
    {
        list();
    }

private:
    //! [list]
    void list()
    {
        // The job only reads the cache; it compares every listed ETag with it.
        auto *job = new Velmor::DavItemsListJob(m_collection, m_cache);
        QObject::connect(job, &ZelJob::result, [this, job] {
            if (job->error()) {
                fail(QStringLiteral("listing"), job);
                return;
            }
            for (const QString &url : job->deletedItems()) {
                print(QStringLiteral("deleted %1").arg(url));
                m_cache->removeEtag(url);
                ++m_deleted;
            }
            m_unchanged = job->items().size() - job->changedItems().size();
            if (job->changedItems().isEmpty()) {
                finish();
            } else if (Velmor::ProtocolInfo::useMultiget(m_collection.protocol())) {
                fetchByMultiget(job->changedItems());
            } else {
                fetchOneByOne(job->changedItems());
            }
        });
        job->start();
    }
    //! [list]

    //! [multiget]
    void fetchByMultiget(const QVector<Velmor::DavItem> &changed)
    {
        // One REPORT for all of them (CalDAV, CardDAV), named by display-form URL.
        QStringList urls;
        for (const Velmor::DavItem &item : changed) {
            urls << item.url().toDisplayString();
        }
        auto *job = new Velmor::DavItemsFetchJob(m_collection, urls);
        QObject::connect(job, &ZelJob::result, [this, job, urls] {
            if (job->error()) {
                fail(QStringLiteral("multiget"), job);
                return;
            }
            for (const QString &url : urls) {
                store(url, job->item(url));
            }
            finish();
        });
        job->start();
    }

    void store(const QString &url, const Velmor::DavItem &item)
    {
        if (item.url().url().isEmpty()) {
            // Not in the answer (deleted meanwhile): the next run sees it again.
            print(QStringLiteral("missing %1").arg(url));
            return;
        }
        // An application stores item.data() here; only then is the ETag recorded.
        print(QStringLiteral("changed %1 %2 %3").arg(url, item.etag(), QString::number(item.data().size())));
        m_cache->setEtag(url, item.etag());
        ++m_changed;
    }
    //! [multiget]

    void fetchOneByOne(const QVector<Velmor::DavItem> &changed)
    {
        // GroupDAV has no multiget: one GET per item, all at once.
        m_pending = changed.size();
        for (const Velmor::DavItem &item : changed) {
            auto *job = new Velmor::DavItemFetchJob(item);
            QObject::connect(job, &ZelJob::result, [this, job] {
                if (job->error()) {
                    fail(QStringLiteral("fetching %1").arg(job->item().url().toDisplayString()), job);
                    return;
                }
                store(job->item().url().toDisplayString(), job->item());
                if (--m_pending == 0) {
                    finish();
                }
            });
            job->start();
        }
    }

    void finish()
    {
        if (!saveCache(m_stateFile, m_cache.get())) {
            Example::printError(QStringLiteral("cannot write %1").arg(m_stateFile));
            QCoreApplication::exit(Example::Failure);
            return;
        }
        print(QStringLiteral("%1 changed, %2 deleted, %3 unchanged")
                  .arg(QString::number(m_changed), QString::number(m_deleted), QString::number(m_unchanged)));
        QCoreApplication::exit(Example::Success);
    }

    const Velmor::DavUrl m_collection;
    const QString m_stateFile;
    const std::shared_ptr<Velmor::EtagCache> m_cache;
    int m_changed = 0;
    int m_deleted = 0;
    int m_unchanged = 0;
    int m_pending = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QUrl url(arguments.value(1), QUrl::StrictMode);
    Velmor::Protocol protocol = Velmor::CalDav;
    if (arguments.size() < 3 || arguments.size() > 4 || !url.isValid()
        || !Example::protocolFromName(arguments.value(3, QStringLiteral("caldav")), &protocol)) {
        Example::printError(QStringLiteral("usage: example-sync COLLECTION_URL STATE_FILE [caldav|carddav|groupdav]"));
        return Example::WrongUsage;
    }

    CollectionSync sync(Velmor::DavUrl(url, protocol), arguments.at(2));
    QTimer::singleShot(0, [&sync] {
        sync.start();
    });
    return app.exec();
}
