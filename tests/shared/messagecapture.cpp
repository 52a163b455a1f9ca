/*
 * Routes Qt's log messages into the one live capture: the constructor publishes its vector through
 * a file-wide pointer and installs the static handler, which appends under the same mutex that the
 * readers take.
 */
#include "messagecapture.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

namespace
{
QVector<MessageCapture::Message> *activeMessages = nullptr;
// Qt's network thread logs too.
QMutex activeMutex;
} // namespace

MessageCapture::MessageCapture()
{
    QMutexLocker locker(&activeMutex);
    Q_ASSERT(!activeMessages);
    activeMessages = &mMessages;
    mPrevious = qInstallMessageHandler(&MessageCapture::handler);
}

MessageCapture::~MessageCapture()
{
    // The previous handler goes back before the pointer is cleared, and without the mutex held; a
    // call still running in handler() then finds either the live vector or null.
    qInstallMessageHandler(mPrevious);
    QMutexLocker locker(&activeMutex);
    activeMessages = nullptr;
}

QVector<MessageCapture::Message> MessageCapture::messages() const
{
    QMutexLocker locker(&activeMutex);
    return mMessages;
}

QStringList MessageCapture::texts(const QString &category, QtMsgType type) const
{
    QMutexLocker locker(&activeMutex);
    QStringList result;
    for (const Message &m : mMessages) {
        if (m.category == category && m.type == type) {
            result << m.text;
        }
    }
    return result;
}

void MessageCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QMutexLocker locker(&activeMutex);
    if (activeMessages) {
        activeMessages->append({type, QString::fromLatin1(context.category), text});
    }
}
