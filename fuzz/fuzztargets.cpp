#include "fuzztargets.h"

#include "davcollectioncreatejob_p.h"
#include "davcollectionmodifyjob_p.h"
#include "davcollectionsfetchjob_p.h"
#include "davcollectionsyncjob_p.h"
#include "davitem.h"
#include "davitemsfetchjob_p.h"
#include "davitemslistjob_p.h"
#include "davmanager.h"
#include "davmultigetprotocol.h"
#include "davnamespaces_p.h"
#include "davprincipalhomesetsfetchjob_p.h"
#include "davprincipalsearchjob_p.h"
#include "davprotocolbase.h"
#include "davresponse_p.h"
#include "davsynctokenfetchjob_p.h"
#include "davurl.h"
#include "hrefresolver_p.h"
#include "httpheaders_p.h"
#include "multistatusstreamreader_p.h"
#include "protocolinfo.h"
#include "responsetree_p.h"
#include "zelio.h"
#include "zeliocredentials_p.h"

#include <QDataStream>
#include <QIODevice>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace Velmor;

namespace
{

// What the jobs are configured with: credentials in the URL, as callers give them.
QUrl configuredUrl()
{
    return QUrl(QStringLiteral("http://alice:Secr3t%40pw@dav.example.com:8080/dav/principals/alice/?tenant=1"));
}

// The URL a request finally went to: the transport's URL carries no credentials.
QUrl requestUrl()
{
    return QUrl(QStringLiteral("http://dav.example.com:8080/dav/calendars/alice/work/"));
}

bool hasConfiguredCredentials(const QUrl &url)
{
    const QUrl configured = configuredUrl();
    return url.userName() == configured.userName() && url.password() == configured.password();
}

// The configured credentials where the URL has the configured origin, and no
// user information anywhere else.
bool hasCredentialsOnlyAtTheirOrigin(const QUrl &url)
{
    return ZelIO::isSameOrigin(url, configuredUrl()) ? hasConfiguredCredentials(url) : url.userInfo().isEmpty();
}

// A listing makes an item's URL only when asked for it.
QUrl urlOf(const ListedResource &resource)
{
    return HrefResolver(resource.base).url(resource.href);
}

QUrl urlOf(const FetchedResource &resource)
{
    return resource.url;
}

// Item URLs and their keys: never credentials, and the key is the display form.
template<typename Resource>
bool keysAreDisplayForms(const QVector<Resource> &resources)
{
    for (const Resource &resource : resources) {
        const QUrl url = urlOf(resource);
        if (!url.userInfo().isEmpty() || resource.key != url.toDisplayString()) {
            return false;
        }
    }
    return true;
}

bool collections(Protocol protocol, const QByteArray &input)
{
    const DavProtocolBase *strategy = DavManager::davProtocol(protocol);
    QVector<DavCollection> found;
    QSet<QString> listed;
    const bool multistatus = DavCollectionsFetchJobPrivate::parseCollectionsResponse(input, requestUrl(), DavUrl(configuredUrl(), protocol),
                                                                                     *strategy, &listed, &found);
    if (!multistatus && !found.isEmpty()) {
        return false;
    }
    QSet<QString> seen;
    for (const DavCollection &collection : qAsConst(found)) {
        const QString display = collection.url().toDisplayString();
        if (seen.contains(display) || !hasCredentialsOnlyAtTheirOrigin(collection.url().url()) || collection.url().protocol() != protocol) {
            return false;
        }
        seen.insert(display);
    }
    return true;
}

bool homeSets(Protocol protocol, const QByteArray &input)
{
    const auto answer = DavPrincipalHomeSetsFetchJobPrivate::parseHomeSetsResponse(input, ProtocolInfo::principalHomeSetNS(protocol),
                                                                                   ProtocolInfo::principalHomeSet(protocol));
    return QSet<QString>(answer.homeSets.cbegin(), answer.homeSets.cend()).size() == answer.homeSets.size();
}

bool multiget(Protocol protocol, const QByteArray &input)
{
    const auto *strategy = dynamic_cast<const DavMultigetProtocol *>(DavManager::davProtocol(protocol));
    const QVector<FetchedResource> resources = parseItemsMultigetResponse(input, requestUrl(), strategy->responseNamespace(), strategy->dataTagName());
    for (const FetchedResource &resource : resources) {
        if (resource.data.isEmpty()) {
            return false;
        }
    }
    // Asked for the configured credentials, the same items come with them
    // where they have the configured origin.
    const QVector<FetchedResource> withCredentials =
        parseItemsMultigetResponse(input, requestUrl(), strategy->responseNamespace(), strategy->dataTagName(), configuredUrl());
    if (withCredentials.size() != resources.size()) {
        return false;
    }
    for (int i = 0; i < resources.size(); ++i) {
        const QUrl url = withCredentials.at(i).url;
        if (withCredentials.at(i).key != resources.at(i).key || url != ZelIO::withCredentialsOf(resources.at(i).url, configuredUrl())
            || !hasCredentialsOnlyAtTheirOrigin(url)) {
            return false;
        }
    }
    return keysAreDisplayForms(resources);
}

bool itemsList(const QByteArray &input)
{
    return keysAreDisplayForms(parseItemsListResponse(input, requestUrl()));
}

bool propPatch(const QByteArray &input)
{
    const auto outcome = DavCollectionModifyJobPrivate::parsePropPatchResponse(input);
    return outcome.rejected || outcome.description.isEmpty();
}

bool principalCollections(const QByteArray &input)
{
    const QVector<QUrl> urls = DavPrincipalSearchJobPrivate::parsePrincipalCollectionSet(input, configuredUrl());
    for (const QUrl &url : urls) {
        if (!hasCredentialsOnlyAtTheirOrigin(url)) {
            return false;
        }
    }
    return true;
}

bool principalSearch(const QByteArray &input)
{
    const QVector<DavPrincipalSearchJobPrivate::PropertyInfo> properties = {
        {Ns::dav(), QStringLiteral("displayname")},
        {Ns::caldav(), QStringLiteral("calendar-user-address-set")},
        {Ns::caldav(), QStringLiteral("calendar-home-set")},
    };
    const auto results = DavPrincipalSearchJobPrivate::parsePrincipalSearchResponse(input, properties);
    for (const auto &result : results) {
        if (!properties.contains(qMakePair(result.propertyNamespace, result.propertyName))) {
            return false;
        }
    }
    return true;
}

bool httpHeaders(const QByteArray &input)
{
    // The transport hands the header lines over as Latin-1 text.
    const QString headers = QString::fromLatin1(input);
    if (HttpHeaders::etag(headers).contains(QLatin1Char('\n'))) {
        return false;
    }
    const QUrl itemUrl(QStringLiteral("http://alice:Secr3t%40pw@dav.example.com:8080/dav/calendars/alice/work/event.ics"));
    const QUrl location = HttpHeaders::itemLocation(headers, requestUrl(), itemUrl);
    // Credentials follow a Location only to where they may go.
    if (!location.userInfo().isEmpty() && !(hasConfiguredCredentials(location) && ZelIO::isSameOrigin(itemUrl, location))) {
        return false;
    }
    return true;
}

bool challenges(const QByteArray &input)
{
    // The value of a 401's WWW-Authenticate.
    for (const auto &challenge : ZelIO::Credentials::parseChallenges(input)) {
        if (challenge.scheme != challenge.scheme.toLower()) {
            return false;
        }
    }
    const QUrl url = configuredUrl();
    ZelIO::Credentials credentials(url);
    const QByteArray answer = credentials.answer(input, "PROPFIND", requestUrl());
    // Basic carries the password as it must; Digest never does.
    const QByteArray basic = "Basic " + (url.userName() + QLatin1Char(':') + url.password()).toUtf8().toBase64();
    if (answer.startsWith("Basic ")) {
        return answer == basic;
    }
    return answer.isEmpty() || (answer.startsWith("Digest ") && !answer.contains(url.password().toUtf8()));
}

// What a child of the root holds, as far as the jobs look: its name, its
// DAV:href and DAV:status, and all of its character data.
QString fingerprint(const QString &namespaceUri, const QString &localName, const ResponseTree::Element &child)
{
    return namespaceUri + QLatin1Char('\x1f') + localName + QLatin1Char('\x1f') + child.firstChildElement(Ns::dav(), QStringLiteral("href")).text()
        + QLatin1Char('\x1f') + child.firstChildElement(Ns::dav(), QStringLiteral("status")).text() + QLatin1Char('\x1f') + child.text();
}

struct StreamRead {
    QStringList children;
    bool complete = false;
    bool multistatus = false;
};

// @p input handed to a MultistatusStreamReader in pieces of the sizes
// @p pieceSize gives, one after the other.
template<typename PieceSize>
StreamRead readInPieces(const QByteArray &input, qint64 maxChildSize, PieceSize pieceSize)
{
    StreamRead read;
    MultistatusStreamReader reader(
        [&read](const QString &namespaceUri, const QString &localName, const ResponseTree::Element &child) {
            read.children.append(fingerprint(namespaceUri, localName, child));
        },
        maxChildSize);
    bool failed = false;
    for (int from = 0; from < input.size() && !failed;) {
        const int size = std::min(pieceSize(), int(input.size()) - from);
        failed = !reader.addData(input.mid(from, size));
        from += size;
    }
    const bool consistent = failed == reader.hasFailed();
    read.complete = reader.finish();
    read.multistatus = reader.isMultistatus();
    if (!consistent || (read.complete && (failed || !reader.isMultistatus()))) {
        read.complete = false;
        read.children.append(QStringLiteral("inconsistent state"));
    }
    return read;
}

// The streamed answers of the item query and sync-collection jobs: however
// the transport cuts the body, the reader sees the same children, and
// succeeds or fails alike; what it reads of a complete answer is what the
// whole-body reader finds in its DAV:responses.
bool multistatusStream(const QByteArray &input)
{
    const qint64 unlimited = std::numeric_limits<int>::max();
    const StreamRead whole = readInPieces(input, unlimited, [&input] {
        return std::max(1, int(input.size()));
    });
    if (whole.children.contains(QStringLiteral("inconsistent state"))) {
        return false;
    }
    // Pieces of 1 to 61 bytes, from a sequence fixed by the input's length.
    quint32 state = quint32(input.size()) * 2654435761u + 1;
    const StreamRead cut = readInPieces(input, unlimited, [&state] {
        state = state * 1103515245u + 12345u;
        return int((state >> 16) % 61) + 1;
    });
    if (cut.complete != whole.complete || cut.multistatus != whole.multistatus || cut.children != whole.children) {
        return false;
    }
    if (input.size() <= 4096) {
        const StreamRead bytes = readInPieces(input, unlimited, [] {
            return 1;
        });
        if (bytes.complete != whole.complete || bytes.children != whole.children) {
            return false;
        }
    }
    if (!whole.complete) {
        return true;
    }
    QStringList responses;
    const bool read = DavResponse::forEachResponse(input, [&responses](const ResponseTree::Element &response) {
        responses.append(fingerprint(Ns::dav(), QStringLiteral("response"), response));
    });
    QStringList streamedResponses;
    const QString responsePrefix = Ns::dav() + QLatin1Char('\x1f') + QStringLiteral("response") + QLatin1Char('\x1f');
    for (const QString &child : whole.children) {
        if (child.startsWith(responsePrefix)) {
            streamedResponses.append(child);
        }
    }
    return read && responses == streamedResponses;
}

// The small answers are read whole (DavResponse::readDocument()) by the
// rules the listings are read by one response at a time: a multistatus
// read whole holds the DAV:responses that forEachResponse() visits, and an
// answer either refuses the other refuses too. Then the jobs that read
// error bodies and the sync token from the tree.
bool document(const QByteArray &input)
{
    ResponseTree tree;
    const bool read = DavResponse::readDocument(input, &tree);
    if (read == tree.root().isNull()) {
        return false;
    }
    const QString davNs = Ns::dav();
    const QString responseName = QStringLiteral("response");
    QStringList visited;
    const bool listed = DavResponse::forEachResponse(input, [&](const ResponseTree::Element &response) {
        visited.append(fingerprint(davNs, responseName, response));
    });
    if (listed != (read && DavResponse::isMultistatusName(tree.root().localName()))) {
        return false;
    }
    QStringList whole;
    for (ResponseTree::Element response = tree.root().firstChildElement(davNs, responseName); listed && !response.isNull();
         response = response.nextSiblingElement(davNs, responseName)) {
        whole.append(fingerprint(davNs, responseName, response));
    }
    if (listed && whole != visited) {
        return false;
    }

    const DavCollectionCreateJobPrivate::Refusal refusal = DavCollectionCreateJobPrivate::parseRefusal(input);
    if (!refusal.reason.startsWith(refusal.preconditions.join(QStringLiteral(", ")))) {
        return false;
    }
    QString token;
    if (DavSyncTokenFetchJobPrivate::parseToken(input, &token) != listed || token != token.trimmed()) {
        return false;
    }
    const int refusalError = DavCollectionSyncJobPrivate::refusalErrorNumber(403, input);
    return refusalError == SyncTokenInvalid || refusalError == SyncCollectionRefused;
}

// Reading a stored value, storing it again and reading that gives the same bytes.
template<typename Value>
bool streamsStably(const QByteArray &input)
{
    Value value;
    QDataStream in(input);
    in >> value;
    if (in.status() != QDataStream::Ok) {
        return true;
    }
    QByteArray written;
    {
        QDataStream out(&written, QIODevice::WriteOnly);
        out << value;
    }
    Value again;
    QDataStream reread(written);
    reread >> again;
    QByteArray rewritten;
    {
        QDataStream out(&rewritten, QIODevice::WriteOnly);
        out << again;
    }
    return reread.status() == QDataStream::Ok && rewritten == written;
}

} // namespace

namespace FuzzTargets
{

const QVector<Target> &all()
{
    static const QVector<Target> targets = {
        {"collections-caldav", [](const QByteArray &input) { return collections(CalDav, input); }},
        {"collections-carddav", [](const QByteArray &input) { return collections(CardDav, input); }},
        {"collections-groupdav", [](const QByteArray &input) { return collections(GroupDav, input); }},
        {"homesets-caldav", [](const QByteArray &input) { return homeSets(CalDav, input); }},
        {"homesets-carddav", [](const QByteArray &input) { return homeSets(CardDav, input); }},
        {"itemslist", itemsList},
        {"multiget-caldav", [](const QByteArray &input) { return multiget(CalDav, input); }},
        {"multiget-carddav", [](const QByteArray &input) { return multiget(CardDav, input); }},
        {"proppatch", propPatch},
        {"principalcollections", principalCollections},
        {"principalsearch", principalSearch},
        {"httpheaders", httpHeaders},
        {"challenges", challenges},
        {"davurl-stream", streamsStably<DavUrl>},
        {"davitem-stream", streamsStably<DavItem>},
        {"multistatus-stream", multistatusStream},
        {"document", document},
    };
    return targets;
}

const Target *find(const QByteArray &name)
{
    for (const Target &target : all()) {
        if (name == target.name) {
            return &target;
        }
    }
    return nullptr;
}

} // namespace FuzzTargets
