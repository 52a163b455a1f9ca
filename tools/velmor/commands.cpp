#include "commands.h"

#include "atomicfile.h"
#include "console.h"
#include "credentials.h"
#include "interruptsignal.h"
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
#include "etagcache.h"
#include "protocolinfo.h"
#include "zelio.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

using namespace Velmor;

namespace VelmorTool
{

namespace
{

const QString CalDavNamespace = QStringLiteral("urn:ietf:params:xml:ns:caldav");
const QString CardDavNamespace = QStringLiteral("urn:ietf:params:xml:ns:carddav");
/** How long one request may take in all unless --timeout says otherwise: generous, for large multigets on slow links. */
const QString DefaultTimeoutSeconds = QStringLiteral("600");

/** What every command shares: parsing, --help, the URL and its credentials. */
class CommandLine
{
public:
    CommandLine(const QString &name, const QString &arguments, const QString &description)
        : m_name(name)
        , m_arguments(arguments)
    {
        m_parser.setApplicationDescription(description);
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

    void addProtocolOption(bool repeatable = false)
    {
        m_repeatableProtocol = repeatable;
        addOption(QCommandLineOption(QStringLiteral("protocol"),
                                     repeatable ? QStringLiteral("caldav (the default), carddav or groupdav; may be repeated, or given as a comma list")
                                                : QStringLiteral("caldav (the default), carddav or groupdav"),
                                     QStringLiteral("P")));
    }

    void addCredentialOptions()
    {
        addOption(QCommandLineOption(QStringLiteral("user"), QStringLiteral("user name (else the one in the URL)"), QStringLiteral("NAME")));
        addOption(QCommandLineOption(QStringLiteral("password-file"),
                                     QStringLiteral("read the password from the first line of FILE (else VELMOR_PASSWORD, else a prompt)"),
                                     QStringLiteral("FILE")));
    }

    void addJsonOption()
    {
        addOption(QCommandLineOption(QStringLiteral("json"), QStringLiteral("print one JSON document on stdout")));
    }

    /** Parses; returns -1 to go on, else the exit code to end with. */
    int parse(const QStringList &arguments, int positionalCount)
    {
        // arguments: program, command, the rest; the command is the first positional.
        if (!m_parser.parse(arguments)) {
            Console::error(QStringLiteral("%1: %2 (see velmor %1 --help)").arg(m_name, m_parser.errorText()));
            return ExitUsage;
        }
        if (m_parser.isSet(m_help)) {
            Console::out(helpText());
            return ExitOk;
        }
        bool ok = false;
        const qint64 seconds = m_parser.value(QStringLiteral("timeout")).toLongLong(&ok);
        if (!ok || seconds < 0 || seconds > std::numeric_limits<int>::max() / 1000) {
            Console::error(QStringLiteral("%1: --timeout takes a number of seconds (0 for no limit)").arg(m_name));
            return ExitUsage;
        }
        ZelIO::setRequestDeadline(int(seconds * 1000));
        m_positional = m_parser.positionalArguments().mid(1);
        if (m_positional.size() != positionalCount) {
            Console::error(QStringLiteral("%1: expected %2 (see velmor %1 --help)").arg(m_name, m_arguments));
            return ExitUsage;
        }
        return -1;
    }

    QString helpText() const
    {
        QString text = m_parser.helpText();
        // The parser names the program by its path; show the command instead.
        const int lineEnd = text.indexOf(QLatin1Char('\n'));
        text.replace(0, lineEnd, QStringLiteral("Usage: velmor %1 %2").arg(m_name, m_arguments));
        return text.trimmed() + QLatin1Char('\n') + m_epilog;
    }

    void setEpilog(const QString &epilog)
    {
        m_epilog = epilog;
    }

    QString positional(int index) const
    {
        return m_positional.value(index);
    }
    bool isSet(const QString &name) const
    {
        return m_parser.isSet(name);
    }
    QString value(const QString &name) const
    {
        return m_parser.value(name);
    }
    QStringList values(const QString &name) const
    {
        return m_parser.values(name);
    }
    bool json() const
    {
        return m_parser.isSet(QStringLiteral("json"));
    }

    /** The protocols given with --protocol, CalDAV when none; false after printing an error. */
    bool protocols(QVector<Protocol> *result) const
    {
        QStringList names;
        for (const QString &value : m_parser.values(QStringLiteral("protocol"))) {
            names += value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        }
        if (names.size() > 1 && !m_repeatableProtocol) {
            Console::error(QStringLiteral("%1: --protocol may be given once").arg(m_name));
            return false;
        }
        result->clear();
        for (const QString &name : qAsConst(names)) {
            // The library's names ("CalDav", ...), in any case.
            const QString trimmed = name.trimmed();
            const Protocol all[] = {CalDav, CardDav, GroupDav};
            const auto named = std::find_if(std::begin(all), std::end(all), [&trimmed](Protocol candidate) {
                return trimmed.compare(ProtocolInfo::protocolName(candidate), Qt::CaseInsensitive) == 0;
            });
            if (named == std::end(all)) {
                Console::error(QStringLiteral("%1: unknown protocol \"%2\" (caldav, carddav or groupdav)").arg(m_name, name));
                return false;
            }
            if (!result->contains(*named)) {
                result->append(*named);
            }
        }
        if (result->isEmpty()) {
            result->append(CalDav);
        }
        return true;
    }

    /** The positional argument @p index as an http(s) URL with the credentials put in; false after printing an error. */
    bool url(int index, QUrl *url) const
    {
        const QString text = positional(index);
        *url = QUrl(text, QUrl::StrictMode);
        if (!url->isValid() || url->host().isEmpty() || (url->scheme() != QLatin1String("http") && url->scheme() != QLatin1String("https"))) {
            Console::error(QStringLiteral("%1: \"%2\" is not an http or https URL").arg(m_name, Console::displayUrl(QUrl(text))));
            return false;
        }
        QString error;
        if (!applyCredentials(url, value(QStringLiteral("user")), value(QStringLiteral("password-file")), &error)) {
            Console::error(QStringLiteral("%1: %2").arg(m_name, error));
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
    QString m_epilog;
    QCommandLineParser m_parser;
    QCommandLineOption m_help{QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("show this help")};
    QStringList m_positional;
    bool m_repeatableProtocol = false;
};

/** Prints a job's failure as one line and gives the exit code for it. */
int reportFailure(const CommandLine &line, ZelJob *job)
{
    Console::error(QStringLiteral("%1: %2").arg(line.name(), Console::jobError(job)));
    auto *davJob = qobject_cast<DavJobBase *>(job);
    return davJob && davJob->hasConflict() ? ExitConflict : ExitFailure;
}

QStringList contentTypeNames(DavCollection::ContentTypes types)
{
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
        if (types & name.first) {
            result.append(name.second);
        }
    }
    return result;
}

QStringList privilegeNames(Privileges privileges)
{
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
        return a.url().toDisplayString() < b.url().toDisplayString();
    });
}

QString protocolLabel(Protocol protocol)
{
    return ProtocolInfo::protocolName(protocol).toLower();
}

// ---------------------------------------------------------------- discover

QJsonObject collectionJson(const DavCollection &collection)
{
    return QJsonObject{
        {QStringLiteral("url"), collection.url().toDisplayString()},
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
        Console::out(QStringLiteral("  %1%2").arg(name + QLatin1Char(':'), -12).arg(value.isEmpty() ? QStringLiteral("-") : value));
    };
    Console::out(collection.url().toDisplayString());
    field(QStringLiteral("name"), collection.displayName());
    field(QStringLiteral("protocol"), protocolLabel(collection.url().protocol()));
    field(QStringLiteral("content"), contentTypeNames(collection.contentTypes()).join(QStringLiteral(", ")));
    field(QStringLiteral("ctag"), collection.CTag());
    field(QStringLiteral("color"), Console::colorText(collection.color()));
    field(QStringLiteral("privileges"), privilegeNames(collection.privileges()).join(QStringLiteral(", ")));
}

int runDiscover(const QStringList &arguments)
{
    CommandLine line(QStringLiteral("discover"), QStringLiteral("URL [options]"),
                     QStringLiteral("Lists the collections (calendars, address books) that the server offers at URL: "
                                    "a principal, a home set or one collection."));
    line.addProtocolOption();
    line.addCredentialOptions();
    line.addJsonOption();
    line.setEpilog(QStringLiteral("\nExample:\n  velmor discover https://dav.example.org/alice/ --protocol carddav --user alice\n"));
    const int parsed = line.parse(arguments, 1);
    QVector<Protocol> protocols;
    QUrl url;
    if (parsed >= 0) {
        return parsed;
    }
    if (!line.protocols(&protocols) || !line.url(0, &url)) {
        return ExitUsage;
    }
    auto *job = new DavCollectionsFetchJob(DavUrl(url, protocols.constFirst()), nullptr);
    if (!job->exec()) {
        return reportFailure(line, job);
    }
    auto collections = job->collections();
    sortByUrl(&collections);

    if (line.json()) {
        QJsonArray array;
        for (const DavCollection &collection : qAsConst(collections)) {
            array.append(collectionJson(collection));
        }
        Console::json(QJsonDocument(QJsonObject{{QStringLiteral("collections"), array}}));
        return ExitOk;
    }
    if (collections.isEmpty()) {
        Console::out(QStringLiteral("No collections found at %1.").arg(Console::displayUrl(url)));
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
    static const QRegularExpression calDavForm(QStringLiteral("^\\d{8}T\\d{6}Z$"));
    if (text.isEmpty() || calDavForm.match(text).hasMatch()) {
        *result = text;
        return true;
    }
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

int runList(const QStringList &arguments)
{
    CommandLine line(QStringLiteral("list"), QStringLiteral("COLLECTION_URL [options]"),
                     QStringLiteral("Lists the items of a collection with their ETags (tab-separated: URL, ETag, type)."));
    line.addProtocolOption();
    line.addOption(QCommandLineOption(QStringLiteral("mime"),
                                      QStringLiteral("only the items of this type; may be repeated (events, todos, journals, or the library's MIME type)"),
                                      QStringLiteral("TYPE")));
    line.addOption(QCommandLineOption(QStringLiteral("from"), QStringLiteral("calendar items from this time on (2025-03-01, 2025-03-01T12:00:00Z or 20250301T120000Z)"), QStringLiteral("T")));
    line.addOption(QCommandLineOption(QStringLiteral("to"), QStringLiteral("calendar items before this time"), QStringLiteral("T")));
    line.addCredentialOptions();
    line.addJsonOption();
    line.setEpilog(QStringLiteral("\nExample:\n  velmor list https://dav.example.org/alice/work/ --mime events --from 2025-03-01 --to 2025-04-01\n"));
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
    if (!calDavTime(line.value(QStringLiteral("from")), &from) || !calDavTime(line.value(QStringLiteral("to")), &to)) {
        Console::error(QStringLiteral("list: --from and --to take a date or a UTC time (2025-03-01, 2025-03-01T12:00:00Z, 20250301T120000Z)"));
        return ExitUsage;
    }
    QStringList mimeTypes;
    for (const QString &type : line.values(QStringLiteral("mime"))) {
        static const QHash<QString, QString> shortNames{
            {QStringLiteral("events"), QStringLiteral("application/x-vnd.corran.calendar.event")},
            {QStringLiteral("todos"), QStringLiteral("application/x-vnd.corran.calendar.todo")},
            {QStringLiteral("journals"), QStringLiteral("application/x-vnd.corran.calendar.journal")},
        };
        mimeTypes.append(shortNames.value(type, type));
    }
    if (!line.url(0, &url)) {
        return ExitUsage;
    }
    auto *job = new DavItemsListJob(DavUrl(url, protocols.constFirst()), std::make_shared<EtagCache>(nullptr), nullptr);
    job->setContentMimeTypes(mimeTypes);
    if (!from.isEmpty() || !to.isEmpty()) {
        job->setTimeRange(from, to);
    }
    if (!job->exec()) {
        return reportFailure(line, job);
    }
    auto items = job->items();
    sortByUrl(&items);
    if (line.json()) {
        QJsonArray array;
        for (const DavItem &item : qAsConst(items)) {
            array.append(QJsonObject{{QStringLiteral("url"), item.url().toDisplayString()},
                                     {QStringLiteral("etag"), item.etag()},
                                     {QStringLiteral("contentType"), item.contentType()}});
        }
        Console::json(QJsonDocument(QJsonObject{{QStringLiteral("collection"), Console::displayUrl(url)}, {QStringLiteral("items"), array}}));
        return ExitOk;
    }
    for (const DavItem &item : qAsConst(items)) {
        Console::out(QStringLiteral("%1\t%2\t%3").arg(item.url().toDisplayString(), item.etag(), item.contentType()));
    }
    return ExitOk;
}

// ---------------------------------------------------------------- get, put, rm

/** Fetches the server's ETag of @p url for a conflict message; empty when that fails too. */
QString serverEtag(const QUrl &url)
{
    auto *job = new DavItemFetchJob(DavItem(DavUrl(url, CalDav), QString(), QByteArray(), QString()), nullptr);
    return job->exec() ? job->item().etag() : QString();
}

int reportConflict(const CommandLine &line, const QString &etag, const QString &what)
{
    Console::error(QStringLiteral("%1: conflict: %2 (HTTP 412); the server's ETag is %3").arg(line.name(), what, etag.isEmpty() ? QStringLiteral("unknown") : etag));
    return ExitConflict;
}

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
        return reportFailure(line, job);
    }
    const DavItem item = job->item();
    const QString output = line.value(QStringLiteral("o"));
    if (output.isEmpty()) {
        Console::outRaw(item.data());
        return ExitOk;
    }
    QString error;
    if (!AtomicFile::write(output, item.data(), &error)) {
        Console::error(QStringLiteral("get: %1").arg(error));
        return ExitFailure;
    }
    Console::out(QStringLiteral("%1 bytes written to %2; ETag %3").arg(item.data().size()).arg(output, item.etag().isEmpty() ? QStringLiteral("none") : item.etag()));
    return ExitOk;
}

QString guessContentType(const QString &file, const QByteArray &data)
{
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix == QLatin1String("vcf") || data.trimmed().startsWith("BEGIN:VCARD")) {
        return QStringLiteral("text/vcard; charset=utf-8");
    }
    return QStringLiteral("text/calendar; charset=utf-8");
}

int runPut(const QStringList &arguments)
{
    CommandLine line(QStringLiteral("put"), QStringLiteral("ITEM_URL FILE (--create | --etag E) [options]"),
                     QStringLiteral("Stores FILE as the item at ITEM_URL: a new item with --create (never overwrites), "
                                    "or a new version of the item whose current ETag is E. "
                                    "Exit status 3 when the item changed on the server (or exists, with --create)."));
    line.addOption(QCommandLineOption(QStringLiteral("create"), QStringLiteral("create the item; fails when it exists")));
    line.addOption(QCommandLineOption(QStringLiteral("etag"), QStringLiteral("replace the item only if its ETag is still E (quotes included)"), QStringLiteral("E")));
    line.addOption(QCommandLineOption(QStringLiteral("content-type"), QStringLiteral("the media type (else text/calendar or text/vcard, by the file)"), QStringLiteral("T")));
    line.addCredentialOptions();
    line.setEpilog(QStringLiteral("\nExamples:\n  velmor put https://dav.example.org/alice/work/new.ics new.ics --create\n"
                                  "  velmor put https://dav.example.org/alice/work/new.ics new.ics --etag '\"3a-1\"'\n"));
    const int parsed = line.parse(arguments, 2);
    if (parsed >= 0) {
        return parsed;
    }
    const bool create = line.isSet(QStringLiteral("create"));
    if (create == line.isSet(QStringLiteral("etag"))) {
        Console::error(QStringLiteral("put: give either --create or --etag E"));
        return ExitUsage;
    }
    QFile file(line.positional(1));
    if (!file.open(QIODevice::ReadOnly)) {
        Console::error(QStringLiteral("put: cannot read %1: %2").arg(file.fileName(), file.errorString()));
        return ExitFailure;
    }
    const QByteArray data = file.readAll();
    QUrl url;
    if (!line.url(0, &url)) {
        return ExitUsage;
    }
    const QString contentType = line.isSet(QStringLiteral("content-type")) ? line.value(QStringLiteral("content-type")) : guessContentType(file.fileName(), data);
    const DavItem item(DavUrl(url, CalDav), contentType, data, line.value(QStringLiteral("etag")));
    if (create) {
        auto *job = new DavItemCreateJob(item, nullptr);
        if (!job->exec()) {
            if (job->hasConflict()) {
                return reportConflict(line, serverEtag(url), QStringLiteral("the item exists already"));
            }
            return reportFailure(line, job);
        }
        Console::out(QStringLiteral("Created %1; ETag %2").arg(job->item().url().toDisplayString(), job->item().etag().isEmpty() ? QStringLiteral("unknown") : job->item().etag()));
        return ExitOk;
    }
    auto *job = new DavItemModifyJob(item, nullptr);
    if (!job->exec()) {
        if (job->hasConflict()) {
            return reportConflict(line, job->freshItem().etag(), QStringLiteral("the item changed on the server"));
        }
        return reportFailure(line, job);
    }
    Console::out(QStringLiteral("Stored %1; ETag %2").arg(job->item().url().toDisplayString(), job->item().etag().isEmpty() ? QStringLiteral("unknown") : job->item().etag()));
    return ExitOk;
}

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
    if (!line.isSet(QStringLiteral("etag"))) {
        Console::error(QStringLiteral("rm: --etag E is required"));
        return ExitUsage;
    }
    QUrl url;
    if (!line.url(0, &url)) {
        return ExitUsage;
    }
    auto *job = new DavItemDeleteJob(DavItem(DavUrl(url, CalDav), QString(), QByteArray(), line.value(QStringLiteral("etag"))), nullptr);
    if (!job->exec()) {
        if (job->hasConflict()) {
            return reportConflict(line, job->freshItem().etag(), QStringLiteral("the item changed on the server"));
        }
        return reportFailure(line, job);
    }
    Console::out(QStringLiteral("Deleted %1").arg(Console::displayUrl(url)));
    return ExitOk;
}

// ---------------------------------------------------------------- search

/** "NAMESPACE:NAME", "{NAMESPACE}NAME", a short prefix (dav, caldav, carddav) or a bare DAV: name. */
bool parseProperty(const QString &text, QString *ns, QString *name)
{
    if (text.startsWith(QLatin1Char('{'))) {
        const int close = text.indexOf(QLatin1Char('}'));
        if (close < 0) {
            return false;
        }
        *ns = text.mid(1, close - 1);
        *name = text.mid(close + 1);
        return !name->isEmpty();
    }
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    *name = text.mid(colon + 1);
    const QString prefix = colon < 0 ? QString() : text.left(colon);
    const QString lower = prefix.toLower();
    if (prefix.isEmpty() || lower == QLatin1String("dav")) {
        *ns = QStringLiteral("DAV:");
    } else if (lower == QLatin1String("caldav")) {
        *ns = CalDavNamespace;
    } else if (lower == QLatin1String("carddav")) {
        *ns = CardDavNamespace;
    } else {
        *ns = prefix;
    }
    return !name->isEmpty();
}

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
    if (byName == line.isSet(QStringLiteral("email"))) {
        Console::error(QStringLiteral("search: give either --name TEXT or --email TEXT"));
        return ExitUsage;
    }
    QVector<QPair<QString, QString>> properties;
    QStringList wanted = line.values(QStringLiteral("prop"));
    if (wanted.isEmpty()) {
        wanted = QStringList{QStringLiteral("DAV:displayname"), QStringLiteral("caldav:calendar-user-address-set"), QStringLiteral("DAV:principal-URL")};
    }
    for (const QString &text : qAsConst(wanted)) {
        QString ns;
        QString name;
        if (!parseProperty(text, &ns, &name)) {
            Console::error(QStringLiteral("search: \"%1\" is no property name (NAMESPACE:NAME)").arg(text));
            return ExitUsage;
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
        job->fetchProperty(property.second, property.first);
    }
    if (!job->exec()) {
        return reportFailure(line, job);
    }
    const auto results = job->results();
    if (line.json()) {
        QJsonArray array;
        for (const auto &result : results) {
            array.append(QJsonObject{{QStringLiteral("namespace"), result.propertyNamespace},
                                     {QStringLiteral("name"), result.propertyName},
                                     {QStringLiteral("value"), result.value}});
        }
        Console::json(QJsonDocument(QJsonObject{{QStringLiteral("results"), array}}));
        return ExitOk;
    }
    if (results.isEmpty()) {
        Console::out(QStringLiteral("No principal found."));
    }
    for (const auto &result : results) {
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
    const QStringList given = line.value(QStringLiteral("components")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (protocol == CardDav) {
        if (!given.isEmpty()) {
            Console::error(QStringLiteral("mkcol: --components is for calendars (caldav) and GroupDAV collections"));
            return false;
        }
        *types = DavCollection::Contacts;
        return true;
    }
    for (const QString &name : given) {
        const QString upper = name.trimmed().toUpper();
        const auto found = std::find_if(names.cbegin(), names.cend(), [&upper](const auto &entry) {
            return entry.first == upper;
        });
        // A calendar holds calendar components; a GroupDAV collection one of VEVENT, VTODO, VCARD.
        const bool fits = found != names.cend()
            && (protocol == CalDav ? found->second != DavCollection::Contacts
                                   : (found->second == DavCollection::Events || found->second == DavCollection::Todos
                                      || found->second == DavCollection::Contacts));
        if (!fits) {
            Console::error(protocol == CalDav
                               ? QStringLiteral("mkcol: unknown component \"%1\" (VEVENT, VTODO, VJOURNAL, VFREEBUSY)").arg(name)
                               : QStringLiteral("mkcol: unknown collection type \"%1\" (VEVENT, VTODO or VCARD)").arg(name));
            return false;
        }
        *types |= found->second;
    }
    if (protocol == GroupDav && given.size() > 1) {
        Console::error(QStringLiteral("mkcol: a GroupDAV collection has one type (VEVENT, VTODO or VCARD)"));
        return false;
    }
    return true;
}

int runMkcol(const QStringList &arguments)
{
    CommandLine line(QStringLiteral("mkcol"), QStringLiteral("HOME_URL NAME [options]"),
                     QStringLiteral("Creates the collection NAME in the home set HOME_URL: a calendar (MKCALENDAR), an address "
                                    "book or a GroupDAV collection (extended MKCOL), and prints it as the server reports it. "
                                    "The display name is NAME unless --displayname says otherwise."));
    line.addProtocolOption();
    line.addOption(QCommandLineOption(QStringLiteral("displayname"), QStringLiteral("the display name (default NAME)"), QStringLiteral("T")));
    line.addOption(QCommandLineOption(QStringLiteral("description"), QStringLiteral("the description"), QStringLiteral("T")));
    line.addOption(QCommandLineOption(QStringLiteral("color"), QStringLiteral("the calendar's colour, #RRGGBB"), QStringLiteral("#RRGGBB")));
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
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")) {
        Console::error(QStringLiteral("mkcol: NAME is one segment of a URL path, without \"/\""));
        return ExitUsage;
    }
    QColor color;
    if (line.isSet(QStringLiteral("color"))) {
        static const QRegularExpression rgb(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
        if (protocol != CalDav || !rgb.match(line.value(QStringLiteral("color"))).hasMatch()) {
            Console::error(QStringLiteral("mkcol: --color takes #RRGGBB, for a calendar (caldav)"));
            return ExitUsage;
        }
        color = QColor(line.value(QStringLiteral("color")));
    }
    DavCollection::ContentTypes types;
    if (!componentTypes(line, protocol, &types)) {
        return ExitUsage;
    }
    QUrl url;
    if (!line.url(0, &url)) {
        return ExitUsage;
    }
    if (!url.path().endsWith(QLatin1Char('/'))) {
        url.setPath(url.path() + QLatin1Char('/'));
    }
    url.setPath(url.path() + name + QLatin1Char('/'), QUrl::DecodedMode);
    url.setQuery(QString());

    DavCollection collection(DavUrl(url, protocol), line.isSet(QStringLiteral("displayname")) ? line.value(QStringLiteral("displayname")) : name, types);
    if (color.isValid()) {
        collection.setColor(color);
    }
    auto *job = new DavCollectionCreateJob(collection, nullptr);
    job->setDescription(line.value(QStringLiteral("description")));
    if (!job->exec()) {
        return reportFailure(line, job);
    }
    if (line.json()) {
        Console::json(QJsonDocument(QJsonObject{{QStringLiteral("collection"), collectionJson(job->collection())}}));
        return ExitOk;
    }
    Console::out(QStringLiteral("Created %1").arg(job->collection().url().toDisplayString()));
    printCollection(job->collection());
    return ExitOk;
}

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
    auto *job = new DavCollectionDeleteJob(DavUrl(url, CalDav), nullptr);
    if (!job->exec()) {
        return reportFailure(line, job);
    }
    Console::out(QStringLiteral("Deleted %1").arg(Console::displayUrl(url)));
    return ExitOk;
}

// ---------------------------------------------------------------- sync

int runSync(const QStringList &arguments)
{
    CommandLine line(QStringLiteral("sync"), QStringLiteral("URL DIR [options]"),
                     QStringLiteral("Syncs every collection discovered at URL with DIR, both ways and incrementally: one "
                                    "folder per collection and one .ics or .vcf file per item (the vdir layout other calendar "
                                    "and contact programs read and write), with displayname and color files. What changed on "
                                    "the server since the last run is fetched, what was deleted there is deleted in DIR; files "
                                    "made, edited or deleted in DIR are created, modified or deleted on the server, under "
                                    "preconditions (If-None-Match, If-Match), so that nothing changed meanwhile on the server "
                                    "is overwritten. An item changed on both sides is a conflict (see --conflict). "
                                    "The state is kept in DIR/.velmor-state.sqlite. Ctrl-C stops the run in order: what was "
                                    "fetched is kept, and the next run continues (exit status 130)."));
    line.addProtocolOption(true);
    line.addOption(QCommandLineOption(QStringLiteral("batch"), QStringLiteral("items per multiget request (default 100)"), QStringLiteral("N"), QStringLiteral("100")));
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
    line.addCredentialOptions();
    line.addJsonOption();
    line.setEpilog(QStringLiteral("\nExample:\n  velmor sync https://dav.example.org/alice/ ~/.calendars --protocol caldav,carddav --user alice\n"));
    const int parsed = line.parse(arguments, 2);
    if (parsed >= 0) {
        return parsed;
    }
    bool batchOk = false;
    const int batch = line.value(QStringLiteral("batch")).toInt(&batchOk);
    if (!batchOk || batch < 1) {
        Console::error(QStringLiteral("sync: --batch takes a number of at least 1"));
        return ExitUsage;
    }
    static const QHash<QString, ConflictPolicy> policies{
        {QStringLiteral("stop"), ConflictPolicy::Stop},
        {QStringLiteral("server"), ConflictPolicy::Server},
        {QStringLiteral("local"), ConflictPolicy::Local},
        {QStringLiteral("keep-both"), ConflictPolicy::KeepBoth},
    };
    const QString policy = line.value(QStringLiteral("conflict"));
    if (!policies.contains(policy)) {
        Console::error(QStringLiteral("sync: --conflict takes stop, server, local or keep-both, not \"%1\"").arg(policy));
        return ExitUsage;
    }
    const bool downloadOnly = line.isSet(QStringLiteral("download-only"));
    if (downloadOnly && line.isSet(QStringLiteral("conflict"))) {
        Console::error(QStringLiteral("sync: --conflict has no use with --download-only, where the server's version always wins"));
        return ExitUsage;
    }
    QVector<Protocol> protocols;
    QUrl url;
    if (!line.protocols(&protocols) || !line.url(0, &url)) {
        return ExitUsage;
    }
    SyncOptions options;
    for (const Protocol protocol : qAsConst(protocols)) {
        options.accounts.append(DavUrl(url, protocol));
    }
    options.directory = line.positional(1);
    options.batchSize = batch;
    options.mode = downloadOnly ? SyncMode::DownloadOnly : SyncMode::TwoWay;
    options.conflictPolicy = policies.value(policy);
    options.json = line.json();
    options.progress = Console::stderrIsTerminal() || line.isSet(QStringLiteral("progress"));
    SyncEngine engine(options);
    QEventLoop loop;
    QObject::connect(&engine, &SyncEngine::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    InterruptSignal interrupt;
    QObject::connect(&interrupt, &InterruptSignal::raised, &engine, &SyncEngine::interrupt);
    engine.start();
    loop.exec();
    if (engine.interrupted()) {
        // The requests still out are abandoned, not awaited (the library's
        // jobs cannot be cancelled): the program ends here.
        std::fflush(nullptr);
        std::_Exit(engine.exitCode());
    }
    return engine.exitCode();
}

} // namespace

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
        "\n"
        "A CalDAV, CardDAV and GroupDAV client.\n"
        "\n"
        "Commands:\n");
    for (const Command &command : commands()) {
        text += QStringLiteral("  %1 %2\n").arg(QString::fromLatin1(command.name), -10).arg(QString::fromLatin1(command.summary));
    }
    text += QStringLiteral(
        "\n"
        "velmor COMMAND --help shows a command's options.\n"
        "\n"
        "The user name comes from the URL or --user; the password from --password-file FILE,\n"
        "else from the environment variable VELMOR_PASSWORD, else from a prompt when stdin is a\n"
        "terminal. The default protocol is CalDAV (--protocol caldav|carddav|groupdav).\n"
        "Every command takes --timeout SECONDS: a request that has not ended after that long in all\n"
        "fails (default %1; 0: no limit), however slowly the server keeps sending.\n"
        "\n"
        "Exit status: 0 success, 1 failure, 2 wrong usage, 3 conflict (the item changed on the server).\n")
                .arg(DefaultTimeoutSeconds);
    return text;
}

} // namespace VelmorTool
