#include "caldavmultigetquerybuilder.h"

#include "davnamespaces_p.h"
#include "querydocuments_p.h"

using namespace Velmor;

QDomDocument CaldavMultigetQueryBuilder::buildQuery() const
{
    return QueryDocuments::multiget({Ns::caldav(), QStringLiteral("calendar-multiget")},
                                     {Ns::caldav(), QStringLiteral("calendar-data")},
                                     false,
                                     parameter(QStringLiteral("urls")).toStringList(),
                                     QueryDocuments::HrefForm::DecodedPath);
}

QString CaldavMultigetQueryBuilder::mimeType() const
{
    return QString();
}
