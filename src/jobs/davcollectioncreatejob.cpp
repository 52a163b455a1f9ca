/*
 * Creates a collection on a DAV server and then reads it back, so that the job ends with the
 * collection as the server describes it. start() builds the XML body from the requested collection
 * and sends it with MKCALENDAR for CalDAV, or MKCOL for the other protocols. creationFinished()
 * turns the reply into either an error or a PROPFIND on the new URL, and collectionFetched() takes
 * the answer to that and ends the job. These steps share mCollection: it first supplies the
 * request, then takes the URL where the request ended, and last is replaced by what the server
 * reports.
 */
#include "davcollectioncreatejob.h"
#include "davcollectioncreatejob_p.h"

#include "davcollectionsfetchjob_p.h"
#include "davjobrequests_p.h"
#include "davmanager.h"
#include "davnamespaces_p.h"
#include "davprotocolbase.h"
#include "davresponse_p.h"
#include "velmordebug_p.h"
#include "zelio.h"
#include "zeliodavjob.h"

using namespace Velmor;

DavCollectionCreateJob::DavCollectionCreateJob(const DavCollection &collection, QObject *parent)
    : DavJobBase(new DavCollectionCreateJobPrivate, parent)
{
    Q_D(DavCollectionCreateJob);
    d->mCollection = collection;
    // Keeps the URL as it was requested. creationFinished() may move mCollection to another URL
    // and leaves this one alone.
    d->mOrigin = collection.url().url();
}

// Must be called before start(), which reads the description once while it builds the body.
// creationQuery() writes it for CalDAV and CardDAV only; with any other protocol it is not sent.
void DavCollectionCreateJob::setDescription(const QString &description)
{
    Q_D(DavCollectionCreateJob);
    d->mDescription = description;
}

// What this returns depends on how far the job got: the collection as requested until the creation
// succeeds, then the same with its final URL, and after a successful read-back the collection
// parsed from the server's answer.
DavCollection DavCollectionCreateJob::collection() const
{
    Q_D(const DavCollectionCreateJob);
    return d->mCollection;
}

namespace
{
// The CalDAV components of a calendar's content types (RFC 4791 §5.2.3).
const QVector<QPair<DavCollection::ContentType, QString>> &calendarComponents()
{
    static const QVector<QPair<DavCollection::ContentType, QString>> components{
        {DavCollection::Events, QStringLiteral("VEVENT")},
        {DavCollection::Todos, QStringLiteral("VTODO")},
        {DavCollection::Journal, QStringLiteral("VJOURNAL")},
        {DavCollection::FreeBusy, QStringLiteral("VFREEBUSY")},
    };
    return components;
}

// The GroupDAV collection types, in the order one is picked.
const QVector<QPair<DavCollection::ContentType, QString>> &groupDavTypes()
{
    // The order decides for a collection with several types: one with both Events and Contacts
    // becomes a vevent-collection.
    static const QVector<QPair<DavCollection::ContentType, QString>> types{
        {DavCollection::Events, QStringLiteral("vevent-collection")},
        {DavCollection::Todos, QStringLiteral("vtodo-collection")},
        {DavCollection::Contacts, QStringLiteral("vcard-collection")},
    };
    return types;
}

// Adds a property that holds only text. Empty text adds nothing, so a value the caller did not
// give is never sent as an empty property. The text goes in as a text node, which leaves the
// escaping of markup characters to QDom.
void appendTextProperty(QDomDocument &document, QDomElement &prop, const QString &ns, const QString &name, const QString &text)
{
    if (text.isEmpty()) {
        return;
    }
    QDomElement element = document.createElementNS(ns, Ns::qualifiedName(ns, name));
    element.appendChild(document.createTextNode(text));
    prop.appendChild(element);
}

// CSS form with alpha, #RRGGBBAA, as the Apple property is written by
// calendar clients and read back by DavCollectionsFetchJob.
QString colorText(const QColor &color)
{
    // The empty string makes appendTextProperty() leave the colour out.
    if (!color.isValid()) {
        return QString();
    }
    // HexRgb gives no alpha, so it is appended as two padded hex digits. Opaque orange (255, 128,
    // 0) becomes #FF8000FF, and an alpha of 10 ends in 0A.
    return color.name(QColor::HexRgb).toUpper() + QStringLiteral("%1").arg(color.alpha(), 2, 16, QLatin1Char('0')).toUpper();
}
} // namespace

// Builds the request body. A null document means that no body is to be sent; this happens only for
// CalDAV, since the other protocols always have at least a resource type in prop.
QDomDocument DavCollectionCreateJobPrivate::creationQuery(const DavCollection &collection, const QString &description)
{
    const Protocol protocol = collection.url().protocol();
    QDomDocument document;
    QDomElement root = protocol == CalDav ? document.createElementNS(Ns::caldav(), QStringLiteral("mkcalendar"))
                                          : document.createElementNS(Ns::dav(), QStringLiteral("mkcol"));
    document.appendChild(root);
    QDomElement set = document.createElementNS(Ns::dav(), QStringLiteral("set"));
    root.appendChild(set);
    QDomElement prop = document.createElementNS(Ns::dav(), QStringLiteral("prop"));
    // QDom elements are handles to shared nodes, so what is added to prop further down still ends
    // up in the document.
    set.appendChild(prop);

    // RFC 5689 §3: an extended MKCOL says what it makes by its resource type;
    // MKCALENDAR makes a calendar by itself (RFC 4791 §5.3.1).
    if (protocol != CalDav) {
        QDomElement resourceType = document.createElementNS(Ns::dav(), QStringLiteral("resourcetype"));
        resourceType.appendChild(document.createElementNS(Ns::dav(), QStringLiteral("collection")));
        if (protocol == CardDav) {
            resourceType.appendChild(document.createElementNS(Ns::carddav(), QStringLiteral("addressbook")));
        } else {
            // If no content type matches, the resource type stays a plain DAV:collection.
            for (const auto &type : groupDavTypes()) {
                if (collection.contentTypes() & type.first) {
                    resourceType.appendChild(document.createElementNS(Ns::groupdav(), Ns::qualifiedName(Ns::groupdav(), type.second)));
                    break;
                }
            }
        }
        prop.appendChild(resourceType);
    }

    appendTextProperty(document, prop, Ns::dav(), QStringLiteral("displayname"), collection.displayName());
    if (protocol == CalDav) {
        appendTextProperty(document, prop, Ns::caldav(), QStringLiteral("calendar-description"), description);
        QDomElement componentSet = document.createElementNS(Ns::caldav(), QStringLiteral("supported-calendar-component-set"));
        for (const auto &component : calendarComponents()) {
            if (collection.contentTypes() & component.first) {
                QDomElement comp = document.createElementNS(Ns::caldav(), QStringLiteral("comp"));
                comp.setAttribute(QStringLiteral("name"), component.second);
                componentSet.appendChild(comp);
            }
        }
        if (componentSet.hasChildNodes()) {
            prop.appendChild(componentSet);
        }
        appendTextProperty(document, prop, Ns::appleIcal(), QStringLiteral("calendar-color"), colorText(collection.color()));
        if (!prop.hasChildNodes()) {
            // Nothing to set: a MKCALENDAR without body, whose defaults are the server's.
            return QDomDocument();
        }
    } else if (protocol == CardDav) {
        appendTextProperty(document, prop, Ns::carddav(), QStringLiteral("addressbook-description"), description);
    }
    return document;
}

void DavCollectionCreateJob::start()
{
    Q_D(DavCollectionCreateJob);
    // The later steps use the result of davProtocol() without a check of their own. They rely on
    // this one, and on the protocol of mCollection staying the same throughout the job.
    if (!DavManager::davProtocol(d->mCollection.url().protocol())) {
        // The registry has logged the value; nothing says how to create it.
        d->recordFailure(nullptr, 0, CollectionCreateFailed);
        d->emitResult();
        return;
    }

    const QDomDocument document = DavCollectionCreateJobPrivate::creationQuery(d->mCollection, d->mDescription);
    const QString body = document.isNull() ? QString() : document.toString(1);
    const QUrl url = d->mCollection.url().url();
    // This choice has to agree with the root element that creationQuery() picks: mkcalendar for
    // CalDAV, mkcol for everything else.
    ZelIO::DavJob *job = d->mCollection.url().protocol() == CalDav ? DavManager::self()->createMkCalendarJob(url, body)
                                                                    : DavManager::self()->createMkColJob(url, body);
    DavJobRequests::addMetaData(job);
    d->track(job);
    // With the job as context object the connection goes away together with it, so the lambda does
    // not run on a destroyed d.
    connect(job, &ZelJob::result, this, [d](ZelJob *finished) {
        d->creationFinished(finished);
    });
}

// The order of the tests matters. resource-must-be-null is itself a precondition, so it has to be
// checked before the test for any precondition: a 409 with it gives CollectionCreateNotAllowed, a
// 409 with another one CollectionCreateRefused, and a 409 without any CollectionCreateFailed.
int DavCollectionCreateJobPrivate::creationErrorNumber(int responseCode, const QStringList &preconditions)
{
    // RFC 4918 §9.3.1: 405 for a URL that is mapped already. Radicale says
    // the same with 409 and DAV:resource-must-be-null (RFC 4791 §5.3.1.1).
    if (responseCode == 405 || preconditions.contains(QLatin1String("resource-must-be-null"))) {
        return CollectionCreateNotAllowed;
    }
    // A precondition failed, or a property could not be set.
    if (responseCode == 403 || !preconditions.isEmpty()) {
        return CollectionCreateRefused;
    }
    // 415: a body the server does not understand (RFC 4918 §9.3, a server
    // without extended MKCOL); 501: no MKCALENDAR at all.
    if (responseCode == 415 || responseCode == 501) {
        return CollectionCreateUnsupported;
    }
    return CollectionCreateFailed;
}

namespace
{
// Namespaces are dropped here, so the names are compared and shown by their local part alone.
QStringList childNames(const ResponseTree::Element &parent)
{
    QStringList names;
    for (ResponseTree::Element child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        names.append(child.localName());
    }
    return names;
}
} // namespace

// Gathers from a reply body what the server objected to. Three kinds of root element are
// understood; with any other, or with a body that cannot be read, no preconditions or reason are
// filled in and the caller goes by the HTTP status.
DavCollectionCreateJobPrivate::Refusal DavCollectionCreateJobPrivate::parseRefusal(const QByteArray &data)
{
    Refusal refusal;
    ResponseTree document;
    if (!DavResponse::readDocument(data, &document)) {
        return refusal;
    }
    const ResponseTree::Element root = document.root();
    QStringList refusedProperties;
    if (root.namespaceUri() == Ns::dav() && root.localName() == QLatin1String("error")) {
        refusal.preconditions = childNames(root);
    } else if (root.namespaceUri() == Ns::dav() && root.localName() == QLatin1String("multistatus")) {
        const ResponseTree::Element response = root.firstChildElement(Ns::dav(), QStringLiteral("response"));
        const QString status = response.firstChildElement(Ns::dav(), QStringLiteral("status")).text().trimmed();
        // The second word of the status line: "HTTP/1.1 403 Forbidden" gives 403. A missing or
        // non-numeric code gives 0, and creationFinished() then keeps the outer 207.
        refusal.status = status.section(QLatin1Char(' '), 1, 1).toInt();
        refusal.preconditions = childNames(response.firstChildElement(Ns::dav(), QStringLiteral("error")));
    } else if (root.localName() == QLatin1String("mkcol-response") || root.localName() == QLatin1String("mkcalendar-response")) {
        // Quirk: Xandikos writes its mkcalendar-response in a misspelt
        // namespace; only the local name is checked.
        for (ResponseTree::Element propstat = root.firstChildElement(Ns::dav(), QStringLiteral("propstat")); !propstat.isNull();
             propstat = propstat.nextSiblingElement(Ns::dav(), QStringLiteral("propstat"))) {
            const QString status = propstat.firstChildElement(Ns::dav(), QStringLiteral("status")).text().trimmed();
            // 424 marks the properties that failed only because another one did.
            if (DavResponse::isSuccessStatus(status) || status.contains(QLatin1String(" 424"))) {
                continue;
            }
            const QStringList names = childNames(propstat.firstChildElement(Ns::dav(), QStringLiteral("prop")));
            for (const QString &name : names) {
                // Gives entries such as "calendar-color: HTTP/1.1 403 Forbidden". They go into the
                // reason text only, not into the preconditions that creationErrorNumber() looks
                // at.
                refusedProperties.append(QStringLiteral("%1: %2").arg(name, status));
            }
        }
    }
    refusal.reason = (refusal.preconditions + refusedProperties).join(QStringLiteral(", "));
    return refusal;
}

void DavCollectionCreateJobPrivate::creationFinished(ZelJob *job)
{
    Q_Q(DavCollectionCreateJob);
    auto *request = qobject_cast<ZelIO::DavJob *>(job);
    // A request that failed by itself is reported first; the status and body are looked at only
    // when it has no error.
    if (!request || request->error() != 0) {
        checkRequestFailed(request, CollectionCreateFailed);
        emitResult();
        return;
    }

    // RFC 4918 §9.3.1 and RFC 4791 §5.3.1.2 answer a creation with 201 or
    // an error status. Quirk: Xandikos refuses with a 207 multistatus whose
    // response holds the real status; that status counts.
    int responseCode = responseCodeOf(request);
    Refusal refusal;
    if (responseCode == 207 || responseCode >= 400) {
        refusal = parseRefusal(request->responseData());
        // A 207 around a 403 is handled as a 403 from here on, while a 207 whose inner status is
        // below 400 counts as a success.
        if (responseCode == 207 && refusal.status >= 400) {
            responseCode = refusal.status;
        }
    }
    if (responseCode >= 400) {
        recordFailure(request, responseCode, creationErrorNumber(responseCode, refusal.preconditions));
        if (!refusal.reason.isEmpty()) {
            setJobErrorText(refusal.reason);
            setErrorTextFromDavError();
        }
        emitResult();
        return;
    }

    // The transport followed any redirection (RFC 4918 §5.2: a collection's
    // URL gains its slash): the collection is where the request ended. The
    // credentials go along only to their own origin.
    mCollection.setUrl(DavUrl(ZelIO::withCredentialsOf(request->url(), mCollection.url().url()), mCollection.url().protocol()));

    // Looked up after setUrl(), so the read-back goes to the collection's final URL. Depth 0 asks
    // for the collection itself without its members.
    const DavProtocolBase *protocol = DavManager::davProtocol(mCollection.url().protocol());
    ZelIO::DavJob *fetch =
        DavManager::self()->createPropFindJob(mCollection.url().url(), protocol->collectionsQuery()->buildQuery().toString(1), QStringLiteral("0"));
    DavJobRequests::addMetaData(fetch);
    track(fetch);
    QObject::connect(fetch, &ZelJob::result, q, [this](ZelJob *finished) {
        collectionFetched(finished);
    });
}

void DavCollectionCreateJobPrivate::collectionFetched(ZelJob *job)
{
    // A failed read-back does not undo the creation: the collection stays
    // as it was requested.
    auto *request = qobject_cast<ZelIO::DavJob *>(job);
    const int responseCode = responseCodeOf(request);
    // No error is set on this path, so the job still ends as a successful creation.
    if (request->error() != 0 || responseCode >= 400) {
        qCDebug(VELMOR_LOG) << "New collection not read back:" << responseCode << request->errorText();
        emitResult();
        return;
    }
    const DavProtocolBase *protocol = DavManager::davProtocol(mCollection.url().protocol());
    QVector<DavCollection> found;
    DavCollectionsFetchJobPrivate::parseCollectionsResponse(request->responseData(), request->url(), mCollection.url(), *protocol, nullptr, &found);
    // Depth 0 covers a single resource, so the first entry is the new collection. If the answer
    // holds no collection, the requested one is kept with its final URL.
    if (!found.isEmpty()) {
        mCollection = found.constFirst();
    }
    emitResult();
}
