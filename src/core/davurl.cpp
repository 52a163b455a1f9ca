#include "davurl.h"

using namespace Velmor;

class Velmor::DavUrlPrivate : public QSharedData
{
public:
    Protocol mProtocol = CalDav;
    QUrl mUrl;
};

DavUrl::DavUrl()
    : d(new DavUrlPrivate)
{
}

DavUrl::DavUrl(const QUrl &url, Protocol protocol)
    : d(new DavUrlPrivate)
{
    d->mUrl = url;
    d->mProtocol = protocol;
}

DavUrl::DavUrl(const DavUrl &other) = default;
DavUrl::DavUrl(DavUrl &&other) noexcept = default;
DavUrl::~DavUrl() = default;
DavUrl &DavUrl::operator=(const DavUrl &other) = default;
DavUrl &DavUrl::operator=(DavUrl &&other) noexcept = default;

QUrl DavUrl::url() const
{
    return d->mUrl;
}

void DavUrl::setUrl(const QUrl &url)
{
    d->mUrl = url;
}

Protocol DavUrl::protocol() const
{
    return d->mProtocol;
}

void DavUrl::setProtocol(Protocol protocol)
{
    d->mProtocol = protocol;
}

QString DavUrl::toDisplayString() const
{
    QUrl url = d->mUrl;
    url.setUserInfo(QString());
    return url.toDisplayString();
}

QDataStream &Velmor::operator<<(QDataStream &stream, const DavUrl &url)
{
    // The protocol goes out as decimal text, so that a stream stays readable
    // whatever integer width the writer used.
    stream << QString::number(url.protocol(), 10);
    stream << url.url();
    return stream;
}

QDataStream &Velmor::operator>>(QDataStream &stream, DavUrl &davUrl)
{
    QString protocolText;
    QUrl url;
    stream >> protocolText;
    stream >> url;
    // toInt() gives 0 (CalDav) for text that is no number. Values outside the
    // enumeration are kept as read; DavManager reports them when used.
    const int protocol = protocolText.toInt(nullptr, 10);
    davUrl = DavUrl(url, static_cast<Protocol>(protocol));
    return stream;
}
