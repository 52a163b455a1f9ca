// A program that uses the installed library the way an application does.
#include <davitem.h>
#include <davurl.h>
#include <error.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    const Velmor::DavUrl url(QUrl(QStringLiteral("https://user:secret@dav.example.org/cal/")), Velmor::CardDav);
    const Velmor::DavItem item(url, QStringLiteral("text/vcard"), QByteArrayLiteral("BEGIN:VCARD"), QStringLiteral("\"1\""));

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << item;
    }
    Velmor::DavItem back;
    QDataStream in(bytes);
    in >> back;

    const bool ok = back.url().protocol() == Velmor::CardDav && back.data() == item.data() && back.etag() == item.etag()
        && !url.toDisplayString().contains(QLatin1String("secret"))
        && Velmor::Error(Velmor::MultigetUnsupported, 0, QString(), 0).errorText().contains(QLatin1String("MULTIGET"));
    std::printf("%s\n", ok ? "consumer ok" : "consumer FAILED");
    return ok ? 0 : 1;
}
