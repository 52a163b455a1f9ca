/*
 * Turns a query builder into request text, either written directly for the two multiget classes or
 * serialised from the document that buildQuery() returns.
 */
#include "querytext_p.h"

#include "caldavmultigetquerybuilder.h"
#include "carddavmultigetquerybuilder.h"
#include "domtext_p.h"
#include "querydocuments_p.h"

#include <optional>
#include <typeinfo>

namespace Velmor
{

QString queryText(const XMLQueryBuilder &query)
{
    // A derived class may build a document of its own.
    std::optional<QString> text;
    // typeid compares the object's exact dynamic type. A dynamic_cast would also accept derived
    // classes and bypass their buildQuery().
    if (typeid(query) == typeid(CaldavMultigetQueryBuilder)) {
        text = QueryDocuments::multigetText(QueryDocuments::calendarMultiget(), query.parameter(QStringLiteral("urls")).toStringList());
    } else if (typeid(query) == typeid(CarddavMultigetQueryBuilder)) {
        text = QueryDocuments::multigetText(QueryDocuments::addressbookMultiget(), query.parameter(QStringLiteral("urls")).toStringList());
    }
    return text ? *std::move(text) : domText(query.buildQuery());
}

} // namespace Velmor
