/*
 * Implements the subcommands of the velmor tool and the table that maps their names to functions.
 * A run function sets up a CommandLine, calls parse() and goes on only when that returns -1; it
 * then checks its own options before it asks for the URL, so that a wrong option ends the run
 * before credentials are looked up or a request is sent. Sync drives a SyncEngine in an event
 * loop; the other commands run jobs to their end with exec() and print the result. reportFailure()
 * turns a failed job into a message and an exit code.
 */
#include "commands.h"

#include "atomicfile.h"
#include "console.h"
#include "credentials.h"
#include "interruptsignal.h"
#include "itemcontent.h"
#include "syncengine.h"

#include "davcollection.h"
#include "davcollectioncreatejob.h"
#include "davcollectiondeletejob.h"
#include "davcollectionsfetchjob.h"
#include "davitem.h"
#include "davitemcreatejob.h"
#include "davitemdeletejob.h"
#include "davitemfetchjob.h"
#include "davitemmodifyjob.h"
#include "davitemslistjob.h"
#include "davprincipalsearchjob.h"
#include "davservicediscoveryjob.h"
#include "etagcache.h"
#include "protocolinfo.h"
#include "zelio.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

using namespace Velmor;

namespace VelmorTool
{

namespace
{

// The namespaces that the short prefixes caldav and carddav stand for in parseProperty().
const QString CalDavNamespace = QStringLiteral("urn:ietf:params:xml:ns:caldav");
const QString CardDavNamespace = QStringLiteral("urn:ietf:params:xml:ns:carddav");
/** How long one request may take in all unless --timeout says otherwise: generous, for large multigets on slow links. */
const QString DefaultTimeoutSeconds = QStringLiteral("600");

/** What every command shares: parsing, --help, the URL and its credentials. */
class CommandLine
{
public:
    // Name and argument summary appear in the help and in error messages. A command must add its
    // options between this constructor and parse(), since the parser knows only what it was given
    // by then.
    CommandLine(const QString &name, const QString &arguments, const QString &description)
        : m_name(name)
        , m_arguments(arguments)
    {
        m_parser.setApplicationDescription(description);
        // Reads -json as --json instead of as the letters j, s, o and n, which is why parse()
        // looks for both spellings. Single letters such as -o and -h still work.
        m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        m_parser.addOption(m_help);
        // Every command talks to a server: a request that trickles its
        // answer must not hold it forever.
        m_parser.addOption(QCommandLineOption(QStringLiteral("timeout"),
                                              QStringLiteral("give up on a request that has not ended after SECONDS in all (default %1; 0: no limit)")
                                                  .arg(DefaultTimeoutSeconds),
                                              QStringLiteral("SECONDS"), DefaultTimeoutSeconds));
    }

    void addOption(const QCommandLineOption &option)
    {
        m_parser.addOption(option);
    }

    // The flag changes more than the help text: protocols() refuses a second name unless it is
    // set.
    void addProtocolOption(bool repeatable = false)
    {
        m_repeatableProtocol = repeatable;
        addOption(QCommandLineOption(QStringLiteral("protocol"),
                                     repeatable ? QStringLiteral("caldav (the default), carddav or groupdav; may be repeated, or given as a comma list")
                                                : QStringLiteral("caldav (the default), carddav or groupdav"),
                                     QStringLiteral("P")));
    }

    // url() and accountUrls() read both options, so a command that calls either must add them: the
    // parser warns about a name it does not know.
    void addCredentialOptions()
    {
        addOption(QCommandLineOption(QStringLiteral("user"), QStringLiteral("user name (else the one in the URL)"), QStringLiteral("NAME")));
        addOption(QCommandLineOption(QStringLiteral("password-file"),
                                     QStringLiteral("read the password from the first line of FILE (else VELMOR_PASSWORD, else a prompt)"),
                                     QStringLiteral("FILE")));
    }

    void addJsonOption()
    {
        // Remembered so that json() and parse() do not ask the parser for an option that the
        // command lacks; such a command answers in text only.
        m_hasJsonOption = true;
        addOption(QCommandLineOption(QStringLiteral("json"), QStringLiteral("print one JSON document on stdout, on failure too ({\"ok\": false, \"error\": ...})")));
    }

    /** Parses; returns -1 to go on, else the exit code to end with. */
    int parse(const QStringList &arguments, int positionalCount)
    {
        // Known before parsing, so that a command line that does not parse
        // gets its JSON answer too.
        m_json = m_hasJsonOption && (arguments.contains(QStringLiteral("--json")) || arguments.contains(QStringLiteral("-json")));
        // arguments: program, command, the rest; the command is the first positional.
        if (!m_parser.parse(arguments)) {
            return fail(QStringLiteral("%1 (see velmor %2 --help)").arg(m_parser.errorText(), m_name), ExitUsage);
        }
        // Replaces the guess made from the raw words, which also matches --json where it is the
        // value of another option, as in --name --json.
        m_json = json();
        // Tested before the timeout and the count of arguments, so that velmor put --help works
        // without a URL and a file.
        if (m_parser.isSet(m_help)) {
            Console::out(helpText());
            return ExitOk;
        }
        bool ok = false;
        const qint64 seconds = m_parser.value(QStringLiteral("timeout")).toLongLong(&ok);
        // The upper limit keeps the product below within int: 2147483 seconds make 2147483000 ms,
        // and one second more would not fit. Text that is no number and negative numbers are
        // refused here too.
        if (!ok || seconds < 0 || seconds > std::numeric_limits<int>::max() / 1000) {
            return fail(QStringLiteral("--timeout takes a number of seconds (0 for no limit)"), ExitUsage);
        }
        // The deadline is handed over in milliseconds, before the command makes its first job.
        ZelIO::setRequestDeadline(int(seconds * 1000));
        // For velmor get URL the parser's positionals are get and URL; the first is dropped, so
        // that positional(0) is the URL.
        m_positional = m_parser.positionalArguments().mid(1);
        // The count must match exactly: an argument too many is refused as well, not ignored.
        if (m_positional.size() != positionalCount) {
            return fail(QStringLiteral("expected %1 (see velmor %2 --help)").arg(m_arguments, m_name), ExitUsage);
        }
        // Negative because 0 is an exit code too: after --help ExitOk must end the command, so the
        // callers test for >= 0.
        return -1;
    }

    /**
     * Ends the command with @p message: one line on stderr and, with --json,
     * {"ok": false, "error": {...}} on stdout. Returns @p exitCode.
     */
    int fail(const QString &message, int exitCode, int httpStatus = 0) const
    {
        // The line on stderr comes with --json as well; stdout gets the JSON document.
        Console::error(QStringLiteral("%1: %2").arg(m_name, message));
        // m_json, not json(): a failed parse() ends up here too, when only the raw words tell
        // whether JSON was asked for.
        if (m_json) {
            QJsonObject error{{QStringLiteral("command"), m_name}, {QStringLiteral("message"), message}, {QStringLiteral("exitCode"), exitCode}};
            // 0 stands for a failure without an HTTP status, such as wrong usage; the key is then
            // left out.
            if (httpStatus != 0) {
                error.insert(QStringLiteral("httpStatus"), httpStatus);
            }
            Console::json(QJsonDocument(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}}));
        }
        // Handed back so that a caller can print and end in one statement, return line.fail(...).
        return exitCode;
    }

    QString helpText() const
    {
        QString text = m_parser.helpText();
        // The parser names the program by its path; show the command instead.
        const int lineEnd = text.indexOf(QLatin1Char('\n'));
        // Everything before the first line end is replaced, so the usage line also shows the
        // command's own arguments, which the parser was not told about.
        text.replace(0, lineEnd, QStringLiteral("Usage: velmor %1 %2").arg(m_name, m_arguments));
        // The epilogs start with a line break of their own, which makes the blank line before the
        // examples.
        return text.trimmed() + QLatin1Char('\n') + m_epilog;
    }

    void setEpilog(const QString &epilog)
    {
        m_epilog = epilog;
    }

    QString positional(int index) const
    {
        // QStringList::value() gives an empty string for an index past the end, so asking too far
        // does no harm.
        return m_positional.value(index);
    }
    bool isSet(const QString &name) const
    {
        return m_parser.isSet(name);
    }
    QString value(const QString &name) const
    {
        // The last value when the option was repeated, its default when it was not given, and
        // empty when it has no default.
        return m_parser.value(name);
    }
    QStringList values(const QString &name) const
    {
        // All the values in the order given, for options that may be repeated such as --mime and
        // --prop.
        return m_parser.values(name);
    }
    bool json() const
    {
        return m_hasJsonOption && m_parser.isSet(QStringLiteral("json"));
    }

    /** The protocols given with --protocol, CalDAV when none; false after printing an error. */
    bool protocols(QVector<Protocol> *result) const
    {
        QStringList names;
        for (const QString &value : m_parser.values(QStringLiteral("protocol"))) {
            // Repeated options and comma lists come to the same: --protocol caldav,carddav and two
            // --protocol options both give two names. Empty parts, as from a trailing comma, are
            // dropped.
            names += value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        }
        // Counted before duplicates are dropped, so caldav,caldav is refused as well where one
        // protocol is allowed.
        if (names.size() > 1 && !m_repeatableProtocol) {
            fail(QStringLiteral("--protocol may be given once"), ExitUsage);
            return false;
        }
        result->clear();
        for (const QString &name : qAsConst(names)) {
            // The library's names ("CalDav", ...), in any case.
            const QString trimmed = name.trimmed();
            // What can be chosen is listed here; another protocol of the library is refused until
            // it is added.
            const Protocol all[] = {CalDav, CardDav, GroupDav};
            const auto named = std::find_if(std::begin(all), std::end(all), [&trimmed](Protocol candidate) {
                return trimmed.compare(ProtocolInfo::protocolName(candidate), Qt::CaseInsensitive) == 0;
            });
            if (named == std::end(all)) {
                fail(QStringLiteral("unknown protocol \"%1\" (caldav, carddav or groupdav)").arg(name), ExitUsage);
                return false;
            }
            // A protocol named twice counts once, at its first place. The order is kept, as
            // callers read the first entry or pair the list by index.
            if (!result->contains(*named)) {
                result->append(*named);
            }
        }
        // On success the list is not empty, which callers rely on when they read constFirst().
        if (result->isEmpty()) {
            result->append(CalDav);
        }
        return true;
    }

    /**
     * The positional argument @p index as an http(s) URL with the credentials
     * put in; false after printing an error. Blanks and other characters
     * that a URL must encode are taken as they are and encoded (a URL copied
     * from a display form), so any form that the tool prints is taken back.
     */
    bool url(int index, QUrl *url) const
    {
        const QString text = positional(index).trimmed();
        *url = QUrl(text, QUrl::TolerantMode);
        // A text without a scheme, such as a bare host and path, can be valid as a relative URL,
        // so host and scheme are tested besides isValid().
        if (!url->isValid() || url->host().isEmpty() || (url->scheme() != QLatin1String("http") && url->scheme() != QLatin1String("https"))) {
            // What fail() returns is not needed: once this gives false, the callers end with
            // ExitUsage themselves.
            fail(QStringLiteral("\"%1\" is not an http or https URL").arg(Console::displayUrl(QUrl(text))), ExitUsage);
            return false;
        }
        QString error;
        // The credentials go into the URL itself, which is how they reach the jobs made from it.
        if (!applyCredentials(url, value(QStringLiteral("user")), value(QStringLiteral("password-file")), &error)) {
            fail(error, ExitUsage);
            return false;
        }
        return true;
    }

    const QString &name() const
    {
        return m_name;
    }

private:
    QString m_name;
    QString m_arguments;
    // Printed after the options in the help; empty unless setEpilog() was called.
    QString m_epilog;
    QCommandLineParser m_parser;
    // Initialised before the constructor's body runs, which adds it to the parser.
    QCommandLineOption m_help{QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("show this help")};
    // The arguments after the command name. parse() fills this late, so it stays empty when an
    // earlier check fails.
    QStringList m_positional;
    bool m_repeatableProtocol = false;
    bool m_hasJsonOption = false;
    // What fail() goes by: set from the raw words at first, then from the parsed options.
    bool m_json = false;
};

/**
 * Prints the failure of a job that asked @p url and gives the exit code for
 * it; @p davQuery: the job sent PROPFIND or REPORT, so an answer of a server
 * without WebDAV is named as such.
 */
int reportFailure(const CommandLine &line, ZelJob *job, const QUrl &url, bool davQuery = false)
{
    // Null for a job of another class, which has no conflict to report and ends as a plain
    // failure.
    auto *davJob = qobject_cast<DavJobBase *>(job);
    const int exitCode = davJob && davJob->hasConflict() ? ExitConflict : ExitFailure;
    return line.fail(davQuery ? Console::davQueryError(job, url) : Console::jobError(job, url), exitCode, Console::httpStatus(job));
}

QStringList contentTypeNames(DavCollection::ContentTypes types)
{
    // The order here is the order of the output, so that equal sets of types print alike.
    static const QVector<QPair<DavCollection::ContentType, QString>> names{
        {DavCollection::Events, QStringLiteral("events")},
        {DavCollection::Todos, QStringLiteral("todos")},
        {DavCollection::Journal, QStringLiteral("journal")},
        {DavCollection::FreeBusy, QStringLiteral("freebusy")},
        {DavCollection::Calendar, QStringLiteral("calendar")},
        {DavCollection::Contacts, QStringLiteral("contacts")},
    };
    QStringList result;
    for (const auto &name : names) {
        // One shared bit is enough: a type made of several bits is named as soon as one of them is
        // set.
        if (types & name.first) {
            result.append(name.second);
        }
    }
    return result;
}

QStringList privilegeNames(Privileges privileges)
{
    // Fixes the order of the names in the output, as in contentTypeNames().
    static const QVector<QPair<Privilege, QString>> names{
        {All, QStringLiteral("all")},
        {Read, QStringLiteral("read")},
        {Write, QStringLiteral("write")},
        {WriteProperties, QStringLiteral("write-properties")},
        {WriteContent, QStringLiteral("write-content")},
        {Unlock, QStringLiteral("unlock")},
        {ReadAcl, QStringLiteral("read-acl")},
        {ReadCurrentUserPrivilegeSet, QStringLiteral("read-current-user-privilege-set")},
        {WriteAcl, QStringLiteral("write-acl")},
        {Bind, QStringLiteral("bind")},
        {Unbind, QStringLiteral("unbind")},
    };
    QStringList result;
    for (const auto &name : names) {
        if (privileges & name.first) {
            result.append(name.second);
        }
    }
    return result;
}

/** Sorts collections or items by URL, so that output is the same from run to run. */
template<typename List>
void sortByUrl(List *list)
{
    std::sort(list->begin(), list->end(), [](const auto &a, const auto &b) {
        // The readable forms are compared, while the commands print the percent-encoded ones, so a
        // URL with encoded characters may look out of place in the output.
        return a.url().toDisplayString() < b.url().toDisplayString();
    });
}

QString protocolLabel(Protocol protocol)
{
    // The library's name in small letters. protocols() compares with the same names, so a label
    // that is printed can be given back to --protocol.
    return ProtocolInfo::protocolName(protocol).toLower();
}

QString sourceLabel(DavServiceDiscoveryJob::Source source)
{
    // Without a default case a compiler can point out a source that was added to the enum but not
    // here. NotFound leaves the switch and gives the empty string.
    switch (source) {
    case DavServiceDiscoveryJob::GivenUrl:
        return QStringLiteral("given URL");
    case DavServiceDiscoveryJob::SrvRecord:
        return QStringLiteral("DNS SRV and TXT records");
    case DavServiceDiscoveryJob::SrvWellKnown:
        return QStringLiteral("DNS SRV record and well-known URL");
    case DavServiceDiscoveryJob::WellKnown:
        return QStringLiteral("well-known URL");
    case DavServiceDiscoveryJob::NotFound:
        break;
    }
    return QString();
}

/** The option of the commands that take an account by e-mail address or domain. */
QCommandLineOption allowHttpOption()
{
    // accountUrls() asks for this option, so the commands that call it, discover and sync, must
    // add it.
    return QCommandLineOption(QStringLiteral("allow-http"),
                              QStringLiteral("with an e-mail address or domain: also look for the service over plain http"));
}

/** Where an account was found: its principal, and how. */
struct AccountUrl {
    QUrl url;
    // Empty when the argument was a URL, since nothing had to be found; runDiscover() tells about
    // the principal only when it is set.
    QString foundBy;
};

/**
 * The URL to find the account's collections from, one per protocol: the
 * positional argument @p index when it is a URL, else the principal that
 * service discovery (RFC 6764) finds for the e-mail address or domain, the
 * user name defaulting to the address. Returns -1 when found, else the exit
 * code after printing the error.
 */
int accountUrls(const CommandLine &line, int index, const QVector<Protocol> &protocols, QVector<AccountUrl> *accounts)
{
    const QString text = line.positional(index);
    // A domain or an e-mail address holds no "://", so this alone tells the two forms apart. A URL
    // with a scheme other than http or https takes this way too and is refused by url().
    if (text.contains(QLatin1String("://"))) {
        QUrl url;
        if (!line.url(index, &url)) {
            return ExitUsage;
        }
        // One entry per protocol, all alike, because runSync() pairs accounts and protocols by
        // index.
        for (int i = 0; i < protocols.size(); ++i) {
            accounts->append({url, QString()});
        }
        return -1;
    }
    // This URL only holds the credentials and the host they are for; the discovery job gets text
    // itself. What follows the last @ is the host; without an @ lastIndexOf() gives -1, and mid(0)
    // takes the whole text.
    QUrl credentials(QStringLiteral("https://") + text.mid(text.lastIndexOf(QLatin1Char('@')) + 1));
    if (text.contains(QLatin1Char('@'))) {
        // DecodedMode takes the address literally, so that its @ and a % in it become part of the
        // user name. It is set before applyCredentials(), as the default that --user replaces.
        credentials.setUserName(text, QUrl::DecodedMode);
    }
    QString error;
    // Settled once, ahead of the loop, so that several protocols do not ask for the password
    // several times.
    if (!applyCredentials(&credentials, line.value(QStringLiteral("user")), line.value(QStringLiteral("password-file")), &error)) {
        return line.fail(error, ExitUsage);
    }
    for (const Protocol protocol : protocols) {
        auto *job = new DavServiceDiscoveryJob(text, protocol, nullptr);
        // FullyDecoded undoes the percent-encoding of the URL, so the job gets name and password
        // as plain text.
        job->setCredentials(credentials.userName(QUrl::FullyDecoded), credentials.password(QUrl::FullyDecoded));
        job->setPlainHttpAllowed(line.isSet(QStringLiteral("allow-http")));
        if (!job->exec()) {
            // A malformed address is a mistake on the command line and ends with the usage code; a
            // lookup that failed is reported as a failed job.
            if (job->error() == InvalidServiceAddress) {
                return line.fail(QStringLiteral("\"%1\" is neither an http or https URL, nor an e-mail address, nor a domain").arg(text),
                                 ExitUsage);
            }
            // The first protocol that fails ends the command, even if others were found before it:
            // accounts is complete only when -1 is returned.
            return reportFailure(line, job, job->contextUrl().url());
        }
        accounts->append({job->principalUrl().url(), sourceLabel(job->source())});
    }
    return -1;
}

// ---------------------------------------------------------------- discover

QJsonObject collectionJson(const DavCollection &collection)
{
    // Shared by discover and mkcol, so both print the same keys. The color is null, not an empty
    // string, when the collection has no valid one.
    return QJsonObject{
        {QStringLiteral("url"), Console::encodedUrl(collection.url().url())},
        {QStringLiteral("protocol"), protocolLabel(collection.url().protocol())},
        {QStringLiteral("displayName"), collection.displayName()},
        {QStringLiteral("contentTypes"), QJsonArray::fromStringList(contentTypeNames(collection.contentTypes()))},
        {QStringLiteral("ctag"), collection.CTag()},
        {QStringLiteral("color"), collection.color().isValid() ? QJsonValue(Console::colorText(collection.color())) : QJsonValue()},
        {QStringLiteral("privileges"), QJsonArray::fromStringList(privilegeNames(collection.privileges()))},
    };
}

/** The collection's URL, then one indented line per field. */
void printCollection(const DavCollection &collection)
{
    auto field = [](const QString &name, const QString &value) {
        // The name is padded to 12 characters, which leaves one blank after the longest,
        // "privileges:". The value goes in by the last arg(), so a %1 in a display name is printed
        // as it is.
        Console::out(QStringLiteral("  %1%2").arg(name + QLatin1Char(':'), -12).arg(value.isEmpty() ? QStringLiteral("-") : value));
    };
    Console::out(Console::encodedUrl(collection.url().url()));
    field(QStringLiteral("name"), collection.displayName());
    field(QStringLiteral("protocol"), protocolLabel(collection.url().protocol()));
    field(QStringLiteral("content"), contentTypeNames(collection.contentTypes()).join(QStringLiteral(", ")));
    field(QStringLiteral("ctag"), collection.CTag());
    field(QStringLiteral("color"), Console::colorText(collection.color()));
    field(QStringLiteral("privileges"), privilegeNames(collection.privileges()).join(QStringLiteral(", ")));
}

// Turns the argument into a starting URL with accountUrls(), lists the collections from there with
// one job and prints them sorted. An address or a domain costs a discovery job first; a URL is
// used directly.
int runDiscover(const QStringList &arguments)
{
    CommandLine line(QStringLiteral("discover"), QStringLiteral("(URL | ADDRESS) [options]"),
                     QStringLiteral("Lists the collections (calendars, address books) that the server offers at URL: "
                                    "a principal, a home set or one collection. Given an e-mail address or a domain "
                                    "instead, finds the account's server and principal first (DNS SRV and TXT records, "
                                    "else the domain's well-known URL; RFC 6764); the user name is then the address "
                                    "unless --user says otherwise."));
    line.addProtocolOption();
    line.addOption(allowHttpOption());
    line.addCredentialOptions();
    line.addJsonOption();
    line.setEpilog(QStringLiteral("\nExamples:\n  velmor discover https://dav.example.org/alice/ --protocol carddav --user alice\n"
                                  "  velmor discover alice@example.org\n"));
    const int parsed = line.parse(arguments, 1);
    QVector<Protocol> protocols;
    // A help text or an error has been printed by now and the command is over; only -1 goes on.
    if (parsed >= 0) {
        return parsed;
    }
    if (!line.protocols(&protocols)) {
        return ExitUsage;
    }
    QVector<AccountUrl> accounts;
    // One protocol is passed, so one account comes back; constFirst() below relies on -1 meaning
    // that there is an entry per protocol.
    const int found = accountUrls(line, 0, protocols.mid(0, 1), &accounts);
    if (found >= 0) {
        return found;
    }
    const QUrl url = accounts.constFirst().url;
    const QString foundBy = accounts.constFirst().foundBy;
    auto *job = new DavCollectionsFetchJob(DavUrl(url, protocols.constFirst()), nullptr);
    if (!job->exec()) {
        // The last argument marks the listing as a WebDAV query, so that an answer from a server
        // without WebDAV is named as such.
        return reportFailure(line, job, url, true);
    }
    auto collections = job->collections();
    sortByUrl(&collections);

    if (line.json()) {
        QJsonArray array;
        for (const DavCollection &collection : qAsConst(collections)) {
            array.append(collectionJson(collection));
        }
        QJsonObject document{{QStringLiteral("ok"), true}, {QStringLiteral("collections"), array}};
        // How the account was found is told only when discovery took place; for a URL the document
        // has just ok and collections.
        if (!foundBy.isEmpty()) {
            document.insert(QStringLiteral("principal"), Console::encodedUrl(url));
            document.insert(QStringLiteral("foundBy"), foundBy);
        }
        Console::json(QJsonDocument(document));
        return ExitOk;
    }
    if (!foundBy.isEmpty()) {
        Console::out(QStringLiteral("Principal %1 (found by %2)").arg(Console::encodedUrl(url), foundBy));
    }
    // An empty result is no failure: the exit code is ExitOk, and with --json the array is empty.
    if (collections.isEmpty()) {
        Console::out(QStringLiteral("No collections found at %1.").arg(Console::encodedUrl(url)));
    }
    for (const DavCollection &collection : qAsConst(collections)) {
        printCollection(collection);
    }
    return ExitOk;
}

// ---------------------------------------------------------------- list

/** A time for the CalDAV time-range filter (RFC 4791 §9.9): UTC "YYYYMMDDTHHMMSSZ". */
bool calDavTime(const QString &text, QString *result)
{
    // Eight digits, T, six digits and Z: the form that the filter itself takes, passed on
    // unchanged.
    static const QRegularExpression calDavForm(QStringLiteral("^\\d{8}T\\d{6}Z$"));
    // An empty text is an option that was not given; it stays empty, which runList() passes on as
    // an open end.
    if (text.isEmpty() || calDavForm.match(text).hasMatch()) {
        *result = text;
        return true;
    }
    // An offset is taken into account: 2025-03-01T14:00:00+02:00 becomes 20250301T120000Z.
    QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid()) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid()) {
            return false;
        }
        time = QDateTime(date, QTime(0, 0), Qt::UTC);
    }
    *result = time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    return true;
}

/** The kind of a listed item as people know it: a media type and, for calendar data, the component. */
QPair<QString, QString> itemKind(const DavItem &item)
{
    // The library tells calendar items apart by types of its own; here they become the general
    // media type plus the component. text/directory is the older type for vCards.
    static const QHash<QString, QPair<QString, QString>> kinds{
        {QStringLiteral("application/x-vnd.corran.calendar.event"), {QStringLiteral("text/calendar"), QStringLiteral("VEVENT")}},
        {QStringLiteral("application/x-vnd.corran.calendar.todo"), {QStringLiteral("text/calendar"), QStringLiteral("VTODO")}},
        {QStringLiteral("application/x-vnd.corran.calendar.journal"), {QStringLiteral("text/calendar"), QStringLiteral("VJOURNAL")}},
        {QStringLiteral("text/directory"), {QStringLiteral("text/vcard"), QString()}},
    };
    const auto known = kinds.constFind(item.contentType());
    if (known != kinds.constEnd()) {
        return *known;
    }
    // GroupDAV listings give no type: the name's suffix tells.
    const QString path = item.url().url().path().toLower();
    // A suffix tells the format but not the component, so the second part stays empty. The path is
    // in small letters by now, so WORK.ICS matches too.
    if (path.endsWith(QLatin1String(".ics"))) {
        return {QStringLiteral("text/calendar"), QString()};
    }
    if (path.endsWith(QLatin1String(".vcf"))) {
        return {QStringLiteral("text/vcard"), QString()};
    }
    // An unknown type is given as it is; it may be empty, which runList() prints as "-".
    return {item.contentType(), QString()};
}

// Checks the filters, lists the collection with one job, and prints the items sorted by URL, one
// per line or in one JSON document.
int runList(const QStringList &arguments)
{
    CommandLine line(QStringLiteral("list"), QStringLiteral("COLLECTION_URL [options]"),
                     QStringLiteral("Lists the items of a collection with their ETags, tab-separated: URL (percent-encoded, as every "
                                    "command takes it), ETag, and the kind (text/calendar with its component VEVENT, VTODO or "
                                    "VJOURNAL, or text/vcard)."));
    line.addProtocolOption();
    line.addOption(QCommandLineOption(QStringLiteral("mime"),
                                      QStringLiteral("only the calendar items of this kind; may be repeated (events, todos, journals, or VEVENT, VTODO, VJOURNAL)"),
                                      QStringLiteral("TYPE")));
    line.addOption(QCommandLineOption(QStringLiteral("from"), QStringLiteral("calendar items from this time on (2025-03-01, 2025-03-01T12:00:00Z or 20250301T120000Z)"), QStringLiteral("T")));
    line.addOption(QCommandLineOption(QStringLiteral("to"), QStringLiteral("calendar items before this time"), QStringLiteral("T")));
    line.addCredentialOptions();
    line.addJsonOption();
    line.setEpilog(QStringLiteral("\n--mime, --from and --to are CalDAV filters: they are refused for carddav and groupdav.\n"
                                  "\nExample:\n  velmor list https://dav.example.org/alice/work/ --mime events --from 2025-03-01 --to 2025-04-01\n"));
    const int parsed = line.parse(arguments, 1);
    if (parsed >= 0) {
        return parsed;
    }
    QVector<Protocol> protocols;
    QUrl url;
    QString from;
    QString to;
    if (!line.protocols(&protocols)) {
        return ExitUsage;
    }
    const bool timeRange = line.isSet(QStringLiteral("from")) || line.isSet(QStringLiteral("to"));
    // Refused rather than ignored: without the filter the list would show more items than were
    // asked for and not say so.
    if (protocols.constFirst() != CalDav && (timeRange || line.isSet(QStringLiteral("mime")))) {
        return line.fail(QStringLiteral("%1 filter calendar items: they are for caldav, not %2")
                             .arg(timeRange ? QStringLiteral("--from and --to") : QStringLiteral("--mime"), protocolLabel(protocols.constFirst())),
                         ExitUsage);
    }
    // Options that were not given have an empty value, which calDavTime() lets through. Afterwards
    // from and to hold the form that the filter takes.
    if (!calDavTime(line.value(QStringLiteral("from")), &from) || !calDavTime(line.value(QStringLiteral("to")), &to)) {
        return line.fail(QStringLiteral("--from and --to take a date or a UTC time (2025-03-01, 2025-03-01T12:00:00Z, 20250301T120000Z)"), ExitUsage);
    }
    QStringList mimeTypes;
    for (const QString &type : line.values(QStringLiteral("mime"))) {
        static const QHash<QString, QString> shortNames{
            {QStringLiteral("events"), QStringLiteral("application/x-vnd.corran.calendar.event")},
            {QStringLiteral("todos"), QStringLiteral("application/x-vnd.corran.calendar.todo")},
            {QStringLiteral("journals"), QStringLiteral("application/x-vnd.corran.calendar.journal")},
            {QStringLiteral("vevent"), QStringLiteral("application/x-vnd.corran.calendar.event")},
            {QStringLiteral("vtodo"), QStringLiteral("application/x-vnd.corran.calendar.todo")},
            {QStringLiteral("vjournal"), QStringLiteral("application/x-vnd.corran.calendar.journal")},
        };
        // A known short name becomes the library's type, in any case: Events and vevent both give
        // the event type. Anything else is passed on unchanged, so a full type name works too.
        mimeTypes.append(shortNames.value(type.toLower(), type));
    }
    // Comes after the checks of the options, since looking up the credentials may mean a prompt
    // for the password.
    if (!line.url(0, &url)) {
        return ExitUsage;
    }
    // The job needs an ETag cache; this one is made for it alone and shared with no other job.
    auto *job = new DavItemsListJob(DavUrl(url, protocols.constFirst()), std::make_shared<EtagCache>(nullptr), nullptr);
    job->setContentMimeTypes(mimeTypes);
    // With one end given, the other is passed as an empty string; with neither, no time filter is
    // set at all.
    if (!from.isEmpty() || !to.isEmpty()) {
        job->setTimeRange(from, to);
    }
    if (!job->exec()) {
        return reportFailure(line, job, url, true);
    }
    auto items = job->items();
    sortByUrl(&items);
    if (line.json()) {
        QJsonArray array;
        for (const DavItem &item : qAsConst(items)) {
            const auto kind = itemKind(item);
            QJsonObject object{{QStringLiteral("url"), Console::encodedUrl(item.url().url())},
                               {QStringLiteral("etag"), item.etag()},
                               {QStringLiteral("contentType"), kind.first}};
            // The key is left out when the component is unknown, as for vCards and for items known
            // by their suffix only.
            if (!kind.second.isEmpty()) {
                object.insert(QStringLiteral("component"), kind.second);
            }
            array.append(object);
        }
        Console::json(QJsonDocument(
            QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("collection"), Console::encodedUrl(url)}, {QStringLiteral("items"), array}}));
        return ExitOk;
    }
    for (const DavItem &item : qAsConst(items)) {
        const auto kind = itemKind(item);
        const QString kindText = kind.second.isEmpty() ? kind.first : kind.first + QLatin1Char(' ') + kind.second;
        // All three texts go in by one arg() call: in a chain of calls the %20 of an encoded URL
        // would be taken for a place marker. The dash keeps the third column from being empty.
        Console::out(QStringLiteral("%1\t%2\t%3").arg(Console::encodedUrl(item.url().url()), item.etag(), kindText.isEmpty() ? QStringLiteral("-") : kindText));
    }
    return ExitOk;
}

// ---------------------------------------------------------------- get, put, rm

/** Fetches the server's ETag of @p url for a conflict message; empty when that fails too. */
QString serverEtag(const QUrl &url)
{
    // The item commands pass CalDav as the protocol whatever the item holds, as they have no
    // --protocol option. The item is fetched here only for its ETag.
    auto *job = new DavItemFetchJob(DavItem(DavUrl(url, CalDav), QString(), QByteArray(), QString()), nullptr);
    return job->exec() ? job->item().etag() : QString();
}

int reportConflict(const CommandLine &line, const QString &etag, const QString &what)
{
    // 412 is the HTTP answer to a precondition that did not hold. An empty ETag means that the
    // server's could not be learned, and the message says "unknown".
    return line.fail(QStringLiteral("conflict: %1 (HTTP 412); the server's ETag is %2").arg(what, etag.isEmpty() ? QStringLiteral("unknown") : etag), ExitConflict, 412);
}

// Fetches the item with one job. Without -o the item's bytes go to stdout with no message added,
// so that the output can be piped or redirected as it is.
int runGet(const QStringList &arguments)
{
    CommandLine line(QStringLiteral("get"), QStringLiteral("ITEM_URL [-o FILE]"),
                     QStringLiteral("Fetches one item and writes its data, byte for byte, to stdout or to FILE."));
    line.addOption(QCommandLineOption(QStringList{QStringLiteral("o"), QStringLiteral("output")}, QStringLiteral("write to FILE (atomically) and print the ETag"), QStringLiteral("FILE")));
    line.addCredentialOptions();
    line.setEpilog(QStringLiteral("\nExample:\n  velmor get https://dav.example.org/alice/work/standup.ics -o standup.ics\n"));
    const int parsed = line.parse(arguments, 1);
    if (parsed >= 0) {
        return parsed;
    }
    QUrl url;
    if (!line.url(0, &url)) {
        return ExitUsage;
    }
    auto *job = new DavItemFetchJob(DavItem(DavUrl(url, CalDav), QString(), QByteArray(), QString()), nullptr);
    if (!job->exec()) {
        return reportFailure(line, job, url);
    }
    const DavItem item = job->item();
    // o and output are two names of one option, so either spelling on the command line is found
    // here.
    const QString output = line.value(QStringLiteral("o"));
    if (output.isEmpty()) {
        Console::outRaw(item.data());
        return ExitOk;
    }
    QString error;
    // write() leaves an existing FILE as it was when something fails. It writes through a link at
    // that path, where replace() would put a file in the link's place.
    if (!AtomicFile::write(output, item.data(), &error)) {
        return line.fail(error, ExitFailure);
    }
    Console::out(QStringLiteral("%1 bytes written to %2; ETag %3").arg(item.data().size()).arg(output, item.etag().isEmpty() ? QStringLiteral("none") : item.etag()));
    return ExitOk;
}

QString guessContentType(const QString &file, const QByteArray &data)
{
    const QString suffix = QFileInfo(file).suffix().toLower();
    // Either sign is enough: bob.vcf by its name, or card.txt by its first line. Anything else is
    // taken for calendar data, which contentProblem() then checks.
    if (suffix == QLatin1String("vcf") || data.trimmed().startsWith("BEGIN:VCARD")) {
        return QStringLiteral("text/vcard; charset=utf-8");
    }
    return QStringLiteral("text/calendar; charset=utf-8");
}

/**
 * Why @p data is no iCalendar object (RFC 5545 §3.4) or vCard (RFC 6350
 * §6.1.1), by the media type @p contentType: the outer BEGIN and END lines
 * only, the server judges the rest. Empty when it looks right, or when the
 * type is another one.
 */
QString contentProblem(const QString &fileName, const QByteArray &data, const QString &contentType)
{
    // Parameters are cut off: "text/vcard; charset=utf-8" is compared as text/vcard.
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    QByteArray object;
    QString what;
    if (type == QLatin1String("text/calendar")) {
        object = "VCALENDAR";
        what = QStringLiteral("iCalendar data");
    } else if (type == QLatin1String("text/vcard") || type == QLatin1String("text/x-vcard")) {
        object = "VCARD";
        what = QStringLiteral("a vCard");
    } else {
        // Other types are not checked, so a file sent with --content-type text/plain needs no
        // --force.
        return QString();
    }
    // The flag tells looksValid() which of the two formats to expect: true for a vCard, false for
    // iCalendar data.
    if (ItemContent::looksValid(data, object == "VCARD")) {
        return QString();
    }
    return QStringLiteral("%1 is not %2: it must begin with BEGIN:%3 and end with END:%3 (--force sends it anyway)")
        .arg(fileName, what, QString::fromLatin1(object));
}

// Reads and checks the file, then sends it with one of two jobs: create, or modify under the ETag
// given. In both, a conflict ends with ExitConflict and a message that names the server's current
// ETag.
int runPut(const QStringList &arguments)
{
    CommandLine line(QStringLiteral("put"), QStringLiteral("ITEM_URL FILE (--create | --etag E) [options]"),
                     QStringLiteral("Stores FILE as the item at ITEM_URL: a new item with --create (never overwrites), "
                                    "or a new version of the item whose current ETag is E. "
                                    "Exit status 3 when the item changed on the server (or exists, with --create)."));
    line.addOption(QCommandLineOption(QStringLiteral("create"), QStringLiteral("create the item; fails when it exists")));
    line.addOption(QCommandLineOption(QStringLiteral("etag"), QStringLiteral("replace the item only if its ETag is still E (quotes included)"), QStringLiteral("E")));
    line.addOption(QCommandLineOption(QStringLiteral("content-type"), QStringLiteral("the media type (else text/calendar or text/vcard, by the file)"), QStringLiteral("T")));
    line.addOption(QCommandLineOption(QStringLiteral("force"),
                                      QStringLiteral("send FILE even when it does not begin and end as iCalendar data (BEGIN:VCALENDAR) "
                                                     "or a vCard (BEGIN:VCARD) should")));
    line.addCredentialOptions();
    line.setEpilog(QStringLiteral("\nExamples:\n  velmor put https://dav.example.org/alice/work/new.ics new.ics --create\n"
                                  "  velmor put https://dav.example.org/alice/work/new.ics new.ics --etag '\"3a-1\"'\n"));
    const int parsed = line.parse(arguments, 2);
    if (parsed >= 0) {
        return parsed;
    }
    const bool create = line.isSet(QStringLiteral("create"));
    // Equal means that both or neither were given. Exactly one must be, since the user has to say
    // whether the item is new or which version it replaces.
    if (create == line.isSet(QStringLiteral("etag"))) {
        return line.fail(QStringLiteral("give either --create or --etag E"), ExitUsage);
    }
    QFile file(line.positional(1));
    // The file is read before url() is called, so a wrong file name fails without a prompt for the
    // password.
    if (!file.open(QIODevice::ReadOnly)) {
        return line.fail(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()), ExitFailure);
    }
    const QByteArray data = file.readAll();
    // The type decides also what the content is checked against, so a type given by the user
    // changes the check.
    const QString contentType = line.isSet(QStringLiteral("content-type")) ? line.value(QStringLiteral("content-type")) : guessContentType(file.fileName(), data);
    const QString problem = contentProblem(file.fileName(), data, contentType);
    // --force lets a problem pass but does not change the type that is sent.
    if (!problem.isEmpty() && !line.isSet(QStringLiteral("force"))) {
        return line.fail(problem, ExitFailure);
    }
    QUrl url;
    if (!line.url(0, &url)) {
        return ExitUsage;
    }
    // The ETag is empty with --create, where there is no earlier version to name.
    const DavItem item(DavUrl(url, CalDav), contentType, data, line.value(QStringLiteral("etag")));
    if (create) {
        auto *job = new DavItemCreateJob(item, nullptr);
        if (!job->exec()) {
            // A conflict here takes a request of its own to learn the ETag of the item that
            // exists; the modify job below offers it in freshItem().
            if (job->hasConflict()) {
                return reportConflict(line, serverEtag(url), QStringLiteral("the item exists already"));
            }
            return reportFailure(line, job, url);
        }
        // URL and ETag come from the job's item, not from the command line. The ETag may be empty,
        // hence "unknown".
        Console::out(QStringLiteral("Created %1; ETag %2").arg(Console::encodedUrl(job->item().url().url()), job->item().etag().isEmpty() ? QStringLiteral("unknown") : job->item().etag()));
        return ExitOk;
    }
    auto *job = new DavItemModifyJob(item, nullptr);
    if (!job->exec()) {
        // Tested ahead of the general failure because a conflict has its own message, with the
        // ETag that the next attempt needs.
        if (job->hasConflict()) {
            return reportConflict(line, job->freshItem().etag(), QStringLiteral("the item changed on the server"));
        }
        return reportFailure(line, job, url);
    }
    Console::out(QStringLiteral("Stored %1; ETag %2").arg(Console::encodedUrl(job->item().url().url()), job->item().etag().isEmpty() ? QStringLiteral("unknown") : job->item().etag()));
    return ExitOk;
}

// Sends one delete job for the version that --etag names. When the server has another version, the
// message gives its ETag, as in runPut().
int runRm(const QStringList &arguments)
{
    CommandLine line(QStringLiteral("rm"), QStringLiteral("ITEM_URL --etag E [options]"),
                     QStringLiteral("Deletes the item if its ETag is still E. An item that is gone already counts as deleted. "
                                    "Exit status 3 when the item changed on the server."));
    line.addOption(QCommandLineOption(QStringLiteral("etag"), QStringLiteral("the item's current ETag (quotes included)"), QStringLiteral("E")));
    line.addCredentialOptions();
    line.setEpilog(QStringLiteral("\nExample:\n  velmor rm https://dav.example.org/alice/work/old.ics --etag '\"3a-1\"'\n"));
    const int parsed = line.parse(arguments, 1);
    if (parsed >= 0) {
        return parsed;
    }
    // Required, not optional, so that the user says which version is to go and a newer one on the
    // server is not deleted unseen.
    if (!line.isSet(QStringLiteral("etag"))) {
        return line.fail(QStringLiteral("--etag E is required"), ExitUsage);
    }
    QUrl url;
    if (!line.url(0, &url)) {
        return ExitUsage;
    }
    // Only the URL and the ETag are filled in: a deletion sends neither a type nor data.
    auto *job = new DavItemDeleteJob(DavItem(DavUrl(url, CalDav), QString(), QByteArray(), line.value(QStringLiteral("etag"))), nullptr);
    if (!job->exec()) {
        if (job->hasConflict()) {
            return reportConflict(line, job->freshItem().etag(), QStringLiteral("the item changed on the server"));
        }
        return reportFailure(line, job, url);
    }
    Console::out(QStringLiteral("Deleted %1").arg(Console::encodedUrl(url)));
    return ExitOk;
}

// ---------------------------------------------------------------- search

/** "NAMESPACE:NAME", "{NAMESPACE}NAME", a short prefix (dav, caldav, carddav) or a bare DAV: name. */
bool parseProperty(const QString &text, QString *ns, QString *name)
{
    // The braces settle where the namespace ends: {urn:x}name gives urn:x and name. Without a
    // closing brace the text is refused.
    if (text.startsWith(QLatin1Char('{'))) {
        const int close = text.indexOf(QLatin1Char('}'));
        if (close < 0) {
            return false;
        }
        *ns = text.mid(1, close - 1);
        *name = text.mid(close + 1);
        return !name->isEmpty();
    }
    // The last colon divides, because a namespace may hold colons itself:
    // urn:ietf:params:xml:ns:caldav:calendar-home-set ends in the name calendar-home-set. Without
    // a colon the index is -1, and the whole text is the name.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    *name = text.mid(colon + 1);
    const QString prefix = colon < 0 ? QString() : text.left(colon);
    const QString lower = prefix.toLower();
    // DAV:displayname arrives here with the prefix DAV, its colon cut off, so the namespace is put
    // back in full. The short prefixes match in any case; other prefixes are kept as they were
    // written.
    if (prefix.isEmpty() || lower == QLatin1String("dav")) {
        *ns = QStringLiteral("DAV:");
    } else if (lower == QLatin1String("caldav")) {
        *ns = CalDavNamespace;
    } else if (lower == QLatin1String("carddav")) {
        *ns = CardDavNamespace;
    } else {
        *ns = prefix;
    }
    // A text that ends in a colon names no property.
    return !name->isEmpty();
}

// Turns each wanted property into a namespace and a name, searches with one job and prints a line
// for each property that comes back.
int runSearch(const QStringList &arguments)
{
    CommandLine line(QStringLiteral("search"), QStringLiteral("URL (--name TEXT | --email TEXT) [options]"),
                     QStringLiteral("Searches the server's principals (RFC 3744 principal-property-search) by display name or "
                                    "calendar user address, starting at URL (a principal, for instance), and prints the "
                                    "properties asked for of the first match of each principal collection."));
    line.addOption(QCommandLineOption(QStringLiteral("name"), QStringLiteral("match the display name"), QStringLiteral("TEXT")));
    line.addOption(QCommandLineOption(QStringLiteral("email"), QStringLiteral("match the calendar user address"), QStringLiteral("TEXT")));
    line.addOption(QCommandLineOption(QStringLiteral("prop"),
                                      QStringLiteral("a property to print, NAMESPACE:NAME (DAV:displayname, caldav:calendar-home-set); may be repeated; "
                                                     "default displayname, calendar-user-address-set and principal-URL"),
                                      QStringLiteral("NAMESPACE:NAME")));
    line.addCredentialOptions();
    line.addJsonOption();
    line.setEpilog(QStringLiteral("\nExample:\n  velmor search https://dav.example.org/alice/ --name Bob --prop DAV:displayname\n"));
    const int parsed = line.parse(arguments, 1);
    if (parsed >= 0) {
        return parsed;
    }
    const bool byName = line.isSet(QStringLiteral("name"));
    // Both or neither is refused: a search matches by one of the two, and the choice also decides
    // which option the text is read from below.
    if (byName == line.isSet(QStringLiteral("email"))) {
        return line.fail(QStringLiteral("give either --name TEXT or --email TEXT"), ExitUsage);
    }
    QVector<QPair<QString, QString>> properties;
    QStringList wanted = line.values(QStringLiteral("prop"));
    // The defaults are written as a user would write them and go through parseProperty() like the
    // rest.
    if (wanted.isEmpty()) {
        wanted = QStringList{QStringLiteral("DAV:displayname"), QStringLiteral("caldav:calendar-user-address-set"), QStringLiteral("DAV:principal-URL")};
    }
    for (const QString &text : qAsConst(wanted)) {
        QString ns;
        QString name;
        if (!parseProperty(text, &ns, &name)) {
            // One bad name ends the command before anything is sent.
            return line.fail(QStringLiteral("\"%1\" is no property name (NAMESPACE:NAME)").arg(text), ExitUsage);
        }
        properties.append(qMakePair(ns, name));
    }
    QUrl url;
    if (!line.url(0, &url)) {
        return ExitUsage;
    }
    auto *job = new DavPrincipalSearchJob(DavUrl(url, CalDav),
                                          byName ? DavPrincipalSearchJob::DisplayName : DavPrincipalSearchJob::EmailAddress,
                                          line.value(byName ? QStringLiteral("name") : QStringLiteral("email")),
                                          nullptr);
    for (const auto &property : qAsConst(properties)) {
        // The pair holds the namespace, then the name; fetchProperty() takes them the other way
        // round.
        job->fetchProperty(property.second, property.first);
    }
    if (!job->exec()) {
        return reportFailure(line, job, url);
    }
    const auto results = job->results();
    if (line.json()) {
        QJsonArray array;
        for (const auto &result : results) {
            array.append(QJsonObject{{QStringLiteral("namespace"), result.propertyNamespace},
                                     {QStringLiteral("name"), result.propertyName},
                                     {QStringLiteral("value"), result.value}});
        }
        Console::json(QJsonDocument(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("results"), array}}));
        return ExitOk;
    }
    // Finding nobody is a success with ExitOk; with --json the results are then an empty array.
    if (results.isEmpty()) {
        Console::out(QStringLiteral("No principal found."));
    }
    for (const auto &result : results) {
        // Names in DAV: are printed bare, others as {NAMESPACE}NAME. parseProperty() reads both
        // forms, so a printed name can be given to --prop.
        const QString ns = result.propertyNamespace == QLatin1String("DAV:") ? QString() : QStringLiteral("{%1}").arg(result.propertyNamespace);
        Console::out(QStringLiteral("%1%2: %3").arg(ns, result.propertyName, Console::oneLine(result.value)));
    }
    return ExitOk;
}

// ---------------------------------------------------------------- mkcol, rmcol

/** The content types that --components names for @p protocol; false after printing an error. */
bool componentTypes(const CommandLine &line, Protocol protocol, DavCollection::ContentTypes *types)
{
    static const QVector<QPair<QString, DavCollection::ContentType>> names{
        {QStringLiteral("VEVENT"), DavCollection::Events},
        {QStringLiteral("VTODO"), DavCollection::Todos},
        {QStringLiteral("VJOURNAL"), DavCollection::Journal},
        {QStringLiteral("VFREEBUSY"), DavCollection::FreeBusy},
        {QStringLiteral("VCARD"), DavCollection::Contacts},
    };
    *types = {};
    // An option that was not given yields an empty list; for caldav and groupdav types then stays
    // empty and true is returned.
    const QStringList given = line.value(QStringLiteral("components")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (protocol == CardDav) {
        // An address book holds contacts in any case, so the option is refused rather than
        // ignored.
        if (!given.isEmpty()) {
            line.fail(QStringLiteral("--components is for calendars (caldav) and GroupDAV collections"), ExitUsage);
            return false;
        }
        *types = DavCollection::Contacts;
        return true;
    }
    for (const QString &name : given) {
        // Compared in capitals and without blanks around it, so "vevent, vtodo" is understood too.
        const QString upper = name.trimmed().toUpper();
        // Gives cend() for an unknown name; the test below looks at that before it reads the
        // entry.
        const auto found = std::find_if(names.cbegin(), names.cend(), [&upper](const auto &entry) {
            return entry.first == upper;
        });
        // A calendar holds calendar components; a GroupDAV collection one of VEVENT, VTODO, VCARD.
        const bool fits = found != names.cend()
            && (protocol == CalDav ? found->second != DavCollection::Contacts
                                   : (found->second == DavCollection::Events || found->second == DavCollection::Todos
                                      || found->second == DavCollection::Contacts));
        // The protocols differ in what they take: VCARD is wrong for a calendar, VJOURNAL and
        // VFREEBUSY for GroupDAV. An unknown name ends up here as well.
        if (!fits) {
            line.fail(protocol == CalDav ? QStringLiteral("unknown component \"%1\" (VEVENT, VTODO, VJOURNAL, VFREEBUSY)").arg(name)
                                         : QStringLiteral("unknown collection type \"%1\" (VEVENT, VTODO or VCARD)").arg(name),
                      ExitUsage);
            return false;
        }
        *types |= found->second;
    }
    // The names are counted, not the types, so VEVENT,VEVENT is refused too.
    if (protocol == GroupDav && given.size() > 1) {
        line.fail(QStringLiteral("a GroupDAV collection has one type (VEVENT, VTODO or VCARD)"), ExitUsage);
        return false;
    }
    return true;
}

// Checks the name, the color and the components, builds the URL of the new collection below the
// home set, and prints the collection that the create job gives back.
int runMkcol(const QStringList &arguments)
{
    CommandLine line(QStringLiteral("mkcol"), QStringLiteral("HOME_URL NAME [options]"),
                     QStringLiteral("Creates the collection NAME in the home set HOME_URL: a calendar (MKCALENDAR), an address "
                                    "book or a GroupDAV collection (extended MKCOL), and prints it as the server reports it. "
                                    "The display name is NAME unless --displayname says otherwise."));
    line.addProtocolOption();
    line.addOption(QCommandLineOption(QStringLiteral("displayname"), QStringLiteral("the display name (default NAME)"), QStringLiteral("T")));
    line.addOption(QCommandLineOption(QStringLiteral("description"), QStringLiteral("the description"), QStringLiteral("T")));
    line.addOption(QCommandLineOption(QStringLiteral("color"), QStringLiteral("the calendar's colour, #RRGGBB, or #RRGGBBAA when it is not opaque"),
                                      QStringLiteral("#RRGGBB[AA]")));
    line.addOption(QCommandLineOption(QStringLiteral("components"),
                                      QStringLiteral("what a calendar holds, a comma list of VEVENT, VTODO, VJOURNAL, VFREEBUSY "
                                                     "(default: the server's choice); for GroupDAV one of VEVENT, VTODO, VCARD"),
                                      QStringLiteral("LIST")));
    line.addCredentialOptions();
    line.addJsonOption();
    line.setEpilog(QStringLiteral("\nExamples:\n  velmor mkcol https://dav.example.org/calendars/alice/ work --displayname Work --color '#3366CC' "
                                  "--components VEVENT,VTODO\n"
                                  "  velmor mkcol https://dav.example.org/addressbooks/alice/ friends --protocol carddav\n"));
    const int parsed = line.parse(arguments, 2);
    if (parsed >= 0) {
        return parsed;
    }
    QVector<Protocol> protocols;
    if (!line.protocols(&protocols)) {
        return ExitUsage;
    }
    const Protocol protocol = protocols.constFirst();
    const QString name = line.positional(1);
    // The name becomes part of the path: a slash would address a deeper level, and "." or ".."
    // would mean the home set itself or its parent.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")) {
        return line.fail(QStringLiteral("NAME is one segment of a URL path, without \"/\""), ExitUsage);
    }
    QColor color;
    if (line.isSet(QStringLiteral("color"))) {
        color = Console::colorFromText(line.value(QStringLiteral("color")));
        // One message covers both cases, a protocol other than caldav and a text that is no color.
        if (protocol != CalDav || !color.isValid()) {
            return line.fail(QStringLiteral("--color takes #RRGGBB or #RRGGBBAA, for a calendar (caldav)"), ExitUsage);
        }
    }
    DavCollection::ContentTypes types;
    if (!componentTypes(line, protocol, &types)) {
        return ExitUsage;
    }
    QUrl url;
    if (!line.url(0, &url)) {
        return ExitUsage;
    }
    // Without this slash, a home set ending in alice and the name work would run together as
    // alicework instead of alice/work.
    if (!url.path().endsWith(QLatin1Char('/'))) {
        url.setPath(url.path() + QLatin1Char('/'));
    }
    // DecodedMode takes the name literally: a % in it is encoded as %25 and not read as the start
    // of an escape. The final slash is the usual form of a collection's URL.
    url.setPath(url.path() + name + QLatin1Char('/'), QUrl::DecodedMode);
    // A query in the URL of the home set does not belong to the new collection.
    url.setQuery(QString());

    // isSet() decides, not the value, so an empty --displayname is taken as given and does not
    // fall back to NAME.
    DavCollection collection(DavUrl(url, protocol), line.isSet(QStringLiteral("displayname")) ? line.value(QStringLiteral("displayname")) : name, types);
    // A default QColor is invalid, so no color is set unless --color was given.
    if (color.isValid()) {
        collection.setColor(color);
    }
    auto *job = new DavCollectionCreateJob(collection, nullptr);
    job->setDescription(line.value(QStringLiteral("description")));
    if (!job->exec()) {
        return reportFailure(line, job, url);
    }
    // From here on the job's collection is printed, not the one that was sent, so the output shows
    // what the server made of it.
    if (line.json()) {
        Console::json(QJsonDocument(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("collection"), collectionJson(job->collection())}}));
        return ExitOk;
    }
    Console::out(QStringLiteral("Created %1").arg(Console::encodedUrl(job->collection().url().url())));
    printCollection(job->collection());
    return ExitOk;
}

// Deletes the collection with one job, without a question and without an ETag: unlike rm, nothing
// here ties the deletion to a version.
int runRmcol(const QStringList &arguments)
{
    CommandLine line(QStringLiteral("rmcol"), QStringLiteral("COLLECTION_URL [options]"),
                     QStringLiteral("Deletes the collection at COLLECTION_URL with everything in it. A collection that is gone "
                                    "already counts as deleted."));
    line.addCredentialOptions();
    line.setEpilog(QStringLiteral("\nExample:\n  velmor rmcol https://dav.example.org/calendars/alice/old/\n"));
    const int parsed = line.parse(arguments, 1);
    if (parsed >= 0) {
        return parsed;
    }
    QUrl url;
    if (!line.url(0, &url)) {
        return ExitUsage;
    }
    // There is no --protocol option here: CalDav is passed for address books as well.
    auto *job = new DavCollectionDeleteJob(DavUrl(url, CalDav), nullptr);
    if (!job->exec()) {
        return reportFailure(line, job, url);
    }
    Console::out(QStringLiteral("Deleted %1").arg(Console::encodedUrl(url)));
    return ExitOk;
}

// ---------------------------------------------------------------- sync

int runSync(const QStringList &arguments)
{
    // Works in three stages: the options are checked, the account's URL is found for each
    // protocol, and a SyncEngine then runs in the event loop until it reports its end.
    CommandLine line(QStringLiteral("sync"), QStringLiteral("(URL | ADDRESS) DIR [options]"),
                     QStringLiteral("Syncs every collection discovered at URL (or, for an e-mail address or a domain, as velmor "
                                    "discover finds them) with DIR, both ways and incrementally: one "
                                    "folder per collection and one .ics or .vcf file per item (the vdir layout other calendar "
                                    "and contact programs read and write), with displayname and color files. What changed on "
                                    "the server since the last run is fetched, what was deleted there is deleted in DIR; files "
                                    "made, edited or deleted in DIR are created, modified or deleted on the server, under "
                                    "preconditions (If-None-Match, If-Match), so that nothing changed meanwhile on the server "
                                    "is overwritten. An item changed on both sides is a conflict (see --conflict). "
                                    "The state is kept in DIR/.velmor-state.sqlite. Ctrl-C stops the run in order: what was "
                                    "fetched is kept, and the next run continues (exit status 130)."));
    // Repeatable, unlike in the other commands: several protocols may be synced in one run.
    line.addProtocolOption(true);
    line.addOption(QCommandLineOption(QStringLiteral("batch"), QStringLiteral("items per multiget request (default 100; fewer on a server that refused as many before)"), QStringLiteral("N"), QStringLiteral("100")));
    line.addOption(QCommandLineOption(QStringLiteral("requests"),
                                      QStringLiteral("requests in flight at most, to each server too (default 1: servers answer one after "
                                                     "another faster than several at once)"),
                                      QStringLiteral("N"), QStringLiteral("1")));
    line.addOption(QCommandLineOption(QStringLiteral("conflict"),
                                      QStringLiteral("what an item changed on both sides becomes: stop (the default: both left as they are, "
                                                     "exit status 3), server (the server's version wins), local (the local version is "
                                                     "sent over the server's), keep-both (the server's version takes the file, the local "
                                                     "one is kept beside it as FILE.conflict, not synced)"),
                                      QStringLiteral("POLICY"), QStringLiteral("stop")));
    line.addOption(QCommandLineOption(QStringLiteral("download-only"),
                                      QStringLiteral("mirror the server: nothing is sent, local edits and deletions are undone (restored), "
                                                     "files the server does not have are left alone")));
    line.addOption(QCommandLineOption(QStringLiteral("progress"), QStringLiteral("draw the progress bar on stderr even when it is no terminal")));
    line.addOption(allowHttpOption());
    line.addCredentialOptions();
    line.addJsonOption();
    line.setEpilog(QStringLiteral("\nExamples:\n  velmor sync https://dav.example.org/alice/ ~/.calendars --protocol caldav,carddav --user alice\n"
                                  "  velmor sync alice@example.org ~/.calendars --protocol caldav,carddav\n"));
    const int parsed = line.parse(arguments, 2);
    if (parsed >= 0) {
        return parsed;
    }
    bool batchOk = false;
    const int batch = line.value(QStringLiteral("batch")).toInt(&batchOk);
    // A text that is no number leaves batchOk false; zero and negative numbers are refused by the
    // second test.
    if (!batchOk || batch < 1) {
        return line.fail(QStringLiteral("--batch takes a number of at least 1"), ExitUsage);
    }
    bool requestsOk = false;
    const int requests = line.value(QStringLiteral("requests")).toInt(&requestsOk);
    if (!requestsOk || requests < 1) {
        Console::error(QStringLiteral("sync: --requests takes a number of at least 1"));
        return ExitUsage;
    }
    // The transport's own bound, for the discovery and listings too.
    ZelIO::setMaxRequestsPerOrigin(requests);
    static const QHash<QString, ConflictPolicy> policies{
        {QStringLiteral("stop"), ConflictPolicy::Stop},
        {QStringLiteral("server"), ConflictPolicy::Server},
        {QStringLiteral("local"), ConflictPolicy::Local},
        {QStringLiteral("keep-both"), ConflictPolicy::KeepBoth},
    };
    const QString policy = line.value(QStringLiteral("conflict"));
    // The keys are compared as they stand, so a policy must be given in small letters. Without the
    // option the default "stop" is looked up like any other.
    if (!policies.contains(policy)) {
        Console::error(QStringLiteral("sync: --conflict takes stop, server, local or keep-both, not \"%1\"").arg(policy));
        return ExitUsage;
    }
    const bool downloadOnly = line.isSet(QStringLiteral("download-only"));
    // isSet() is true only for an option on the command line. The default "stop" does not count,
    // so --download-only alone passes.
    if (downloadOnly && line.isSet(QStringLiteral("conflict"))) {
        Console::error(QStringLiteral("sync: --conflict has no use with --download-only, where the server's version always wins"));
        return ExitUsage;
    }
    QVector<Protocol> protocols;
    if (!line.protocols(&protocols)) {
        return ExitUsage;
    }
    QVector<AccountUrl> accounts;
    // Discovery sends requests and the credentials may need a prompt, so this waits until the
    // options above are known to be good.
    const int found = accountUrls(line, 0, protocols, &accounts);
    if (found >= 0) {
        return found;
    }
    SyncOptions options;
    // Pairs by index: accountUrls() has added one entry for each protocol, in the same order.
    for (int i = 0; i < protocols.size(); ++i) {
        options.accounts.append(DavUrl(accounts.at(i).url, protocols.at(i)));
    }
    options.directory = line.positional(1);
    options.batchSize = batch;
    options.maxRequests = requests;
    options.mode = downloadOnly ? SyncMode::DownloadOnly : SyncMode::TwoWay;
    options.conflictPolicy = policies.value(policy);
    options.json = line.json();
    // By default the bar is drawn only on a terminal, so that a stderr redirected to a file stays
    // free of it.
    options.progress = Console::stderrIsTerminal() || line.isSet(QStringLiteral("progress"));
    SyncEngine engine(options);
    QEventLoop loop;
    // Queued, because the engine might finish within start(), before loop.exec() runs: a direct
    // quit() would then be lost, and the loop would wait for good.
    QObject::connect(&engine, &SyncEngine::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    InterruptSignal interrupt;
    // An interrupt does not end the loop itself: the engine is told, and the loop goes on until
    // finished() arrives, so that the run can end in order.
    QObject::connect(&interrupt, &InterruptSignal::raised, &engine, &SyncEngine::interrupt);
    engine.start();
    loop.exec();
    // The jobs an interrupt killed release themselves later: now, while
    // the engine whose progress meter follows them is still there.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Read only after the loop, when the engine has finished and its result is settled.
    return engine.exitCode();
}

} // namespace

// Gives the one list of commands, built at the first call and kept, so the reference stays valid.
// overview() prints names and summaries from it, so a new command needs an entry here besides its
// function. The name should be the one that the function gives to its CommandLine, which help and
// errors show.
const QVector<Command> &commands()
{
    static const QVector<Command> list{
        {"discover", "list the collections at a URL", runDiscover},
        {"list", "list the items of a collection with their ETags", runList},
        {"get", "fetch one item", runGet},
        {"put", "create or replace one item", runPut},
        {"rm", "delete one item", runRm},
        {"search", "search principals by name or e-mail address", runSearch},
        {"mkcol", "create a calendar or an address book", runMkcol},
        {"rmcol", "delete a collection and all it holds", runRmcol},
        {"sync", "sync an account's collections with a folder, both ways", runSync},
    };
    return list;
}

QString overview()
{
    QString text = QStringLiteral(
        "Usage: velmor COMMAND [options]\n"
        "       velmor --trace FILE COMMAND [options]\n"
        "\n"
        "A CalDAV, CardDAV and GroupDAV client.\n"
        "\n"
        "Commands:\n");
    for (const Command &command : commands()) {
        // Names are padded to 10 characters, so the summaries line up as long as no name is
        // longer; discover, the longest, has 8.
        text += QStringLiteral("  %1 %2\n").arg(QString::fromLatin1(command.name), -10).arg(QString::fromLatin1(command.summary));
    }
    // The arg() at the end applies to this text alone, as it is evaluated before the +=; the list
    // of commands added above is not searched for place markers.
    text += QStringLiteral(
        "\n"
        "velmor help COMMAND (or velmor COMMAND --help) shows a command's options.\n"
        "\n"
        "The user name comes from the URL, the e-mail address or --user; the password from\n"
        "--password-file FILE, else from the environment variable VELMOR_PASSWORD, else from a\n"
        "prompt when stdin is a terminal (with none of them, nothing is sent). The default\n"
        "protocol is CalDAV (--protocol caldav|carddav|groupdav). An e-mail address or a domain\n"
        "in place of a URL is looked up as RFC 6764 says (DNS SRV and TXT records, else\n"
        "https://DOMAIN/.well-known/). URLs are printed percent-encoded, and every\n"
        "command takes them back in that form or with blanks and accents as they are.\n"
        "A server with a private CA: VELMOR_CA_FILE=ca.pem. With --json a command prints one\n"
        "JSON document, on failure too: {\"ok\": false, \"error\": {\"message\": ...}}.\n"
        "Every command takes --timeout SECONDS: a request that has not ended after that long in all\n"
        "fails (default %1; 0: no limit), however slowly the server keeps sending.\n"
        "--trace FILE, before the command, writes every request and answer of the run to FILE\n"
        "(method, URL, status, headers, the first 64 KiB of each body) for a bug report;\n"
        "passwords, Authorization headers, cookies and URL user names are masked.\n"
        "\n"
        "Exit status: 0 success, 1 failure, 2 wrong usage, 3 conflict (the item changed on the server),\n"
        "130 interrupted (Ctrl-C).\n")
                .arg(DefaultTimeoutSeconds);
    return text;
}

} // namespace VelmorTool
