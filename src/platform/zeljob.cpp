/*
 * Brings a job to its end once and keeps its progress. emitResult() and kill() both finish it
 * through m_finished, which then stops further results and amount changes. exec() wraps start() in
 * a local event loop that ends on result() or on a quiet kill. Slots run in the middle of these
 * methods and may kill the job, so the flag is tested again after signals.
 */
#include "zeljob.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>

ZelJob::ZelJob(QObject *parent)
    : QObject(parent)
{
}

ZelJob::~ZelJob() = default;

int ZelJob::error() const
{
    return m_error;
}

QString ZelJob::errorText() const
{
    return m_errorText;
}

QString ZelJob::errorString() const
{
    return m_errorText;
}

void ZelJob::setError(int errorCode)
{
    m_error = errorCode;
}

void ZelJob::setErrorText(const QString &errorText)
{
    m_errorText = errorText;
}

bool ZelJob::isFinished() const
{
    return m_finished;
}

void ZelJob::emitResult()
{
    if (m_finished) {
        return;
    }
    if (m_error == 0) {
        // Done: what was processed was all there was to do, where the job
        // never learned how much that would be.
        for (const Unit unit : {Bytes, Items}) {
            // With 300 bytes processed and no known total, the total becomes 300, and the
            // percentage reaches 100 if Bytes is the progress unit.
            if (m_total[unit] == 0 && m_processed[unit] > 0) {
                setTotalAmount(unit, m_processed[unit]);
            }
        }
        // A job that processed nothing still has total 0, for which updatePercent() gives 0, so
        // 100 is set directly.
        if (m_total[m_progressUnit] == 0 && m_percent != 100) {
            m_percent = 100;
            Q_EMIT percentChanged(this, m_percent);
        }
        if (m_finished) {
            return; // killed by whoever the last amounts reached
        }
    }
    // Set before the signal, so a slot that calls kill() or emitResult() finds the job finished
    // and no second result goes out.
    m_finished = true;
    Q_EMIT result(this);
    deleteLater();
}

bool ZelJob::exec()
{
    if (m_finished) {
        return m_error == 0;
    }
    QEventLoop loop;
    connect(this, &ZelJob::result, &loop, &QEventLoop::quit);
    if (!m_started) {
        m_started = true;
        start();
    }
    // start() may already have finished the job. quit() has no effect on a loop not yet running,
    // so entering it now would wait for a result that has already gone out.
    if (!m_finished) {
        m_execLoop = &loop;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        m_execLoop = nullptr;
    }
    return m_error == 0;
}

bool ZelJob::kill(KillVerbosity verbosity)
{
    if (m_finished) {
        return true;
    }
    if (!doKill()) {
        return false;
    }
    if (verbosity == EmitResult) {
        // Replaces any error doKill() left; being non-zero, it also makes emitResult() skip
        // completing the progress.
        setError(KilledJobError);
        setErrorText(QCoreApplication::translate("ZelJob", "The operation was cancelled"));
        emitResult();
        return true;
    }
    // A quietly killed job never reports again; it keeps the error its
    // doKill() left, for exec() and whoever reads it before it goes.
    m_finished = true;
    if (m_error == 0) {
        setError(KilledJobError);
    }
    if (m_execLoop) {
        m_execLoop->quit();
    }
    deleteLater();
    return true;
}

qulonglong ZelJob::processedAmount(Unit unit) const
{
    return m_processed.at(unit);
}

qulonglong ZelJob::totalAmount(Unit unit) const
{
    return m_total.at(unit);
}

unsigned long ZelJob::percent() const
{
    return m_percent;
}

ZelJob::Unit ZelJob::progressUnit() const
{
    return m_progressUnit;
}

void ZelJob::setProcessedAmount(Unit unit, qulonglong amount)
{
    // Killed or done: nothing more is reported.
    if (m_finished || amount <= m_processed.at(unit)) {
        return;
    }
    m_processed[unit] = amount;
    Q_EMIT processedAmountChanged(this, unit, amount);
    if (unit == m_progressUnit) {
        updatePercent();
    }
}

void ZelJob::setTotalAmount(Unit unit, qulonglong amount)
{
    if (m_finished || amount == m_total.at(unit)) {
        return;
    }
    // A total may rise or fall, and the percentage follows: 50 of 100 is 50, and a total raised to
    // 200 makes it 25.
    m_total[unit] = amount;
    Q_EMIT totalAmountChanged(this, unit, amount);
    if (unit == m_progressUnit) {
        updatePercent();
    }
}

void ZelJob::setProgressUnit(Unit unit)
{
    m_progressUnit = unit;
    updatePercent();
}

void ZelJob::updatePercent()
{
    const qulonglong total = m_total.at(m_progressUnit);
    const qulonglong processed = m_processed.at(m_progressUnit);
    // In floating point: processed * 100 may not fit for the largest amounts.
    const unsigned long percent = total == 0 ? 0 : processed >= total ? 100 : static_cast<unsigned long>(processed / double(total) * 100);
    // Fractions are cut off, so 1 of 3 gives 33, and small steps that leave the whole number
    // unchanged emit nothing.
    if (percent == m_percent || m_finished) {
        return;
    }
    m_percent = percent;
    Q_EMIT percentChanged(this, percent);
}

bool ZelJob::doKill()
{
    // Refusing here makes kill() return false before it has changed anything.
    return false;
}

bool ZelJob::doSuspend()
{
    return false;
}

bool ZelJob::doResume()
{
    return false;
}
