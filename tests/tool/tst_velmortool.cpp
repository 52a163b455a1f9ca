/*
 * Runs the velmor command line program as a process of its own against servers that live in the
 * test, and checks its exit status, its output, the files it mirrors and the requests it sent.
 * Each test starts with a loopback server, a fake DAV account answering on it and a temporary
 * folder, set up by init(), and many fill the account with seed(). Tests then change the account
 * between runs to play a server that moves on, and count requests to show how the tool got its
 * result. Placeholders in the data tables stand for ports and paths known only at run time.
 */
#include "fakedavaccount.h"
#include "localdnsserver.h"
#include "scriptedhttpserver.h"
#include "toolprocess.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace
{
// Its exclamation mark is changed by QUrl::toPercentEncoding(), so the plain and the encoded form
// differ, and the tests that look for leaks search for both. passwordNeverShowsInDebugOutput()
// also searches for the run of letters and digits in the middle, which no URL encoding touches. A
// new value has to keep both properties.
const QString Password = QStringLiteral("pw-Zq7!x");
// Collection paths end in a slash, and item paths are made by appending a file name to them. The
// last segment is also the folder the sync mirrors the collection into: items of /alice/work/ land
// in work/ below the sync folder. Tests that list files depend on that mapping.
const QString Work = QStringLiteral("/alice/work/");
const QString Home = QStringLiteral("/alice/home/");
const QString Contacts = QStringLiteral("/alice/contacts/");
/** The certificate of the tests' https servers, for 127.0.0.1 and localhost: the CA file the tool is given to trust them. */
const QString CaFile = QStringLiteral(VELMOR_TEST_DATA_DIR "/tls/loopback.crt");

/** Makes @p server listen for https with the certificate of CaFile. */
bool listenTls(ScriptedHttpServer *server)
{
    // A path that cannot be read gives an empty list here rather than an error, so the list has to
    // be tested before first() is called on it.
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(CaFile);
    QFile keyFile(QStringLiteral(VELMOR_TEST_DATA_DIR "/tls/loopback.key"));
    // The order of the conditions matters: first() needs a list that is not empty and readAll() a
    // file that is open. A missing certificate, an unreadable key and a failed listen all come out
    // as false, so a caller's QVERIFY does not tell which it was.
    return !certificates.isEmpty() && keyFile.open(QIODevice::ReadOnly) && server->listenTls(certificates.first(), QSslKey(keyFile.readAll(), QSsl::Rsa));
}

/** Sets the environment variable @p name to @p value (unsets it for a null one) until the guard returned ends. */
auto environmentFor(const char *name, const QByteArray &value)
{
    // Holds the pointer to the name and not a copy of the text, so the name must live as long as
    // the guard; the callers pass string literals. Null and empty are different here: QByteArray()
    // removes the variable, while an empty but non-null array would set it to an empty value.
    const auto set = [name](const QByteArray &to) {
        if (to.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, to);
        }
    };
    // Has to be read before the change, since this is what the guard puts back. qgetenv() gives a
    // null array for a variable that does not exist, and set() turns null into removal, so a
    // variable that was absent is absent again afterwards and not merely empty.
    const QByteArray previous = qgetenv(name);
    set(value);
    // The caller must keep the guard in a named variable for as long as the tool runs. A result
    // that is thrown away ends at once and undoes the change before any process is started.
    return qScopeGuard([set, previous] {
        set(previous);
    });
}
} // namespace

// Qt Test calls init(), one function with one row of its table, then cleanup(), so rows share
// neither account, recorded requests nor folder. A slot ending in _data fills the table of the
// function with the same name. Test functions have to stay private slots, because Qt Test finds
// them through the meta-object; a plain method would silently not run.
class tst_VelmorTool : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void helpForEveryCommand_data();
    void helpForEveryCommand();
    void usageErrors_data();
    void usageErrors();
    void discoverText();
    void discoverJson();
    void discoverByAddress();
    void syncByAddress();
    void discoverAndSyncBySrvRecords();
    void addressUserNameDefault();
    void listItems();
    void getPutRm();
    void mkcolAndRmcol_data();
    void mkcolAndRmcol();
    void mkcolFailure();
    void timeoutEndsATrickle();
    void searchPrincipals_data();
    void searchPrincipals();
    void putAndRmConflicts_data();
    void putAndRmConflicts();
    void firstSyncThenNothingToFetch();
    void firstSyncIntoFoldersAlreadyThere();
    void serverChangesArePickedUp();
    void groupDavFetchesItemByItem();
    void failedCollectionKeepsItsFiles_data();
    void failedCollectionKeepsItsFiles();
    void hostileHrefsStayInside();
    void itemsOutsideTheCollectionAreSkipped_data();
    void itemsOutsideTheCollectionAreSkipped();
    void plantedLinksAreNotFollowed_data();
    void plantedLinksAreNotFollowed();
    void interruptedRunIsCompleted();
    void passwordNeverShows();
    void passwordNeverShowsInDebugOutput();
    void traceMasksSecrets();
    void refusesPasswordInUrl();
    void colourInOneForm_data();
    void colourInOneForm();
    void syncFolderProblems_data();
    void syncFolderProblems();
    void interruptKeepsWhatWasFetched();
    void interruptAbortsTheRequestsInFlight_data();
    void interruptAbortsTheRequestsInFlight();
    void queryThenSyncCollection();
    void queryRefusedListsInstead();
    void expiredSyncTokenListsInstead();
    void syncTokenReadBeforeTheQuery();
    void syncFromScratchWithoutToken();
    void changedItemsByQueryOrMultiget_data();
    void changedItemsByQueryOrMultiget();
    void progressNeverGoesBack();
    void messages_data();
    void messages();
    void jsonOnFailure_data();
    void jsonOnFailure();
    void listedUrlsRoundTrip();

private:
    // Runs the tool to its end and gives back exit status, stdout and stderr together. A null
    // password makes a run without one, as for the password file and the missing password tests.
    // The tests that look at finished do so before the exit code, which says little about a
    // process that did not end by itself.
    ToolRun run(const QStringList &arguments, const QString &password = Password);
    QString accountUrl() const;
    void seed();
    /**
     * Starts a first sync of seed() into @p dir (@p before: options before
     * the command) whose multiget of Work's standup.ics stalls, and waits
     * until the other three items have arrived.
     */
    void startStalledSync(QProcess *process, const QString &dir, const QStringList &before = QStringList());

    // The account is built on a plain pointer to the server, so the server is declared first:
    // members are destroyed in reverse order, and the account must not outlive what it points to.
    // cleanup() and discoverAndSyncBySrvRecords() take them down in the same order by hand.
    std::unique_ptr<ScriptedHttpServer> m_server;
    std::unique_ptr<FakeDavAccount> m_account;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs before each row of each test. When one of the checks here fails, Qt Test skips the test
// function, so the tests can use the three members without looking at them first. The server asks
// for a user from the beginning, which is why accountUrl() and the item URLs carry one.
void tst_VelmorTool::init()
{
    m_server = std::make_unique<ScriptedHttpServer>();
    QVERIFY(m_server->listen());
    m_server->requireBasicAuth(QStringLiteral("alice"), Password);
    m_account = std::make_unique<FakeDavAccount>(m_server.get());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_VelmorTool::cleanup()
{
    // The account goes before the server it was given a pointer to. Resetting the QTemporaryDir
    // deletes the folder with the mirrors, traces and password files the test left in it.
    m_account.reset();
    m_server.reset();
    m_dir.reset();
}

ToolRun tst_VelmorTool::run(const QStringList &arguments, const QString &password)
{
    return runTool(arguments, password);
}

QString tst_VelmorTool::accountUrl() const
{
    // Built from the account's principal, so it follows a test that sets up another one. It
    // carries the user name and no password, since the tool refuses a password in a URL. The tool
    // prints URLs without the user name, so expected output is made from m_account->url() and not
    // from here.
    QUrl url = m_account->url(m_account->principal());
    url.setUserName(QStringLiteral("alice"));
    return url.toString();
}

// Fills in six items: three in Work (two events and a to-do), one event in Home and two cards in
// Contacts. The totals in the tests follow from that: 6 new for a sync of CalDAV and CardDAV, 4
// items for CalDAV alone. Work has a translucent colour and Home none, so only work/ gets a color
// file. An item added here changes counts and file lists in many tests.
void tst_VelmorTool::seed()
{
    m_account->addCalendar(Work, QStringLiteral("Work"), QStringLiteral("#FF000080"));
    m_account->putItem(Work, Work + QStringLiteral("standup.ics"), FakeDavAccount::event(QStringLiteral("standup"), QStringLiteral("Stand-up")));
    m_account->putItem(Work, Work + QStringLiteral("review.ics"), FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Review")));
    m_account->putItem(Work, Work + QStringLiteral("report.ics"), FakeDavAccount::todo(QStringLiteral("report"), QStringLiteral("Report")));
    m_account->addCalendar(Home, QStringLiteral("Home"));
    m_account->putItem(Home, Home + QStringLiteral("dentist.ics"), FakeDavAccount::event(QStringLiteral("dentist"), QStringLiteral("Dentist")));
    m_account->addAddressBook(Contacts, QStringLiteral("Contacts"));
    m_account->putItem(Contacts, Contacts + QStringLiteral("ada.vcf"), FakeDavAccount::vcard(QStringLiteral("ada"), QStringLiteral("Ada Lovelace")));
    m_account->putItem(Contacts, Contacts + QStringLiteral("alan.vcf"), FakeDavAccount::vcard(QStringLiteral("alan"), QStringLiteral("Alan Turing")));
}

void tst_VelmorTool::helpForEveryCommand_data()
{
    // The second column is searched for as plain text in the help of the command. rmcol is
    // recognised by the name of its argument, the other commands by one of their options. A new
    // command needs a row here to have its help checked.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("discover") << "discover" << "--protocol";
    QTest::newRow("list") << "list" << "--mime";
    QTest::newRow("get") << "get" << "--output";
    QTest::newRow("put") << "put" << "--create";
    QTest::newRow("rm") << "rm" << "--etag";
    QTest::newRow("search") << "search" << "--email";
    QTest::newRow("sync") << "sync" << "--batch";
    QTest::newRow("mkcol") << "mkcol" << "--components";
    QTest::newRow("rmcol") << "rmcol" << "COLLECTION_URL";
}

void tst_VelmorTool::helpForEveryCommand()
{
    QFETCH(QString, command);
    QFETCH(QString, mentions);
    const ToolRun result = run({command, QStringLiteral("--help")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    // The space after the command name keeps commands with a common beginning apart: the help of
    // rmcol does not start with "Usage: velmor rm ", so it could not pass for the help of rm.
    QVERIFY2(result.out.startsWith("Usage: velmor " + command.toUtf8() + " "), result.out.constData());
    QVERIFY2(result.out.contains(mentions.toUtf8()), result.out.constData());
    // Every command talks to a server, and bounds each request.
    QVERIFY2(result.out.contains("--timeout <SECONDS>"), result.out.constData());
    // Help that was asked for is a result: it goes to stdout with status 0, and stderr stays
    // empty. Usage errors are the reverse, see usageErrors().
    QVERIFY(result.err.isEmpty());
    // "velmor help COMMAND" says the same.
    const ToolRun help = run({QStringLiteral("help"), command});
    QCOMPARE(help.exitCode, 0);
    QCOMPARE(help.out, result.out);
}

void tst_VelmorTool::usageErrors_data()
{
    // The message is a part of the one line expected on stderr. The http URLs name port 1 on the
    // loopback interface, where a tool that went on to connect would end with the status 1 of a
    // failed request instead of the 2 that usageErrors() asks for. So the rows also show that the
    // command line is judged first.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown-command") << QStringList{"frobnicate"} << "unknown command \"frobnicate\"";
    QTest::newRow("missing-url") << QStringList{"discover"} << "discover: expected (URL | ADDRESS)";
    QTest::newRow("not-a-url") << QStringList{"list", "ftp://example.org/x/"} << "is not an http or https URL";
    QTest::newRow("unknown-protocol") << QStringList{"discover", "http://127.0.0.1:1/", "--protocol", "webdav"} << "unknown protocol \"webdav\"";
    QTest::newRow("unknown-option") << QStringList{"get", "http://127.0.0.1:1/x.ics", "--frob"} << "Unknown option 'frob'";
    QTest::newRow("put-needs-create-or-etag") << QStringList{"put", "http://127.0.0.1:1/x.ics", "x.ics"} << "give either --create or --etag E";
    QTest::newRow("rm-needs-etag") << QStringList{"rm", "http://127.0.0.1:1/x.ics"} << "--etag E is required";
    QTest::newRow("search-needs-filter") << QStringList{"search", "http://127.0.0.1:1/"} << "give either --name TEXT or --email TEXT";
    // Zero is a number, but not one that --batch accepts. The value 1 is valid and used by
    // startStalledSync() to get one item per multiget.
    QTest::newRow("bad-batch") << QStringList{"sync", "http://127.0.0.1:1/", "/tmp/x", "--batch", "0"} << "--batch takes a number";
    QTest::newRow("mkcol-name-with-slash") << QStringList{"mkcol", "http://127.0.0.1:1/cal/", "a/b"} << "NAME is one segment";
    QTest::newRow("mkcol-bad-color") << QStringList{"mkcol", "http://127.0.0.1:1/cal/", "work", "--color", "red"} << "--color takes #RRGGBB";
    // The colour itself is well formed, so the protocol alone is what makes this row fail. It gets
    // the same message as a malformed colour, and a change of that text has to suit both cases.
    QTest::newRow("mkcol-color-for-address-book")
        << QStringList{"mkcol", "http://127.0.0.1:1/ab/", "friends", "--protocol", "carddav", "--color", "#112233"} << "--color takes #RRGGBB";
    // VEVENT is valid and comes first, so the tool has to look at the whole list and not just its
    // beginning. The message names only the entry that is wrong.
    QTest::newRow("mkcol-unknown-component")
        << QStringList{"mkcol", "http://127.0.0.1:1/cal/", "work", "--components", "VEVENT,VCARD"} << "unknown component \"VCARD\"";
    QTest::newRow("mkcol-components-for-address-book")
        << QStringList{"mkcol", "http://127.0.0.1:1/ab/", "friends", "--protocol", "carddav", "--components", "VCARD"} << "--components is for";
    // Both names are valid components and may be given together for a calendar, as
    // mkcolAndRmcol_data() does. What is wrong here is that there are two of them for a GroupDAV
    // folder.
    QTest::newRow("mkcol-two-groupdav-types")
        << QStringList{"mkcol", "http://127.0.0.1:1/g/", "x", "--protocol", "groupdav", "--components", "VEVENT,VTODO"} << "has one type";
    QTest::newRow("discover-not-an-address") << QStringList{"discover", "not an address"} << "is neither an http or https URL";
    QTest::newRow("bad-time") << QStringList{"list", "http://127.0.0.1:1/", "--from", "tomorrow"} << "--from and --to take a date";
    QTest::newRow("bad-timeout") << QStringList{"get", "http://127.0.0.1:1/x.ics", "--timeout", "soon"} << "--timeout takes a number of seconds";
    // The option stands last, with neither a file nor a command after it. The missing value is
    // what gets reported, ahead of the missing command.
    QTest::newRow("trace-without-file") << QStringList{"--trace"} << "--trace takes a FILE";
    QTest::newRow("trace-unwritable") << QStringList{"--trace", "/nonexistent-dir/trace.txt", "discover", "http://127.0.0.1:1/"} << "--trace: cannot write";
    QTest::newRow("negative-timeout") << QStringList{"get", "http://127.0.0.1:1/x.ics", "--timeout", "-1"} << "--timeout takes a number of seconds";
}

void tst_VelmorTool::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const ToolRun result = run(arguments);
    QVERIFY(result.finished);
    // The tool keeps its exit statuses apart, and scripts can build on that: 2 for a command line
    // it cannot use, 1 for a run that failed, 3 for the conflicts in putAndRmConflicts(), and 128
    // plus the signal number after an interrupt.
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.startsWith("velmor: "), result.err.constData());
    QVERIFY2(result.err.contains(message.toUtf8()), result.err.constData());
    // Exactly one newline means one line of error and no usage text behind it. Together with the
    // empty stdout this keeps the output usable for a program that calls the tool.
    QCOMPARE(result.err.count('\n'), 1);
    QVERIFY(result.out.isEmpty());
}

void tst_VelmorTool::discoverText()
{
    seed();
    const ToolRun result = run({QStringLiteral("discover"), accountUrl()});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    const QString out = QString::fromUtf8(result.out);
    const QString work = m_account->url(Work).toDisplayString();
    // The lines are compared as one block, so the order, the labels and the indentation of the
    // fields are part of what is fixed here. The URL comes first and lacks the alice@ of the
    // command line, since m_account->url() has no user name.
    QVERIFY2(out.contains(work + QStringLiteral("\n  name:       Work\n  protocol:   caldav\n  content:    events, todos\n")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("  color:      #FF000080\n")), qPrintable(out));
    // CalDAV discovery lists calendars only.
    QVERIFY(out.contains(m_account->url(Home).toDisplayString()));
    // The search is case-sensitive and looks for the display name. The address book exists in the
    // account, so its absence shows that discovery without --protocol keeps to CalDAV.
    QVERIFY(!out.contains(QStringLiteral("Contacts")));
}

void tst_VelmorTool::discoverJson()
{
    seed();
    const ToolRun result = run({QStringLiteral("discover"), accountUrl(), QStringLiteral("--protocol"), QStringLiteral("carddav"), QStringLiteral("--json")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    const QJsonArray collections = result.json().value(QStringLiteral("collections")).toArray();
    // Work and Home are left out because only carddav is asked for, which is the mirror image of
    // discoverText().
    QCOMPARE(collections.size(), 1);
    const QJsonObject contacts = collections.at(0).toObject();
    QCOMPARE(contacts.value(QStringLiteral("url")).toString(), m_account->url(Contacts).toDisplayString());
    QCOMPARE(contacts.value(QStringLiteral("displayName")).toString(), QStringLiteral("Contacts"));
    QCOMPARE(contacts.value(QStringLiteral("protocol")).toString(), QStringLiteral("carddav"));
    QCOMPARE(contacts.value(QStringLiteral("contentTypes")).toArray(), QJsonArray{QStringLiteral("contacts")});
    // The quotes belong to the value, so the CTag is passed on as the server wrote it. The number
    // depends on what seed() does to Contacts; a change there may have to be followed here.
    QCOMPARE(contacts.value(QStringLiteral("ctag")).toString(), QStringLiteral("\"ctag-3\""));
    // seed() gives the address book no colour. isNull() is true for a key that is present with the
    // value null and false for a missing key, so the output has to hold the key even when there is
    // nothing to say.
    QVERIFY(contacts.value(QStringLiteral("color")).isNull());
    QCOMPARE(contacts.value(QStringLiteral("privileges")).toArray(), QJsonArray{QStringLiteral("all")});
    // One document, nothing else on stdout.
    QJsonParseError error;
    // fromJson() takes exactly one document and reports text behind it as an error, so a stray
    // progress or warning line on stdout would fail the comparison below.
    QJsonDocument::fromJson(result.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
}

void tst_VelmorTool::discoverByAddress()
{
    seed();
    // An address whose domain has a port skips the DNS: the well-known URL
    // of that server is asked, over plain http as allowed.
    m_server->expect("PROPFIND", QStringLiteral("/.well-known/caldav"), ScriptedHttpServer::status(301).header("Location", "/alice/"));
    const QString address = QStringLiteral("alice@127.0.0.1:%1").arg(m_server->port());
    // The user name is given separately because the whole address would be used otherwise, and
    // this server knows only "alice"; addressUserNameDefault() covers the case without the option.
    const ToolRun result = run({QStringLiteral("discover"), address, QStringLiteral("--allow-http"), QStringLiteral("--user"), QStringLiteral("alice"),
                                QStringLiteral("--json")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    const QJsonObject document = result.json();
    QCOMPARE(document.value(QStringLiteral("principal")).toString(), m_account->url(m_account->principal()).toDisplayString());
    QCOMPARE(document.value(QStringLiteral("foundBy")).toString(), QStringLiteral("well-known URL"));
    // Work and Home: the default protocol is CalDAV, so the address book is not among them. The
    // count also shows that the redirect to /alice/ was followed, since the well-known path itself
    // has no collections.
    QCOMPARE(document.value(QStringLiteral("collections")).toArray().size(), 2);
    QVERIFY(m_server->allExpectationsMet());

    // Without --allow-http only https is tried, and nothing answers it there.
    const ToolRun refused = run({QStringLiteral("discover"), address, QStringLiteral("--user"), QStringLiteral("alice")});
    QVERIFY(refused.finished);
    // The same address fails once plain http is not allowed, so the tool does not fall back to it
    // by itself, with the password in its hands.
    QCOMPARE(refused.exitCode, 1);
    // The https attempt met a plain http server, which closed the connection.
    QVERIFY2(refused.err.startsWith("velmor: discover: 127.0.0.1:" + QByteArray::number(m_server->port())), refused.err.constData());
}

void tst_VelmorTool::syncByAddress()
{
    seed();
    // Each protocol has a well-known path of its own, and allExpectationsMet() at the end fails
    // when either was not asked. The redirect is a 302 here and a 301 in discoverByAddress(), so
    // both kinds have to be followed.
    for (const char *path : {"/.well-known/caldav", "/.well-known/carddav"}) {
        m_server->expect("PROPFIND", QString::fromLatin1(path), ScriptedHttpServer::status(302).header("Location", "/alice/"));
    }
    const ToolRun result = run({QStringLiteral("sync"), QStringLiteral("alice@127.0.0.1:%1").arg(m_server->port()), m_dir->path(),
                                QStringLiteral("--protocol"), QStringLiteral("caldav,carddav"), QStringLiteral("--allow-http"),
                                QStringLiteral("--user"), QStringLiteral("alice")});
    QVERIFY2(result.finished, result.err.constData());
    QCOMPARE(result.exitCode, 0);
    // One item from each protocol is enough to show that both lookups led to a sync. The full list
    // of files is compared in firstSyncThenNothingToFetch().
    const QStringList files = filesBelow(m_dir->path());
    QVERIFY2(files.contains(QStringLiteral("work/standup.ics")), qPrintable(files.join(QLatin1Char(' '))));
    QVERIFY2(files.contains(QStringLiteral("contacts/ada.vcf")), qPrintable(files.join(QLatin1Char(' '))));
    QVERIFY(m_server->allExpectationsMet());
}

void tst_VelmorTool::discoverAndSyncBySrvRecords()
{
    // "velmor discover alice@example.test" and "velmor sync alice@example.test
    // DIR" as RFC 6764 §3 and §4 find the account: the https server from the
    // _caldavs._tcp and _carddavs._tcp SRV records, the context path from
    // their TXT records, the user name the address. The names are answered
    // by the system resolver's name server, which is the test's own.
    LocalDnsServer dns;
    VELMOR_LISTEN_AS_SYSTEM_RESOLVER(dns);
    const QString address = QStringLiteral("alice@example.test");
    // The account refers to the server made by init(), so it has to go before that server is
    // replaced. From here on m_server speaks https, and a new account is put on it before seed()
    // fills it.
    m_account.reset();
    m_server = std::make_unique<ScriptedHttpServer>();
    QVERIFY(listenTls(m_server.get()));
    // The user name the server accepts is the whole address. No run below gives --user, so the
    // test also shows that an account found by DNS is asked with the address as its name.
    m_server->requireBasicAuth(address, Password);
    // A principal whose path has a blank: printed percent-encoded.
    const QString principal = QStringLiteral("/principals/alice smith/");
    m_account = std::make_unique<FakeDavAccount>(m_server.get(), principal);
    seed();
    for (const char *service : {"_caldavs._tcp.example.test", "_carddavs._tcp.example.test"}) {
        // The target of the first priority offers nothing here: the next one is taken.
        dns.addSrv(QLatin1String(service), {0, 0, 1, QStringLiteral("localhost")});
        // The priority comes first in an SRV record and the lowest value is tried first, so 10
        // ranks behind the 0 of the entry for port 1. The tool has to fail there and go on before
        // it reaches the real server; a client that used only the best record would end with an
        // error.
        dns.addSrv(QLatin1String(service), {10, 0, m_server->port(), QStringLiteral("localhost")});
        // The context path from the TXT record is already percent-encoded and must not be encoded
        // again: %20 has to arrive as %20 in the principal's URL below, not as %2520.
        dns.addTxt(QLatin1String(service), {"path=/principals/alice%20smith/"});
    }
    // The certificate is the tests' own, so the tool has to be told to trust it. The guard lives
    // to the end of the function and covers all three runs.
    const auto restoreCa = environmentFor("VELMOR_CA_FILE", QFile::encodeName(CaFile));

    const ToolRun found = run({QStringLiteral("discover"), address, QStringLiteral("--json")});
    QVERIFY2(found.finished && found.exitCode == 0, found.err.constData());
    const QJsonObject document = found.json();
    // The host is localhost, the target named in the SRV record, and not the example.test of the
    // address. The certificate holds for that name, too, without which the TLS connection would be
    // refused.
    const QString principalUrl = QStringLiteral("https://localhost:%1/principals/alice%20smith/").arg(m_server->port());
    QCOMPARE(document.value(QStringLiteral("principal")).toString(), principalUrl);
    QCOMPARE(document.value(QStringLiteral("foundBy")).toString(), QStringLiteral("DNS SRV and TXT records"));
    QCOMPARE(document.value(QStringLiteral("collections")).toArray().size(), 2);
    const ToolRun text = run({QStringLiteral("discover"), address, QStringLiteral("--protocol"), QStringLiteral("carddav")});
    QVERIFY2(text.exitCode == 0, text.err.constData());
    // The text form opens with the principal and the way it was found, the same two facts the JSON
    // form has as principal and foundBy. This run asks for carddav, so it goes through the second
    // of the two service names.
    QVERIFY2(text.out.startsWith("Principal " + principalUrl.toUtf8() + " (found by DNS SRV and TXT records)\n"), text.out.constData());

    const ToolRun synced = run({QStringLiteral("sync"), address, m_dir->path(), QStringLiteral("--protocol"), QStringLiteral("caldav,carddav")});
    QVERIFY2(synced.finished && synced.exitCode == 0, synced.err.constData());
    const QStringList files = filesBelow(m_dir->path());
    QVERIFY2(files.contains(QStringLiteral("work/standup.ics")), qPrintable(files.join(QLatin1Char(' '))));
    QVERIFY2(files.contains(QStringLiteral("contacts/ada.vcf")), qPrintable(files.join(QLatin1Char(' '))));
    // A tool that reached the server some other way could still have mirrored the files, so the
    // questions themselves are looked at. The record type is compared along with the name because
    // the TXT records are asked for under the same names.
    const auto questions = dns.questions();
    for (const QString &name : {QStringLiteral("_caldavs._tcp.example.test"), QStringLiteral("_carddavs._tcp.example.test")}) {
        QVERIFY2(std::any_of(questions.cbegin(), questions.cend(), [&name](const LocalDnsServer::Question &question) {
                     return question.name == name && question.type == 33;
                 }),
                 qPrintable(name));
    }
}

void tst_VelmorTool::addressUserNameDefault()
{
    // Without --user, the whole address is the user name (this server wants "alice").
    const QString address = QStringLiteral("alice@127.0.0.1:%1").arg(m_server->port());
    const ToolRun result = run({QStringLiteral("discover"), address, QStringLiteral("--allow-http")});
    QVERIFY(result.finished);
    // The failure is what the test is after: the server refuses the long name, and the request it
    // refused shows what was sent.
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("Invalid username/password (401)"), result.err.constData());
    const auto requests = m_server->requests();
    const QByteArray expected = "Basic " + (address + QLatin1Char(':') + Password).toUtf8().toBase64();
    QVERIFY(std::any_of(requests.cbegin(), requests.cend(), [&expected](const ScriptedHttpServer::Request &request) {
        return request.header("Authorization") == expected;
    }));
}

void tst_VelmorTool::listItems()
{
    seed();
    QUrl url = m_account->url(Work);
    url.setUserName(QStringLiteral("alice"));
    const ToolRun all = run({QStringLiteral("list"), url.toString(), QStringLiteral("--json")});
    QVERIFY(all.finished);
    QCOMPARE(all.exitCode, 0);
    const QJsonArray items = all.json().value(QStringLiteral("items")).toArray();
    QStringList urls;
    for (const QJsonValue &item : items) {
        urls.append(item.toObject().value(QStringLiteral("url")).toString());
        QVERIFY(item.toObject().value(QStringLiteral("etag")).toString().startsWith(QLatin1String("\"etag-")));
    }
    // The expected order is by URL: seed() puts standup, review and report, while the listing has
    // report, review and standup. Scripts that compare two listings depend on a fixed order.
    QCOMPARE(urls, (QStringList{m_account->url(Work + QStringLiteral("report.ics")).toDisplayString(), m_account->url(Work + QStringLiteral("review.ics")).toDisplayString(),
                                m_account->url(Work + QStringLiteral("standup.ics")).toDisplayString()}));

    const ToolRun todos = run({QStringLiteral("list"), url.toString(), QStringLiteral("--mime"), QStringLiteral("todos")});
    QVERIFY(todos.finished);
    QCOMPARE(todos.exitCode, 0);
    // Trimming takes off the newline at the end, which split() would otherwise turn into an empty
    // last line and a count one too high.
    const QList<QByteArray> lines = todos.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).startsWith(m_account->url(Work + QStringLiteral("report.ics")).toDisplayString().toUtf8() + "\t\"etag-"), lines.at(0).constData());
    QCOMPARE(m_account->requestCount("REPORT", "VTODO"), 2);

    // Contacts are vCards.
    QUrl contacts = m_account->url(Contacts);
    contacts.setUserName(QStringLiteral("alice"));
    const ToolRun cards = run({QStringLiteral("list"), contacts.toString(), QStringLiteral("--protocol"), QStringLiteral("carddav")});
    QCOMPARE(cards.exitCode, 0);
    const QList<QByteArray> cardLines = cards.out.trimmed().split('\n');
    QCOMPARE(cardLines.size(), 2);
    for (const QByteArray &cardLine : cardLines) {
        QVERIFY2(cardLine.endsWith("\ttext/vcard"), cardLine.constData());
    }
}

void tst_VelmorTool::getPutRm()
{
    // The steps build on each other: put needs the ETag of the item as seeded, fresh.ics exists
    // only once --create has gone through, and the last get expects what rm left behind. A step
    // that is moved or dropped breaks those after it.
    seed();
    QUrl item = m_account->url(Work + QStringLiteral("standup.ics"));
    item.setUserName(QStringLiteral("alice"));
    const ToolRun get = run({QStringLiteral("get"), item.toString()});
    QVERIFY(get.finished);
    QCOMPARE(get.exitCode, 0);
    // Compared byte for byte. Without -o the item is written to stdout with nothing added, so the
    // output can be redirected into a file and uploaded again.
    QCOMPARE(get.out, FakeDavAccount::event(QStringLiteral("standup"), QStringLiteral("Stand-up")));

    const QString changedFile = m_dir->filePath(QStringLiteral("changed.ics"));
    const QByteArray changed = FakeDavAccount::event(QStringLiteral("standup"), QStringLiteral("Stand-up, moved"));
    QFile file(changedFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(changed);
    file.close();
    // Taken from the account and not from the tool, to be sure it is the current one. The tool
    // sends it as the condition of the upload, and a value that no longer matches would end in the
    // conflict of putAndRmConflicts().
    const QString etag = m_account->collection(Work).items.value(Work + QStringLiteral("standup.ics")).etag;
    const ToolRun put = run({QStringLiteral("put"), item.toString(), changedFile, QStringLiteral("--etag"), etag});
    QVERIFY(put.finished);
    QCOMPARE(put.exitCode, 0);
    const QString newEtag = m_account->collection(Work).items.value(Work + QStringLiteral("standup.ics")).etag;
    QVERIFY(newEtag != etag);
    QCOMPARE(m_account->collection(Work).items.value(Work + QStringLiteral("standup.ics")).data, changed);
    // The new ETag is printed so that the next put or rm can be given it without another listing.
    QVERIFY2(put.out.contains(newEtag.toUtf8()), put.out.constData());

    QUrl fresh = m_account->url(Work + QStringLiteral("fresh.ics"));
    fresh.setUserName(QStringLiteral("alice"));
    const ToolRun create = run({QStringLiteral("put"), fresh.toString(), changedFile, QStringLiteral("--create")});
    QVERIFY(create.finished);
    QCOMPARE(create.exitCode, 0);
    QVERIFY(m_account->collection(Work).items.contains(Work + QStringLiteral("fresh.ics")));

    const QString output = m_dir->filePath(QStringLiteral("out.ics"));
    const ToolRun save = run({QStringLiteral("get"), fresh.toString(), QStringLiteral("-o"), output});
    QVERIFY(save.finished);
    QCOMPARE(save.exitCode, 0);
    QCOMPARE(readFile(output), changed);

    // The ETag has to be read after the item was created, as the server gives it out then. value()
    // would return an empty one for an item that does not exist.
    const ToolRun rm = run({QStringLiteral("rm"), fresh.toString(), QStringLiteral("--etag"), m_account->collection(Work).items.value(Work + QStringLiteral("fresh.ics")).etag});
    QVERIFY(rm.finished);
    QCOMPARE(rm.exitCode, 0);
    QVERIFY(!m_account->collection(Work).items.contains(Work + QStringLiteral("fresh.ics")));

    const ToolRun missing = run({QStringLiteral("get"), fresh.toString()});
    QVERIFY(missing.finished);
    QCOMPARE(missing.exitCode, 1);
    // The message is on stderr with status 1 and names the command, the reason and the HTTP
    // status. Only the beginning is compared.
    QVERIFY2(missing.err.startsWith("velmor: get: There was a problem with the request. Resource not found (404). [HTTP 404 Not Found]\n"), missing.err.constData());
}

void tst_VelmorTool::mkcolAndRmcol_data()
{
    // method and path describe the request that creates the collection, and each entry of
    // bodyHolds must occur in its body. answer is what the server then says about the new
    // collection, and printed is the text expected right behind the collection's URL.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArrayList>("bodyHolds");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("printed");

    QTest::newRow("calendar-with-options")
        << QStringList{"--displayname", "Team work", "--color", "#3366cc", "--components", "VEVENT,vtodo", "--description", "Sprints"}
        << QByteArray("MKCALENDAR") << QStringLiteral("/alice/team/")
        << QByteArrayList{"Team work</", "#3366CCFF</", "name=\"VEVENT\"", "name=\"VTODO\"", "Sprints</"}
        << QByteArray("<multistatus xmlns='DAV:' xmlns:C='urn:ietf:params:xml:ns:caldav'><response><href>/alice/team/</href>"
                      "<propstat><prop><resourcetype><collection/><C:calendar/></resourcetype><displayname>Team work</displayname>"
                      "<C:supported-calendar-component-set><C:comp name='VEVENT'/><C:comp name='VTODO'/></C:supported-calendar-component-set>"
                      "</prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>")
        << QStringLiteral("\n  name:       Team work\n  protocol:   caldav\n  content:    events, todos\n");
    // The one colour form: AA appended when not opaque.
    QTest::newRow("calendar-translucent-color")
        << QStringList{"--displayname", "Team work", "--color", "#3366cc80"} << QByteArray("MKCALENDAR") << QStringLiteral("/alice/team/")
        << QByteArrayList{"#3366CC80</"}
        << QByteArray("<multistatus xmlns='DAV:' xmlns:C='urn:ietf:params:xml:ns:caldav'><response><href>/alice/team/</href>"
                      "<propstat><prop><resourcetype><collection/><C:calendar/></resourcetype><displayname>Team work</displayname>"
                      "</prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>")
        << QStringLiteral("\n  name:       Team work\n  protocol:   caldav\n");
    // No --displayname is given, so the last path segment, team, is sent as the display name. An
    // address book is made by MKCOL with a resource type in its body, where a calendar has the
    // method MKCALENDAR.
    QTest::newRow("address-book-named-after-name")
        << QStringList{"--protocol", "carddav"} << QByteArray("MKCOL") << QStringLiteral("/alice/team/")
        << QByteArrayList{"<addressbook xmlns=\"urn:ietf:params:xml:ns:carddav\"/>", ">team</"}
        << QByteArray("<multistatus xmlns='DAV:' xmlns:R='urn:ietf:params:xml:ns:carddav'><response><href>/alice/team/</href>"
                      "<propstat><prop><resourcetype><collection/><R:addressbook/></resourcetype><displayname>team</displayname>"
                      "</prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>")
        << QStringLiteral("\n  name:       team\n  protocol:   carddav\n  content:    contacts\n");
}

void tst_VelmorTool::mkcolAndRmcol()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArrayList, bodyHolds);
    QFETCH(QByteArray, answer);
    QFETCH(QString, printed);

    // Two requests are expected: the creation, and then a PROPFIND on the new URL. The tool
    // reports what the server says it made, so both answers have to be scripted; the account knows
    // nothing of this collection.
    m_server->expect(method, path, ScriptedHttpServer::status(201));
    m_server->expect("PROPFIND", path, ScriptedHttpServer::multistatus(answer));
    // The home URL without its slash: the name goes below it all the same.
    const ToolRun created = run(QStringList{QStringLiteral("mkcol"), accountUrl().chopped(1), QStringLiteral("team")} + options);
    QVERIFY(created.finished);
    QCOMPARE(created.exitCode, 0);
    const QString out = QString::fromUtf8(created.out);
    const QString url = m_server->url(path).toDisplayString();
    // Only the beginning is compared, so a row may stop early: the one with the translucent colour
    // ends after the protocol, because its answer names no components. The URL appears twice, in
    // the "Created" line and as the head of the description.
    QVERIFY2(out.startsWith(QStringLiteral("Created %1\n%1%2").arg(url, printed)), qPrintable(out));
    QVERIFY(m_server->allExpectationsMet());
    const auto requests = m_server->requests();
    // Requests without credentials are passed over, so that one sent first and refused is not
    // taken for the creation.
    const auto creation = std::find_if(requests.cbegin(), requests.cend(), [&method](const ScriptedHttpServer::Request &request) {
        return request.method == method && request.hasHeader("Authorization");
    });
    QVERIFY(creation != requests.cend());
    for (const QByteArray &part : bodyHolds) {
        QVERIFY2(creation->body.contains(part), creation->body.constData());
    }

    m_server->expect("DELETE", path, ScriptedHttpServer::status(204));
    // resolved() keeps scheme, user name, host and port of the account's URL and replaces the
    // path, so the URL deleted is /alice/team/ on the same server with the user name still in it.
    const ToolRun removed = run({QStringLiteral("rmcol"), QUrl(accountUrl()).resolved(QUrl(path)).toString()});
    QVERIFY(removed.finished);
    QCOMPARE(removed.exitCode, 0);
    QCOMPARE(removed.out, QByteArray("Deleted " + url.toUtf8() + "\n"));
    QVERIFY(m_server->allExpectationsMet());
}

void tst_VelmorTool::mkcolFailure()
{
    // WebDAV servers answer 405 when a collection is to be made at a URL that is taken. The
    // scripted answer alone plays that part, as nothing is seeded here; the tool has to translate
    // the bare status into what it means for this command.
    m_server->expect("MKCALENDAR", QStringLiteral("/alice/work/"), ScriptedHttpServer::status(405));
    const ToolRun result = run({QStringLiteral("mkcol"), accountUrl(), QStringLiteral("work")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("mkcol: The collection has not been created: something exists at that URL already"), result.err.constData());
    QVERIFY(result.out.isEmpty());
}

// A server that sends its answer one byte at a time is never silent for long;
// --timeout ends the request all the same.
void tst_VelmorTool::timeoutEndsATrickle()
{
    seed();
    ScriptedHttpServer::Response trickled = ScriptedHttpServer::status(200, FakeDavAccount::event(QStringLiteral("slow"), QStringLiteral("Slow")),
                                                                       "text/calendar");
    // One byte every 200 ms: a limit on the silence between two packets would not be reached with
    // a deadline of 1 s, so the tool has to measure the whole request.
    trickled.trickleIntervalMs = 200;
    m_server->expect("GET", Work + QStringLiteral("slow.ics"), trickled);
    QUrl item = m_account->url(Work + QStringLiteral("slow.ics"));
    item.setUserName(QStringLiteral("alice"));

    QElapsedTimer timer;
    timer.start();
    const ToolRun result = run({QStringLiteral("get"), item.toString(), QStringLiteral("--timeout"), QStringLiteral("1")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    // The complete text is compared, with the URL that was too slow, the limit and the option to
    // raise it. Nothing of the part that did arrive may show up on stdout, which the next check
    // covers.
    QCOMPARE(QString::fromUtf8(result.err),
             QStringLiteral("velmor: get: the request to %1 did not end within its deadline of 1 s (--timeout)\n").arg(m_account->url(Work + QStringLiteral("slow.ics")).toString()));
    QVERIFY(result.out.isEmpty());
    // The body alone would take more than 30 s.
    QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
}

void tst_VelmorTool::searchPrincipals_data()
{
    // The first two options have to be the filter and its text, since searchPrincipals() takes
    // options.at(1) for the text it looks for in the request. searchedProperty is the property the
    // server is asked to match, which differs from those printed.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QByteArray>("searchedProperty");
    // Without --prop three properties are printed. Those of the DAV: namespace appear under their
    // short name, the others in the form {namespace}name, which --prop accepts as well.
    QTest::newRow("by-name-default-properties")
        << QStringList{"--name", "alice"}
        << "displayname: Alice Example\n{urn:ietf:params:xml:ns:caldav}calendar-user-address-set: mailto:alice@example.org\nprincipal-URL: /alice/\n"
        << QByteArray("displayname");
    QTest::newRow("by-email-one-property") << QStringList{"--email", "alice@example", "--prop", "DAV:displayname"} << "displayname: Alice Example\n"
                                           << QByteArray("calendar-user-address-set");
    QTest::newRow("clark-notation") << QStringList{"--name", "Alice", "--prop", "{DAV:}principal-URL"} << "principal-URL: /alice/\n" << QByteArray("displayname");
    // Finding nobody is an answer and not an error: the status is 0 for this row, too, with the
    // message on stdout.
    QTest::newRow("no-match") << QStringList{"--name", "Bob"} << "No principal found.\n" << QByteArray("displayname");
}

void tst_VelmorTool::searchPrincipals()
{
    QFETCH(QStringList, options);
    QFETCH(QString, output);
    QFETCH(QByteArray, searchedProperty);
    const ToolRun result = run(QStringList{QStringLiteral("search"), accountUrl()} + options);
    QVERIFY(result.finished);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(QString::fromUtf8(result.out), output);
    // The count makes sure that the loop below has a request to look at; without it a tool that
    // sent nothing would pass those checks.
    QCOMPARE(m_account->requestCount("REPORT", "principal-property-search"), 1);
    for (const auto &request : m_account->requests()) {
        if (request.method == "REPORT") {
            // The search goes to the collection of principals, although the command was given the
            // URL of the account. The tool therefore has to ask the server where that collection
            // is instead of searching below its argument.
            QCOMPARE(request.path, QStringLiteral("/principals/"));
            QVERIFY(request.body.contains(searchedProperty));
            QVERIFY(request.body.contains(">" + options.at(1).toUtf8() + "</"));
        }
    }
}

void tst_VelmorTool::putAndRmConflicts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // The messages stop in front of the ETag, which the test adds from the account. The quotes
    // around stale are part of the ETag, as HTTP writes it, and have to reach the tool.
    QTest::newRow("put-stale-etag") << QStringList{"put", "ITEM", "FILE", "--etag", "\"stale\""} << "put: conflict: the item changed on the server (HTTP 412); the server's ETag is ";
    QTest::newRow("put-create-existing") << QStringList{"put", "ITEM", "FILE", "--create"} << "put: conflict: the item exists already (HTTP 412); the server's ETag is ";
    QTest::newRow("rm-stale-etag") << QStringList{"rm", "ITEM", "--etag", "\"stale\""} << "rm: conflict: the item changed on the server (HTTP 412); the server's ETag is ";
}

void tst_VelmorTool::putAndRmConflicts()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    seed();
    const QByteArray before = m_account->collection(Work).items.value(Work + QStringLiteral("standup.ics")).data;
    QUrl item = m_account->url(Work + QStringLiteral("standup.ics"));
    item.setUserName(QStringLiteral("alice"));
    const QString file = m_dir->filePath(QStringLiteral("x.ics"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(FakeDavAccount::event(QStringLiteral("x"), QStringLiteral("X")));
    out.close();
    // The URL with its port and the path in the temporary folder exist only at run time, so the
    // table has words in their place. These are replaced wherever they occur in an argument, which
    // is why no other argument may contain them.
    arguments.replaceInStrings(QStringLiteral("ITEM"), item.toString());
    arguments.replaceInStrings(QStringLiteral("FILE"), file);

    const ToolRun result = run(arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 3);
    // Read after the run on purpose: the tool has to report the ETag the item has now, which the
    // user needs for another try.
    const QString etag = m_account->collection(Work).items.value(Work + QStringLiteral("standup.ics")).etag;
    QCOMPARE(QString::fromUtf8(result.err), QStringLiteral("velmor: ") + message + etag + QLatin1Char('\n'));
    // The status could be right and the item changed all the same. The data must be what it was
    // before, so a failed condition has no effect on the server.
    QCOMPARE(m_account->collection(Work).items.value(Work + QStringLiteral("standup.ics")).data, before);
}

void tst_VelmorTool::firstSyncThenNothingToFetch()
{
    seed();
    // The folder does not exist yet; the tool makes it. A path below m_dir keeps the mirror apart
    // from other files the tests write there.
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    const ToolRun first = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("caldav,carddav")});
    QVERIFY(first.finished);
    QVERIFY2(first.exitCode == 0, first.err.constData());
    // Six new items are three of Work, one of Home and two of Contacts. The line goes on after the
    // semicolon, so only its beginning is compared.
    QVERIFY2(first.out.startsWith("3 collections: 6 new, 0 changed, 0 deleted, 0 unchanged; "), first.out.constData());
    // A collection's folder holds its items and, beside them, its name and colour as small files.
    // home/ and contacts/ have no color, because the server gives none. Neither a staging folder
    // nor a lock file may be left after a run that ended well.
    QCOMPARE(filesBelow(dir),
             (QStringList{".velmor-state.sqlite", "contacts/ada.vcf", "contacts/alan.vcf", "contacts/displayname", "home/dentist.ics", "home/displayname",
                          "work/color", "work/displayname", "work/report.ics", "work/review.ics", "work/standup.ics"}));
    QCOMPARE(readFile(dir + QStringLiteral("/work/standup.ics")), FakeDavAccount::event(QStringLiteral("standup"), QStringLiteral("Stand-up")));
    QCOMPARE(readFile(dir + QStringLiteral("/contacts/alan.vcf")), FakeDavAccount::vcard(QStringLiteral("alan"), QStringLiteral("Alan Turing")));
    QCOMPARE(readFile(dir + QStringLiteral("/work/displayname")), QByteArray("Work"));
    QCOMPARE(readFile(dir + QStringLiteral("/work/color")), QByteArray("#FF000080"));
    // Changed items came by multiget, not one by one.
    QCOMPARE(m_account->requestCount("GET"), 0);
    // One multiget for each calendar, Work and Home, and one for the address book. With this few
    // items a collection fits into a single batch.
    QCOMPARE(m_account->requestCount("REPORT", "calendar-multiget"), 2);
    QCOMPARE(m_account->requestCount("REPORT", "addressbook-multiget"), 1);

    m_account->resetCounts();
    // The bytes of the database are kept to show that a run with nothing to do does not write to
    // it, which a comparison of its contents would miss.
    const QByteArray stateBefore = readFile(dir + QStringLiteral("/.velmor-state.sqlite"));
    // The protocols are given by two options here and by one list with a comma above. Both have to
    // mean the same, since otherwise the totals below would not cover all three collections.
    const ToolRun second = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("caldav"), QStringLiteral("--protocol"),
                                QStringLiteral("carddav"), QStringLiteral("--json")});
    QVERIFY(second.finished);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(readFile(dir + QStringLiteral("/.velmor-state.sqlite")), stateBefore);
    const QJsonObject totals = second.json().value(QStringLiteral("totals")).toObject();
    QCOMPARE(totals.value(QStringLiteral("new")).toInt(), 0);
    QCOMPARE(totals.value(QStringLiteral("changed")).toInt(), 0);
    QCOMPARE(totals.value(QStringLiteral("deleted")).toInt(), 0);
    QCOMPARE(totals.value(QStringLiteral("unchanged")).toInt(), 6);
    QCOMPARE(totals.value(QStringLiteral("collections")).toInt(), 3);
    // The status per collection comes from the CTag: it is the same as in the state, so the
    // collection was not looked into. A run that had listed the items and found them equal would
    // fail the request counts that follow.
    for (const QJsonValue &collection : second.json().value(QStringLiteral("collections")).toArray()) {
        QCOMPARE(collection.toObject().value(QStringLiteral("status")).toString(), QStringLiteral("unchanged"));
    }
    // Unchanged CTags: nothing listed, nothing fetched; only discovery asked,
    // with one listing of the principal, the CalDAV and CardDAV home set both.
    QCOMPARE(m_account->requestCount("REPORT"), 0);
    QCOMPARE(m_account->requestCount("GET"), 0);
    int listings = 0;
    for (const auto &request : m_account->requests()) {
        QCOMPARE(request.path, m_account->principal());
        listings += request.header("Depth") == "1" ? 1 : 0;
    }
    // An address book home and a calendar home at the same URL are listed together. Two here would
    // mean that each protocol made its own listing of the principal.
    QCOMPARE(listings, 1);
}

void tst_VelmorTool::firstSyncIntoFoldersAlreadyThere()
{
    // A collection folder that is there (empty, or with files of its own)
    // gets the items moved in, and keeps what is not the server's: a file
    // that is not iCalendar is left untouched and named.
    seed();
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/work")));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/home")));
    // Both files have the same content and differ in their extension. stray.ics looks like an item
    // and is reported as not being one; notes.txt is no item by its name and goes unmentioned.
    for (const QString &name : {QStringLiteral("work/stray.ics"), QStringLiteral("work/notes.txt")}) {
        QFile file(dir + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not from the server");
    }
    const ToolRun result = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("caldav,carddav")});
    QVERIFY(result.finished);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QVERIFY2(result.out.startsWith("3 collections: 6 new, 0 changed, 0 deleted, 0 unchanged; "), result.out.constData());
    // A warning and not a failure: the status is 0 and the rest of the collection is synced.
    QCOMPARE(result.err, QByteArray("velmor: sync: work: file is not iCalendar, left untouched: stray.ics\n"));
    QCOMPARE(filesBelow(dir),
             (QStringList{".velmor-state.sqlite", "contacts/ada.vcf", "contacts/alan.vcf", "contacts/displayname", "home/dentist.ics", "home/displayname",
                          "work/color", "work/displayname", "work/notes.txt", "work/report.ics", "work/review.ics", "work/standup.ics",
                          "work/stray.ics"}));
    QCOMPARE(readFile(dir + QStringLiteral("/work/stray.ics")), QByteArray("not from the server"));
    // A sync also sends up files the server does not know, as interruptedRunIsCompleted() shows
    // with orphan.ics. This one must not go there, because its content is not iCalendar.
    QCOMPARE(m_account->requestCount("PUT"), 0);
    QCOMPARE(readFile(dir + QStringLiteral("/work/review.ics")), FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Review")));
    QCOMPARE(readFile(dir + QStringLiteral("/home/dentist.ics")), FakeDavAccount::event(QStringLiteral("dentist"), QStringLiteral("Dentist")));
    QCOMPARE(readFile(dir + QStringLiteral("/contacts/ada.vcf")), FakeDavAccount::vcard(QStringLiteral("ada"), QStringLiteral("Ada Lovelace")));
    QCOMPARE(readFile(dir + QStringLiteral("/work/notes.txt")), QByteArray("not from the server"));
    // Every folder as the sync folder's own mkdir would have made it.
    const QFile::Permissions permissions = QFileInfo(dir).permissions();
    for (const QString &folder : {QStringLiteral("work"), QStringLiteral("home"), QStringLiteral("contacts")}) {
        QCOMPARE(QFileInfo(dir + QLatin1Char('/') + folder).permissions(), permissions);
    }
}

void tst_VelmorTool::serverChangesArePickedUp()
{
    seed();
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    QCOMPARE(run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("caldav,carddav")}).exitCode, 0);

    // One run meets each kind of change: in Work an item changed, one removed, one added and a new
    // display name, Home gone altogether, and Contacts left as it was for comparison.
    const QByteArray moved = FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Review, moved"));
    m_account->putItem(Work, Work + QStringLiteral("review.ics"), moved);
    m_account->removeItem(Work, Work + QStringLiteral("report.ics"));
    m_account->putItem(Work, Work + QStringLiteral("retro.ics"), FakeDavAccount::event(QStringLiteral("retro"), QStringLiteral("Retro")));
    m_account->collection(Work).displayName = QStringLiteral("Office");
    m_account->removeCollection(Home);
    m_account->resetCounts();

    const ToolRun result = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("caldav,carddav"), QStringLiteral("--json")});
    QVERIFY(result.finished);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QJsonObject work;
    for (const QJsonValue &collection : result.json().value(QStringLiteral("collections")).toArray()) {
        // The folder is still called work although the collection is now called Office. The
        // display name only goes into the file displayname, so a rename on the server moves
        // nothing on the disk.
        if (collection.toObject().value(QStringLiteral("folder")).toString() == QLatin1String("work")) {
            work = collection.toObject();
        }
    }
    QCOMPARE(work.value(QStringLiteral("status")).toString(), QStringLiteral("synced"));
    QCOMPARE(work.value(QStringLiteral("new")).toInt(), 1);
    QCOMPARE(work.value(QStringLiteral("changed")).toInt(), 1);
    QCOMPARE(work.value(QStringLiteral("deleted")).toInt(), 1);
    // Three items were there: review.ics changed, report.ics went, and standup.ics is the one left
    // over. retro.ics is the new one.
    QCOMPARE(work.value(QStringLiteral("unchanged")).toInt(), 1);
    // A collection that disappeared is reported by its URL, and its folder goes with it: home/ is
    // missing from the list of files below.
    QCOMPARE(result.json().value(QStringLiteral("removedCollections")).toArray(), QJsonArray{m_account->url(Home).toDisplayString()});
    QCOMPARE(filesBelow(dir),
             (QStringList{".velmor-state.sqlite", "contacts/ada.vcf", "contacts/alan.vcf", "contacts/displayname", "work/color", "work/displayname",
                          "work/retro.ics", "work/review.ics", "work/standup.ics"}));
    QCOMPARE(readFile(dir + QStringLiteral("/work/review.ics")), moved);
    QCOMPARE(readFile(dir + QStringLiteral("/work/displayname")), QByteArray("Office"));
    // Only the changed items were fetched, and the unchanged address book was not listed.
    const auto requests = m_account->requests();
    // Counts the items asked for over all multigets, by the opening href tags in the bodies. The
    // two expected are review.ics and retro.ics; standup.ics in there would be a fetch for
    // nothing.
    int multigetHrefs = 0;
    for (const auto &request : requests) {
        if (request.body.contains("calendar-multiget")) {
            multigetHrefs += request.body.count("<href");
        }
        QVERIFY2(!(request.path == Contacts && request.method == "PROPFIND"), "the unchanged address book was listed");
    }
    QCOMPARE(m_account->requestCount("REPORT", "calendar-multiget"), 1);
    QCOMPARE(multigetHrefs, 2);
}

void tst_VelmorTool::groupDavFetchesItemByItem()
{
    seed();
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    const ToolRun first = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("groupdav")});
    QVERIFY(first.finished);
    QVERIFY2(first.exitCode == 0, first.err.constData());
    QVERIFY2(first.out.startsWith("3 collections: 6 new, 0 changed, 0 deleted, 0 unchanged; "), first.out.constData());
    QCOMPARE(readFile(dir + QStringLiteral("/work/review.ics")), FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Review")));
    QCOMPARE(readFile(dir + QStringLiteral("/contacts/ada.vcf")), FakeDavAccount::vcard(QStringLiteral("ada"), QStringLiteral("Ada Lovelace")));
    // No multiget in GroupDAV: one GET per item.
    QCOMPARE(m_account->requestCount("REPORT"), 0);
    QCOMPARE(m_account->requestCount("GET"), 6);

    // After this change five of the six items keep their ETag. The second run has to find the one
    // that differs by listing and fetch it by a single GET.
    m_account->putItem(Contacts, Contacts + QStringLiteral("ada.vcf"), FakeDavAccount::vcard(QStringLiteral("ada"), QStringLiteral("Ada King")));
    m_account->resetCounts();
    const ToolRun second = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("groupdav")});
    QCOMPARE(second.exitCode, 0);
    QVERIFY2(second.out.startsWith("3 collections: 0 new, 1 changed, 0 deleted, 5 unchanged; "), second.out.constData());
    QCOMPARE(m_account->requestCount("GET"), 1);
    QCOMPARE(readFile(dir + QStringLiteral("/contacts/ada.vcf")), FakeDavAccount::vcard(QStringLiteral("ada"), QStringLiteral("Ada King")));
}

void tst_VelmorTool::failedCollectionKeepsItsFiles_data()
{
    // Names the step at which the server fails for Work: when the items are listed, or when their
    // data is fetched. In the second case the tool already knows what changed and must still leave
    // the collection alone.
    QTest::addColumn<bool>("failListing");
    QTest::newRow("listing-fails") << true;
    QTest::newRow("fetch-fails") << false;
}

void tst_VelmorTool::failedCollectionKeepsItsFiles()
{
    QFETCH(bool, failListing);
    seed();
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    QCOMPARE(run({QStringLiteral("sync"), accountUrl(), dir}).exitCode, 0);
    const QByteArray stateBefore = readFile(dir + QStringLiteral("/.velmor-state.sqlite"));
    const QStringList filesBefore = filesBelow(dir + QStringLiteral("/work"));
    const QByteArray standupBefore = readFile(dir + QStringLiteral("/work/standup.ics"));

    // Work gets a changed, a removed and an added item and a new name, so that a run applying only
    // part of it would show in the file list, in the content of standup.ics or in displayname.
    m_account->putItem(Work, Work + QStringLiteral("standup.ics"), FakeDavAccount::event(QStringLiteral("standup"), QStringLiteral("Moved")));
    m_account->removeItem(Work, Work + QStringLiteral("review.ics"));
    m_account->putItem(Work, Work + QStringLiteral("new.ics"), FakeDavAccount::event(QStringLiteral("new"), QStringLiteral("New")));
    m_account->collection(Work).displayName = QStringLiteral("Renamed");
    (failListing ? m_account->collection(Work).failListing : m_account->collection(Work).failFetch) = true;
    // Home changes as well, to show that the trouble with one collection does not keep another
    // from being synced.
    m_account->putItem(Home, Home + QStringLiteral("gym.ics"), FakeDavAccount::event(QStringLiteral("gym"), QStringLiteral("Gym")));

    const ToolRun result = run({QStringLiteral("sync"), accountUrl(), dir});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    // Work counts as one of the two collections, but its items do not enter the totals: the new
    // one is gym.ics and the unchanged one dentist.ics, both of Home.
    QVERIFY2(result.out.startsWith("2 collections: 1 new, 0 changed, 0 deleted, 1 unchanged; "), result.out.constData());
    // The failed collection goes by the name the server has for it now, while the file displayname
    // still says Work, as checked further down.
    QVERIFY2(result.out.trimmed().endsWith("; 1 failed: Renamed"), result.out.constData());
    const QByteArray expectedError = "velmor: sync: collection \"Renamed\" (" + m_account->url(Work).toDisplayString().toUtf8() + "): "
        + (failListing ? "listing failed: " : "fetching items failed: ");
    QVERIFY2(result.err.startsWith(expectedError), result.err.constData());
    QVERIFY2(result.err.trimmed().endsWith("[HTTP 500]"), result.err.constData());

    // The failed collection is as it was; the other one synced.
    QCOMPARE(filesBelow(dir + QStringLiteral("/work")), filesBefore);
    QCOMPARE(readFile(dir + QStringLiteral("/work/standup.ics")), standupBefore);
    QCOMPARE(readFile(dir + QStringLiteral("/work/displayname")), QByteArray("Work"));
    QVERIFY(QFile::exists(dir + QStringLiteral("/home/gym.ics")));
    // The state has to change because Home was synced. That nothing was recorded for Work shows in
    // the run after: a state ahead of the files would make that run skip the changes.
    QVERIFY(readFile(dir + QStringLiteral("/.velmor-state.sqlite")) != stateBefore);

    // Once the server is well again, the next run completes the collection.
    m_account->collection(Work).failListing = false;
    m_account->collection(Work).failFetch = false;
    const ToolRun again = run({QStringLiteral("sync"), accountUrl(), dir});
    QCOMPARE(again.exitCode, 0);
    // One new item is new.ics, the changed one standup.ics and the deleted one review.ics.
    // Unchanged are report.ics in Work and both items of Home, gym.ics included, which the failed
    // run had already brought.
    QVERIFY2(again.out.startsWith("2 collections: 1 new, 1 changed, 1 deleted, 3 unchanged; "), again.out.constData());
    QCOMPARE(filesBelow(dir + QStringLiteral("/work")), (QStringList{"color", "displayname", "new.ics", "report.ics", "standup.ics"}));
}

void tst_VelmorTool::hostileHrefsStayInside()
{
    m_account->addCalendar(Work, QStringLiteral("Work"));
    // Names that are harmless while encoded and not once decoded: ..%2F..%2Fescaped.ics becomes
    // ../../escaped.ics, sub%2Fdir.ics gets a folder, and others begin with a dot and would be
    // hidden. /etc/passwd does not lie below the collection at all. The last one is ordinary, to
    // show that normal items keep their names.
    const QStringList hostile{
        Work + QStringLiteral("..%2F..%2Fescaped.ics"),
        Work + QStringLiteral("%2e%2e"),
        Work + QStringLiteral("%2E%2E%2F%2E%2E%2Fup.ics"),
        QStringLiteral("/etc/passwd"),
        Work + QStringLiteral(".hidden.ics"),
        Work + QStringLiteral(".velmor-state.json"),
        Work + QStringLiteral("sub%2Fdir.ics"),
        Work + QStringLiteral("plain.ics"),
    };
    // Each item has data of its own, so the data tells which item a file holds, whatever name the
    // tool chose for it. The names themselves are left open, apart from plain.ics.
    QSet<QByteArray> expectedData;
    for (int i = 0; i < hostile.size(); ++i) {
        const QByteArray data = FakeDavAccount::event(QStringLiteral("hostile-%1").arg(i), QStringLiteral("Hostile %1").arg(i));
        m_account->putItem(Work, hostile.at(i), data);
        // An href outside the collection names no item of it.
        if (hostile.at(i).startsWith(Work)) {
            expectedData.insert(data);
        }
    }
    // The same for a collection: its own path segment begins with a dot, and the folder made for
    // it must not.
    m_account->addCalendar(QStringLiteral("/alice/.hidden/"), QStringLiteral("Hidden"));
    m_account->putItem(QStringLiteral("/alice/.hidden/"), QStringLiteral("/alice/.hidden/x.ics"), FakeDavAccount::event(QStringLiteral("x"), QStringLiteral("X")));

    // The mirror lies one level further down than in other tests. From mirror/work the path
    // ../../escaped.ics leads to root, so an item that got out would appear there beside mirror.
    const QString root = m_dir->filePath(QStringLiteral("root"));
    const QString dir = root + QStringLiteral("/mirror");
    QVERIFY(QDir().mkpath(dir));
    const ToolRun result = run({QStringLiteral("sync"), accountUrl(), dir});
    QVERIFY(result.finished);
    QVERIFY2(result.exitCode == 0, result.err.constData());

    // Nothing outside the sync folder, every item exactly once inside it,
    // and no hidden names but the tool's own state file.
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("mirror")});
    QSet<QByteArray> found;
    const QStringList files = filesBelow(dir);
    for (const QString &file : files) {
        // The canonical path has links and ".." resolved, so it tells where the file really is and
        // not just how it is called.
        const QString canonical = QFileInfo(dir + QLatin1Char('/') + file).canonicalFilePath();
        QVERIFY2(canonical.startsWith(QDir(dir).canonicalPath() + QLatin1Char('/')), qPrintable(canonical));
        if (file == QLatin1String(".velmor-state.sqlite")) {
            continue;
        }
        QVERIFY2(!file.startsWith(QLatin1Char('.')) && !file.contains(QLatin1String("/.")), qPrintable(file));
        // One slash means a collection folder and a file in it. sub%2Fdir.ics must not have made a
        // folder of its own.
        QCOMPARE(file.count(QLatin1Char('/')), 1);
        if (file.endsWith(QLatin1String(".ics"))) {
            const QByteArray data = readFile(dir + QLatin1Char('/') + file);
            // The same data twice would mean that one item was stored under two names, which the
            // set alone would hide.
            QVERIFY2(!found.contains(data), qPrintable(file));
            found.insert(data);
        }
    }
    expectedData.insert(FakeDavAccount::event(QStringLiteral("x"), QStringLiteral("X")));
    // Eight entries: seven of the hostile hrefs, without /etc/passwd, and the item of the hidden
    // collection. Only files ending in .ics were collected, so even the item whose href is two
    // encoded dots must have been given such a name.
    QCOMPARE(found, expectedData);
    QVERIFY(files.contains(QStringLiteral("work/plain.ics")));

    // A second run finds every item under the name it was given.
    const ToolRun second = run({QStringLiteral("sync"), accountUrl(), dir});
    QCOMPARE(second.exitCode, 0);
    // The invented names have to be the same in each run. A name chosen anew would turn up here as
    // another file or as one that is gone.
    QCOMPARE(filesBelow(dir), files);
}

void tst_VelmorTool::itemsOutsideTheCollectionAreSkipped_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::newRow("caldav-multiget") << "caldav";
    QTest::newRow("groupdav-get") << "groupdav";
}

void tst_VelmorTool::itemsOutsideTheCollectionAreSkipped()
{
    QFETCH(QString, protocol);
    // A second server that answers anything and records what it is sent.
    ScriptedHttpServer elsewhere;
    QVERIFY(elsewhere.listen());
    // Answers each request with success, so a tool that went there would notice nothing wrong; the
    // requests recorded by this server give it away.
    elsewhere.setHandler([](const ScriptedHttpServer::Request &) {
        ScriptedHttpServer::Response response;
        response.body = FakeDavAccount::event(QStringLiteral("far"), QStringLiteral("Far"));
        response.header("ETag", "\"far\"");
        return response;
    });
    // The probe listens on a port the system picks and lets go of it at the end of the block,
    // which leaves a number that nothing answers on.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    const QString port = QString::number(m_server->port());
    // Each entry is outside for a reason of its own: a dead port, another server, another name for
    // the same host, another scheme, a neighbouring collection, and a path that begins like the
    // collection's but has no slash after "work". Comparing by prefix without the slash would take
    // /alice/workshop.ics for an item.
    const QStringList outside{
        QStringLiteral("http://127.0.0.1:%1/alice/work/unreachable.ics").arg(closedPort),
        elsewhere.url(QStringLiteral("/alice/work/elsewhere.ics")).toString(),
        QStringLiteral("http://localhost:%1/alice/work/otherhost.ics").arg(port),
        QStringLiteral("https://127.0.0.1:%1/alice/work/otherscheme.ics").arg(port),
        QStringLiteral("/alice/home/neighbour.ics"),
        QStringLiteral("/alice/workshop.ics"),
    };
    m_account->addCalendar(Work, QStringLiteral("Work"));
    m_account->putItem(Work, Work + QStringLiteral("standup.ics"), FakeDavAccount::event(QStringLiteral("standup"), QStringLiteral("Stand-up")));
    for (const QString &href : outside) {
        m_account->putItem(Work, href, FakeDavAccount::event(QStringLiteral("outside"), QStringLiteral("Outside")));
    }
    // Put in after the strange ones, so that an item on either side of them has to survive the
    // skipping.
    m_account->putItem(Work, Work + QStringLiteral("review.ics"), FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Review")));

    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    const ToolRun result = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), protocol});
    QVERIFY(result.finished);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    // Skipped items are in none of the counts, and the run succeeds in spite of the warnings.
    QVERIFY2(result.out.startsWith("1 collection: 2 new, 0 changed, 0 deleted, 0 unchanged; "), result.out.constData());
    QCOMPARE(filesBelow(dir), (QStringList{".velmor-state.sqlite", "work/displayname", "work/review.ics", "work/standup.ics"}));
    // Each one skipped with a warning, and never asked for.
    for (const QString &href : outside) {
        // The tool names the full URL, so an href that is only a path is completed by the
        // account's server, while the others are complete as they are.
        const QString url = href.startsWith(QLatin1Char('/')) ? m_account->url(href).toDisplayString() : QUrl(href).toDisplayString();
        QVERIFY2(result.err.contains(("skipped the item " + url + ", which lies outside the collection").toUtf8()), result.err.constData());
        // The state must not remember a skipped item. One that was recorded could be asked for, or
        // deleted, by a later run.
        QVERIFY2(!readFile(dir + QStringLiteral("/.velmor-state.sqlite")).contains(url.toUtf8()), qPrintable(url));
    }
    QCOMPARE(elsewhere.requests().size(), 0);
    const QVector<ScriptedHttpServer::Request> requests = m_account->requests();
    for (const ScriptedHttpServer::Request &request : requests) {
        // The localhost entry leads to this same server, so the path alone would not show that it
        // was followed. The Host header does: it holds the name the client used.
        QVERIFY2(request.header("Host").startsWith("127.0.0.1:"), request.header("Host").constData());
        QVERIFY2(!request.path.endsWith(QLatin1String("neighbour.ics")) && !request.path.endsWith(QLatin1String("workshop.ics")), qPrintable(request.path));
    }

    // The next run finds nothing to do; the warnings stay.
    const ToolRun second = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), protocol});
    QVERIFY2(second.exitCode == 0, second.err.constData());
    QCOMPARE(filesBelow(dir), (QStringList{".velmor-state.sqlite", "work/displayname", "work/review.ics", "work/standup.ics"}));
    QCOMPARE(elsewhere.requests().size(), 0);
}

namespace
{
/** Every file below @p root with its bytes, links and folders included by name. */
QMap<QString, QByteArray> snapshot(const QString &root)
{
    // Hidden entries count, and links are listed but not entered, since the iterator is not told
    // to follow them. Folders have a marker as their content, so an empty folder that was removed
    // makes a difference. Names are relative to the root and serve as keys, so two snapshots can
    // be compared directly.
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        files.insert(QDir(root).relativeFilePath(path), info.isDir() ? QByteArray("<folder>") : readFile(path));
    }
    return files;
}

// Makes the folders above the file first, so that a nested name such as sub/deep.ics needs no
// preparation. A check that fails here is recorded but returns from this helper only, and the test
// that called it goes on.
void writeFile(const QString &path, const QByteArray &data)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(data);
}
} // namespace

void tst_VelmorTool::plantedLinksAreNotFollowed_data()
{
    // Where a link is planted in the sync folder, whether it points to a
    // folder, whether it is there before the first run, what changes on the
    // server before the run that meets it, and what the collection folder
    // holds afterwards (empty: it is gone).
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("toFolder");
    QTest::addColumn<bool>("beforeFirstSync");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("workFiles");
    // In alphabetical order, as QDir::entryList() returns names, so that the lists can be compared
    // as they are. review.ics is missing from the second one for the rows that remove it on the
    // server.
    const QStringList all{"color", "displayname", "report.ics", "review.ics", "standup.ics"};
    const QStringList withoutReview{"color", "displayname", "report.ics", "standup.ics"};
    // In the rows for staging, the link stands where the tool puts files before they move into the
    // collection folder. Writing or clearing up through it would reach the folder elsewhere.
    // "edit" gives the later runs something to fetch, without which staging might not be used at
    // all.
    QTest::newRow("staging-first-sync") << ".velmor-staging" << true << true << "" << all;
    QTest::newRow("staging") << ".velmor-staging" << true << false << "edit" << all;
    QTest::newRow("staging-collection-folder") << ".velmor-staging/work" << true << false << "edit" << all;
    QTest::newRow("collection-folder-first-sync") << "work" << true << true << "" << all;
    // Nothing changed on the server here, so a tool that trusted the CTag alone would leave the
    // link in place. The run has to notice that the folder is no longer its own and fill a real
    // one.
    QTest::newRow("collection-folder-unchanged") << "work" << true << false << "" << all;
    QTest::newRow("collection-folder-items-change") << "work" << true << false << "edit-and-remove" << withoutReview;
    QTest::newRow("collection-folder-collection-gone") << "work" << true << false << "remove-collection" << QStringList();
    // The rename makes the tool write displayname, and the write is what meets the link; "recolor"
    // does the same for color. The rows with a removed collection approach the same links by
    // deleting instead.
    QTest::newRow("displayname") << "work/displayname" << false << false << "rename" << all;
    QTest::newRow("color") << "work/color" << false << false << "recolor" << all;
    QTest::newRow("displayname-collection-gone") << "work/displayname" << false << false << "remove-collection" << QStringList();
    QTest::newRow("item-changed") << "work/standup.ics" << false << false << "edit" << all;
    QTest::newRow("item-gone") << "work/review.ics" << false << false << "edit-and-remove" << withoutReview;
    QTest::newRow("item-collection-gone") << "work/review.ics" << false << false << "remove-collection" << QStringList();
    // A state file replaced by a link is a state lost: the files that are
    // there are found the same as the server's.
    QTest::newRow("state-file") << ".velmor-state.sqlite" << false << false << "" << all;
    QTest::newRow("state-file-first-sync") << ".velmor-state.sqlite" << false << true << "" << all;
    // SQLite keeps its write-ahead log beside the database under the database's name with -wal
    // behind it, so that name can be planted as well as the state file's own.
    QTest::newRow("state-log-first-sync") << ".velmor-state.sqlite-wal" << false << true << "" << all;
    QTest::newRow("lock-file") << ".velmor.lock" << false << true << "" << all;
}

void tst_VelmorTool::plantedLinksAreNotFollowed()
{
    QFETCH(QString, link);
    QFETCH(bool, toFolder);
    QFETCH(bool, beforeFirstSync);
    QFETCH(QString, change);
    QFETCH(QStringList, workFiles);
    seed();
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    QVERIFY(QDir().mkpath(dir));
    // For the rows planting a link later, this run makes the folders, the item files and the state
    // that the link then replaces. The others meet the link with no state at all.
    if (!beforeFirstSync) {
        const ToolRun first = run({QStringLiteral("sync"), accountUrl(), dir});
        QVERIFY2(first.exitCode == 0, first.err.constData());
    }

    // What the link points to: files under the names the tool uses, and a
    // folder below, which a removal through the link would empty.
    const QString target = m_dir->filePath(QStringLiteral("elsewhere"));
    if (toFolder) {
        for (const char *name : {"standup.ics", "review.ics", "orphan.ics", "displayname", "color", "work/standup.ics", "sub/deep.ics"}) {
            writeFile(target + QLatin1Char('/') + QLatin1String(name), QByteArray("not the tool's: ") + name);
        }
    } else {
        // A copy of the file it replaces, where there is one: a state file
        // that reads well, an item file the state knows.
        const QString replaced = dir + QLatin1Char('/') + link;
        writeFile(target, QFileInfo::exists(replaced) ? readFile(replaced) : QByteArray("not the tool's"));
    }
    // Gives both kinds of target the same type, so that one comparison serves for them: a folder
    // becomes a map of its entries, a single file a map with one entry under an empty name.
    const auto targetNow = [&] {
        return toFolder ? snapshot(target) : QMap<QString, QByteArray>{{QString(), readFile(target)}};
    };
    // Taken before the link exists and before the tool runs, so it is the state that must still
    // hold after the run.
    const QMap<QString, QByteArray> targetBefore = targetNow();
    const QString linkPath = dir + QLatin1Char('/') + link;
    // Whatever is at the place has to make room first, as symlink() does not replace anything. A
    // file may be absent when nothing was synced yet, so the result of remove() is not looked at.
    if (QFileInfo(linkPath).isDir()) {
        QVERIFY(QDir(linkPath).removeRecursively());
    } else {
        QFile::remove(linkPath);
    }
    // Needed for the link below the staging folder, as .velmor-staging itself is gone after a run
    // that ended well.
    QVERIFY(QDir().mkpath(QFileInfo(linkPath).path()));
    QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData()), 0);

    // Covers "edit" and "edit-and-remove" alike, while the second of them goes on to remove an
    // item in the next condition.
    if (change.startsWith(QLatin1String("edit"))) {
        m_account->putItem(Work, Work + QStringLiteral("standup.ics"), FakeDavAccount::event(QStringLiteral("standup"), QStringLiteral("Moved")));
    }
    if (change == QLatin1String("edit-and-remove")) {
        m_account->removeItem(Work, Work + QStringLiteral("review.ics"));
    } else if (change == QLatin1String("remove-collection")) {
        m_account->removeCollection(Work);
    } else if (change == QLatin1String("rename")) {
        m_account->collection(Work).displayName = QStringLiteral("Renamed");
    } else if (change == QLatin1String("recolor")) {
        m_account->collection(Work).color = QStringLiteral("#00FF00FF");
    }

    const ToolRun result = run({QStringLiteral("sync"), accountUrl(), dir});
    QVERIFY(result.finished);
    QVERIFY2(result.exitCode == 0, result.err.constData());

    // The target is as it was; the link is gone or replaced by the tool's own file.
    QCOMPARE(targetNow(), targetBefore);
    QVERIFY2(!QFileInfo(linkPath).isSymLink(), qPrintable(linkPath));
    // And the mirror is whole.
    const QString work = dir + QStringLiteral("/work");
    // For a removed collection the folder does not exist; its list is empty then and equals the
    // empty list of the row. Hidden entries are asked for, so a temporary file left in the folder
    // would fail the comparison.
    QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), workFiles);
    if (!workFiles.isEmpty()) {
        // Both edit rows store the summary "Moved"; otherwise the item is as seeded. The content
        // shows that the real file was brought up to date and not left as it was when the link hid
        // it.
        const QString summary = change.startsWith(QLatin1String("edit")) ? QStringLiteral("Moved") : QStringLiteral("Stand-up");
        QCOMPARE(readFile(work + QStringLiteral("/standup.ics")), FakeDavAccount::event(QStringLiteral("standup"), summary));
        QCOMPARE(readFile(work + QStringLiteral("/displayname")), change == QLatin1String("rename") ? QByteArray("Renamed") : QByteArray("Work"));
        // The server's #00FF00FF is opaque and is written without its alpha, as #00FF00, while the
        // translucent #FF000080 of seed() keeps it.
        QCOMPARE(readFile(work + QStringLiteral("/color")), change == QLatin1String("recolor") ? QByteArray("#00FF00") : QByteArray("#FF000080"));
    }
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/.velmor-staging")));
    QVERIFY(QFileInfo(dir + QStringLiteral("/.velmor-state.sqlite")).isFile());

    // The run after finds nothing to change.
    const ToolRun again = run({QStringLiteral("sync"), accountUrl(), dir});
    QVERIFY2(again.exitCode == 0, again.err.constData());
    // A run that mended the folder but recorded something else in the state would find differences
    // now. The counts of collections and unchanged items vary between the rows and are left out.
    QVERIFY2(again.out.contains(" 0 new, 0 changed, 0 deleted, "), again.out.constData());
    QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), workFiles);
}

void tst_VelmorTool::interruptedRunIsCompleted()
{
    // What an interrupted run leaves: staged files that never reached the
    // collection folder, and an item file the state does not know (which a
    // two-way sync takes for a new local item, never for a leftover).
    seed();
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    QCOMPARE(run({QStringLiteral("sync"), accountUrl(), dir}).exitCode, 0);
    // Plays a run that was stopped in the middle of writing. The server gets an item of the very
    // same name below, so the next run needs the place that the cut-off file occupies and must not
    // take its content for the item.
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/.velmor-staging/work")));
    QFile staged(dir + QStringLiteral("/.velmor-staging/work/half.ics"));
    QVERIFY(staged.open(QIODevice::WriteOnly));
    staged.write("BEGIN:VCAL");
    staged.close();
    const QByteArray orphanData = FakeDavAccount::event(QStringLiteral("orphan"), QStringLiteral("Made here"));
    QFile orphan(dir + QStringLiteral("/work/orphan.ics"));
    QVERIFY(orphan.open(QIODevice::WriteOnly));
    orphan.write(orphanData);
    orphan.close();
    // Needed so that there is something to fetch under the name of the leftover; without it the
    // check of half.ics would have no file to look at.
    m_account->putItem(Work, Work + QStringLiteral("half.ics"), FakeDavAccount::event(QStringLiteral("half"), QStringLiteral("Half")));

    const ToolRun result = run({QStringLiteral("sync"), accountUrl(), dir});
    QCOMPARE(result.exitCode, 0);
    // half.ics and orphan.ics are in the collection folder and nothing is left of the staging
    // folder, which would otherwise appear in this list.
    QCOMPARE(filesBelow(dir),
             (QStringList{".velmor-state.sqlite", "home/dentist.ics", "home/displayname", "work/color", "work/displayname", "work/half.ics", "work/orphan.ics",
                          "work/report.ics", "work/review.ics", "work/standup.ics"}));
    QCOMPARE(readFile(dir + QStringLiteral("/work/half.ics")), FakeDavAccount::event(QStringLiteral("half"), QStringLiteral("Half")));
    QCOMPARE(readFile(dir + QStringLiteral("/work/orphan.ics")), orphanData);
    // The unknown file was kept and also went up to the server with its bytes unchanged.
    QCOMPARE(m_account->collection(Work).items.value(Work + QStringLiteral("orphan.ics")).data, orphanData);
}

void tst_VelmorTool::passwordNeverShows()
{
    seed();
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    QUrl work = m_account->url(Work);
    work.setUserName(QStringLiteral("alice"));
    QUrl missing = m_account->url(QStringLiteral("/alice/missing/"));
    missing.setUserName(QStringLiteral("alice"));
    const QString passwordFile = m_dir->filePath(QStringLiteral("password"));
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The newline is how such files end and is no part of the password. The run with
    // --password-file succeeds, so the tool has to take it off.
    file.write(Password.toUtf8() + "\n");
    file.close();

    // Each entry is a command line with the exit status it should have. Text and JSON output are
    // covered, a first sync and one after it, and a request that fails, since an error message
    // quotes the URL it was for.
    const QList<QPair<QStringList, int>> runs{
        {{QStringLiteral("discover"), accountUrl()}, 0},
        {{QStringLiteral("discover"), accountUrl(), QStringLiteral("--json")}, 0},
        {{QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("caldav,carddav")}, 0},
        {{QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--json")}, 0},
        {{QStringLiteral("list"), work.toString(), QStringLiteral("--json")}, 0},
        {{QStringLiteral("list"), missing.toString()}, 1},
    };
    for (const auto &entry : runs) {
        const ToolRun result = run(entry.first);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, entry.second);
        QVERIFY2(!result.out.contains(Password.toUtf8()) && !result.err.contains(Password.toUtf8()), qPrintable(entry.first.join(QLatin1Char(' '))));
        QVERIFY(!result.out.contains(QUrl::toPercentEncoding(Password)));
    }
    // From a password file instead of the environment, and with a wrong one.
    const ToolRun fromFile = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--password-file"), passwordFile}, QString());
    // Run with no password apart from the file, so success shows that it was read and used.
    QCOMPARE(fromFile.exitCode, 0);
    const ToolRun wrong = run({QStringLiteral("discover"), accountUrl()}, QStringLiteral("not-it"));
    QCOMPARE(wrong.exitCode, 1);
    QVERIFY2(wrong.err.contains("Invalid username/password") && wrong.err.contains("[HTTP 401 Unauthorized"), wrong.err.constData());
    QVERIFY(!wrong.err.contains("not-it"));

    const QStringList files = filesBelow(dir);
    // Makes sure that the loop below has a mirror to go through; an empty list would pass it
    // without a single check.
    QVERIFY(files.size() > 5);
    for (const QString &name : files) {
        const QByteArray content = readFile(dir + QLatin1Char('/') + name);
        QVERIFY2(!content.contains(Password.toUtf8()) && !content.contains(QUrl::toPercentEncoding(Password)), qPrintable(name));
        // The URLs on the command line hold the user name, and the state records URLs. They have
        // to be stored without it, or the name would be in the mirror for anyone who gets a copy.
        QVERIFY2(!content.contains("alice@"), qPrintable(name));
    }
}

void tst_VelmorTool::traceMasksSecrets()
{
    seed();
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    const QString trace = m_dir->filePath(QStringLiteral("trace.txt"));
    // The option is written in both ways, with the file as an argument of its own and after an
    // equals sign. Both runs write to the same path.
    const QList<QStringList> runs{
        {QStringLiteral("--trace"), trace, QStringLiteral("discover"), accountUrl()},
        {QStringLiteral("--trace=") + trace, QStringLiteral("sync"), accountUrl(), dir},
    };
    for (const QStringList &arguments : runs) {
        // The server keeps its requests from the run before, so the number before this run is
        // subtracted to get those of this one.
        const int before = m_server->requests().size();
        const ToolRun result = run(arguments);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        const QByteArray text = readFile(trace);
        // Every request of the run, and its answer, are there ...
        QCOMPARE(text.count("--> "), m_server->requests().size() - before);
        QCOMPARE(text.count("<-- "), m_server->requests().size() - before);
        QVERIFY(text.contains("PROPFIND "));
        // The header is still there with its scheme, so the transcript tells that credentials were
        // sent, and only their value is replaced.
        QVERIFY2(text.contains("Authorization: Basic [redacted]"), text.constData());
        // ... and no password in any form.
        const QByteArray basic = QByteArray("alice:" + Password.toUtf8()).toBase64();
        QVERIFY(!text.contains(Password.toUtf8()));
        QVERIFY(!text.contains(QUrl::toPercentEncoding(Password)));
        QVERIFY(!text.contains(basic));
        QVERIFY(!text.contains("alice@"));
    }
}

void tst_VelmorTool::passwordNeverShowsInDebugOutput()
{
    seed();
    // Every category's debug output on the tool's stderr.
    const QByteArray rules = qgetenv("QT_LOGGING_RULES");
    // Qt reads its logging rules from this variable when a program starts, so it has to be set
    // before the tool is run and must stay until the last run is over.
    qputenv("QT_LOGGING_RULES", "*.debug=true");
    const auto restore = qScopeGuard([&rules]() {
        qputenv("QT_LOGGING_RULES", rules);
    });
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    QUrl work = m_account->url(Work);
    work.setUserName(QStringLiteral("alice"));
    // The last entry has a wrong password, because a refusal takes a path of its own through the
    // program and could print what it tried.
    const QList<QPair<QStringList, QString>> runs{
        {{QStringLiteral("discover"), accountUrl()}, Password},
        {{QStringLiteral("sync"), accountUrl(), dir}, Password},
        {{QStringLiteral("list"), work.toString()}, Password},
        {{QStringLiteral("discover"), accountUrl()}, QStringLiteral("Zq7-wrong")},
    };
    // "Zq7" stays the same in every encoding of a URL; the Basic header carries the rest.
    const QList<QByteArray> secrets{"Zq7", ("alice:" + Password).toUtf8().toBase64(), QByteArray("alice:Zq7-wrong").toBase64()};
    // The exit status is not compared, since one of the runs is meant to be refused. What counts
    // is that there was debug output and that no secret is in it.
    for (const auto &entry : runs) {
        const ToolRun result = run(entry.first, entry.second);
        QVERIFY(result.finished);
        // The library's debug lines are there.
        QVERIFY2(result.err.contains("Sending"), result.err.left(2000).constData());
        for (const QByteArray &secret : secrets) {
            QVERIFY2(!result.out.contains(secret) && !result.err.contains(secret), qPrintable(entry.first.join(QLatin1Char(' '))));
        }
    }
}

void tst_VelmorTool::refusesPasswordInUrl()
{
    QUrl url = m_account->url(m_account->principal());
    url.setUserName(QStringLiteral("alice"));
    // A password in an argument can be seen in the list of processes, so the tool turns the whole
    // command down instead of using it.
    url.setPassword(Password);
    const ToolRun result = run({QStringLiteral("discover"), url.toString()});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains("the URL must not hold a password"), result.err.constData());
    QVERIFY(!result.err.contains(Password.toUtf8()));
    // Refused before anything was sent: status 2 and a server that saw no request.
    QVERIFY(m_server->requests().isEmpty());
}

void tst_VelmorTool::colourInOneForm_data()
{
    // stored is what the server has, shown what the tool makes of it. Letters become capitals and
    // an alpha of ff is left out, so #3366ccff and #3366CC are both shown as #3366CC, while
    // #FF000080 keeps its 80.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("opaque-with-alpha") << "#3366ccff" << "#3366CC";
    QTest::newRow("opaque-without-alpha") << "#3366CC" << "#3366CC";
    QTest::newRow("half-transparent") << "#FF000080" << "#FF000080";
}

void tst_VelmorTool::colourInOneForm()
{
    // discover (text and JSON) and the color file of a sync show one form.
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    m_account->addCalendar(Work, QStringLiteral("Work"), stored);
    const ToolRun text = run({QStringLiteral("discover"), accountUrl()});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.contains("  color:      " + shown.toUtf8() + "\n"), text.out.constData());
    const ToolRun json = run({QStringLiteral("discover"), accountUrl(), QStringLiteral("--json")});
    QCOMPARE(json.exitCode, 0);
    // Goes down to the only collection of the account. The color file checked afterwards has to
    // hold the same text and no newline behind it.
    QCOMPARE(json.json().value(QStringLiteral("collections")).toArray().at(0).toObject().value(QStringLiteral("color")).toString(), shown);
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    QCOMPARE(run({QStringLiteral("sync"), accountUrl(), dir}).exitCode, 0);
    QCOMPARE(readFile(dir + QStringLiteral("/work/color")), shown.toUtf8());
}

void tst_VelmorTool::syncFolderProblems_data()
{
    // setup is the kind of trouble prepared by the test; DIR and PID in the message are filled in
    // there. A row with status 1 also requires that no request was sent, and the one with status 0
    // that the sync went through.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("under-a-file") << "under-a-file" << 1 << "velmor: sync: cannot write to DIR: Not a directory\n";
    QTest::newRow("read-only-folder") << "read-only" << 1 << "velmor: sync: cannot write to DIR: Permission denied\n";
    QTest::newRow("read-only-parent") << "read-only-parent" << 1 << "velmor: sync: cannot write to DIR: Permission denied\n";
    QTest::newRow("live-lock-holder") << "locked" << 1 << "velmor: sync: another velmor (process PID) is syncing DIR\n";
    QTest::newRow("lock-of-a-process-gone") << "stale-lock" << 0 << "";
}

void tst_VelmorTool::syncFolderProblems()
{
    QFETCH(QString, setup);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    seed();
    QString dir = m_dir->filePath(QStringLiteral("mirror"));
    QStringList launcher;
    // Declared outside the branches because the lock has to be held until the tool has ended. A
    // lock inside its branch would be released before the process is started.
    std::unique_ptr<QLockFile> lock;
    if (setup == QLatin1String("under-a-file")) {
        QFile file(m_dir->filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        dir = file.fileName() + QStringLiteral("/mirror");
    } else if (setup.startsWith(QLatin1String("read-only"))) {
        // Root writes anywhere: the tool then runs as nobody.
        if (::geteuid() == 0) {
            launcher = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};
            // A QTemporaryDir is made for its owner alone. Another user could not even get into
            // it, so it is opened for reading and passing through, and the refusal comes from the
            // folder the row is about.
            QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        }
        QVERIFY(QDir().mkpath(dir));
        // Reading and entering are allowed and writing is not, for the owner as well, as the tool
        // runs as the same user when the test is not root.
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        if (setup == QLatin1String("read-only-parent")) {
            // The folder to sync does not exist and its parent cannot be written to, so it is the
            // making of the folder that fails, and the message names the folder asked for and not
            // its parent.
            dir += QStringLiteral("/sub");
        }
    } else if (setup == QLatin1String("locked")) {
        QVERIFY(QDir().mkpath(dir));
        lock = std::make_unique<QLockFile>(dir + QStringLiteral("/.velmor.lock"));
        QVERIFY(lock->tryLock(0));
        // The lock is held by the test program itself, so its own process number is the one the
        // tool should report.
        message.replace(QStringLiteral("PID"), QString::number(QCoreApplication::applicationPid()));
    } else if (setup == QLatin1String("stale-lock")) {
        // What a run that was killed leaves: the lock file of a process that is gone.
        QProcess gone;
        gone.start(QStringLiteral("true"), QStringList());
        QVERIFY(gone.waitForStarted());
        // The number has to be read while the process is known, since QProcess gives 0 once it has
        // ended. After waitForFinished() the number belongs to nobody, and that is what marks the
        // lock as left behind.
        const qint64 pid = gone.processId();
        QVERIFY(gone.waitForFinished());
        QVERIFY(QDir().mkpath(dir));
        QFile file(dir + QStringLiteral("/.velmor.lock"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // This is the content QLockFile writes: process number, program and host, one to a line.
        // The host has to be this one, since a process number says nothing about another machine,
        // and the lock could not be judged stale.
        file.write(QByteArray::number(pid) + "\nvelmor\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        file.close();
    }
    // Done after the branches because two of them change dir, and the message names the folder the
    // tool was really given.
    message.replace(QStringLiteral("DIR"), dir);
    QProcess process;
    // Started by hand instead of with run(), which has no way to pass the launcher that changes
    // the user.
    startTool(&process, {QStringLiteral("sync"), accountUrl(), dir}, Password, launcher);
    const ToolRun result = finishTool(&process);
    QVERIFY(result.finished);
    QCOMPARE(QString::fromUtf8(result.err), message);
    QCOMPARE(result.exitCode, exitCode);
    if (exitCode == 0) {
        QVERIFY(QFile::exists(dir + QStringLiteral("/work/standup.ics")));
        QVERIFY(!QFile::exists(dir + QStringLiteral("/.velmor.lock")));
    } else {
        // The folder is checked before the server is asked, so a sync that could not store
        // anything does not begin with the network.
        QVERIFY(m_account->requests().isEmpty());
    }
}

// Seeds the account itself, so a test using it must not call seed() as well. The checks in here
// return from this helper only, which is why the callers ask QTest::currentTestFailed() before
// they go on. On success the process is still running, with one request open.
void tst_VelmorTool::startStalledSync(QProcess *process, const QString &dir, const QStringList &before)
{
    seed();
    // The last argument limits the script to a REPORT whose body names standup.ics; the requests
    // for the other items go on to the account. The function is called on the spot and merely
    // builds a response with its stall flag set.
    m_server->expect("REPORT", Work, [] {
        ScriptedHttpServer::Response stalled;
        stalled.stall = true;
        return stalled;
    }(), "standup.ics");
    // Several requests in flight: the others arrive while the one stalls.
    startTool(process,
              before + QStringList{QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--batch"), QStringLiteral("1"), QStringLiteral("--requests"), QStringLiteral("4")},
              Password);
    // With a batch of 1 each item has its own multiget, so a single item can be held back, and
    // with up to four requests at a time the others do not wait behind it.
    QVERIFY(process->waitForStarted());
    // A first sync writes into the staging folder, which becomes the
    // collection folder when the collection is done (or interrupted).
    const auto arrived = [&dir](const QString &folder) {
        // Counts in both places, since Home may already have been moved to its final folder while
        // Work, still waiting for an item, is in the staging folder.
        return QDir(dir + QStringLiteral("/.velmor-staging/") + folder).entryList({QStringLiteral("*.ics")}, QDir::Files).size()
            + QDir(dir + QLatin1Char('/') + folder).entryList({QStringLiteral("*.ics")}, QDir::Files).size();
    };
    // Polls until dentist.ics and the two free items of Work are on the disk. The signal the
    // callers send afterwards then meets a known situation: three items there and one outstanding.
    QTRY_VERIFY_WITH_TIMEOUT(arrived(QStringLiteral("home")) == 1 && arrived(QStringLiteral("work")) == 2, 20000);
}

void tst_VelmorTool::interruptKeepsWhatWasFetched()
{
    // Ctrl-C while one item of Work is still on its way: Home and the two
    // items of Work that arrived are kept, the lock goes, and the next run
    // fetches only the missing item.
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    QProcess process;
    startStalledSync(&process, dir);
    if (QTest::currentTestFailed()) {
        return;
    }
    // Sent to the process itself, as a terminal would do on Ctrl-C. The result of kill() is
    // compared so that a process that is already gone is noticed here.
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    const ToolRun result = finishTool(&process);
    QVERIFY(result.finished);
    QCOMPARE(QString::fromUtf8(result.err), QStringLiteral("velmor: sync: interrupted: 3 items kept; the next run continues\n"));
    // 128 plus 2, the number of SIGINT, as a shell reports a program ended by that signal.
    QCOMPARE(result.exitCode, 130);
    QVERIFY(result.out.isEmpty());
    // Everything is in its final place although the collection Work is incomplete: no staging
    // folder, no lock file, and no standup.ics, of which nothing had arrived.
    QCOMPARE(filesBelow(dir),
             (QStringList{".velmor-state.sqlite", "home/dentist.ics", "home/displayname", "work/color", "work/displayname", "work/report.ics", "work/review.ics"}));

    m_account->resetCounts();
    const ToolRun again = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--json")});
    QCOMPARE(again.exitCode, 0);
    const QJsonObject totals = again.json().value(QStringLiteral("totals")).toObject();
    QCOMPARE(totals.value(QStringLiteral("new")).toInt(), 1);
    // The three items kept are known to the state, so they are recognised and not fetched again.
    // One multiget, the one naming standup.ics, is what remains to be done.
    QCOMPARE(totals.value(QStringLiteral("unchanged")).toInt(), 3);
    QCOMPARE(m_account->requestCount("REPORT", "calendar-multiget"), 1);
    QCOMPARE(m_account->requestCount("REPORT", "standup.ics"), 1);
    QCOMPARE(readFile(dir + QStringLiteral("/work/standup.ics")), FakeDavAccount::event(QStringLiteral("standup"), QStringLiteral("Stand-up")));
}

void tst_VelmorTool::interruptAbortsTheRequestsInFlight_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void tst_VelmorTool::interruptAbortsTheRequestsInFlight()
{
    // The run ends by itself, in order, with the shell's status for the
    // signal: the request still out is aborted (the transcript ends it so),
    // not left behind by a program that stops short.
    QFETCH(int, signal);
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    const QString trace = m_dir->filePath(QStringLiteral("trace.txt"));
    QProcess process;
    startStalledSync(&process, dir, {QStringLiteral("--trace"), trace});
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    const ToolRun result = finishTool(&process);
    QVERIFY(result.finished);
    // With the usual numbers this is 130 for SIGINT and 143 for SIGTERM, for which the signal is
    // 15.
    QCOMPARE(result.exitCode, 128 + signal);
    // Only the end is compared here, so other lines may stand before it.
    QVERIFY2(result.err.endsWith("velmor: sync: interrupted: 3 items kept; the next run continues\n"), result.err.constData());
    QVERIFY(!QFile::exists(dir + QStringLiteral("/.velmor.lock")));

    // Every request sent has its end, and the stalled multiget's is its abort.
    const QString text = QString::fromUtf8(readFile(trace));
    // A request begins with an arrow to the right and ends with one to the left. Equal numbers
    // mean that none was left without an end when the program stopped.
    QCOMPARE(text.count(QRegularExpression(QStringLiteral("^--> "), QRegularExpression::MultilineOption)),
             text.count(QRegularExpression(QStringLiteral("^<-- "), QRegularExpression::MultilineOption)));
    // Picks out the numbers of the exchanges that ended by an abort at the URL of Work. The URL
    // contains dots, which are escaped so that they stand for themselves.
    const QRegularExpression aborted(QStringLiteral("^<-- (\\d+) \\S+ no answer: The request to %1 was aborted\\.$")
                                         .arg(QRegularExpression::escape(m_account->url(Work).toString())),
                                     QRegularExpression::MultilineOption);
    bool stalledAborted = false;
    // The line of the abort names the URL but not the item, and other requests to Work have the
    // same URL. So the number leads back to where the request was written, and its body is
    // searched for standup.ics.
    for (auto it = aborted.globalMatch(text); it.hasNext();) {
        const QString exchange = it.next().captured(1);
        const int sent = text.indexOf(QRegularExpression(QStringLiteral("^--> %1 ").arg(exchange), QRegularExpression::MultilineOption));
        // Starts one character behind the request's own arrow, which would be found again
        // otherwise. The text up to the next arrow is this request with its headers and body.
        const int next = text.indexOf(QRegularExpression(QStringLiteral("^(-->|<--) "), QRegularExpression::MultilineOption), sent + 1);
        QVERIFY(sent >= 0 && next > sent);
        stalledAborted = stalledAborted || text.mid(sent, next - sent).contains(QLatin1String("standup.ics"));
    }
    QVERIFY2(stalledAborted, qPrintable(text.right(3000)));
}

void tst_VelmorTool::queryThenSyncCollection()
{
    // A first sync by one query with the data per collection; the next one
    // from the sync token, fetching only what changed, deleting what went.
    seed();
    // A seeded collection offers neither the query nor sync-collection, so both are turned on
    // here. The first decides how the first sync gets its items, the second how later ones find
    // the changes.
    for (const QString &href : {Work, Home, Contacts}) {
        m_account->collection(href).offersQuery = true;
        m_account->collection(href).offersSync = true;
    }
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    const ToolRun first = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("caldav,carddav"), QStringLiteral("--json")});
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(first.json().value(QStringLiteral("totals")).toObject().value(QStringLiteral("new")).toInt(), 6);
    // Work and Home each take one calendar query and Contacts one address book query. The data
    // comes with the answers, so no multiget follows.
    QCOMPARE(m_account->requestCount("REPORT", "calendar-query"), 2);
    QCOMPARE(m_account->requestCount("REPORT", "addressbook-query"), 1);
    QCOMPARE(m_account->requestCount("REPORT", "multiget"), 0);
    // No listing: the address book is not listed by PROPFIND either.
    QCOMPARE(m_account->requestCount("PROPFIND", "getetag"), 0);
    QCOMPARE(readFile(dir + QStringLiteral("/work/standup.ics")), FakeDavAccount::event(QStringLiteral("standup"), QStringLiteral("Stand-up")));

    m_account->putItem(Work, Work + QStringLiteral("review.ics"), FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Review, moved")));
    m_account->removeItem(Work, Work + QStringLiteral("report.ics"));
    m_account->resetCounts();
    const ToolRun second = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("caldav,carddav"), QStringLiteral("--json")});
    QCOMPARE(second.exitCode, 0);
    const QJsonObject totals = second.json().value(QStringLiteral("totals")).toObject();
    QCOMPARE(totals.value(QStringLiteral("changed")).toInt(), 1);
    QCOMPARE(totals.value(QStringLiteral("deleted")).toInt(), 1);
    // Of six items one changed and one was deleted, which leaves four. Two of these are in Work's
    // neighbours' folders only by their CTag: those collections are not asked at all.
    QCOMPARE(totals.value(QStringLiteral("unchanged")).toInt(), 4);
    // Only Work changed (its CTag): one sync-collection, the data in it.
    QCOMPARE(m_account->requestCount("REPORT", "sync-collection"), 1);
    // The tokens of the account begin with this text, so the count is the number of reports that
    // were sent with a token, here just the one to Work.
    QCOMPARE(m_account->requestCount("REPORT", "data:,"), 1);
    QCOMPARE(m_account->requestCount("REPORT", "multiget"), 0);
    QCOMPARE(m_account->requestCount("REPORT", "calendar-query"), 0);
    QCOMPARE(readFile(dir + QStringLiteral("/work/review.ics")), FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Review, moved")));
    QVERIFY(!QFile::exists(dir + QStringLiteral("/work/report.ics")));

    m_account->resetCounts();
    const ToolRun third = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("caldav,carddav"), QStringLiteral("--json")});
    QCOMPARE(third.exitCode, 0);
    // The answer to the second sync brought a new token and the CTag is recorded, so with no
    // change since then not even a sync-collection is sent.
    QCOMPARE(m_account->requestCount("REPORT"), 0);
}

void tst_VelmorTool::queryRefusedListsInstead()
{
    // A server without the query (403) is listed and multigot, as before.
    seed();
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    const ToolRun result = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("caldav,carddav"), QStringLiteral("--json")});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.json().value(QStringLiteral("totals")).toObject().value(QStringLiteral("new")).toInt(), 6);
    QCOMPARE(m_account->requestCount("REPORT", "calendar-data/>\n </prop>\n <filter"), 0);
    // At least one multiget for each of the two calendars; how the items are divided into batches
    // is left open.
    QVERIFY(m_account->requestCount("REPORT", "calendar-multiget") >= 2);
    QCOMPARE(readFile(dir + QStringLiteral("/contacts/ada.vcf")), FakeDavAccount::vcard(QStringLiteral("ada"), QStringLiteral("Ada Lovelace")));
}

void tst_VelmorTool::expiredSyncTokenListsInstead()
{
    // A token the server no longer accepts (DAV:valid-sync-token): the
    // listing compares the ETags, and its token serves next time.
    seed();
    // Only Work offers the report, and the first sync stores a token for it, which is the one to
    // become invalid.
    m_account->collection(Work).offersSync = true;
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    QCOMPARE(run({QStringLiteral("sync"), accountUrl(), dir}).exitCode, 0);
    // The server forgets its history: every token it gave out is unknown now.
    m_account->removeCollection(Work);
    // Added anew, the collection has the same URL, name and colour but does not know the old
    // token. addCalendar() returns the collection, so the flag can be set in the same statement.
    m_account->addCalendar(Work, QStringLiteral("Work"), QStringLiteral("#FF000080")).offersSync = true;
    // report.ics is not put back. No report of changes can tell about it, since the history is
    // gone, so its deletion has to come from comparing the listing with the state.
    m_account->putItem(Work, Work + QStringLiteral("standup.ics"), FakeDavAccount::event(QStringLiteral("standup"), QStringLiteral("Stand-up")));
    m_account->putItem(Work, Work + QStringLiteral("review.ics"), FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Review")));
    m_account->resetCounts();
    const ToolRun second = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--json")});
    QCOMPARE(second.exitCode, 0);
    // The old token is tried once. Its refusal is not an error for the user: the status is 0 and
    // the listing by component follows.
    QCOMPARE(m_account->requestCount("REPORT", "sync-collection"), 1);
    QVERIFY(m_account->requestCount("REPORT", "VEVENT") >= 1);
    const QJsonObject totals = second.json().value(QStringLiteral("totals")).toObject();
    QCOMPARE(totals.value(QStringLiteral("deleted")).toInt(), 1);
    QVERIFY(!QFile::exists(dir + QStringLiteral("/work/report.ics")));
}

void tst_VelmorTool::changedItemsByQueryOrMultiget_data()
{
    // The first three columns describe how slow or broken the server is, the last three how many
    // requests of each kind the second sync may send. Of 15 changed items the first multiget takes
    // 10. The 5 left come by one query, by a second multiget, or by 5 single GETs when the query
    // fails.
    QTest::addColumn<int>("multigetDelayMs");
    QTest::addColumn<int>("queryDelayMs");
    QTest::addColumn<bool>("secondQueryFails");
    QTest::addColumn<int>("multigets");
    QTest::addColumn<int>("queries");
    QTest::addColumn<int>("gets");
    // Each multiget costs more per item than a query of the collection:
    // after the first, one query brings the rest.
    QTest::newRow("multigets cost more") << 1000 << 0 << false << 1 << 1 << 0;
    // The first sync's query was slow: the rest by multiget, no query.
    QTest::newRow("query costs more") << 0 << 1500 << false << 2 << 0 << 0;
    // A query that fails leaves no changed item unfetched.
    QTest::newRow("query fails") << 1000 << 0 << true << 1 << 1 << 5;
}

void tst_VelmorTool::changedItemsByQueryOrMultiget()
{
    // A server that leaves the data out of sync-collection (as Xandikos
    // does): the changed items by multiget, or by one query of the whole
    // collection where the first multiget's time per item says that costs
    // less, as the first sync's query did.
    QFETCH(int, multigetDelayMs);
    QFETCH(int, queryDelayMs);
    QFETCH(bool, secondQueryFails);
    QFETCH(int, multigets);
    QFETCH(int, queries);
    QFETCH(int, gets);
    FakeDavAccount::Collection &work = m_account->addCalendar(Work, QStringLiteral("Work"));
    work.offersQuery = true;
    work.offersSync = true;
    // The answer to sync-collection then has ETags without data, which makes the tool choose
    // between the two ways of getting it. With the data in the answer there would be nothing to
    // choose.
    work.syncLeavesDataOut = true;
    // Has to be set before the first sync, as the time of that sync's query is what the second one
    // compares with.
    work.queryDelayMs = queryDelayMs;
    auto href = [](int i) {
        // The number is padded to two digits, so the items are e00.ics to e29.ics and the mirror's
        // files can be named by the same pattern.
        return Work + QStringLiteral("e%1.ics").arg(i, 2, 10, QLatin1Char('0'));
    };
    for (int i = 0; i < 30; ++i) {
        m_account->putItem(Work, href(i), FakeDavAccount::event(QStringLiteral("e%1").arg(i), QStringLiteral("Event %1").arg(i)));
    }
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    QCOMPARE(run({QStringLiteral("sync"), accountUrl(), dir}).exitCode, 0);
    QCOMPARE(m_account->requestCount("REPORT", "calendar-query"), 1);

    // Every second item, from 0 to 28, which makes the 15 changed and 15 unchanged ones expected
    // below.
    for (int i = 0; i < 30; i += 2) {
        m_account->putItem(Work, href(i), FakeDavAccount::event(QStringLiteral("e%1").arg(i), QStringLiteral("Event %1, moved").arg(i)));
    }
    // Set after the first sync, so that its query runs at normal speed and succeeds. failListing
    // makes the later query of the collection fail, while the multigets go on working.
    m_account->collection(Work).multigetDelayMs = multigetDelayMs;
    m_account->collection(Work).failListing = secondQueryFails;
    m_account->resetCounts();
    const ToolRun second = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--json")});
    QCOMPARE(second.exitCode, 0);
    const QJsonObject totals = second.json().value(QStringLiteral("totals")).toObject();
    QCOMPARE(totals.value(QStringLiteral("changed")).toInt(), 15);
    QCOMPARE(totals.value(QStringLiteral("unchanged")).toInt(), 15);
    QCOMPARE(m_account->requestCount("REPORT", "sync-collection"), 1);
    QCOMPARE(m_account->requestCount("REPORT", "calendar-multiget"), multigets);
    QCOMPARE(m_account->requestCount("REPORT", "calendar-query"), queries);
    QCOMPARE(m_account->requestCount("GET"), gets);
    // The first multiget is the small one whose time decides.
    for (const auto &request : m_account->requests()) {
        if (request.body.contains("calendar-multiget")) {
            // Ten of the fifteen changed items. The loop stops at the first multiget, because a
            // second one would hold the 5 that are left.
            QCOMPARE(int(request.body.count("<href")), 10);
            break;
        }
    }
    for (int i = 0; i < 30; ++i) {
        // Even numbers were changed and odd ones not. Checking all thirty also shows that a query
        // of the whole collection does not spoil the files that had no change.
        const QString summary = i % 2 ? QStringLiteral("Event %1") : QStringLiteral("Event %1, moved");
        QCOMPARE(readFile(dir + QStringLiteral("/work/e%1.ics").arg(i, 2, 10, QLatin1Char('0'))),
                 FakeDavAccount::event(QStringLiteral("e%1").arg(i), summary.arg(i)));
    }
    // What the query brought needs no fetch next time.
    m_account->resetCounts();
    QCOMPARE(run({QStringLiteral("sync"), accountUrl(), dir}).exitCode, 0);
    // What came by query or GET must be recorded with its ETag and the new CTag, or this run would
    // ask for it again.
    QCOMPARE(m_account->requestCount("REPORT"), 0);
}

void tst_VelmorTool::syncTokenReadBeforeTheQuery()
{
    // Discovery does not ask for the DAV:sync-token (Radicale works it out
    // over every member each time): a first sync reads it by PROPFIND
    // Depth 0 right before the query, so that what changes while the query
    // is read comes in the next sync-collection.
    seed();
    m_account->collection(Work).offersQuery = true;
    m_account->collection(Work).offersSync = true;
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    QCOMPARE(run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("caldav")}).exitCode, 0);
    const QVector<ScriptedHttpServer::Request> requests = m_account->requests();
    // Positions in the order the requests arrived, with -1 for a kind that did not occur. Later
    // matches replace earlier ones, so the token must have been read after the last request of the
    // discovery.
    int discovery = -1;
    int token = -1;
    int query = -1;
    for (int i = 0; i < requests.size(); ++i) {
        const ScriptedHttpServer::Request &request = requests.at(i);
        if (request.method == "PROPFIND" && request.body.contains("resourcetype")) {
            QVERIFY2(!request.body.contains("sync-token"), request.body.constData());
            discovery = i;
        } else if (request.method == "PROPFIND" && request.path == Work && request.body.contains("sync-token")) {
            QCOMPARE(request.header("Depth"), QByteArray("0"));
            token = i;
        } else if (request.method == "REPORT" && request.path == Work && request.body.contains("calendar-query")) {
            query = i;
        }
    }
    QVERIFY(discovery >= 0);
    QVERIFY(token > discovery);
    // With the token older than the data, a change made in between is reported twice at worst. The
    // other way round, it would be in neither the data nor the next report.
    QVERIFY(query > token);
    // Home offers no sync-collection: nobody asks it for a token.
    QCOMPARE(m_account->requestCount("PROPFIND", "sync-token"), 1);

    // The token read then is the one the next sync starts from.
    const QString tokenThen = QStringLiteral("data:,%1").arg(m_account->collection(Work).version);
    // The token is noted in the line above, before this change, as it would otherwise be one the
    // tool has not been given yet.
    m_account->putItem(Work, Work + QStringLiteral("review.ics"), FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Review, moved")));
    m_account->resetCounts();
    const ToolRun second = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("caldav"), QStringLiteral("--json")});
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.json().value(QStringLiteral("totals")).toObject().value(QStringLiteral("changed")).toInt(), 1);
    QCOMPARE(m_account->requestCount("REPORT", ">" + tokenThen.toUtf8() + "</sync-token>"), 1);
    // The sync-collection answer brings the next token with it, so the second sync does not ask
    // for one separately.
    QCOMPARE(m_account->requestCount("PROPFIND", "sync-token"), 0);
    QCOMPARE(m_account->requestCount("REPORT", "multiget"), 0);
    QCOMPARE(readFile(dir + QStringLiteral("/work/review.ics")), FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Review, moved")));
}

void tst_VelmorTool::syncFromScratchWithoutToken()
{
    // A collection synced while it offered no sync-collection has no
    // token: once it offers the report, a changed CTag brings one
    // sync-collection from an empty token (every member's ETag, no data)
    // instead of a listing, a multiget of what changed, and the deletions
    // of the members it no longer names.
    seed();
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    QCOMPARE(run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("caldav")}).exitCode, 0);
    // Turned on after the first sync, so the state knows the items and their ETags but has no
    // token for the collection.
    m_account->collection(Work).offersSync = true;
    m_account->putItem(Work, Work + QStringLiteral("review.ics"), FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Review, moved")));
    m_account->removeItem(Work, Work + QStringLiteral("report.ics"));
    m_account->resetCounts();
    const ToolRun second = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("caldav"), QStringLiteral("--json")});
    QCOMPARE(second.exitCode, 0);
    const QJsonObject totals = second.json().value(QStringLiteral("totals")).toObject();
    QCOMPARE(totals.value(QStringLiteral("changed")).toInt(), 1);
    QCOMPARE(totals.value(QStringLiteral("deleted")).toInt(), 1);
    QCOMPARE(totals.value(QStringLiteral("unchanged")).toInt(), 2);
    QCOMPARE(m_account->requestCount("REPORT", "sync-collection"), 1);
    // A listing by component would name VEVENT and a listing by PROPFIND would ask for getetag.
    // Neither may occur, since the report with the empty token already gives all the ETags.
    QCOMPARE(m_account->requestCount("REPORT", "VEVENT"), 0);
    QCOMPARE(m_account->requestCount("PROPFIND", "getetag"), 0);
    const QVector<ScriptedHttpServer::Request> requests = m_account->requests();
    const auto sync = std::find_if(requests.cbegin(), requests.cend(), [](const ScriptedHttpServer::Request &request) {
        return request.method == "REPORT" && request.body.contains("sync-collection");
    });
    QVERIFY(sync != requests.cend());
    QDomDocument syncBody;
    // The second argument turns on namespaces, without which elementsByTagNameNS() would find
    // nothing, whatever prefix the request uses.
    QVERIFY(syncBody.setContent(sync->body, true));
    const QDomNodeList tokens = syncBody.elementsByTagNameNS(QStringLiteral("DAV:"), QStringLiteral("sync-token"));
    QCOMPARE(tokens.size(), 1);
    // An empty token asks for the collection from the beginning. The element has to be there all
    // the same, hence the count of 1 above.
    QVERIFY(tokens.at(0).toElement().text().isEmpty());
    QVERIFY(!sync->body.contains("calendar-data"));
    const auto multiget = std::find_if(requests.cbegin(), requests.cend(), [](const ScriptedHttpServer::Request &request) {
        return request.method == "REPORT" && request.body.contains("calendar-multiget");
    });
    QVERIFY(multiget != requests.cend());
    QVERIFY(multiget->body.contains("review.ics"));
    // standup.ics is named by the answer, too, but with the ETag the state has for it, so it must
    // not be fetched.
    QVERIFY(!multiget->body.contains("standup.ics"));
    QCOMPARE(m_account->requestCount("REPORT", "calendar-multiget"), 1);
    QCOMPARE(readFile(dir + QStringLiteral("/work/review.ics")), FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Review, moved")));
    QVERIFY(!QFile::exists(dir + QStringLiteral("/work/report.ics")));
    QVERIFY(QFile::exists(dir + QStringLiteral("/work/standup.ics")));

    // Its answer's token serves the sync after.
    m_account->putItem(Work, Work + QStringLiteral("standup.ics"), FakeDavAccount::event(QStringLiteral("standup"), QStringLiteral("Stand-up, later")));
    m_account->resetCounts();
    const ToolRun third = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--protocol"), QStringLiteral("caldav"), QStringLiteral("--json")});
    QCOMPARE(third.exitCode, 0);
    QCOMPARE(third.json().value(QStringLiteral("totals")).toObject().value(QStringLiteral("changed")).toInt(), 1);
    QCOMPARE(m_account->requestCount("REPORT", ">data:,"), 1);
    // The third sync has a token, so the data comes with the report itself, unlike in the second,
    // where a multiget was needed.
    QCOMPARE(m_account->requestCount("REPORT", "multiget"), 0);
}

void tst_VelmorTool::progressNeverGoesBack()
{
    // Work is listed and fetched while the listing of Home, which adds to
    // the total, is still on its way.
    seed();
    // With dentist.ics this makes seven items in Home. They join the total late, and a bar drawn
    // simply as done over total would shrink at that moment.
    for (int i = 0; i < 6; ++i) {
        m_account->putItem(Home, Home + QStringLiteral("h%1.ics").arg(i), FakeDavAccount::event(QStringLiteral("h%1").arg(i), QStringLiteral("H")));
    }
    m_account->collection(Home).listingDelayMs = 700;
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    const ToolRun result = run({QStringLiteral("sync"), accountUrl(), dir, QStringLiteral("--progress")});
    QCOMPARE(result.exitCode, 0);
    // The last thing written is a carriage return and the sequence that erases the line, so
    // nothing of the bar stays in the terminal.
    QVERIFY2(result.err.endsWith("\r\033[K"), result.err.constData());
    // Each drawing begins with a carriage return, so splitting there gives one piece for each
    // state of the bar.
    const QList<QByteArray> draws = result.err.split('\r');
    // Captures the filled marks of the bar; dots stand for the rest, followed by the seconds that
    // have passed. Pieces that do not look like this are skipped in the loop.
    static const QRegularExpression bar(QStringLiteral("^\\033\\[K\\[(#*)\\.*\\] (\\d+\\.\\d) s  "));
    int marks = 0;
    int drawn = 0;
    bool listingShown = false;
    for (const QByteArray &draw : draws) {
        const QString text = QString::fromUtf8(draw);
        const auto match = bar.match(text);
        if (!match.hasMatch()) {
            continue;
        }
        ++drawn;
        // Equal lengths are fine, as the bar is redrawn without progress as well. Only fewer marks
        // than in the drawing before count as going back.
        QVERIFY2(match.captured(1).size() >= marks, qPrintable(text));
        marks = match.captured(1).size();
        listingShown = listingShown || text.contains(QLatin1String("listing \"Home\""));
    }
    // Fewer drawings would leave too little to compare, and the check in the loop would pass
    // without having shown anything.
    QVERIFY2(drawn >= 3, result.err.constData());
    QVERIFY2(listingShown, result.err.constData());
}

namespace
{
/** A free port on the loopback interface that nothing listens on. */
quint16 closedPort()
{
    // Listening without a port number lets the system choose a free one, and the probe gives it
    // back when the function returns. The result is 0 when even that fails.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

/** Whether @p text is @p pattern, where "<*>" in the pattern stands for any text. */
bool matchesGlob(const QString &text, const QString &pattern)
{
    // The pieces between the wildcards are escaped, so dots and brackets of a message stand for
    // themselves, and are joined by ".*". "not trusted (<*>);" thus accepts any reason in the
    // brackets. A pattern without a wildcard has to match the whole text exactly, newline
    // included.
    QStringList parts = pattern.split(QStringLiteral("<*>"));
    for (QString &part : parts) {
        part = QRegularExpression::escape(part);
    }
    const QRegularExpression expression(QRegularExpression::anchoredPattern(parts.join(QStringLiteral(".*"))), QRegularExpression::DotMatchesEverythingOption);
    return expression.match(text).hasMatch();
}
} // namespace

void tst_VelmorTool::messages_data()
{
    // Placeholders: ACCOUNT, NOUSER (the account's URL without a user name),
    // WORK, ITEM (an item of Work), SERVER (127.0.0.1:port), CLOSED (a port
    // nothing listens on), TLS (a server with a certificate of its own),
    // FILE (what the setup wrote), CA (that server's certificate), PLAIN
    // (127.0.0.1:port of a plain http server that an https URL names).
    // "<*>" in the message stands for any text.
    QTest::addColumn<QString>("setup");
    // sendsRequests tells whether the scripted server or the TLS server should have seen a
    // request, which separates errors found beforehand from those the server reported. message is
    // the whole of stderr, so a row with an empty one requires silence.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withPassword");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("sendsRequests");

    // Without a terminal there is nobody to ask for a password, so the tool gives up with the
    // status of a usage error and names the two ways to supply one.
    QTest::newRow("no-password-stdin-not-a-terminal")
        << "" << QStringList{"discover", "ACCOUNT"} << false << 2
        << "velmor: discover: no password: set VELMOR_PASSWORD or use --password-file (standard input is not a terminal)\n" << false;
    QTest::newRow("no-password-sync") << "" << QStringList{"sync", "ACCOUNT", "DIR"} << false << 2
                                      << "velmor: sync: no password: set VELMOR_PASSWORD or use --password-file (standard input is not a terminal)\n" << false;
    // A missing password alone is an error only when there is a user name to go with it. Without
    // either the request is sent, and after the refusal the message adds how to give a name.
    QTest::newRow("no-user-name-401") << "" << QStringList{"discover", "NOUSER"} << false << 1
                                      << "velmor: discover: There was a problem with the request. Invalid username/password (401). "
                                         "[HTTP 401 Unauthorized: authentication required]; no user name was given (--user NAME, or NAME@ in the URL)\n"
                                      << true;
    QTest::newRow("connection-refused") << "" << QStringList{"discover", "http://alice@127.0.0.1:CLOSED/"} << true << 1
                                        << "velmor: discover: could not connect to 127.0.0.1:CLOSED: Connection refused\n" << false;
    QTest::newRow("connection-refused-sync")
        << "" << QStringList{"sync", "http://alice@127.0.0.1:CLOSED/", "DIR"} << true << 1
        << "velmor: sync: discovery (caldav) at http://127.0.0.1:CLOSED/ failed: could not connect to 127.0.0.1:CLOSED: Connection refused\n" << false;
    // "dns": the system resolver's name server is the test's own, which
    // knows no host (NXDOMAIN).
    QTest::newRow("unknown-host") << "dns" << QStringList{"discover", "http://alice@calendar.velmor-test.invalid/"} << true << 1
                                  << "velmor: discover: unknown host calendar.velmor-test.invalid\n" << false;
    QTest::newRow("unknown-host-sync")
        << "dns" << QStringList{"sync", "http://alice@calendar.velmor-test.invalid/", "DIR"} << true << 1
        << "velmor: sync: discovery (caldav) at http://calendar.velmor-test.invalid/ failed: unknown host calendar.velmor-test.invalid\n" << false;
    // No SRV record, and no host for the well-known URL.
    QTest::newRow("unknown-domain-of-address") << "dns" << QStringList{"discover", "alice@velmor-test.invalid"} << true << 1
                                               << "velmor: discover: unknown host velmor-test.invalid\n" << false;
    // The reason in the brackets comes from the TLS library and may vary, so it is left open. No
    // request gets through, because the handshake ends the connection before one is sent.
    QTest::newRow("tls-untrusted") << "tls" << QStringList{"discover", "TLS"} << true << 1
                                   << "velmor: discover: the certificate of TLS_SERVER is not trusted (<*>); to trust a private CA set VELMOR_CA_FILE=ca.pem\n"
                                   << false;
    QTest::newRow("https-to-plain-http") << "plain-http" << QStringList{"discover", "https://alice@PLAIN/alice/"} << true << 1
                                         << "velmor: discover: the TLS handshake with PLAIN failed; if the server speaks plain http, use an http:// URL\n"
                                         << false;
    // The same server as in the untrusted row. The only difference is the CA file in the
    // environment, so it is that file which makes the connection succeed.
    QTest::newRow("tls-trusted-by-ca-file") << "tls-ca" << QStringList{"discover", "TLS"} << true << 0 << "" << true;
    QTest::newRow("not-webdav-405") << "405" << QStringList{"discover", "http://alice@SERVER/plain/"} << true << 1
                                    << "velmor: discover: http://SERVER/plain/ does not look like a CalDAV/CardDAV server: "
                                       "it answers WebDAV requests with HTTP 405\n"
                                    << true;
    QTest::newRow("not-webdav-501") << "501" << QStringList{"list", "http://alice@SERVER/plain/"} << true << 1
                                    << "velmor: list: http://SERVER/plain/ does not look like a CalDAV/CardDAV server: "
                                       "it answers WebDAV requests with HTTP 501\n"
                                    << true;
    // The status is 200, so it is the content that gives the page away. Taking it for an empty
    // answer would report an account without collections.
    QTest::newRow("not-webdav-html-page") << "html" << QStringList{"discover", "http://alice@SERVER/web/"} << true << 1
                                          << "velmor: discover: http://SERVER/web/ does not look like a CalDAV/CardDAV server: "
                                             "its answer is no WebDAV multistatus document (a web page?)\n"
                                          << true;
    // The element inside the DAV error names the reason, and its bare name is added to the
    // message.
    QTest::newRow("explanation-dav-error") << "403-dav-error" << QStringList{"list", "WORK"} << true << 1
                                           << "velmor: list: There was a problem with the request. Access forbidden (403). [HTTP 403 Forbidden: need-privileges]\n"
                                           << true;
    // The server's answer has two lines of plain text, and only the first is shown, so that the
    // message stays on one line.
    QTest::newRow("explanation-text") << "400-text" << QStringList{"put", "ITEM", "FILE", "--etag", "\"x\""} << true << 1
                                      << "velmor: put: There was a problem with the request. The item was not modified on the server. "
                                         "Bad Request: Missing UID in VEVENT (400). [HTTP 400]\n"
                                      << true;
    // HTML is meant for a browser; the message has just the status, and none of the page's text or
    // script reaches the terminal.
    QTest::newRow("explanation-never-html") << "500-html" << QStringList{"list", "WORK"} << true << 1
                                            << "velmor: list: There was a problem with the request. HTTP error (500). [HTTP 500]\n"
                                            << true;
    QTest::newRow("put-not-icalendar") << "file-text" << QStringList{"put", "ITEM", "FILE", "--create"} << true << 1
                                       << "velmor: put: FILE is not iCalendar data: it must begin with BEGIN:VCALENDAR and end with END:VCALENDAR "
                                          "(--force sends it anyway)\n"
                                       << false;
    // The data is a valid calendar, but the file is called card.vcf. The extension decides what
    // the content has to be.
    QTest::newRow("put-vcf-not-vcard") << "file-vcf-calendar" << QStringList{"put", "ITEM", "FILE", "--create"} << true << 1
                                       << "velmor: put: FILE is not a vCard: it must begin with BEGIN:VCARD and end with END:VCARD (--force sends it anyway)\n"
                                       << false;
    QTest::newRow("put-cut-short") << "file-cut" << QStringList{"put", "ITEM", "FILE", "--create"} << true << 1
                                   << "velmor: put: FILE is not iCalendar data: it must begin with BEGIN:VCALENDAR and end with END:VCALENDAR "
                                      "(--force sends it anyway)\n"
                                   << false;
    // With --force the same text that is refused above goes up. ETAG is replaced by the current
    // one, so the upload is not stopped by a conflict instead.
    QTest::newRow("put-force") << "file-text" << QStringList{"put", "ITEM", "FILE", "--etag", "ETAG", "--force"} << true << 0 << "" << true;
    // Line ends of either kind and blank lines before and after the data do not make it invalid,
    // so the check has to look past them.
    QTest::newRow("put-crlf-and-blank-lines") << "file-crlf" << QStringList{"put", "ITEM", "FILE", "--etag", "ETAG"} << true << 0 << "" << true;
    QTest::newRow("from-carddav") << "" << QStringList{"list", "WORK", "--protocol", "carddav", "--from", "2025-03-01"} << true << 2
                                  << "velmor: list: --from and --to filter calendar items: they are for caldav, not carddav\n" << false;
    QTest::newRow("to-groupdav") << "" << QStringList{"list", "WORK", "--protocol", "groupdav", "--to", "2025-03-01"} << true << 2
                                 << "velmor: list: --from and --to filter calendar items: they are for caldav, not groupdav\n" << false;
    // The address book itself is never asked: the combination of options is wrong whatever the URL
    // holds, and the status is that of a usage error.
    QTest::newRow("mime-carddav") << "" << QStringList{"list", "WORK", "--protocol", "carddav", "--mime", "events"} << true << 2
                                  << "velmor: list: --mime filter calendar items: they are for caldav, not carddav\n" << false;
    QTest::newRow("help-unknown-command") << "" << QStringList{"help", "frob"} << true << 2 << "velmor: help: unknown command \"frob\" (see velmor --help)\n"
                                          << false;
}

void tst_VelmorTool::messages()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, arguments);
    QFETCH(bool, withPassword);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(bool, sendsRequests);
    seed();
    const QString itemPath = Work + QStringLiteral("standup.ics");
    // The name matters as well as the content, since the tool tells by the extension whether to
    // expect a calendar or a card.
    const QString file = m_dir->filePath(setup == QLatin1String("file-vcf-calendar") ? QStringLiteral("card.vcf") : QStringLiteral("item.ics"));
    const QByteArray event = FakeDavAccount::event(QStringLiteral("standup"), QStringLiteral("Stand-up"));
    // What the file to upload holds for the setups that need something special. The cut one ends
    // before END:VEVENT, so it begins correctly and lacks its end. Other setups get the plain
    // event by the default in value() below.
    const QHash<QString, QByteArray> files{
        {QStringLiteral("file-text"), "hello, this is no calendar\n"},
        {QStringLiteral("file-vcf-calendar"), event},
        {QStringLiteral("file-cut"), event.left(event.indexOf("END:VEVENT"))},
        {QStringLiteral("file-crlf"), "\r\n" + QByteArray(event).replace("\n", "\r\n") + "\r\n\r\n"},
        {QStringLiteral("400-text"), event},
    };
    QFile written(file);
    QVERIFY(written.open(QIODevice::WriteOnly));
    written.write(files.value(setup, event));
    written.close();

    LocalDnsServer dns;
    if (setup == QLatin1String("dns")) {
        VELMOR_LISTEN_AS_SYSTEM_RESOLVER(dns);
    }
    // Made for each row but listening only for those with a tls setup. Otherwise it records
    // nothing and does not disturb the check for requests at the end.
    ScriptedHttpServer tls;
    if (setup.startsWith(QLatin1String("tls"))) {
        QVERIFY(listenTls(&tls));
        tls.requireBasicAuth(QStringLiteral("alice"), Password);
        // An empty multistatus is a valid answer with no collections, enough for the trusted row
        // to succeed with nothing on stderr.
        tls.setHandler([](const ScriptedHttpServer::Request &) {
            return ScriptedHttpServer::multistatus("<d:multistatus xmlns:d=\"DAV:\"/>");
        });
    }
    // A plain http server answers the TLS hello, which it cannot read, as
    // web servers do: 400 and the connection closed.
    QTcpServer plain;
    if (setup == QLatin1String("plain-http")) {
        QVERIFY(plain.listen(QHostAddress::LocalHost));
        connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
            while (QTcpSocket *socket = plain.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    // Closes the connection once the answer has been written, so the client sees
                    // both: bytes that are no TLS, and then the end.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // For the other setups the variable is removed, so that a CA file set in the environment of
    // the test run cannot make the untrusted certificate acceptable.
    const auto restoreCa = environmentFor("VELMOR_CA_FILE", setup == QLatin1String("tls-ca") ? QFile::encodeName(CaFile) : QByteArray());
    // Enough answers for every request of the command.
    if (setup == QLatin1String("405")) {
        // The number is an upper limit and not a requirement: whether all the answers were used is
        // not checked, as the tool may try more than one request before it gives up.
        for (int i = 0; i < 4; ++i) {
            m_server->expect("PROPFIND", QStringLiteral("/plain/"), ScriptedHttpServer::status(405));
        }
    } else if (setup == QLatin1String("501")) {
        for (int i = 0; i < 4; ++i) {
            m_server->expect("REPORT", QStringLiteral("/plain/"), ScriptedHttpServer::status(501));
        }
    } else if (setup == QLatin1String("html")) {
        for (int i = 0; i < 4; ++i) {
            m_server->expect("PROPFIND", QStringLiteral("/web/"), ScriptedHttpServer::status(200, "<html><body>Welcome</body></html>", "text/html"));
        }
    } else if (setup == QLatin1String("403-dav-error")) {
        for (int i = 0; i < 3; ++i) {
            m_server->expect("REPORT", Work,
                             ScriptedHttpServer::status(403, "<?xml version=\"1.0\"?><D:error xmlns:D=\"DAV:\"><D:need-privileges/></D:error>",
                                                        "application/xml; charset=utf-8"));
        }
    } else if (setup == QLatin1String("400-text")) {
        m_server->expect("PUT", itemPath, ScriptedHttpServer::status(400, "Missing UID in VEVENT\nline two\n", "text/plain"));
    } else if (setup == QLatin1String("500-html")) {
        for (int i = 0; i < 3; ++i) {
            m_server->expect("REPORT", Work, ScriptedHttpServer::status(500, "<html><h1>Oops</h1><script>x()</script></html>", "text/html"));
        }
    }

    QUrl item = m_account->url(itemPath);
    item.setUserName(QStringLiteral("alice"));
    QUrl work = m_account->url(Work);
    work.setUserName(QStringLiteral("alice"));
    QUrl tlsUrl = tls.url(m_account->principal());
    tlsUrl.setUserName(QStringLiteral("alice"));
    // Chosen once and used for the arguments and the message alike, since a second call could
    // return another port.
    const QString closed = QString::number(closedPort());
    const QString server = QStringLiteral("127.0.0.1:%1").arg(m_server->port());
    const QString dir = m_dir->filePath(QStringLiteral("mirror"));
    for (QString &argument : arguments) {
        argument.replace(QStringLiteral("ACCOUNT"), accountUrl());
        argument.replace(QStringLiteral("NOUSER"), m_account->url(m_account->principal()).toString());
        argument.replace(QStringLiteral("WORK"), work.toString());
        argument.replace(QStringLiteral("ITEM"), item.toString());
        argument.replace(QStringLiteral("ETAG"), m_account->collection(Work).items.value(itemPath).etag);
        argument.replace(QStringLiteral("FILE"), file);
        argument.replace(QStringLiteral("DIR"), dir);
        argument.replace(QStringLiteral("CLOSED"), closed);
        argument.replace(QStringLiteral("SERVER"), server);
        argument.replace(QStringLiteral("TLS"), tlsUrl.toString());
        argument.replace(QStringLiteral("PLAIN"), QStringLiteral("127.0.0.1:%1").arg(plain.serverPort()));
    }
    // The space belongs to the pattern: the message about certificates contains
    // VELMOR_CA_FILE=ca.pem, which must stay as it is, while the name of the file to upload is
    // followed by a space.
    message.replace(QStringLiteral("FILE "), file + QLatin1Char(' '));
    message.replace(QStringLiteral("CLOSED"), closed);
    // Has to come before SERVER, which is a part of this word. In the other order TLS_SERVER would
    // become TLS_ followed by the address of the wrong server.
    message.replace(QStringLiteral("TLS_SERVER"), QStringLiteral("127.0.0.1:%1").arg(tls.port()));
    message.replace(QStringLiteral("SERVER"), server);
    message.replace(QStringLiteral("PLAIN"), QStringLiteral("127.0.0.1:%1").arg(plain.serverPort()));

    const ToolRun result = run(arguments, withPassword ? Password : QString());
    QVERIFY(result.finished);
    QString err = QString::fromUtf8(result.err);
    // Quirk: Qt 6's lookup of its TLS backend, from the network thread,
    // warns about a connection to no object; the line is Qt's, not ours.
    err.remove(QStringLiteral("qt.core.qobject.connect: QObject::connect(QObject, Unknown): invalid nullptr parameter\n"));
    QVERIFY2(matchesGlob(err, message), qPrintable(err + QStringLiteral(" <> ") + message));
    QCOMPARE(result.exitCode, exitCode);
    // A sync is excepted because it may have printed its summary before it fails, as in
    // failedCollectionKeepsItsFiles().
    if (exitCode != 0 && arguments.first() != QLatin1String("sync")) {
        QVERIFY2(result.out.isEmpty(), result.out.constData());
    }
    // Either server counts: the rows for TLS send theirs to the local one and the rest to
    // m_server. A request more than expected fails here just as one too few.
    QCOMPARE(!m_server->requests().isEmpty() || !tls.requests().isEmpty(), sendsRequests);
    if (setup == QLatin1String("dns")) {
        // The host names were looked up here, not by a resolver that knows nothing.
        const auto questions = dns.questions();
        QVERIFY(std::any_of(questions.cbegin(), questions.cend(), [](const LocalDnsServer::Question &question) {
            return question.name.endsWith(QLatin1String("velmor-test.invalid"));
        }));
    }
}

void tst_VelmorTool::jsonOnFailure_data()
{
    // httpStatus is 0 where the failure did not come from an HTTP answer. The same message is
    // expected in the document and at the end of stderr, so it is written only once.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("message");
    QTest::newRow("discover-refused") << QStringList{"discover", "http://alice@127.0.0.1:CLOSED/", "--json"} << 1 << 0
                                      << "could not connect to 127.0.0.1:CLOSED: Connection refused";
    QTest::newRow("list-missing") << QStringList{"list", "MISSING", "--json"} << 1 << 404
                                  << "There was a problem with the request. Resource not found (404). [HTTP 404]";
    // Usage errors are reported as JSON, too, so the tool has to know about --json before the rest
    // of the command line has been found valid.
    QTest::newRow("search-usage") << QStringList{"search", "ACCOUNT", "--json"} << 2 << 0 << "give either --name TEXT or --email TEXT";
    QTest::newRow("discover-unknown-option") << QStringList{"discover", "ACCOUNT", "--json", "--frob"} << 2 << 0
                                             << "Unknown option 'frob'. (see velmor discover --help)";
    // The folder lies below a regular file and so cannot be made. FILE is replaced in the argument
    // and in the message by the same path.
    QTest::newRow("sync-folder") << QStringList{"sync", "ACCOUNT", "FILE/mirror", "--json"} << 1 << 0 << "cannot write to FILE/mirror: Not a directory";
}

void tst_VelmorTool::jsonOnFailure()
{
    // Every --json command prints one JSON document, on failure too.
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(int, httpStatus);
    QFETCH(QString, message);
    seed();
    QUrl missing = m_account->url(QStringLiteral("/alice/missing/"));
    missing.setUserName(QStringLiteral("alice"));
    const QString file = m_dir->filePath(QStringLiteral("file"));
    QFile written(file);
    QVERIFY(written.open(QIODevice::WriteOnly));
    written.close();
    const QString closed = QString::number(closedPort());
    for (QString &argument : arguments) {
        argument.replace(QStringLiteral("ACCOUNT"), accountUrl());
        argument.replace(QStringLiteral("MISSING"), missing.toString());
        argument.replace(QStringLiteral("CLOSED"), closed);
        argument.replace(QStringLiteral("FILE"), file);
    }
    message.replace(QStringLiteral("CLOSED"), closed);
    message.replace(QStringLiteral("FILE"), file);
    const ToolRun result = run(arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, exitCode);
    QJsonParseError parseError;
    const QJsonObject document = QJsonDocument::fromJson(result.out, &parseError).object();
    QVERIFY2(parseError.error == QJsonParseError::NoError, result.out.constData());
    // Compared with the value false itself. toBool() would give false for a missing key as well
    // and hide that the document does not have it.
    QCOMPARE(document.value(QStringLiteral("ok")), QJsonValue(false));
    const QJsonObject error = document.value(QStringLiteral("error")).toObject();
    QCOMPARE(error.value(QStringLiteral("message")).toString(), message);
    QCOMPARE(error.value(QStringLiteral("command")).toString(), arguments.first());
    // The key may be missing; where it is present it has to agree with the status the process
    // really ended with.
    if (error.contains(QStringLiteral("exitCode"))) {
        QCOMPARE(error.value(QStringLiteral("exitCode")).toInt(), exitCode);
    }
    // toInt() gives 0 for a missing key, so a row with 0 accepts a document without the status as
    // well as one that says 0.
    QCOMPARE(error.value(QStringLiteral("httpStatus")).toInt(), httpStatus);
    // The same message on stderr, for people.
    QVERIFY2(result.err.endsWith(": " + message.toUtf8() + "\n"), result.err.constData());
}

void tst_VelmorTool::listedUrlsRoundTrip()
{
    // An item whose name has a blank and an accent: list prints it encoded,
    // and get, put and rm take that form and the display form alike.
    m_account->addCalendar(Work, QStringLiteral("Work"));
    // The accent takes two bytes in UTF-8 and so two escapes, %C3%A9. The account stores the item
    // under this encoded path, and it is the key for reading its ETag below.
    const QString href = Work + QStringLiteral("caf%C3%A9%20du%20matin.ics");
    const QByteArray data = FakeDavAccount::event(QStringLiteral("cafe"), QStringLiteral("Café"));
    m_account->putItem(Work, href, data);
    m_account->putItem(Work, Work + QStringLiteral("plan.ics"), FakeDavAccount::todo(QStringLiteral("plan"), QStringLiteral("Plan")));
    QUrl work = m_account->url(Work);
    work.setUserName(QStringLiteral("alice"));
    const QString encoded = m_account->url(Work).toString() + QStringLiteral("caf%C3%A9%20du%20matin.ics");

    const ToolRun list = run({QStringLiteral("list"), work.toString()});
    QCOMPARE(list.exitCode, 0);
    const QString etag = m_account->collection(Work).items.value(href).etag;
    const QString planEtag = m_account->collection(Work).items.value(Work + QStringLiteral("plan.ics")).etag;
    // One line per item: URL, ETag and type, separated by tabs. A tab cannot occur in an encoded
    // URL, so the line can be split safely, as done below to get the URL back.
    QCOMPARE(QString::fromUtf8(list.out), QStringLiteral("%1\t%2\ttext/calendar VEVENT\n%3\t%4\ttext/calendar VTODO\n")
                                              .arg(encoded, etag, m_account->url(Work + QStringLiteral("plan.ics")).toString(), planEtag));
    const ToolRun json = run({QStringLiteral("list"), work.toString(), QStringLiteral("--json")});
    const QJsonObject first = json.json().value(QStringLiteral("items")).toArray().at(0).toObject();
    QCOMPARE(first.value(QStringLiteral("url")).toString(), encoded);
    QCOMPARE(first.value(QStringLiteral("contentType")).toString(), QStringLiteral("text/calendar"));
    QCOMPARE(first.value(QStringLiteral("component")).toString(), QStringLiteral("VEVENT"));

    // What list printed, with the user name put in, and the same URL as a person types it.
    const QString printed = list.out.split('\t').first();
    QUrl fromList(printed);
    fromList.setUserName(QStringLiteral("alice"));
    // The blank and the accent are in the argument as they are, so the tool has to encode them
    // itself and come to the same item as with the printed form.
    const QString typed = QStringLiteral("http://alice@%1/alice/work/café du matin.ics").arg(QStringLiteral("127.0.0.1:%1").arg(m_server->port()));
    for (const QString &url : {fromList.toString(QUrl::FullyEncoded), typed}) {
        const ToolRun get = run({QStringLiteral("get"), url});
        QVERIFY2(get.exitCode == 0, get.err.constData());
        QCOMPARE(get.out, data);
    }
    const QString changedFile = m_dir->filePath(QStringLiteral("changed.ics"));
    QFile file(changedFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(FakeDavAccount::event(QStringLiteral("cafe"), QStringLiteral("Café, later")));
    file.close();
    // Stored under the typed form, and the answer names the item in the encoded one, so output is
    // the same whichever way it was addressed.
    const ToolRun put = run({QStringLiteral("put"), typed, changedFile, QStringLiteral("--etag"), etag});
    QVERIFY2(put.exitCode == 0, put.err.constData());
    QVERIFY2(put.out.startsWith("Stored " + encoded.toUtf8() + "; ETag "), put.out.constData());
    // The put gave the item a new ETag, so it is read again here; the one from the listing would
    // end in a conflict. The deletion takes the encoded form, where the upload took the typed one.
    const ToolRun rm = run({QStringLiteral("rm"), fromList.toString(QUrl::FullyEncoded), QStringLiteral("--etag"), m_account->collection(Work).items.value(href).etag});
    QVERIFY2(rm.exitCode == 0, rm.err.constData());
    QCOMPARE(QString::fromUtf8(rm.out), QStringLiteral("Deleted %1\n").arg(encoded));
    QVERIFY(!m_account->collection(Work).items.contains(href));
}

// Provides a main() with a QCoreApplication, so no display is needed, while processes and sockets
// still have the event loop they depend on. The moc output has to be included below, because the
// class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_VelmorTool)
#include "tst_velmortool.moc"
