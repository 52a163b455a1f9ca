/*
 * Supplies the CalDAV answers to the questions DavProtocolBase and DavMultigetProtocol ask: fixed
 * flags and names, fresh query builders, and two readings of server answers. A discovery answer is
 * first tested for being a calendar and then mapped to content types, both from properties that
 * collectionsQuery() requests. The object keeps no state, so each builder belongs to the caller
 * alone.
 */
#include "caldavprotocol.h"

#include "caldavcollectionquerybuilder.h"
#include "caldavitemsquerybuilder.h"
#include "caldavlisteventquerybuilder.h"
#include "caldavlistjournalquerybuilder.h"
#include "caldavlisttodoquerybuilder.h"
#include "caldavmultigetquerybuilder.h"
#include "davnamespaces_p.h"
#include "utils.h"

using namespace Velmor;

bool CaldavProtocol::supportsPrincipals() const
{
    return true;
}

bool CaldavProtocol::useReport() const
{
    return true;
}

bool CaldavProtocol::useMultiget() const
{
    return true;
}

QString CaldavProtocol::principalHomeSet() const
{
    return QStringLiteral("calendar-home-set");
}

QString CaldavProtocol::principalHomeSetNS() const
{
    return Ns::caldav();
}

XMLQueryBuilder::Ptr CaldavProtocol::collectionsQuery() const
{
    return std::make_shared<CaldavCollectionQueryBuilder>();
}

bool CaldavProtocol::containsCollection(const QDomElement &propElement) const
{
    // RFC 4791 §4.2: a calendar collection has CALDAV:calendar in its resource type.
    return !propElement.elementsByTagNameNS(Ns::caldav(), QStringLiteral("calendar")).isEmpty();
}

// Each list builder is tied to one component, so a full listing takes three queries.
QVector<XMLQueryBuilder::Ptr> CaldavProtocol::itemsQueries() const
{
    return {
        std::make_shared<CaldavListEventQueryBuilder>(),
        std::make_shared<CaldavListTodoQueryBuilder>(),
        std::make_shared<CaldavListJournalQueryBuilder>(),
    };
}

XMLQueryBuilder::Ptr CaldavProtocol::itemsReportQuery(const QStringList &urls) const
{
    // The key must stay "urls", the name CaldavMultigetQueryBuilder reads; under another name the
    // list would not reach the document.
    XMLQueryBuilder::Ptr builder = std::make_shared<CaldavMultigetQueryBuilder>();
    builder->setParameter(QStringLiteral("urls"), urls);
    return builder;
}

XMLQueryBuilder::Ptr CaldavProtocol::itemsDataQuery() const
{
    // No "component" parameter is set here, so the query covers the whole calendar unless the
    // caller sets one on the builder.
    return std::make_shared<CaldavItemsQueryBuilder>();
}

QString CaldavProtocol::responseNamespace() const
{
    return Ns::caldav();
}

QString CaldavProtocol::dataTagName() const
{
    return QStringLiteral("calendar-data");
}

// Walks from the propstat through DAV:prop and the component set to its comp children, and gathers
// one flag for each known component name.
DavCollection::ContentTypes CaldavProtocol::collectionContentTypes(const QDomElement &propstatElement) const
{
    const QString comp = QStringLiteral("comp");
    const QDomElement prop = Utils::firstChildElementNS(propstatElement, Ns::dav(), QStringLiteral("prop"));
    const QDomElement componentSet =
        Utils::firstChildElementNS(prop, Ns::caldav(), QStringLiteral("supported-calendar-component-set"));
    QDomElement component = Utils::firstChildElementNS(componentSet, Ns::caldav(), comp);

    // RFC 4791 §5.2.3: without the property the collection takes any
    // calendar component.
    if (component.isNull()) {
        // A component set that is present but has no comp child ends here too, and counts as
        // accepting everything.
        return DavCollection::Events | DavCollection::Todos | DavCollection::FreeBusy | DavCollection::Journal
            | DavCollection::Calendar;
    }

    DavCollection::ContentTypes types;
    for (; !component.isNull(); component = Utils::nextSiblingElementNS(component, Ns::caldav(), comp)) {
        // Quirk: servers write the component names in any letter case.
        const QString name = component.attribute(QStringLiteral("name")).toLower();
        if (name == QLatin1String("vcalendar")) {
            types |= DavCollection::Calendar;
        } else if (name == QLatin1String("vevent")) {
            types |= DavCollection::Events;
        } else if (name == QLatin1String("vtodo")) {
            types |= DavCollection::Todos;
        } else if (name == QLatin1String("vfreebusy")) {
            types |= DavCollection::FreeBusy;
        } else if (name == QLatin1String("vjournal")) {
            types |= DavCollection::Journal;
        }
    }
    return types;
}
