#include "groupdavcollectionquerybuilder.h"

#include "davnamespaces_p.h"
#include "querydocuments_p.h"

using namespace Velmor;

QDomDocument GroupdavCollectionQueryBuilder::buildQuery() const
{
    return QueryDocuments::propfind({
        {Ns::dav(), QStringLiteral("displayname")},
        {Ns::dav(), QStringLiteral("resourcetype")},
    });
}

QString GroupdavCollectionQueryBuilder::mimeType() const
{
    return QString();
}
