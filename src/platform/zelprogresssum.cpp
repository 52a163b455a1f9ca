#include "zelprogresssum_p.h"

#include <vector>

struct ZelProgressSum::State {
    struct Source {
        qulonglong processed = 0;
        qulonglong total = 0;
        bool finished = false;
    };

    ZelJob::Unit unit;
    Report report;
    std::vector<Source> sources;
    qulonglong processed = 0;
    /** The totals of the sources still running, and what the finished ones processed. */
    qulonglong known = 0;
    /** Sources still running without a total. */
    int unknown = 0;

    void update(std::size_t index, qulonglong processedNow, qulonglong totalNow)
    {
        Source &source = sources[index];
        if (source.finished) {
            return;
        }
        processed += processedNow - source.processed;
        known -= source.total;
        known += totalNow;
        unknown += (totalNow == 0) - (source.total == 0);
        source.processed = processedNow;
        source.total = totalNow;
        report(processed, unknown > 0 ? 0 : known);
    }

    void finish(std::size_t index)
    {
        Source &source = sources[index];
        if (source.finished) {
            return;
        }
        known -= source.total;
        known += source.processed;
        unknown -= source.total == 0;
        source.finished = true;
        report(processed, unknown > 0 ? 0 : known);
    }
};

ZelProgressSum::ZelProgressSum(ZelJob *owner, ZelJob::Unit unit, Report report)
    : m_owner(owner)
    , m_state(std::make_shared<State>())
{
    m_state->unit = unit;
    m_state->report = std::move(report);
}

ZelProgressSum::~ZelProgressSum() = default;

void ZelProgressSum::add(ZelJob *source)
{
    const std::size_t index = m_state->sources.size();
    m_state->sources.emplace_back();
    ++m_state->unknown;
    // The connections hold the state, not this object, and go with the
    // owner; the source itself is never touched after it is gone.
    const std::shared_ptr<State> state = m_state;
    const ZelJob::Unit unit = state->unit;
    auto changed = [state, index](ZelJob *job, ZelJob::Unit changedUnit) {
        if (changedUnit == state->unit) {
            state->update(index, job->processedAmount(changedUnit), job->totalAmount(changedUnit));
        }
    };
    QObject::connect(source, &ZelJob::processedAmountChanged, m_owner, [changed](ZelJob *job, ZelJob::Unit changedUnit) {
        changed(job, changedUnit);
    });
    QObject::connect(source, &ZelJob::totalAmountChanged, m_owner, [changed](ZelJob *job, ZelJob::Unit changedUnit) {
        changed(job, changedUnit);
    });
    QObject::connect(source, &ZelJob::result, m_owner, [state, index]() {
        state->finish(index);
    });
    QObject::connect(source, &QObject::destroyed, m_owner, [state, index]() {
        state->finish(index);
    });
    // Reported at once: a source without a total yet makes the sum's unknown.
    state->update(index, source->processedAmount(unit), source->totalAmount(unit));
    if (source->isFinished()) {
        state->finish(index);
    }
}
