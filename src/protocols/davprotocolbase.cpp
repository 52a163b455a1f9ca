/*
 * Gives both home set questions empty defaults, so a protocol without principals need not override
 * them.
 */
#include "davprotocolbase.h"

using namespace Velmor;

DavProtocolBase::DavProtocolBase() = default;

DavProtocolBase::~DavProtocolBase() = default;

QString DavProtocolBase::principalHomeSet() const
{
    return QString();
}

QString DavProtocolBase::principalHomeSetNS() const
{
    return QString();
}
