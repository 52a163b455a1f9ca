// Discovers the calendars (or address books) of an account and prints one
// line per collection: URL, display name, content types, access, CTag.
//
//   example-discover ACCOUNT_URL [caldav|carddav|groupdav]
//
// ACCOUNT_URL is the user's principal, a home set or the server's root, with
// user name and password in it: https://alice:secret@dav.example.org/.
// Exit status: 0 success, 1 failure, 2 wrong usage.

#include "examplesupport.h"

#include <davcollectionsfetchjob.h>

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

using Example::print;

namespace
{

QString contentTypeNames(Velmor::DavCollection::ContentTypes types)
{
    QStringList names;
    if (types & Velmor::DavCollection::Events) {
        names << QStringLiteral("events");
    }
    if (types & Velmor::DavCollection::Todos) {
        names << QStringLiteral("todos");
    }
    if (types & Velmor::DavCollection::Journal) {
        names << QStringLiteral("journals");
    }
    if (types & Velmor::DavCollection::Contacts) {
        names << QStringLiteral("contacts");
    }
    return names.join(QLatin1Char(','));
}

//! [discover]
void discover(const Velmor::DavUrl &account)
{
    auto *job = new Velmor::DavCollectionsFetchJob(account);
    QObject::connect(job, &ZelJob::result, [job] {
        // The job deletes itself after this handler returns: read it here.
        if (job->error()) {
            Example::fail(QStringLiteral("discovery"), job);
            return;
        }
        for (const Velmor::DavCollection &collection : job->collections()) {
            const bool writable = collection.privileges() & (Velmor::All | Velmor::Write | Velmor::WriteContent);
            print(QStringList{collection.url().toDisplayString(), collection.displayName(),
                              contentTypeNames(collection.contentTypes()),
                              writable ? QStringLiteral("read-write") : QStringLiteral("read-only"),
                              collection.CTag()}
                      .join(QLatin1Char('\t')));
        }
        QCoreApplication::exit(Example::Success);
    });
    job->start();
}
//! [discover]

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QUrl url(arguments.value(1), QUrl::StrictMode);
    Velmor::Protocol protocol = Velmor::CalDav;
    if (arguments.size() < 2 || arguments.size() > 3 || !url.isValid()
        || !Example::protocolFromName(arguments.value(2, QStringLiteral("caldav")), &protocol)) {
        Example::printError(QStringLiteral("usage: example-discover ACCOUNT_URL [caldav|carddav|groupdav]"));
        return Example::WrongUsage;
    }

    // Jobs run in the event loop: start the first one from inside it.
    QTimer::singleShot(0, [=] {
        discover(Velmor::DavUrl(url, protocol));
    });
    return app.exec();
}
