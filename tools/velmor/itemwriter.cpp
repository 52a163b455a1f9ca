/*
 * Runs file writes on one worker thread. write() queues a job, work() writes its file and moves it
 * to m_done, and deliver() runs the callbacks. m_mutex guards both containers and the counters;
 * m_wake tells the worker of a job or a stop, m_room tells write() and drain() that a write has
 * ended. write() and stop() use m_thread without the lock, so they must be called from one thread.
 */
#include "itemwriter.h"

namespace VelmorTool
{

ItemWriter::ItemWriter(qint64 maxQueuedBytes, QObject *parent)
    : QObject(parent)
    , m_maxQueuedBytes(maxQueuedBytes)
{
}

ItemWriter::~ItemWriter()
{
    stop();
}

void ItemWriter::stop()
{
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        // Only the dropped jobs are subtracted here; work() still accounts for the one in
        // progress.
        m_writing -= int(m_queue.size());
        m_pending -= int(m_queue.size());
        for (const Job &job : m_queue) {
            m_queuedBytes -= job.data.size();
        }
        m_queue.clear();
    }
    m_wake.notify_all();
    // Joined without the lock, which the worker needs to record its last job.
    m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = false;
}

void ItemWriter::write(std::shared_ptr<const AtomicFile::Folder> folder, const QString &name, const QByteArray &data, Done done)
{
    if (!m_thread.joinable()) {
        // Started with the first file: a sync that writes none has no thread.
        m_thread = std::thread([this] {
            work();
        });
    }
    const qint64 size = data.size();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [this, size] {
            // With a limit of 100 and 80 queued, an item of 30 waits. One of 500 goes in once
            // nothing is being written; without the first test it would wait forever.
            return m_writing == 0 || m_queuedBytes + size <= m_maxQueuedBytes;
        });
        Job job;
        job.folder = std::move(folder);
        job.name = name;
        job.data = data;
        job.done = std::move(done);
        m_queue.push_back(std::move(job));
        m_queuedBytes += size;
        ++m_writing;
        ++m_pending;
    }
    m_wake.notify_one();
}

void ItemWriter::drain()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [this] {
            return m_writing == 0;
        });
    }
    deliver();
}

int ItemWriter::pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending;
}

qint64 ItemWriter::queuedBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queuedBytes;
}

void ItemWriter::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] {
                return m_stopping || !m_queue.empty();
            });
            if (m_stopping) {
                return;
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        job.ok = job.folder->write(job.name, job.data, &job.entry, &job.error);
        const qint64 size = job.data.size();
        job.data = QByteArray();
        // The folder goes back with the result: its last holder may be the
        // owner's thread only.
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queuedBytes -= size;
            --m_writing;
            // Only the result that ends an empty m_done posts a call; that deliver() takes the
            // later ones too. After a drain() it finds nothing and does no harm.
            first = m_done.empty();
            m_done.push_back(std::move(job));
        }
        m_room.notify_all();
        if (first) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    deliver();
                },
                Qt::QueuedConnection);
        }
    }
}

void ItemWriter::deliver()
{
    std::vector<Job> done;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapped out so that the callbacks run without the lock: one that calls write() would
        // otherwise deadlock.
        done.swap(m_done);
        m_pending -= int(done.size());
    }
    for (Job &job : done) {
        job.folder.reset();
        job.done(job.ok, job.entry, job.error);
    }
}

} // namespace VelmorTool
