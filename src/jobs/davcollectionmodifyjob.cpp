#include "davcollectionmodifyjob.h"
#include "davcollectionmodifyjob_p.h"

#include "davjobrequests_p.h"
#include "davmanager.h"
#include "davnamespaces_p.h"
#include "davresponse_p.h"
#include "zeliodavjob.h"

using namespace Velmor;

DavCollectionModifyJob::DavCollectionModifyJob(const DavUrl &url, QObject *parent)
    : DavJobBase(new DavCollectionModifyJobPrivate, parent)
{
    Q_D(DavCollectionModifyJob);
    d->mUrl = url;
    d->mOrigin = url.url();
}

QDomElement DavCollectionModifyJobPrivate::createPropertyElement(const QString &name, const QString &ns)
{
    if (!ns.isEmpty()) {
        return mElementFactory.createElementNS(ns, Ns::qualifiedName(ns, name));
    }
    // QDom writes an element without namespace with no declaration of its
    // own, so inside "prop" (default namespace "DAV:") the server would read
    // it as a DAV: property. Undeclaring the default namespace keeps it in
    // no namespace on the wire (Namespaces in XML 1.0 §6.2).
    QDomElement element = mElementFactory.createElement(name);
    element.setAttribute(QStringLiteral("xmlns"), QString());
    return element;
}

void DavCollectionModifyJob::setProperty(const QString &name, const QString &value, const QString &ns)
{
    Q_D(DavCollectionModifyJob);
    QDomElement element = d->createPropertyElement(name, ns);
    element.appendChild(d->mElementFactory.createTextNode(value));
    d->mSetProperties.append(element);
}

void DavCollectionModifyJob::removeProperty(const QString &name, const QString &ns)
{
    Q_D(DavCollectionModifyJob);
    d->mRemoveProperties.append(d->createPropertyElement(name, ns));
}

// One "set" or "remove" block of a propertyupdate (RFC 4918 §14.19).
static void appendBlock(QDomDocument &document, QDomElement &root, const QString &blockName,
                        const QVector<QDomElement> &properties)
{
    if (properties.isEmpty()) {
        return;
    }
    QDomElement block = document.createElementNS(Ns::dav(), blockName);
    QDomElement prop = document.createElementNS(Ns::dav(), QStringLiteral("prop"));
    for (const QDomElement &property : properties) {
        prop.appendChild(property);
    }
    block.appendChild(prop);
    root.appendChild(block);
}

void DavCollectionModifyJob::start()
{
    Q_D(DavCollectionModifyJob);
    if (d->mSetProperties.isEmpty() && d->mRemoveProperties.isEmpty()) {
        d->setError(NothingToModify);
        d->setErrorTextFromDavError();
        d->emitResult();
        return;
    }

    QDomDocument document;
    QDomElement root = document.createElementNS(Ns::dav(), QStringLiteral("propertyupdate"));
    document.appendChild(root);
    // Servers apply the instructions in document order (RFC 4918 §9.2), so
    // the values set come before the properties removed.
    appendBlock(document, root, QStringLiteral("set"), d->mSetProperties);
    appendBlock(document, root, QStringLiteral("remove"), d->mRemoveProperties);

    ZelIO::DavJob *job = DavManager::self()->createPropPatchJob(d->mUrl.url(), document.toString(1));
    DavJobRequests::addMetaData(job);
    d->track(job);
    connect(job, &ZelJob::result, this, [d](ZelJob *job) {
        d->davJobFinished(job);
    });
}

void DavCollectionModifyJobPrivate::davJobFinished(ZelJob *job)
{
    auto *davJob = qobject_cast<ZelIO::DavJob *>(job);
    if (checkRequestFailed(davJob, CollectionModifyFailed)) {
        emitResult();
        return;
    }

    const Outcome outcome = parsePropPatchResponse(davJob->responseData());
    if (outcome.rejected) {
        setError(PropertyUpdateRejected);
        setJobErrorText(outcome.description);
        setErrorTextFromDavError();
    }
    emitResult();
}

DavCollectionModifyJobPrivate::Outcome DavCollectionModifyJobPrivate::parsePropPatchResponse(const QByteArray &data)
{
    // A 207 answer tells per property whether it was changed
    // (RFC 4918 §9.2.1); the request is atomic, so one refused property
    // means nothing was changed. Only the first response is about the
    // collection.
    Outcome outcome;
    ResponseTree document;
    DavResponse::readDocument(data, &document);
    const ResponseTree::Element response = document.root().firstChildElement(Ns::dav(), QStringLiteral("response"));
    response.forEachDescendant(Ns::dav(), QStringLiteral("propstat"), [&outcome](const ResponseTree::Element &propstat) {
        if (outcome.rejected || DavResponse::isSuccessStatus(propstat.firstChildElement(Ns::dav(), QStringLiteral("status")).text())) {
            return;
        }
        outcome.rejected = true;
    });
    if (outcome.rejected) {
        outcome.description = response.firstChildElement(Ns::dav(), QStringLiteral("responsedescription")).text();
    }
    return outcome;
}
