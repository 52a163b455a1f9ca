#include "querydocuments_p.h"

#include "davnamespaces_p.h"
#include "xmlquerybuilder.h"

#include <QUrl>

using namespace Velmor;

namespace
{
// Elements of the DAV RFCs' namespaces get no prefix, and the serialiser
// declares the namespace where it changes; those of an extension get their
// prefix (Ns::qualifiedName()).
QDomElement appendElement(QDomDocument &doc, QDomElement parent, const QString &ns, const QString &name)
{
    QDomElement element = doc.createElementNS(ns, Ns::qualifiedName(ns, name));
    parent.appendChild(element);
    return element;
}

QDomElement appendRoot(QDomDocument &doc, const QString &ns, const QString &name)
{
    // A default-constructed document is null until its first node exists,
    // so the root is created before the document is used as a parent.
    QDomElement root = doc.createElementNS(ns, name);
    doc.appendChild(root);
    return root;
}

} // namespace

QDomDocument QueryDocuments::propfind(const QVector<PropertyName> &properties)
{
    QDomDocument doc;
    QDomElement root = appendRoot(doc, Ns::dav(), QStringLiteral("propfind"));
    QDomElement prop = appendElement(doc, root, Ns::dav(), QStringLiteral("prop"));
    for (const PropertyName &property : properties) {
        appendElement(doc, prop, property.first, property.second);
    }
    return doc;
}

QDomDocument QueryDocuments::itemListPropfind()
{
    return propfind({
        {Ns::dav(), QStringLiteral("displayname")},
        {Ns::dav(), QStringLiteral("resourcetype")},
        {Ns::dav(), QStringLiteral("getetag")},
    });
}

QDomDocument QueryDocuments::calendarQuery(const XMLQueryBuilder &builder, const QString &component, bool withData)
{
    const QString start = builder.parameter(QStringLiteral("start")).toString();
    const QString end = builder.parameter(QStringLiteral("end")).toString();

    QDomDocument doc;
    QDomElement root = appendRoot(doc, Ns::caldav(), QStringLiteral("calendar-query"));

    QDomElement prop = appendElement(doc, root, Ns::dav(), QStringLiteral("prop"));
    appendElement(doc, prop, Ns::dav(), QStringLiteral("getetag"));
    if (withData || builder.parameter(QStringLiteral("data")).toBool()) {
        appendElement(doc, prop, Ns::caldav(), QStringLiteral("calendar-data"));
    } else {
        appendElement(doc, prop, Ns::dav(), QStringLiteral("resourcetype"));
    }

    QDomElement filter = appendElement(doc, root, Ns::caldav(), QStringLiteral("filter"));
    QDomElement calendarFilter = appendElement(doc, filter, Ns::caldav(), QStringLiteral("comp-filter"));
    calendarFilter.setAttribute(QStringLiteral("name"), QStringLiteral("VCALENDAR"));
    // RFC 4791 §9.7.1: a VCALENDAR filter alone matches every calendar
    // object resource of the collection.
    if (component.isEmpty()) {
        return doc;
    }
    QDomElement componentFilter = appendElement(doc, calendarFilter, Ns::caldav(), QStringLiteral("comp-filter"));
    componentFilter.setAttribute(QStringLiteral("name"), component);

    // RFC 4791 §9.9: either bound may be left out for an open-ended range.
    // The values go in as given; the caller writes them as UTC date-times.
    if (!start.isEmpty() || !end.isEmpty()) {
        QDomElement timeRange = appendElement(doc, componentFilter, Ns::caldav(), QStringLiteral("time-range"));
        if (!start.isEmpty()) {
            timeRange.setAttribute(QStringLiteral("start"), start);
        }
        if (!end.isEmpty()) {
            timeRange.setAttribute(QStringLiteral("end"), end);
        }
    }
    return doc;
}

QDomDocument QueryDocuments::addressbookQuery()
{
    QDomDocument doc;
    QDomElement root = appendRoot(doc, Ns::carddav(), QStringLiteral("addressbook-query"));
    QDomElement prop = appendElement(doc, root, Ns::dav(), QStringLiteral("prop"));
    appendElement(doc, prop, Ns::dav(), QStringLiteral("getetag"));
    appendElement(doc, prop, Ns::carddav(), QStringLiteral("address-data"));
    // RFC 6352 §10.5: a filter without any prop-filter matches every address
    // object resource.
    appendElement(doc, root, Ns::carddav(), QStringLiteral("filter"));
    return doc;
}

QDomDocument QueryDocuments::syncCollection(const QString &token, const PropertyName &data)
{
    QDomDocument doc;
    QDomElement root = appendRoot(doc, Ns::dav(), QStringLiteral("sync-collection"));
    // RFC 6578 §3.2: an empty token asks for every member (the first sync).
    QDomElement tokenElement = appendElement(doc, root, Ns::dav(), QStringLiteral("sync-token"));
    if (!token.isEmpty()) {
        tokenElement.appendChild(doc.createTextNode(token));
    }
    // Level 1: the members of the collection, not of its sub-collections.
    appendElement(doc, root, Ns::dav(), QStringLiteral("sync-level")).appendChild(doc.createTextNode(QStringLiteral("1")));
    QDomElement prop = appendElement(doc, root, Ns::dav(), QStringLiteral("prop"));
    appendElement(doc, prop, Ns::dav(), QStringLiteral("getetag"));
    if (!data.second.isEmpty()) {
        appendElement(doc, prop, data.first, data.second);
    }
    return doc;
}

QueryDocuments::Multiget QueryDocuments::calendarMultiget()
{
    return {{Ns::caldav(), QStringLiteral("calendar-multiget")}, {Ns::caldav(), QStringLiteral("calendar-data")}, false, HrefForm::Path};
}

QueryDocuments::Multiget QueryDocuments::addressbookMultiget()
{
    return {{Ns::carddav(), QStringLiteral("addressbook-multiget")}, {Ns::carddav(), QStringLiteral("address-data")}, true, HrefForm::FullUrl};
}

QDomDocument QueryDocuments::multiget(const Multiget &multiget, const QStringList &urls)
{
    QDomDocument doc;
    if (urls.isEmpty()) {
        return doc;
    }

    QDomElement rootElement = appendRoot(doc, multiget.root.first, multiget.root.second);
    QDomElement prop = appendElement(doc, rootElement, Ns::dav(), QStringLiteral("prop"));
    appendElement(doc, prop, Ns::dav(), QStringLiteral("getetag"));
    QDomElement dataElement = appendElement(doc, prop, multiget.data.first, multiget.data.second);
    if (multiget.dataAllProp) {
        appendElement(doc, dataElement, Ns::dav(), QStringLiteral("allprop"));
    }

    for (const QString &entry : urls) {
        // An href is a URI reference (RFC 4918 §8.3, RFC 3986 §4.1), which
        // the server decodes once: QUrl's encoded form writes a space, a
        // non-ASCII letter (as UTF-8 bytes) and every character outside the
        // URI syntax percent-encoded, and keeps the escapes already in the
        // entry, so "code%2541.ics" keeps naming "code%41.ics" and "%2F"
        // stays no "/". Servers answer a raw space or raw UTF-8 with 400,
        // 403 or 404. A complete URL never carries the user's name and
        // password into the request body: the server needs neither to find
        // the item.
        const QUrl url = QUrl::fromUserInput(entry);
        const QString text = multiget.hrefForm == HrefForm::Path ? url.path(QUrl::FullyEncoded) : QString::fromLatin1(url.toEncoded(QUrl::RemoveUserInfo));
        QDomElement href = appendElement(doc, rootElement, Ns::dav(), QStringLiteral("href"));
        href.appendChild(doc.createTextNode(text));
    }
    return doc;
}
