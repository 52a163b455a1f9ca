// The example programs, run as processes against the scripted server: what
// they print, their exit status, and the requests they made.

#include "scriptedhttpserver.h"
#include "testfixtures.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using TestFixtures::Script;
using TestFixtures::ScriptStep;

// One answer to a request for an item: status, ETag header, body.
struct ItemAnswer {
    QByteArray method;
    int status;
    // Empty means that no ETag header is sent at all.
    QByteArray etag;
    // Empty means that the answer has no content type either.
    QByteArray body;
};
using ItemAnswers = QVector<ItemAnswer>;
// Per PUT: the precondition header line and a text its body must hold.
using PutChecks = QList<QByteArrayList>;
// Needed so that the rows of write_data() can carry these lists through QVariant.
Q_DECLARE_METATYPE(ItemAnswers)
Q_DECLARE_METATYPE(PutChecks)

namespace
{
const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("s3cret");

// What is left of a finished process. The defaults describe a run that did not succeed, and
// exitCode means something only when finished is true.
struct ExampleRun {
    // True only if the process ended by itself within the time limit and did not crash.
    bool finished = false;
    int exitCode = -1;
    // Standard output as lines, with empty ones left out.
    QStringList out;
    // Raw bytes, so that comparisons include the line breaks of the messages.
    QByteArray err;
};

// Waits in an event loop, so that the server in this process keeps answering.
ExampleRun runExample(const QString &program, const QStringList &arguments)
{
    // QSignalSpy records the arguments of finished() as QVariants and needs this enum registered
    // for that. The static makes it happen once per test program.
    static const int registered = qRegisterMetaType<QProcess::ExitStatus>();
    Q_UNUSED(registered)
    ExampleRun run;
    QProcess process;
    // A program that reads its standard input gets end of file at once and does not wait on the
    // terminal of the test.
    process.setStandardInputFile(QProcess::nullDevice());
    // The spy must exist before start(), or a quick exit could be missed. qOverload picks the
    // signal that also carries the exit status.
    QSignalSpy finished(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    process.start(program, arguments);
    // wait() runs the event loop for up to 120 seconds and returns false after that. A program
    // that cannot be started emits no finished(), so it ends up in the branch below as well.
    run.finished = finished.wait(120000) && process.exitStatus() == QProcess::NormalExit;
    if (!run.finished) {
        process.kill();
        // Reaps the killed process before its output is read and the QProcess is destroyed.
        process.waitForFinished();
    }
    run.exitCode = process.exitCode();
    // Skipping empty parts drops the piece after the last line break: "a\nb\n" gives two lines,
    // not three.
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.err = process.readAllStandardError();
    return run;
}

// The parameter hides the constant of the same name, so that discover() can pass a wrong password.
// toString() keeps the password in the URL, which is how the programs receive it.
QString withCredentials(QUrl url, const QString &password)
{
    url.setUserName(user);
    url.setPassword(password);
    return url.toString();
}

// "@ORIGIN@" in expected output stands for the server's http://127.0.0.1:<port>.
QStringList withOrigin(QStringList lines, const ScriptedHttpServer &server)
{
    // The rows are filled before any server is listening, so the port can be put in only now.
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    for (QString &line : lines) {
        line.replace(QLatin1String("@ORIGIN@"), origin);
    }
    return lines;
}

// Builds the smallest event the tests need. A non-empty extraLine must bring its own CRLF and
// lands between UID and SUMMARY; the merge row of write_data() relies on that order.
QByteArray calendarEvent(const QByteArray &summary, const QByteArray &extraLine = QByteArray())
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:lunch.ics@velmor.example\r\n" + extraLine + "SUMMARY:" + summary
        + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Scripts the answers for one path in the order of the list, so a list reads like the exchange:
// PUT, GET, PUT, GET.
void expectItemAnswers(ScriptedHttpServer &server, const QString &path, const ItemAnswers &answers)
{
    for (const ItemAnswer &answer : answers) {
        auto response = ScriptedHttpServer::status(answer.status, answer.body, answer.body.isEmpty() ? QByteArray() : "text/calendar; charset=utf-8");
        // The 412 and 500 answers of write_data() carry no ETag, so the header has to be left out
        // and not sent empty.
        if (!answer.etag.isEmpty()) {
            response.header("ETag", answer.etag);
        }
        server.expect(answer.method, path, response);
    }
}

// Returns the authenticated requests in the order they came in. It finds nothing in a test whose
// server asks for no credentials.
QVector<ScriptedHttpServer::Request> requestsOf(const ScriptedHttpServer &server, const QByteArray &method)
{
    QVector<ScriptedHttpServer::Request> found;
    for (const auto &request : server.requests()) {
        // Attempts without credentials are answered 401 and repeated with them.
        if (request.method == method && request.hasHeader("Authorization")) {
            found.append(request);
        }
    }
    return found;
}
} // namespace

class tst_Examples : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void discover_data();
    void discover();
    void syncRunsIncrementally();
    void syncKeepsStateWhenListingFails();
    void syncWithoutMultiget();
    void write_data();
    void write();
    void wrongUsage_data();
    void wrongUsage();
};

void tst_Examples::discover_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QByteArray>("err");

    // The first answer names the home set and the second lists the collections in it. Expected
    // lines are separated by tabs: URL, name, kind of content, access and a quoted tag.
    QTest::newRow("caldav-principal-home-set")
        << Script{{"PROPFIND", QStringLiteral("/principals/alice/"), 207, QStringLiteral("principal/caldav-principal.xml"), "home-set"},
                  {"PROPFIND", QStringLiteral("/calendars/alice/"), 207, QStringLiteral("collections/calendars-home-radicale.xml"), "resourcetype"}}
        << QStringLiteral("/principals/alice/") << password << QStringLiteral("caldav") << 0
        << QStringList{QStringLiteral("@ORIGIN@/calendars/alice/work/\tWork\tevents\tread-write\t\"1a2b3c-work\""),
                       QStringLiteral("@ORIGIN@/calendars/alice/tasks/\tTasks\ttodos\tread-write\t\"77-tasks\"")}
        << QByteArray();
    QTest::newRow("carddav-address-book")
        << Script{{"PROPFIND", QStringLiteral("/principals/alice/"), 207, QStringLiteral("principal/carddav-principal.xml"), "home-set"},
                  {"PROPFIND", QStringLiteral("/addressbooks/alice/"), 207, QStringLiteral("collections/addressbooks-home.xml"), "resourcetype"}}
        << QStringLiteral("/principals/alice/") << password << QStringLiteral("carddav") << 0
        << QStringList{QStringLiteral("@ORIGIN@/addressbooks/alice/contacts/\tContacts\tcontacts\tread-write\t\"contacts-42\"")} << QByteArray();
    // The script is empty because the server refuses the wrong password before any scripted answer
    // is due. The message calls this failure one that may succeed later, unlike the 404 below.
    QTest::newRow("wrong-password-401")
        << Script() << QStringLiteral("/principals/alice/") << QStringLiteral("wrong") << QStringLiteral("caldav") << 1 << QStringList()
        << QByteArray("discovery failed (error 300, HTTP 401, may succeed later): There was a problem with the request.\n"
                      "Invalid username/password (401).\n");
    // Two steps for the same path: after the failed question for the home set, the URL itself is
    // still asked whether it is a collection. Both must be requested, or the script is not used
    // up.
    QTest::newRow("404-not-found")
        << Script{{"PROPFIND", QStringLiteral("/nobody/"), 404, QString(), "home-set"},
                  {"PROPFIND", QStringLiteral("/nobody/"), 404, QString(), "resourcetype"}}
        << QStringLiteral("/nobody/") << password << QStringLiteral("caldav") << 1 << QStringList()
        << QByteArray("discovery failed (error 300, HTTP 404): There was a problem with the request.\nResource not found (404).\n");
}

void tst_Examples::discover()
{
    QFETCH(Script, script);
    QFETCH(QString, path);
    QFETCH(QString, password);
    QFETCH(QString, protocol);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);
    QFETCH(QByteArray, err);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    // The qualified name reaches the constant, since the fetched column hides it here. The server
    // thus always expects the right password, while the URL below carries the one from the row.
    server.requireBasicAuth(user, ::password);
    TestFixtures::addScript(server, script);

    const ExampleRun run = runExample(QStringLiteral(EXAMPLE_DISCOVER), {withCredentials(server.url(path), password), protocol});
    QVERIFY(run.finished);
    // QCOMPARE leaves the function at the first mismatch, so checking the error text first shows
    // the program's own explanation before a difference in its output.
    QCOMPARE(run.err, err);
    QCOMPARE(run.out, withOrigin(out, server));
    QCOMPARE(run.exitCode, exitCode);
    // Together with the next check this pins the traffic from both sides: no request beyond the
    // script, and no step of it left out.
    QVERIFY(server.unexpectedRequests().isEmpty());
    QVERIFY(server.allExpectationsMet());
}

// Runs the same program three times on one state file, so each run starts from what the one before
// has saved. The server's listing changes in between, and the output and the multiget requests
// must show only the difference.
void tst_Examples::syncRunsIncrementally()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.requireBasicAuth(user, password);
    // The directory is removed with this object, so the first run always starts without a state
    // file.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stateFile = dir.filePath(QStringLiteral("work.etags"));
    const QStringList arguments{withCredentials(server.url(QStringLiteral("/alice/work/")), password), stateFile};

    // The calendar-query REPORTs (events, to-dos, journals) and the multiget.
    const auto expectSync = [&server](const QString &events, const QString &multiget) {
        // Forgets the requests of the previous run; multigetBodies() is meant to count those of
        // one run only.
        server.reset();
        TestFixtures::addScript(server,
                                {{"REPORT", QStringLiteral("/alice/work/"), 207, events, "VEVENT"},
                                 {"REPORT", QStringLiteral("/alice/work/"), 207, QStringLiteral("principal/empty-multistatus.xml"), "VTODO"},
                                 {"REPORT", QStringLiteral("/alice/work/"), 207, QStringLiteral("principal/empty-multistatus.xml"), "VJOURNAL"}});
        // With no multiget scripted, one that is sent anyway counts as unexpected, which the end
        // of the third run checks for.
        if (!multiget.isEmpty()) {
            TestFixtures::addScript(server, {{"REPORT", QStringLiteral("/alice/work/"), 207, multiget, "calendar-multiget"}});
        }
    };
    // Queries and multigets are both REPORTs on the same URL, so only the body tells them apart.
    const auto multigetBodies = [&server] {
        QVector<QByteArray> bodies;
        for (const auto &request : requestsOf(server, "REPORT")) {
            if (request.body.contains("calendar-multiget")) {
                bodies.append(request.body);
            }
        }
        return bodies;
    };

    // First run: nothing known, all three events are fetched in one request.
    expectSync(QStringLiteral("examples/list-events-first.xml"), QStringLiteral("examples/multiget-first.xml"));
    ExampleRun run = runExample(QStringLiteral(EXAMPLE_SYNC), arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.err, QByteArray());
    // A changed line holds the URL, the new ETag and the size of the item's data in bytes.
    QCOMPARE(run.out, withOrigin({QStringLiteral("changed @ORIGIN@/alice/work/lunch.ics \"lunch-1\" 167"),
                                  QStringLiteral("changed @ORIGIN@/alice/work/standup.ics \"standup-1\" 171"),
                                  QStringLiteral("changed @ORIGIN@/alice/work/review.ics \"review-1\" 174"),
                                  QStringLiteral("3 changed, 0 deleted, 0 unchanged")},
                                 server));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(server.allExpectationsMet());
    // Three changed events but a single request, so they are not fetched one by one.
    QCOMPARE(multigetBodies().size(), 1);

    // Second run: one event changed, one gone; only the changed one is fetched.
    expectSync(QStringLiteral("examples/list-events-second.xml"), QStringLiteral("examples/multiget-second.xml"));
    run = runExample(QStringLiteral(EXAMPLE_SYNC), arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.err, QByteArray());
    // Against the saved state, review is gone, standup went from "standup-1" to "standup-2" and
    // lunch kept its ETag. Deletions are printed before changes.
    QCOMPARE(run.out, withOrigin({QStringLiteral("deleted @ORIGIN@/alice/work/review.ics"),
                                  QStringLiteral("changed @ORIGIN@/alice/work/standup.ics \"standup-2\" 178"),
                                  QStringLiteral("1 changed, 1 deleted, 1 unchanged")},
                                 server));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(server.allExpectationsMet());
    const QVector<QByteArray> bodies = multigetBodies();
    QCOMPARE(bodies.size(), 1);
    // The counts in the output would not reveal a needless download of lunch, so the request
    // itself is searched for both paths.
    QVERIFY(bodies.first().contains("/alice/work/standup.ics"));
    QVERIFY(!bodies.first().contains("/alice/work/lunch.ics"));

    // Third run: nothing changed, nothing is fetched.
    expectSync(QStringLiteral("examples/list-events-second.xml"), QString());
    run = runExample(QStringLiteral(EXAMPLE_SYNC), arguments);
    QVERIFY(run.finished);
    // The two unchanged events are lunch and standup. Had the second run not saved its state,
    // standup would be reported as changed and review as deleted once more.
    QCOMPARE(run.out, QStringList{QStringLiteral("0 changed, 0 deleted, 2 unchanged")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(multigetBodies().isEmpty());
    QVERIFY(server.unexpectedRequests().isEmpty());
}

// A first run creates a valid state file, then a run with one failing query must leave it
// untouched, byte for byte.
void tst_Examples::syncKeepsStateWhenListingFails()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stateFile = dir.filePath(QStringLiteral("work.etags"));
    const QStringList arguments{server.url(QStringLiteral("/alice/work/")).toString(), stateFile};

    TestFixtures::addScript(server,
                            {{"REPORT", QStringLiteral("/alice/work/"), 207, QStringLiteral("examples/list-events-first.xml"), "VEVENT"},
                             {"REPORT", QStringLiteral("/alice/work/"), 207, QStringLiteral("principal/empty-multistatus.xml"), "VTODO"},
                             {"REPORT", QStringLiteral("/alice/work/"), 207, QStringLiteral("principal/empty-multistatus.xml"), "VJOURNAL"},
                             {"REPORT", QStringLiteral("/alice/work/"), 207, QStringLiteral("examples/multiget-first.xml"), "calendar-multiget"}});
    // Only the preparation; the output of such a run is checked in syncRunsIncrementally().
    QCOMPARE(runExample(QStringLiteral(EXAMPLE_SYNC), arguments).exitCode, 0);
    QFile file(stateFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray state = file.readAll();
    // The same QFile is opened again after the second run, which works only when it is closed
    // here.
    file.close();

    // One of the three queries fails: nothing may be taken as deleted.
    server.reset();
    // The event listing is the one without review, and it succeeds. A program that used this
    // partial result would print review as deleted and drop it from the state.
    TestFixtures::addScript(server,
                            {{"REPORT", QStringLiteral("/alice/work/"), 207, QStringLiteral("examples/list-events-second.xml"), "VEVENT"},
                             {"REPORT", QStringLiteral("/alice/work/"), 503, QString(), "VTODO"},
                             {"REPORT", QStringLiteral("/alice/work/"), 207, QStringLiteral("principal/empty-multistatus.xml"), "VJOURNAL"}});
    const ExampleRun run = runExample(QStringLiteral(EXAMPLE_SYNC), arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    // Not even the changes from the query that succeeded may be printed.
    QCOMPARE(run.out, QStringList());
    QCOMPARE(run.err, QByteArray("listing failed (error 300, HTTP 503, may succeed later): There was a problem with the request.\nHTTP error (503).\n"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), state);
}

// GroupDAV, chosen by the third argument, has no REPORT: a PROPFIND lists the ETags and each item
// is fetched with its own GET.
void tst_Examples::syncWithoutMultiget()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    TestFixtures::addScript(server, {{"PROPFIND", QStringLiteral("/groupdav/alice/calendar/"), 207, QStringLiteral("examples/groupdav-list.xml"), "getetag"}});
    // Each item has a path of its own, so the answers fit whichever GET arrives first.
    expectItemAnswers(server, QStringLiteral("/groupdav/alice/calendar/1.ics"), {{"GET", 200, "\"g-1\"", calendarEvent("One")}});
    expectItemAnswers(server, QStringLiteral("/groupdav/alice/calendar/2.ics"), {{"GET", 200, "\"g-2\"", calendarEvent("Two")}});
    const ExampleRun run = runExample(QStringLiteral(EXAMPLE_SYNC),
                                      {server.url(QStringLiteral("/groupdav/alice/calendar/")).toString(), dir.filePath(QStringLiteral("state")),
                                       QStringLiteral("groupdav")});
    QVERIFY(run.finished);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    // The GETs run side by side: their lines come in any order.
    QStringList out = run.out;
    std::sort(out.begin(), out.end() - 1);
    // "One" and "Two" are equally long, so one size holds for both events.
    const QByteArray size = QByteArray::number(calendarEvent("One").size());
    QCOMPARE(out, withOrigin({QStringLiteral("changed @ORIGIN@/groupdav/alice/calendar/1.ics \"g-1\" ") + QString::fromLatin1(size),
                              QStringLiteral("changed @ORIGIN@/groupdav/alice/calendar/2.ics \"g-2\" ") + QString::fromLatin1(size),
                              QStringLiteral("2 changed, 0 deleted, 0 unchanged")},
                             server));
    QVERIFY(server.allExpectationsMet());
    QVERIFY(server.unexpectedRequests().isEmpty());
    // Looks at all requests directly, because this run has no credentials and requestsOf() would
    // skip every one of them.
    for (const auto &request : server.requests()) {
        QVERIFY2(request.method != "REPORT", "GroupDAV has no REPORT");
    }
}

void tst_Examples::write_data()
{
    QTest::addColumn<ItemAnswers>("answers");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<PutChecks>("puts");

    // The version another client has stored meanwhile: it adds a location and also changes the
    // summary, so a merge can be told from a plain overwrite.
    const QByteArray theirs = calendarEvent("Lunch at noon", "LOCATION:Cafe\r\n");
    // The start shared by the rows in which creating succeeds: a PUT answered with ETag "1", then
    // a GET that reads the item back. Each row appends what happens to the modification.
    const ItemAnswers created{{"PUT", 201, "\"1\"", QByteArray()}, {"GET", 200, "\"1\"", calendarEvent("Lunch")}};

    // The last column has one entry per PUT and none for the GETs, so four answers go with two
    // entries. "If-None-Match: *" lets the first PUT create but never replace; "If-Match" ties the
    // second to the version just read.
    QTest::newRow("create-then-modify")
        << (created + ItemAnswers{{"PUT", 204, "\"2\"", QByteArray()}, {"GET", 200, "\"2\"", calendarEvent("Lunch with Bob")}}) << 0
        << QStringList{QStringLiteral("created @ORIGIN@/cal/lunch.ics \"1\""), QStringLiteral("modified @ORIGIN@/cal/lunch.ics \"2\"")}
        << QByteArray()
        << PutChecks{{"If-None-Match: *", "SUMMARY:Lunch\r\n"}, {"If-Match: \"1\"", "SUMMARY:Lunch with Bob\r\n"}};
    // The PUT based on "1" is refused, the GET brings version "7" with the location, and the next
    // PUT names "7". Its body must hold their LOCATION directly followed by our SUMMARY, which
    // proves the merge. It is stored as "8".
    QTest::newRow("412-conflict-merged-and-written-again")
        << (created
            + ItemAnswers{{"PUT", 412, QByteArray(), QByteArray()}, {"GET", 200, "\"7\"", theirs},
                          {"PUT", 204, "\"8\"", QByteArray()}, {"GET", 200, "\"8\"", calendarEvent("Lunch with Bob", "LOCATION:Cafe\r\n")}})
        << 0
        << QStringList{QStringLiteral("created @ORIGIN@/cal/lunch.ics \"1\""), QStringLiteral("conflict: the server has ETag \"7\""),
                       QStringLiteral("modified @ORIGIN@/cal/lunch.ics \"8\"")}
        << QByteArray()
        << PutChecks{{"If-None-Match: *", "SUMMARY:Lunch\r\n"},
                                 {"If-Match: \"1\"", "SUMMARY:Lunch with Bob\r\n"},
                                 {"If-Match: \"7\"", "LOCATION:Cafe\r\nSUMMARY:Lunch with Bob\r\n"}};
    // After the second refusal the newer version "9" is still read and reported, but there is no
    // further PUT. Exit status 3 stands for a conflict that remains.
    QTest::newRow("412-conflict-twice-gives-up")
        << (created
            + ItemAnswers{{"PUT", 412, QByteArray(), QByteArray()}, {"GET", 200, "\"7\"", theirs},
                          {"PUT", 412, QByteArray(), QByteArray()}, {"GET", 200, "\"9\"", theirs}})
        << 3
        << QStringList{QStringLiteral("created @ORIGIN@/cal/lunch.ics \"1\""), QStringLiteral("conflict: the server has ETag \"7\""),
                       QStringLiteral("conflict: the server has ETag \"9\"")}
        << QByteArray()
        << PutChecks{{"If-None-Match: *", "SUMMARY:Lunch\r\n"}, {"If-Match: \"1\"", "SUMMARY:Lunch with Bob\r\n"},
                                 {"If-Match: \"7\"", "SUMMARY:Lunch with Bob\r\n"}};
    // Here the 412 means that the item exists, so there is nothing to merge: no GET follows and
    // standard output stays empty. The exit status is 3 as in the row above.
    QTest::newRow("412-on-create-exists-already")
        << ItemAnswers{{"PUT", 412, QByteArray(), QByteArray()}} << 3 << QStringList() << QByteArray("@ORIGIN@/cal/lunch.ics exists already\n")
        << PutChecks{{"If-None-Match: *", "SUMMARY:Lunch\r\n"}};
    // An error other than 412 is no conflict: the item is not read again, nothing is retried and
    // the exit status is 1. The line about the creation has been printed by then and stays.
    QTest::newRow("500-on-modify")
        << (created + ItemAnswers{{"PUT", 500, QByteArray(), QByteArray()}}) << 1 << QStringList{QStringLiteral("created @ORIGIN@/cal/lunch.ics \"1\"")}
        << QByteArray("modifying failed (error 420, HTTP 500): There was a problem with the request. The item was not modified on the server.\n"
                      "Internal Server Error (500).\n")
        << PutChecks{{"If-None-Match: *", "SUMMARY:Lunch\r\n"}, {"If-Match: \"1\"", "SUMMARY:Lunch with Bob\r\n"}};
}

void tst_Examples::write()
{
    QFETCH(ItemAnswers, answers);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);
    QFETCH(QByteArray, err);
    QFETCH(PutChecks, puts);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.requireBasicAuth(user, password);
    expectItemAnswers(server, QStringLiteral("/cal/lunch.ics"), answers);

    const ExampleRun run = runExample(QStringLiteral(EXAMPLE_WRITE), {withCredentials(server.url(QStringLiteral("/cal/lunch.ics")), password)});
    QVERIFY(run.finished);
    // withOrigin() works on lists, so the error text is wrapped in a list of one and taken out
    // again. Only the row "412-on-create-exists-already" has a placeholder in it.
    QCOMPARE(QString::fromUtf8(run.err), withOrigin({QString::fromUtf8(err)}, server).constFirst());
    QCOMPARE(run.out, withOrigin(out, server));
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(server.allExpectationsMet());
    QVERIFY(server.unexpectedRequests().isEmpty());

    // A PUT refused with 401 and repeated with credentials would otherwise be counted twice and
    // shift the entries against the expected ones.
    const auto sent = requestsOf(server, "PUT");
    // Must come before the loop, which uses the same index for both lists.
    QCOMPARE(sent.size(), puts.size());
    for (int i = 0; i < sent.size(); ++i) {
        // "If-Match: \"1\"" splits into the header name and its value, which still has a leading
        // blank that trimmed() removes. This works as long as no expected value contains a colon.
        const QByteArrayList precondition = puts.at(i).constFirst().split(':');
        QCOMPARE(sent.at(i).header(precondition.at(0)), precondition.at(1).trimmed());
        QVERIFY2(sent.at(i).body.contains(puts.at(i).at(1)), sent.at(i).body.constData());
        // Compares just the 13 characters of "text/calendar", so a charset parameter after it does
        // not matter.
        QCOMPARE(sent.at(i).header("Content-Type").left(13), QByteArray("text/calendar"));
    }
}

// Command lines that must be refused from the arguments alone; no server is started for them.
void tst_Examples::wrongUsage_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("discover-no-url") << QStringLiteral(EXAMPLE_DISCOVER) << QStringList();
    // The URL is well formed, so only the protocol name can be the reason for the refusal.
    QTest::newRow("discover-unknown-protocol") << QStringLiteral(EXAMPLE_DISCOVER) << QStringList{QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("imap")};
    QTest::newRow("sync-no-state-file") << QStringLiteral(EXAMPLE_SYNC) << QStringList{QStringLiteral("http://127.0.0.1:1/cal/")};
    // The trailing slash marks a collection, whereas this program needs the URL of a single item.
    QTest::newRow("write-collection-url") << QStringLiteral(EXAMPLE_WRITE) << QStringList{QStringLiteral("http://127.0.0.1:1/cal/")};
}

void tst_Examples::wrongUsage()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    const ExampleRun run = runExample(program, arguments);
    QVERIFY(run.finished);
    // Status 2 is kept for wrong usage, apart from 1 for failed requests and 3 for conflicts.
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    // The prefix is common to the three programs, so one check serves all rows. On failure the
    // whole error output is shown.
    QVERIFY2(run.err.startsWith("usage: example-"), run.err.constData());
}

QTEST_GUILESS_MAIN(tst_Examples)

#include "tst_examples.moc"
