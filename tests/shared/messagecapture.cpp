#include "messagecapture.h"

#include <QStringList>

namespace
{
QVector<MessageCapture::Message> *activeMessages = nullptr;
} // namespace

MessageCapture::MessageCapture()
{
    Q_ASSERT(!activeMessages);
    activeMessages = &mMessages;
    mPrevious = qInstallMessageHandler(&MessageCapture::handler);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(mPrevious);
    activeMessages = nullptr;
}

QVector<MessageCapture::Message> MessageCapture::messages() const
{
    return mMessages;
}

QStringList MessageCapture::texts(const QString &category, QtMsgType type) const
{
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
    if (activeMessages) {
        activeMessages->append({type, QString::fromLatin1(context.category), text});
    }
}
