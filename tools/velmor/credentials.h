#ifndef VELMORTOOL_CREDENTIALS_H
#define VELMORTOOL_CREDENTIALS_H

#include <QString>
#include <QUrl>

namespace VelmorTool
{

/**
 * Puts the user name and password into @p url's user information, where the
 * library takes them from.
 *
 * The user name comes from @p userOption (--user) or else from the URL. The
 * password never comes from the command line: from @p passwordFile
 * (--password-file, its first line), else from the environment variable
 * VELMOR_PASSWORD, else from a prompt without echo when stdin is a terminal;
 * without any of them it fails before a request is made.
 * A URL that carries a password itself is refused. The password is
 * registered with Console::addSecret() so that no output can show it.
 *
 * Returns false with a message in @p error when the credentials cannot be had.
 */
bool applyCredentials(QUrl *url, const QString &userOption, const QString &passwordFile, QString *error);

} // namespace VelmorTool

#endif
