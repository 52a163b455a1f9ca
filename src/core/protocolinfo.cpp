/*
 * Maps Protocol values to fixed strings through switches, and finds the value for a name by
 * comparing it with those same strings.
 */
#include "protocolinfo.h"

#include "velmordebug_p.h"

using namespace Velmor;

QString ProtocolInfo::protocolName(Protocol protocol)
{
    switch (protocol) {
    case CalDav:
        return QStringLiteral("CalDav");
    case CardDav:
        return QStringLiteral("CardDav");
    case GroupDav:
        return QStringLiteral("GroupDav");
    }
    return QString();
}

Protocol ProtocolInfo::protocolByName(const QString &name)
{
    // Comparing against protocolName() keeps both directions in step, but a protocol left out of
    // this list would be reported as unexpected.
    for (Protocol protocol : {CalDav, CardDav, GroupDav}) {
        if (name == protocolName(protocol)) {
            return protocol;
        }
    }
    qCCritical(VELMOR_LOG).nospace() << "Unexpected protocol name : " << name;
    return CalDav;
}

QString ProtocolInfo::contactsMimeType(Protocol protocol)
{
    switch (protocol) {
    case CardDav:
        return QStringLiteral("text/vcard");
    case GroupDav:
        return QStringLiteral("text/x-vcard");
    case CalDav:
        break;
    }
    return QString();
}
