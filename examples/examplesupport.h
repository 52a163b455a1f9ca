// What the three examples share and what has nothing to do with Velmor:
// printing, and the way they report a failed job and end.
#ifndef EXAMPLESUPPORT_H
#define EXAMPLESUPPORT_H

#include <davjobbase.h>
#include <enums.h>

#include <QCoreApplication>
#include <QMap>
#include <QString>
#include <QTextStream>

namespace Example
{

enum ExitCode {
    Success = 0,
    Failure = 1,
    WrongUsage = 2,
    Conflict = 3,
};

inline void print(const QString &line)
{
    QTextStream(stdout) << line << '\n';
}

inline void printError(const QString &line)
{
    QTextStream(stderr) << line << '\n';
}

/**
 * Prints the failure of @p job in one line (what failed, the error number,
 * the HTTP status, whether it may succeed later, the library's message) and
 * ends the program's event loop with Failure.
 */
inline void fail(const QString &what, const Velmor::DavJobBase *job)
{
    // One arg() call: URLs in the texts may hold "%2F" and the like.
    printError(QStringLiteral("%1 failed (error %2, HTTP %3%4): %5")
                   .arg(what, QString::number(job->error()), QString::number(job->latestResponseCode()),
                        job->canRetryLater() ? QStringLiteral(", may succeed later") : QString(), job->errorText()));
    QCoreApplication::exit(Failure);
}

/** "caldav", "carddav" or "groupdav" into @p protocol; false for anything else. */
inline bool protocolFromName(const QString &name, Velmor::Protocol *protocol)
{
    static const QMap<QString, Velmor::Protocol> protocols{{QStringLiteral("caldav"), Velmor::CalDav},
                                                           {QStringLiteral("carddav"), Velmor::CardDav},
                                                           {QStringLiteral("groupdav"), Velmor::GroupDav}};
    const auto found = protocols.constFind(name);
    if (found == protocols.constEnd()) {
        return false;
    }
    *protocol = *found;
    return true;
}

} // namespace Example

#endif
