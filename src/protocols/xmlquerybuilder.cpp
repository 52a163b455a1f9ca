/*
 * Holds a builder's named parameters in a map, which setParameter() fills and parameter() reads
 * without inserting missing keys.
 */
#include "xmlquerybuilder.h"

using namespace Velmor;

XMLQueryBuilder::XMLQueryBuilder() = default;

XMLQueryBuilder::~XMLQueryBuilder() = default;

void XMLQueryBuilder::setParameter(const QString &key, const QVariant &value)
{
    mParameters[key] = value;
}

QVariant XMLQueryBuilder::parameter(const QString &key) const
{
    return mParameters.value(key);
}
