/*
 * Describes GroupDAV to the rest of the library: fixed answers rule out principals, REPORT and
 * multiget, and each request for a query creates a new builder. One marker table serves both the
 * test for whether a response names a collection and the mapping to content types, so the two
 * recognise the same names but search at different depths.
 */
#include "groupdavprotocol.h"

#include "davnamespaces_p.h"
#include "groupdavcollectionquerybuilder.h"
#include "groupdavitemquerybuilder.h"
#include "utils.h"

using namespace Velmor;

namespace
{
// The GroupDAV resource types of collections, and what each holds.
const struct {
    const char *name;
    DavCollection::ContentType type;
} collectionMarkers[] = {
    {"vevent-collection", DavCollection::Events},
    {"vtodo-collection", DavCollection::Todos},
    {"vcard-collection", DavCollection::Contacts},
};
} // namespace

bool GroupdavProtocol::supportsPrincipals() const
{
    return false;
}

bool GroupdavProtocol::useReport() const
{
    return false;
}

bool GroupdavProtocol::useMultiget() const
{
    return false;
}

XMLQueryBuilder::Ptr GroupdavProtocol::collectionsQuery() const
{
    return std::make_shared<GroupdavCollectionQueryBuilder>();
}

// The search covers all descendants, so a marker at any depth below propElement counts, while
// collectionContentTypes() accepts direct children of the resource type only.
bool GroupdavProtocol::containsCollection(const QDomElement &propElement) const
{
    for (const auto &marker : collectionMarkers) {
        if (!propElement.elementsByTagNameNS(Ns::groupdav(), QLatin1String(marker.name)).isEmpty()) {
            return true;
        }
    }
    return false;
}

QVector<XMLQueryBuilder::Ptr> GroupdavProtocol::itemsQueries() const
{
    return {std::make_shared<GroupdavItemQueryBuilder>()};
}

DavCollection::ContentTypes GroupdavProtocol::collectionContentTypes(const QDomElement &propstatElement) const
{
    const QDomElement prop = Utils::firstChildElementNS(propstatElement, Ns::dav(), QStringLiteral("prop"));
    const QDomElement resourceType = Utils::firstChildElementNS(prop, Ns::dav(), QStringLiteral("resourcetype"));

    // Only markers directly in the resource type count here.
    DavCollection::ContentTypes types;
    for (const auto &marker : collectionMarkers) {
        if (!Utils::firstChildElementNS(resourceType, Ns::groupdav(), QLatin1String(marker.name)).isNull()) {
            types |= marker.type;
        }
    }
    return types;
}
