/*
 * Names the five properties that GroupDAV discovery asks for and leaves the XML to
 * QueryDocuments::propfind. Unlike the CalDAV list, it requests neither the supported component
 * set nor the supported reports.
 */
#include "groupdavcollectionquerybuilder.h"

#include "davnamespaces_p.h"
#include "querydocuments_p.h"

using namespace Velmor;

QDomDocument GroupdavCollectionQueryBuilder::buildQuery() const
{
    return QueryDocuments::propfind({
        {Ns::dav(), QStringLiteral("displayname")},
        {Ns::dav(), QStringLiteral("resourcetype")},
        {Ns::appleIcal(), QStringLiteral("calendar-color")},
        {Ns::dav(), QStringLiteral("current-user-privilege-set")},
        {Ns::calendarServer(), QStringLiteral("getctag")},
    });
}

QString GroupdavCollectionQueryBuilder::mimeType() const
{
    return QString();
}
