// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef ZELPROGRESSSUM_P_H
#define ZELPROGRESSSUM_P_H

#include "zeljob.h"

#include <functional>
#include <memory>

/**
 * The progress of several jobs in one unit, added up for a job that runs
 * them (its requests, its sub-jobs): the processed amounts of all of them,
 * and a total while every one still running knows its own (a finished one
 * counts with what it processed), not known (0) while one does not. The sum is handed to a report function,
 * called in the owner's context, whenever it changes; a source that
 * finishes, or is destroyed without a result, keeps what it processed.
 */
class VELMOR_AUTOTEST_EXPORT ZelProgressSum
{
public:
    /** Receives the sum: processed, and total (0: not known). */
    using Report = std::function<void(qulonglong processed, qulonglong total)>;

    /** Sums @p unit for @p owner, which receives it through @p report. */
    ZelProgressSum(ZelJob *owner, ZelJob::Unit unit, Report report);
    ~ZelProgressSum();

    /** Adds @p source's amounts of the unit, as they are now and as they change until it finishes. */
    void add(ZelJob *source);

private:
    struct State;
    ZelJob *m_owner;
    std::shared_ptr<State> m_state;
};

#endif
