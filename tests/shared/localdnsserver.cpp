/*
 * Answers SRV and TXT queries over UDP from records held in memory and notes each question it
 * could read. addSrv() and addTxt() fill two tables keyed by lower-case name. Once listen() has
 * bound the port, readyRead leads to readQueries(), which passes each datagram to answer() and
 * sends back the bytes it builds. This runs on the event loop of the object's thread, so a caller
 * that blocks that thread gets no answers.
 */
#include "localdnsserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>

namespace
{
constexpr quint16 TypeSrv = 33;
constexpr quint16 TypeTxt = 16;
constexpr quint16 ClassIn = 1;

/** A domain name in DNS wire form (RFC 1035 §3.1): length-prefixed labels and a zero. */
QByteArray encodedName(const QString &name)
{
    QByteArray wire;
    // Skipping empty parts makes a trailing dot harmless and turns an empty name into the lone
    // zero byte of the root. As an example, "a.bc" becomes 1 a 2 b c 0.
    const QStringList labels = name.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (const QString &label : labels) {
        const QByteArray bytes = label.toUtf8();
        wire.append(char(bytes.size()));
        wire.append(bytes);
    }
    wire.append('\0');
    return wire;
}

// DNS numbers are big-endian: 0x8180 is written as 81, then 80.
void appendUint16(QByteArray *data, quint16 value)
{
    data->append(char(value >> 8));
    data->append(char(value & 0xff));
}

void appendRecord(QByteArray *data, quint16 type, const QByteArray &rdata)
{
    // The two top bits mark a pointer and the rest, 0x00c, is offset 12. That holds because
    // answer() puts the question directly after the 12-byte header.
    appendUint16(data, 0xc00c); // the name: a pointer to the question's
    appendUint16(data, type);
    appendUint16(data, ClassIn);
    data->append(QByteArray::fromHex("0000003c")); // TTL 60 s
    appendUint16(data, quint16(rdata.size()));
    data->append(rdata);
}
} // namespace

LocalDnsServer::LocalDnsServer(QObject *parent)
    : QObject(parent)
    , m_socket(new QUdpSocket(this))
{
    connect(m_socket, &QUdpSocket::readyRead, this, &LocalDnsServer::readQueries);
}

LocalDnsServer::~LocalDnsServer() = default;

QHostAddress LocalDnsServer::address()
{
    return QHostAddress(QHostAddress::LocalHost);
}

QHostAddress LocalDnsServer::systemResolver(QString *skipReason)
{
    QList<QHostAddress> nameservers;
    QFile file(QStringLiteral("/etc/resolv.conf"));
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            // simplified() turns tabs and runs of blanks into single spaces and removes the line
            // end, so splitting at one space is enough.
            const QList<QByteArray> words = file.readLine().simplified().split(' ');
            if (words.size() >= 2 && words.at(0) == "nameserver") {
                nameservers.append(QHostAddress(QString::fromLatin1(words.at(1))));
            }
        }
    }
    // all_of() is true for an empty list, hence the separate check. A single server elsewhere
    // rules the setup out, since queries might go to it.
    const bool onLoopback = !nameservers.isEmpty() && std::all_of(nameservers.cbegin(), nameservers.cend(), [](const QHostAddress &a) {
        return a.isLoopback();
    });
    if (!onLoopback) {
        *skipReason = QString::fromLocal8Bit(qgetenv("VELMOR_LOOPBACK_RESOLVER"));
        return QHostAddress();
    }
    return nameservers.constFirst();
}

bool LocalDnsServer::listen(const QHostAddress &address)
{
    // Another test process may hold the port for a moment.
    QElapsedTimer waited;
    waited.start();
    while (!m_socket->bind(address, 53)) {
        m_error = m_socket->errorString();
        // Only a port in use is worth waiting for, for up to about a minute; other errors, such as
        // a missing permission, end the attempt at once.
        if (m_socket->error() != QAbstractSocket::AddressInUseError || waited.elapsed() > 60000) {
            return false;
        }
        QThread::msleep(200);
    }
    return true;
}

QString LocalDnsServer::errorString() const
{
    return m_error;
}

void LocalDnsServer::addSrv(const QString &name, const Srv &record)
{
    m_srv[name.toLower()].append(record);
}

void LocalDnsServer::addTxt(const QString &name, const QList<QByteArray> &strings)
{
    m_txt[name.toLower()].append(strings);
}

QVector<LocalDnsServer::Question> LocalDnsServer::questions() const
{
    return m_questions;
}

void LocalDnsServer::readQueries()
{
    // One signal can stand for several waiting datagrams, so the queue is emptied here.
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        const QByteArray reply = answer(datagram.data());
        if (!reply.isEmpty()) {
            m_socket->writeDatagram(reply, datagram.senderAddress(), quint16(datagram.senderPort()));
        }
    }
}

// Returns an empty array for a query it can't read, which readQueries() takes as "send nothing".
// The shortest query accepted is 17 bytes: 12 of header, 1 for the root name and 4 for type and
// class.
QByteArray LocalDnsServer::answer(const QByteArray &query)
{
    // Header (12 bytes), then one question: name, type, class.
    if (query.size() < 17) {
        return QByteArray();
    }
    int at = 12;
    QStringList labels;
    while (at < query.size() && query.at(at) != 0) {
        const int length = quint8(query.at(at));
        // Labels have at most 63 bytes. The limit also turns away compression pointers, whose
        // first byte is 192 or more.
        if (length > 63 || at + 1 + length > query.size()) {
            return QByteArray();
        }
        labels.append(QString::fromUtf8(query.mid(at + 1, length)));
        at += 1 + length;
    }
    at += 1;
    // Also catches a name without its closing zero: the loop then stops at the end of the data,
    // and at + 4 lies beyond it.
    if (at + 4 > query.size()) {
        return QByteArray();
    }
    const quint16 type = quint16((quint8(query.at(at)) << 8) | quint8(query.at(at + 1)));
    const QString name = labels.join(QLatin1Char('.')).toLower();
    // Noted before the lookup, so questions() also lists unknown names and other record types.
    m_questions.append({name, type});

    QByteArray records;
    int count = 0;
    if (type == TypeSrv) {
        for (const Srv &srv : m_srv.value(name)) {
            QByteArray rdata;
            appendUint16(&rdata, srv.priority);
            appendUint16(&rdata, srv.weight);
            appendUint16(&rdata, srv.port);
            // A target of "." is sent as the root name, which in an SRV record means that the
            // service is not offered.
            rdata.append(encodedName(srv.target == QLatin1String(".") ? QString() : srv.target));
            appendRecord(&records, TypeSrv, rdata);
            ++count;
        }
    } else if (type == TypeTxt) {
        for (const QList<QByteArray> &strings : m_txt.value(name)) {
            QByteArray rdata;
            for (const QByteArray &string : strings) {
                // Each string carries a one-byte length, so it can hold at most 255 bytes.
                rdata.append(char(string.size()));
                rdata.append(string);
            }
            appendRecord(&records, TypeTxt, rdata);
            ++count;
        }
    }
    // A known name asked for a type it lacks gets a success code with no records, because NXDOMAIN
    // would deny the name altogether.
    const bool known = m_srv.contains(name) || m_txt.contains(name);

    QByteArray reply = query.left(2); // the query's ID
    // A response, recursion desired and available; NXDOMAIN (3) for a name we do not know.
    appendUint16(&reply, known ? 0x8180 : 0x8183);
    appendUint16(&reply, 1);
    appendUint16(&reply, quint16(count));
    appendUint16(&reply, 0);
    appendUint16(&reply, 0);
    // Copies just the question, in the query's own letter case, and leaves out anything after it.
    // For "a.bc", at is 18 here, so 10 bytes are copied: 6 of name and 4 of type and class.
    reply.append(query.mid(12, at + 4 - 12));
    reply.append(records);
    return reply;
}
