#include "carddavmultigetquerybuilder.h"

#include "davnamespaces_p.h"
#include "querydocuments_p.h"

using namespace Velmor;

QDomDocument CarddavMultigetQueryBuilder::buildQuery() const
{
    return QueryDocuments::multiget({Ns::carddav(), QStringLiteral("addressbook-multiget")},
                                     {Ns::carddav(), QStringLiteral("address-data")},
                                     true,
                                     parameter(QStringLiteral("urls")).toStringList(),
                                     QueryDocuments::HrefForm::FullUrl);
}

QString CarddavMultigetQueryBuilder::mimeType() const
{
    return QString();
}
