/*
 * Names the seven properties that calendar discovery asks for and leaves the XML to
 * QueryDocuments::propfind. CaldavProtocol depends on two of them: containsCollection() looks
 * inside resourcetype, and collectionContentTypes() reads supported-calendar-component-set.
 */
#include "caldavcollectionquerybuilder.h"

#include "davnamespaces_p.h"
#include "querydocuments_p.h"

using namespace Velmor;

QDomDocument CaldavCollectionQueryBuilder::buildQuery() const
{
    return QueryDocuments::propfind({
        {Ns::dav(), QStringLiteral("displayname")},
        {Ns::dav(), QStringLiteral("resourcetype")},
        {Ns::appleIcal(), QStringLiteral("calendar-color")},
        {Ns::caldav(), QStringLiteral("supported-calendar-component-set")},
        {Ns::dav(), QStringLiteral("current-user-privilege-set")},
        {Ns::calendarServer(), QStringLiteral("getctag")},
        {Ns::dav(), QStringLiteral("supported-report-set")},
    });
}

QString CaldavCollectionQueryBuilder::mimeType() const
{
    return QString();
}
