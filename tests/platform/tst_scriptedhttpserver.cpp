// The scripted server's own parsing of what the transport never sends:
// chunked request bodies, pipelined requests, raw request targets. Everything
// else is exercised through the transport in tst_zelio.

#include "scriptedhttpserver.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

class tst_ScriptedHttpServer : public QObject
{
    Q_OBJECT

private:
    /** How many complete answers (framed by Content-Length) @p data holds. */
    static int completeAnswers(const QByteArray &data)
    {
        int count = 0;
        int pos = 0;
        for (;;) {
            const int headerEnd = data.indexOf("\r\n\r\n", pos);
            if (headerEnd < 0) {
                return count;
            }
            const int lengthAt = data.indexOf("Content-Length: ", pos);
            int length = 0;
            if (lengthAt >= 0 && lengthAt < headerEnd) {
                length = data.mid(lengthAt + 16, data.indexOf("\r\n", lengthAt) - lengthAt - 16).toInt();
            }
            if (data.size() < headerEnd + 4 + length) {
                return count;
            }
            ++count;
            pos = headerEnd + 4 + length;
        }
    }

    /** Sends @p raw on a new connection and returns what came back once @p answers complete answers arrived. */
    static QByteArray exchange(ScriptedHttpServer &server, const QByteArray &raw, int answers)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        QByteArray received;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&]() {
            received += socket.readAll();
        });
        socket.write(raw);
        if (!QTest::qWaitFor([&]() { return completeAnswers(received) >= answers; })) {
            return QByteArray();
        }
        return received;
    }

private Q_SLOTS:
    void chunkedRequestBody()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("PUT", QStringLiteral("/a b.ics"), ScriptedHttpServer::status(201, "ok"));
        const QByteArray answer = exchange(server,
                                           "PUT /a%20b.ics?x=1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\nTrailer: t\r\n\r\n",
                                           1);
        QVERIFY(answer.startsWith("HTTP/1.1 201 Created\r\n"));
        QVERIFY(answer.endsWith("\r\n\r\nok"));
        QCOMPARE(server.requests().size(), 1);
        const auto request = server.requests().first();
        QCOMPARE(request.body, QByteArray("hello, world"));
        QCOMPARE(request.target, QByteArray("/a%20b.ics?x=1"));
        QCOMPARE(request.path, QStringLiteral("/a b.ics"));
        QVERIFY(server.allExpectationsMet());
    }

    void pipelinedRequestsAnsweredInOrder()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        ScriptedHttpServer::Response slow = ScriptedHttpServer::status(200, "first");
        slow.delayMs = 20;
        server.expect("MKCALENDAR", QStringLiteral("/one"), slow);
        server.expect("REPORT", QStringLiteral("/two"), ScriptedHttpServer::status(207, "second"), "needle");
        const QByteArray answer = exchange(server,
                                           "MKCALENDAR /one HTTP/1.1\r\nHost: x\r\n\r\n"
                                           "REPORT /two HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n--needle--",
                                           2);
        QVERIFY(answer.indexOf("first") < answer.indexOf("HTTP/1.1 207"));
        QVERIFY(answer.endsWith("second"));
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.requests().at(0).connection, server.requests().at(1).connection);
        QCOMPARE(server.connectionCount(), 1);
    }

    void unmatchedRequestRecorded()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("REPORT", QStringLiteral("/two"), ScriptedHttpServer::status(207), "needle");
        QTest::ignoreMessage(QtWarningMsg, "ScriptedHttpServer: unexpected request \"REPORT\" \"/two\"");
        const QByteArray answer = exchange(server, "REPORT /two HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nhay", 1);
        QVERIFY(answer.startsWith("HTTP/1.1 599 "));
        QCOMPARE(server.unexpectedRequests().size(), 1);
        QVERIFY(!server.allExpectationsMet());
        server.reset();
        QVERIFY(server.requests().isEmpty());
        QVERIFY(server.unexpectedRequests().isEmpty());
        QVERIFY(server.allExpectationsMet());
    }
};

QTEST_GUILESS_MAIN(tst_ScriptedHttpServer)

#include "tst_scriptedhttpserver.moc"
