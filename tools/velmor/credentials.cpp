/*
 * Finds the user name and password for a server and writes them into its URL. applyCredentials()
 * tries the password sources in a fixed order; one that is given but fails ends the call instead
 * of falling through to the next. Input from the file and the prompt is cut by firstLine(), while
 * the environment value is taken whole.
 */
#include "credentials.h"

#include "console.h"

#include <QFile>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace VelmorTool
{

namespace
{

// Cuts at the first line feed and drops one carriage return before it: for "abc\r\nnote" the end
// moves from 4 to 3, giving "abc". Blanks stay, as they may belong to the password.
QString firstLine(const QByteArray &bytes)
{
    int end = bytes.indexOf('\n');
    if (end < 0) {
        end = bytes.size();
    }
    if (end > 0 && bytes.at(end - 1) == '\r') {
        --end;
    }
    return QString::fromUtf8(bytes.left(end));
}

bool promptPassword(const QString &prompt, QString *password)
{
    // Talks to the controlling terminal directly, so the prompt stays visible when stderr is
    // redirected.
    FILE *tty = std::fopen("/dev/tty", "r+");
    FILE *in = tty ? tty : stdin;
    FILE *out = tty ? tty : stderr;
    const int fd = ::fileno(in);
    termios saved;
    const bool canHide = ::tcgetattr(fd, &saved) == 0;
    if (canHide) {
        termios hidden = saved;
        hidden.c_lflag &= ~tcflag_t(ECHO);
        // Still echoes the line feed, so later output starts on a new line.
        hidden.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &hidden);
    }
    std::fputs(prompt.toLocal8Bit().constData(), out);
    std::fflush(out);
    QByteArray line;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, in)) {
        line.append(buffer);
        if (line.endsWith('\n')) {
            break;
        }
    }
    const bool ok = !std::ferror(in) && !line.isEmpty();
    if (canHide) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
    }
    // fd belongs to this stream, so the terminal settings must be restored before it is closed.
    if (tty) {
        std::fclose(tty);
    }
    *password = firstLine(line);
    line.fill('\0');
    return ok;
}

} // namespace

bool applyCredentials(QUrl *url, const QString &userOption, const QString &passwordFile, QString *error)
{
    if (!url->password().isEmpty()) {
        url->setPassword(QString());
        *error = QStringLiteral("the URL must not hold a password; use VELMOR_PASSWORD, --password-file or the prompt");
        return false;
    }
    const QString user = userOption.isEmpty() ? url->userName(QUrl::FullyDecoded) : userOption;
    // Without a user name access is anonymous, and no password source is consulted.
    if (user.isEmpty()) {
        url->setUserInfo(QString());
        return true;
    }

    QString password;
    const QByteArray fromEnvironment = qgetenv("VELMOR_PASSWORD");
    if (!passwordFile.isEmpty()) {
        QFile file(passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the password file %1: %2").arg(passwordFile, file.errorString());
            return false;
        }
        password = firstLine(file.readAll());
    } else if (!fromEnvironment.isEmpty()) {
        password = QString::fromUtf8(fromEnvironment);
    } else if (Console::stdinIsTerminal()) {
        if (!promptPassword(QStringLiteral("Password for %1 at %2: ").arg(user, url->host()), &password)) {
            *error = QStringLiteral("no password entered");
            return false;
        }
    } else {
        // Sending no password would only earn a 401 that blames the user name.
        *error = QStringLiteral("no password: set VELMOR_PASSWORD or use --password-file (standard input is not a terminal)");
        return false;
    }
    // Registered before the URL receives it, so a later message that quotes the URL is already
    // covered.
    Console::addSecret(password);
    url->setUserName(user, QUrl::DecodedMode);
    // DecodedMode takes the text literally: "a%20b" keeps its percent sign instead of turning into
    // "a b".
    url->setPassword(password, QUrl::DecodedMode);
    return true;
}

} // namespace VelmorTool
