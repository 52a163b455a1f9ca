#include "protocolinfo.h"

#include "davmanager.h"
#include "davprotocolbase.h"

// The parts of ProtocolInfo that ask the protocol's strategy: they live with
// the registry, above the value types that the rest of ProtocolInfo serves.
using namespace Velmor;

bool ProtocolInfo::useMultiget(Protocol protocol)
{
    const DavProtocolBase *strategy = DavManager::davProtocol(protocol);
    return strategy && strategy->useMultiget();
}

QString ProtocolInfo::principalHomeSet(Protocol protocol)
{
    const DavProtocolBase *strategy = DavManager::davProtocol(protocol);
    return strategy ? strategy->principalHomeSet() : QString();
}

QString ProtocolInfo::principalHomeSetNS(Protocol protocol)
{
    const DavProtocolBase *strategy = DavManager::davProtocol(protocol);
    return strategy ? strategy->principalHomeSetNS() : QString();
}
