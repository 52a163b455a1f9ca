// Creates a small event on the server, then edits it and writes it back
// under the ETag it was created with. When someone else changed the event
// in between (the server answers 412), the server's version is fetched, the
// edit is applied to it, and it is written once more.
//
//   example-write ITEM_URL
//
// ITEM_URL is where the new event goes, inside a calendar:
// https://alice:secret@dav.example.org/calendars/alice/work/lunch.ics.
// Exit status: 0 success, 1 failure, 2 wrong usage, 3 conflict that remains.

#include "examplesupport.h"

#include <davitemcreatejob.h>
#include <davitemmodifyjob.h>

#include <QCoreApplication>
#include <QTimer>

using Example::fail;
using Example::print;

namespace
{

QByteArray newEvent(const QString &uid)
{
    return "BEGIN:VCALENDAR\r\n"
           "VERSION:2.0\r\n"
           "PRODID:-//Velmor//example-write//EN\r\n"
           "BEGIN:VEVENT\r\n"
           "UID:" + uid.toUtf8() + "\r\n"
           "DTSTAMP:20250301T090000Z\r\n"
           "DTSTART:20250310T120000Z\r\n"
           "DTEND:20250310T130000Z\r\n"
           "SUMMARY:Lunch\r\n"
           "END:VEVENT\r\n"
           "END:VCALENDAR\r\n";
}

// The local edit: a new SUMMARY line. Velmor does not parse iCalendar; an
// application uses its own calendar library for this.
QByteArray withSummary(QByteArray data, const QByteArray &summary)
{
    const int start = data.indexOf("\nSUMMARY:");
    if (start >= 0) {
        const int end = data.indexOf('\n', start + 1);
        data.replace(start + 1, (end < 0 ? data.size() : end) - start - 1, "SUMMARY:" + summary + '\r');
    }
    return data;
}

void modify(const Velmor::DavItem &item, bool retryOnConflict);

void create(const Velmor::DavItem &item)
{
    // PUT with "If-None-Match: *": never overwrites an existing resource.
    auto *job = new Velmor::DavItemCreateJob(item);
    QObject::connect(job, &ZelJob::result, [job] {
        if (job->hasConflict()) {
            Example::printError(QStringLiteral("%1 exists already").arg(job->item().url().toDisplayString()));
            QCoreApplication::exit(Example::Conflict);
            return;
        }
        if (job->error()) {
            fail(QStringLiteral("creating"), job);
            return;
        }
        // item() now has the URL the server keeps it under and its ETag.
        Velmor::DavItem created = job->item();
        print(QStringLiteral("created %1 %2").arg(created.url().toDisplayString(), created.etag()));
        created.setData(withSummary(created.data(), "Lunch with Bob"));
        modify(created, true);
    });
    job->start();
}

//! [write]
void modify(const Velmor::DavItem &item, bool retryOnConflict)
{
    // PUT with "If-Match: <item.etag()>": only replaces the version we know.
    auto *job = new Velmor::DavItemModifyJob(item);
    QObject::connect(job, &ZelJob::result, [job, retryOnConflict] {
        if (job->hasConflict()) {
            // Changed on the server meanwhile; the job fetched its version.
            const Velmor::DavItem theirs = job->freshItem();
            print(QStringLiteral("conflict: the server has ETag %1").arg(theirs.etag()));
            if (!retryOnConflict || theirs.etag().isEmpty()) {
                QCoreApplication::exit(Example::Conflict);
                return;
            }
            // Apply our edit to their version and write that, under their ETag.
            Velmor::DavItem merged = theirs;
            merged.setData(withSummary(theirs.data(), "Lunch with Bob"));
            modify(merged, false);
            return;
        }
        if (job->error()) {
            fail(QStringLiteral("modifying"), job);
            return;
        }
        print(QStringLiteral("modified %1 %2").arg(job->item().url().toDisplayString(), job->item().etag()));
        QCoreApplication::exit(Example::Success);
    });
    job->start();
}
//! [write]

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QUrl url(arguments.value(1), QUrl::StrictMode);
    if (arguments.size() != 2 || !url.isValid() || url.fileName().isEmpty()) {
        Example::printError(QStringLiteral("usage: example-write ITEM_URL"));
        return Example::WrongUsage;
    }

    const Velmor::DavItem item(Velmor::DavUrl(url, Velmor::CalDav), QStringLiteral("text/calendar"),
                               newEvent(url.fileName() + QStringLiteral("@velmor.example")), QString());
    QTimer::singleShot(0, [item] {
        create(item);
    });
    return app.exec();
}
