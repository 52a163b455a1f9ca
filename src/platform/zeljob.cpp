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

bool ZelJob::doKill()
{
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
