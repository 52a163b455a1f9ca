#ifndef VELMOR_PROTOCOLINFO_H
#define VELMOR_PROTOCOLINFO_H

#include "enums.h"
#include "velmor_export.h"

#include <QString>

namespace Velmor
{
/** Per-protocol facts for callers that hold nothing but a Protocol value. */
namespace ProtocolInfo
{
/** Whether the protocol fetches many items with one multiget REPORT. */
VELMOR_EXPORT bool useMultiget(Protocol protocol);

/** The local name of the principal property listing the protocol's home collections; empty for GroupDav. */
VELMOR_EXPORT QString principalHomeSet(Protocol protocol);

/** The namespace of principalHomeSet(); empty for GroupDav. */
VELMOR_EXPORT QString principalHomeSetNS(Protocol protocol);

/** "CalDav", "CardDav" or "GroupDav"; empty for any other value. */
VELMOR_EXPORT QString protocolName(Protocol protocol);

/**
 * The protocol named exactly (case-sensitive) by protocolName(); CalDav,
 * with a critical diagnostic, for any other name.
 */
VELMOR_EXPORT Protocol protocolByName(const QString &name);

/** The MIME type of contact items: "text/vcard" for CardDav, "text/x-vcard" for GroupDav, else empty. */
VELMOR_EXPORT QString contactsMimeType(Protocol protocol);
} // namespace ProtocolInfo
} // namespace Velmor

#endif
