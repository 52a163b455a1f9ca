#ifndef VELMORTOOL_ITEMWRITER_H
#define VELMORTOOL_ITEMWRITER_H

#include "atomicfile.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace VelmorTool
{

/**
 * Writes item files (AtomicFile::Folder::write()) on a thread of its own,
 * in the order they were handed over, so that creating them, most of a
 * first sync's kernel time, goes on while the next request is on its way
 * and the server works on it. What each write gave is handed back in the
 * thread that owns the writer, through the event loop or drain(), in the
 * same order.
 *
 * At most maxQueuedBytes of data wait (one item more than that when
 * nothing else does): write() waits for room beyond that, so the memory
 * held does not grow with the number of items.
 */
class ItemWriter : public QObject
{
    Q_OBJECT
public:
    /** What one write gave: on failure, entry is empty and error says why. */
    using Done = std::function<void(bool ok, const AtomicFile::Folder::Entry &entry, const QString &error)>;

    explicit ItemWriter(qint64 maxQueuedBytes, QObject *parent = nullptr);
    /** Drops the writes not started, waits for the one in progress; no result is handed back. */
    ~ItemWriter() override;
    ItemWriter(const ItemWriter &) = delete;
    ItemWriter &operator=(const ItemWriter &) = delete;

    /**
     * Queues the file @p name with @p data in @p folder, which the writer
     * holds until it is written; @p done is called with the outcome later,
     * never from inside this call.
     */
    void write(std::shared_ptr<const AtomicFile::Folder> folder, const QString &name, const QByteArray &data, Done done);

    /** Waits until every write queued is done, then hands back their results now. */
    void drain();
    /**
     * Ends the thread, once nothing is queued (drain() first otherwise: what
     * is still queued is dropped); a later write() starts it again.
     */
    void stop();

    /** Writes queued whose results are not handed back yet. */
    int pending() const;
    /** The data of the writes queued and of the one in progress. */
    qint64 queuedBytes() const;

private:
    struct Job {
        std::shared_ptr<const AtomicFile::Folder> folder;
        QString name;
        QByteArray data;
        Done done;
        bool ok = false;
        AtomicFile::Folder::Entry entry;
        QString error;
    };

    void work();
    void deliver();

    const qint64 m_maxQueuedBytes;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_room;
    std::deque<Job> m_queue;
    std::vector<Job> m_done;
    /** The data of the writes queued and of the one in progress. */
    qint64 m_queuedBytes = 0;
    /** Queued or in progress. */
    int m_writing = 0;
    int m_pending = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace VelmorTool

#endif
