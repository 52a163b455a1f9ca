/*
 * Hands out one strategy object per protocol and builds the library's WebDAV request jobs.
 * davProtocol() goes through the single self() instance to protocol(), which checks the value,
 * fills the slot on first request and returns a pointer the manager still owns. The create
 * functions touch no slot; each one makes a job without progress display, adds the shared metadata
 * and returns it to the caller.
 */
#include "davmanager.h"

#include "caldavprotocol.h"
#include "carddavprotocol.h"
#include "groupdavprotocol.h"
#include "velmordebug_p.h"
#include "zelio.h"
#include "zeliodavjob.h"

using namespace Velmor;

namespace
{
// Every request of the library: no cookie jar, and nothing that could ask a
// person for credentials in the middle of a job.
void addStandardMetaData(ZelIO::DavJob *job)
{
    job->addMetaData(QStringLiteral("cookies"), QStringLiteral("none"));
    job->addMetaData(QStringLiteral("no-auth-prompt"), QStringLiteral("true"));
}
} // namespace

DavManager::DavManager() = default;

// Releases the strategies from the last slot to the first; slots never requested are null, and
// resetting them does nothing.
DavManager::~DavManager()
{
    for (int i = 2; i >= 0; --i) {
        mProtocols[i].reset();
    }
}

DavManager *DavManager::self()
{
    // A function-local static: initialised once, destroyed at exit.
    static DavManager manager;
    return &manager;
}

DavProtocolBase *DavManager::davProtocol(Protocol protocol)
{
    return self()->protocol(protocol);
}

DavProtocolBase *DavManager::protocol(Protocol protocol)
{
    // The value becomes an array index below, so anything outside CalDav to GroupDav, such as a
    // cast integer of -1, must be turned away first.
    if (protocol < CalDav || protocol > GroupDav) {
        qCCritical(VELMOR_LOG).nospace() << "Unknown protocol: " << static_cast<int>(protocol);
        return nullptr;
    }

    // A reference, so that the reset() calls below fill the array itself and later requests find
    // the same object.
    std::unique_ptr<DavProtocolBase> &slot = mProtocols[protocol];
    if (!slot) {
        switch (protocol) {
        case CalDav:
            slot.reset(new CaldavProtocol);
            break;
        case CardDav:
            slot.reset(new CarddavProtocol);
            break;
        case GroupDav:
            slot.reset(new GroupdavProtocol);
            break;
        }
    }
    return slot.get();
}

ZelIO::DavJob *DavManager::createPropFindJob(const QUrl &url, const QString &document, const QString &depth) const
{
    ZelIO::DavJob *job = ZelIO::davPropFind(url, document, depth, ZelIO::HideProgressInfo);
    addStandardMetaData(job);
    // Keeps the depth readable from the job itself, for code that later holds only the job.
    job->setProperty("davDepth", QVariant::fromValue(depth));
    return job;
}

ZelIO::DavJob *DavManager::createReportJob(const QUrl &url, const QString &document, const QString &depth) const
{
    ZelIO::DavJob *job = ZelIO::davReport(url, document, depth, ZelIO::HideProgressInfo);
    addStandardMetaData(job);
    job->setProperty("davDepth", QVariant::fromValue(depth));
    return job;
}

// Takes no depth and so sets no "davDepth" property, unlike the PROPFIND and REPORT jobs.
ZelIO::DavJob *DavManager::createPropPatchJob(const QUrl &url, const QString &document) const
{
    ZelIO::DavJob *job = ZelIO::davPropPatch(url, document, ZelIO::HideProgressInfo);
    // Quirk: some servers reject a PROPPATCH without an XML media type.
    job->addMetaData(QStringLiteral("customHTTPHeader"), QStringLiteral("Content-Type: text/xml"));
    addStandardMetaData(job);
    return job;
}

ZelIO::DavJob *DavManager::createMkColJob(const QUrl &url, const QString &document) const
{
    ZelIO::DavJob *job = ZelIO::davMkCol(url, document, ZelIO::HideProgressInfo);
    addStandardMetaData(job);
    return job;
}

ZelIO::DavJob *DavManager::createMkCalendarJob(const QUrl &url, const QString &document) const
{
    ZelIO::DavJob *job = ZelIO::davMkCalendar(url, document, ZelIO::HideProgressInfo);
    addStandardMetaData(job);
    return job;
}
