#ifndef VELMOR_ENUMS_H
#define VELMOR_ENUMS_H

#include "velmor_export.h"

#include <QFlags>
#include <QMetaType>

/**
 * Velmor's public API: the value types, the ETag cache, the job base and the
 * jobs, the protocol registry and its strategies' base classes. The job
 * framework (ZelJob) and the transport (ZelIO) live outside it.
 */
namespace Velmor
{

/**
 * The groupware protocols. The numbers are fixed: they index the strategy
 * registry (DavManager::davProtocol()) and are written, as decimal text, into
 * streamed DavUrl values. The underlying type is fixed to int so that a
 * value read from a stream or a caller outside 0 to 2 is still a value of
 * the type (the registry then reports it and yields no strategy).
 */
enum Protocol : int {
    CalDav = 0, ///< CalDAV (RFC 4791)
    CardDav = 1, ///< CardDAV (RFC 6352)
    GroupDav = 2, ///< GroupDAV
};

/** WebDAV access privileges (RFC 3744 §3), one bit each. Aggregates are not expanded. */
enum Privilege {
    None = 0x0,
    Read = 0x1,
    Write = 0x2,
    WriteProperties = 0x4,
    WriteContent = 0x8,
    Unlock = 0x10,
    ReadAcl = 0x20,
    ReadCurrentUserPrivilegeSet = 0x40,
    WriteAcl = 0x80,
    Bind = 0x100,
    Unbind = 0x200,
    All = 0x400,
};
/** A combination of Privilege bits. */
Q_DECLARE_FLAGS(Privileges, Privilege)
Q_DECLARE_OPERATORS_FOR_FLAGS(Privileges)

} // namespace Velmor

Q_DECLARE_METATYPE(Velmor::Protocol)

#endif
