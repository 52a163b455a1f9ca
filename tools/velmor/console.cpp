#include "console.h"

#include "davjobbase.h"

#include <QStringList>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace VelmorTool
{
namespace Console
{

namespace
{
QStringList &secrets()
{
    static QStringList list;
    return list;
}

void writeTo(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

void addSecret(const QString &secret)
{
    if (secret.isEmpty()) {
        return;
    }
    secrets().append(secret);
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    if (encoded != secret) {
        secrets().append(encoded);
    }
}

QString scrub(const QString &text)
{
    QString result = text;
    for (const QString &secret : secrets()) {
        result.replace(secret, QStringLiteral("***"));
    }
    return result;
}

void out(const QString &line)
{
    writeTo(stdout, scrub(line).toUtf8() + '\n');
}

void error(const QString &line)
{
    writeTo(stderr, "velmor: " + scrub(line).toUtf8() + '\n');
}

void outRaw(const QByteArray &data)
{
    writeTo(stdout, data);
}

void json(const QJsonDocument &document)
{
    writeTo(stdout, scrub(QString::fromUtf8(document.toJson(QJsonDocument::Indented))).toUtf8());
}

void progress(const QString &text)
{
    writeTo(stderr, scrub(text).toUtf8());
}

bool stdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO);
}

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO);
}

bool stdinIsTerminal()
{
    return ::isatty(STDIN_FILENO);
}

int terminalColumns()
{
    winsize size = {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

QString displayUrl(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo).toDisplayString();
}

QString colorText(const QColor &color)
{
    if (!color.isValid()) {
        return QString();
    }
    QString text = color.name(QColor::HexRgb).toUpper();
    if (color.alpha() != 255) {
        text += QStringLiteral("%1").arg(color.alpha(), 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

QString oneLine(const QString &text)
{
    return text.simplified();
}

QString jobError(ZelJob *job)
{
    QString text = oneLine(job->errorText());
    auto *davJob = qobject_cast<Velmor::DavJobBase *>(job);
    if (!davJob) {
        return text.isEmpty() ? QStringLiteral("error %1").arg(job->error()) : text;
    }
    const Velmor::Error error = davJob->davError();
    if (text.isEmpty()) {
        text = QStringLiteral("error %1").arg(job->error());
    }
    if (error.responseCode() == 0 && error.jobErrorCode() != 0) {
        const QString transport = oneLine(error.translatedJobError());
        if (!transport.isEmpty() && !text.contains(transport)) {
            text += QStringLiteral(" (%1)").arg(transport);
        }
    }
    if (error.responseCode() != 0) {
        text += QStringLiteral(" [HTTP %1]").arg(error.responseCode());
    }
    return text;
}

} // namespace Console
} // namespace VelmorTool
