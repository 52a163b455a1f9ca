/*
 * Delegates to the shared addressbook-query document, which takes no parameters from this builder.
 */
#include "carddavitemsquerybuilder.h"

#include "querydocuments_p.h"

using namespace Velmor;

QDomDocument CarddavItemsQueryBuilder::buildQuery() const
{
    return QueryDocuments::addressbookQuery();
}

QString CarddavItemsQueryBuilder::mimeType() const
{
    return QString();
}
