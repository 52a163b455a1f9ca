/*
 * Names the five properties that address book discovery asks for and leaves the XML to
 * QueryDocuments::propfind. CarddavProtocol::containsCollection() needs resourcetype among them to
 * recognise an address book.
 */
#include "carddavcollectionquerybuilder.h"

#include "davnamespaces_p.h"
#include "querydocuments_p.h"

using namespace Velmor;

QDomDocument CarddavCollectionQueryBuilder::buildQuery() const
{
    return QueryDocuments::propfind({
        {Ns::dav(), QStringLiteral("displayname")},
        {Ns::dav(), QStringLiteral("resourcetype")},
        {Ns::dav(), QStringLiteral("current-user-privilege-set")},
        {Ns::calendarServer(), QStringLiteral("getctag")},
        {Ns::dav(), QStringLiteral("supported-report-set")},
    });
}

QString CarddavCollectionQueryBuilder::mimeType() const
{
    return QString();
}
