#ifndef DATASTREAMHELPERS_H
#define DATASTREAMHELPERS_H

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

/** The bytes that operator<< writes for @p value, in the current stream version. */
template<typename T>
QByteArray streamedBytes(const T &value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << value;
    return bytes;
}

/** Reads one value from @p bytes into @p target (which keeps what it held when the read replaces nothing). */
template<typename T>
QDataStream::Status readStreamed(const QByteArray &bytes, T &target)
{
    QDataStream in(bytes);
    in >> target;
    return in.status();
}

#endif
