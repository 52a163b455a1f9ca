#include "zeljob.h"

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
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return m_error == 0;
}

bool ZelJob::kill()
{
    if (m_finished) {
        return true;
    }
    if (!doKill()) {
        return false;
    }
    m_finished = true;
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
