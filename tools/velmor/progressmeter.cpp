/*
 * Adds up what jobs report through their signals. Jobs give running amounts, so the totals grow by
 * the difference from the last report. For a fetch job a record is kept under its share while it
 * runs; when it ends, its items move to the share's done count, and progress() adds the two.
 */
#include "progressmeter.h"

#include "zeljob.h"

#include <algorithm>
#include <memory>

namespace VelmorTool
{

ProgressMeter::ProgressMeter(QObject *parent)
    : QObject(parent)
{
}

ProgressMeter::~ProgressMeter() = default;

void ProgressMeter::watch(ZelJob *job)
{
    // Amounts only grow: what came since the job reported last.
    auto counted = std::make_shared<qulonglong>(job->processedAmount(ZelJob::Bytes));
    // A job at 100 bytes when watched that then reports 250 adds 150.
    connect(job, &ZelJob::processedAmountChanged, this, [this, counted](ZelJob *, ZelJob::Unit unit, qulonglong amount) {
        if (unit == ZelJob::Bytes) {
            m_bytes += qint64(amount - *counted);
            *counted = amount;
        }
    });
}

void ProgressMeter::watchFetch(ZelJob *job, const void *share)
{
    watch(job);
    // The job is only a key from here on: never followed once it is gone.
    const ZelJob *key = job;
    // Items fetched before this call count in progress() through this record, but not in items(),
    // which adds only later differences.
    Running &running = m_shares[share].running[key];
    running.asked = job->totalAmount(ZelJob::Items);
    running.fetched = job->processedAmount(ZelJob::Items);
    auto update = [this, share, key](ZelJob *source, ZelJob::Unit unit) {
        // Looked up at each signal: finish may have removed the record, and a growing hash may
        // have moved it.
        auto found = m_shares[share].running.find(key);
        if (found == m_shares[share].running.end()) {
            return;
        }
        if (unit == ZelJob::Items) {
            m_items += qint64(source->processedAmount(unit) - found->fetched);
            found->fetched = source->processedAmount(unit);
            found->asked = source->totalAmount(unit);
        } else {
            found->bytes = source->processedAmount(unit);
            found->bytesTotal = source->totalAmount(unit);
        }
    };
    connect(job, &ZelJob::processedAmountChanged, this, update);
    connect(job, &ZelJob::totalAmountChanged, this, update);
    auto finish = [this, share, key]() {
        Share &owner = m_shares[share];
        owner.done += qint64(owner.running.value(key).fetched);
        owner.running.remove(key);
    };
    connect(job, &ZelJob::result, this, finish);
    // Covers a job that goes without a result. After a result this second call finds no record and
    // adds 0.
    connect(job, &QObject::destroyed, this, finish);
}

qint64 ProgressMeter::bytes() const
{
    return m_bytes;
}

qint64 ProgressMeter::items() const
{
    return m_items;
}

double ProgressMeter::progress(const void *share) const
{
    const auto found = m_shares.constFind(share);
    if (found == m_shares.cend()) {
        return 0;
    }
    double items = double(found->done);
    for (const Running &running : found->running) {
        // 50 items asked for and 2000 of 8000 bytes received make 12.5; if the job reports 20
        // fetched, 20 counts. An unknown total of 0 is never divided by.
        const double arrived = running.bytesTotal > 0 ? double(running.asked) * double(running.bytes) / double(running.bytesTotal) : 0;
        items += std::max(double(running.fetched), arrived);
    }
    return items;
}

} // namespace VelmorTool
