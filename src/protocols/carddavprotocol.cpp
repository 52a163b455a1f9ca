/*
 * Supplies the CardDAV answers to the protocol questions: fixed flags and names, fresh query
 * builders, and the test for an address book. Items are listed by one PROPFIND, as useReport() is
 * false, yet their data can still be fetched by a multiget or addressbook-query REPORT. Nothing is
 * stored between calls.
 */
#include "carddavprotocol.h"

#include "carddavcollectionquerybuilder.h"
#include "carddavitemsquerybuilder.h"
#include "carddavlistitemsquerybuilder.h"
#include "carddavmultigetquerybuilder.h"
#include "davnamespaces_p.h"

using namespace Velmor;

bool CarddavProtocol::supportsPrincipals() const
{
    return true;
}

// Must agree with itemsQueries(), whose single builder makes a PROPFIND body; true would announce
// that body as a REPORT.
bool CarddavProtocol::useReport() const
{
    return false;
}

bool CarddavProtocol::useMultiget() const
{
    return true;
}

QString CarddavProtocol::principalHomeSet() const
{
    return QStringLiteral("addressbook-home-set");
}

QString CarddavProtocol::principalHomeSetNS() const
{
    return Ns::carddav();
}

XMLQueryBuilder::Ptr CarddavProtocol::collectionsQuery() const
{
    return std::make_shared<CarddavCollectionQueryBuilder>();
}

bool CarddavProtocol::containsCollection(const QDomElement &propElement) const
{
    // RFC 6352 §5.2: an address book has CARDDAV:addressbook in its resource type.
    return !propElement.elementsByTagNameNS(Ns::carddav(), QStringLiteral("addressbook")).isEmpty();
}

QVector<XMLQueryBuilder::Ptr> CarddavProtocol::itemsQueries() const
{
    return {std::make_shared<CarddavListItemsQueryBuilder>()};
}

XMLQueryBuilder::Ptr CarddavProtocol::itemsReportQuery(const QStringList &urls) const
{
    XMLQueryBuilder::Ptr builder = std::make_shared<CarddavMultigetQueryBuilder>();
    // The key must match the one CarddavMultigetQueryBuilder reads.
    builder->setParameter(QStringLiteral("urls"), urls);
    return builder;
}

XMLQueryBuilder::Ptr CarddavProtocol::itemsDataQuery() const
{
    return std::make_shared<CarddavItemsQueryBuilder>();
}

QString CarddavProtocol::responseNamespace() const
{
    return Ns::carddav();
}

// Forms one qualified name together with responseNamespace(), so the two have to change together.
QString CarddavProtocol::dataTagName() const
{
    return QStringLiteral("address-data");
}

DavCollection::ContentTypes CarddavProtocol::collectionContentTypes(const QDomElement &) const
{
    // An address book holds contacts and nothing else.
    return DavCollection::Contacts;
}
