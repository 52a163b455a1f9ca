#ifndef MESSAGECAPTURE_H
#define MESSAGECAPTURE_H

#include <QString>
#include <QVector>
#include <QtGlobal>

/**
 * Records every message of the Qt message logger while it exists (the
 * previous handler is put back by the destructor), with its level and
 * category, so a test can assert what a diagnostic said and where it went.
 * Messages of any thread are recorded. Not for nesting.
 */
class MessageCapture
{
public:
    struct Message {
        QtMsgType type;
        QString category;
        QString text;
    };

    MessageCapture();
    ~MessageCapture();

    QVector<Message> messages() const;
    /** The messages of @p category at @p type, texts only. */
    QStringList texts(const QString &category, QtMsgType type) const;

private:
    Q_DISABLE_COPY(MessageCapture)
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text);
    QtMessageHandler mPrevious;
    QVector<Message> mMessages;
};

#endif
