// Challenge parsing and the Authorization headers of the transport, without
// a network: RFC 7235 challenge lists, RFC 7616 test vectors, the choice of
// scheme and the origin rule. The exchange itself is in tst_zelio.

#include "zeliocredentials_p.h"

#include <QTest>

using ZelIO::Credentials;

namespace
{

/** The parameters of a Digest Authorization header, quotes removed. */
QMap<QByteArray, QByteArray> authorizationParameters(const QByteArray &header)
{
    const auto challenges = Credentials::parseChallenges(header);
    return challenges.isEmpty() ? QMap<QByteArray, QByteArray>() : challenges.first().parameters;
}

} // namespace

class tst_ZelIOCredentials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseChallenges_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArrayList>("schemes");
        QTest::addColumn<QByteArrayList>("lastParameters");

        QTest::newRow("basic") << QByteArray("Basic realm=\"Radicale - Password Required\"") << QByteArrayList{"basic"}
                               << QByteArrayList{"realm", "Radicale - Password Required"};
        QTest::newRow("digest-quoted-comma") << QByteArray("Digest realm=\"a, b\", qop=\"auth,auth-int\", nonce=\"n1\", algorithm=MD5")
                                             << QByteArrayList{"digest"}
                                             << QByteArrayList{"algorithm", "MD5", "nonce", "n1", "qop", "auth,auth-int", "realm", "a, b"};
        QTest::newRow("two-challenges-joined") << QByteArray("Digest realm=\"d\", nonce=\"x\", Basic realm=\"b\"")
                                               << QByteArrayList{"digest", "basic"} << QByteArrayList{"realm", "b"};
        QTest::newRow("token68-then-basic") << QByteArray("Negotiate YII=, Basic realm=\"b\"") << QByteArrayList{"negotiate", "basic"}
                                            << QByteArrayList{"realm", "b"};
        QTest::newRow("bare-scheme-then-basic") << QByteArray("NTLM, Basic realm=x") << QByteArrayList{"ntlm", "basic"}
                                                << QByteArrayList{"realm", "x"};
        QTest::newRow("escaped-quote-and-spaces") << QByteArray("basic  realm = \"say \\\"hi\\\"\" , charset=UTF-8")
                                                  << QByteArrayList{"basic"}
                                                  << QByteArrayList{"charset", "UTF-8", "realm", "say \"hi\""};
        QTest::newRow("empty") << QByteArray() << QByteArrayList() << QByteArrayList();
    }

    void parseChallenges()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArrayList, schemes);
        QFETCH(QByteArrayList, lastParameters);

        const auto challenges = Credentials::parseChallenges(header);
        QByteArrayList parsedSchemes;
        for (const auto &challenge : challenges) {
            parsedSchemes.append(challenge.scheme);
        }
        QCOMPARE(parsedSchemes, schemes);
        QByteArrayList parameters;
        if (!challenges.isEmpty()) {
            const auto &last = challenges.last().parameters;
            for (auto it = last.cbegin(); it != last.cend(); ++it) {
                parameters << it.key() << it.value();
            }
        }
        QCOMPARE(parameters, lastParameters);
    }

    void digestTestVectors_data()
    {
        QTest::addColumn<QByteArray>("algorithm");
        QTest::addColumn<QByteArray>("response");

        // RFC 7616 §3.9.1.
        QTest::newRow("rfc7616-md5") << QByteArray("MD5") << QByteArray("8ca523f5e9506fed4657c9700eebdbec");
        QTest::newRow("rfc7616-sha-256") << QByteArray("SHA-256")
                                         << QByteArray("753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
    }

    void digestTestVectors()
    {
        QFETCH(QByteArray, algorithm);
        QFETCH(QByteArray, response);

        const QByteArray header = "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=" + algorithm
            + ", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
        const auto challenge = Credentials::parseChallenges(header).first();
        const QByteArray authorization =
            Credentials::digestAuthorization(QStringLiteral("Mufasa"), QStringLiteral("Circle of Life"), challenge, 1,
                                             "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "GET", "/dir/index.html");
        QVERIFY(authorization.startsWith("Digest "));
        const auto p = authorizationParameters(authorization);
        QCOMPARE(p.value("response"), response);
        QCOMPARE(p.value("username"), QByteArray("Mufasa"));
        QCOMPARE(p.value("uri"), QByteArray("/dir/index.html"));
        QCOMPARE(p.value("nc"), QByteArray("00000001"));
        QCOMPARE(p.value("qop"), QByteArray("auth"));
        QCOMPARE(p.value("opaque"), QByteArray("FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS"));
        QCOMPARE(p.value("algorithm"), algorithm);
    }

    void schemeChoice_data()
    {
        QTest::addColumn<QByteArray>("wwwAuthenticate");
        QTest::addColumn<QByteArray>("expectedPrefix");

        QTest::newRow("basic") << QByteArray("Basic realm=\"r\"") << QByteArray("Basic ");
        QTest::newRow("digest-preferred-after-basic") << QByteArray("Basic realm=\"r\", Digest realm=\"r\", nonce=\"n\", qop=\"auth\"")
                                                      << QByteArray("Digest ");
        QTest::newRow("digest-without-qop") << QByteArray("Digest realm=\"r\", nonce=\"n\"") << QByteArray("Digest ");
        QTest::newRow("digest-sha-256-sess") << QByteArray("Digest realm=\"r\", nonce=\"n\", qop=auth, algorithm=SHA-256-sess")
                                             << QByteArray("Digest ");
        QTest::newRow("unknown-algorithm-falls-back-to-basic")
            << QByteArray("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256, Basic realm=\"r\"") << QByteArray("Basic ");
        QTest::newRow("auth-int-only-falls-back-to-basic") << QByteArray("Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\", Basic realm=\"r\"")
                                                           << QByteArray("Basic ");
        QTest::newRow("nothing-we-speak") << QByteArray("Negotiate, NTLM") << QByteArray();
    }

    void schemeChoice()
    {
        QFETCH(QByteArray, wwwAuthenticate);
        QFETCH(QByteArray, expectedPrefix);

        Credentials credentials(QUrl(QStringLiteral("https://alice:pw@dav.example/cal/")));
        const QByteArray authorization = credentials.answer(wwwAuthenticate, "PROPFIND", QUrl(QStringLiteral("https://dav.example/cal/")));
        if (expectedPrefix.isEmpty()) {
            QVERIFY(authorization.isEmpty());
        } else {
            QVERIFY2(authorization.startsWith(expectedPrefix), authorization.constData());
        }
        if (expectedPrefix == "Basic ") {
            QCOMPARE(authorization, "Basic " + QByteArray("alice:pw").toBase64());
        }
    }

    void onlyTheOrigin_data()
    {
        QTest::addColumn<QString>("requestUrl");
        QTest::addColumn<bool>("answered");

        QTest::newRow("same-origin-other-path") << "https://dav.example/other/" << true;
        QTest::newRow("same-origin-explicit-default-port") << "https://dav.example:443/cal/" << true;
        QTest::newRow("host-letter-case") << "https://DAV.example/cal/" << true;
        QTest::newRow("other-host") << "https://evil.example/cal/" << false;
        QTest::newRow("other-port") << "https://dav.example:8443/cal/" << false;
        QTest::newRow("other-scheme") << "http://dav.example/cal/" << false;
    }

    void onlyTheOrigin()
    {
        QFETCH(QString, requestUrl);
        QFETCH(bool, answered);

        Credentials credentials(QUrl(QStringLiteral("https://alice:pw@dav.example/cal/")));
        const QUrl url(requestUrl);
        QCOMPARE(credentials.belongsTo(url), answered);
        // Over https Basic goes before any challenge, to the origin only.
        QCOMPARE(credentials.cachedAuthorization("GET", url), answered ? "Basic " + QByteArray("alice:pw").toBase64() : QByteArray());
        QCOMPARE(!credentials.answer("Basic realm=\"r\"", "GET", url).isEmpty(), answered);
    }

    void noCredentialsNoAnswer()
    {
        Credentials credentials(QUrl(QStringLiteral("https://dav.example/cal/")));
        QVERIFY(credentials.isEmpty());
        QVERIFY(credentials.answer("Basic realm=\"r\"", "GET", QUrl(QStringLiteral("https://dav.example/cal/"))).isEmpty());
        QVERIFY(credentials.cachedAuthorization("GET", QUrl(QStringLiteral("https://dav.example/cal/"))).isEmpty());
    }

    void rememberedOnlyForTheSamePassword()
    {
        // Over plain http nothing goes before the server has asked.
        const QUrl target(QStringLiteral("http://remember.example/cal/"));
        Credentials first(QUrl(QStringLiteral("http://bob:one@remember.example/")));
        QVERIFY(first.cachedAuthorization("GET", target).isEmpty());
        QVERIFY(!first.answer("Digest realm=\"r\", nonce=\"n\", qop=\"auth\"", "GET", target).isEmpty());
        // Not before the server accepted the answer.
        QVERIFY(first.cachedAuthorization("GET", target).isEmpty());
        first.remember();

        const QByteArray again = first.cachedAuthorization("REPORT", target);
        QCOMPARE(authorizationParameters(again).value("nc"), QByteArray("00000002"));
        QCOMPARE(authorizationParameters(again).value("uri"), QByteArray("/cal/"));
        QCOMPARE(authorizationParameters(Credentials(QUrl(QStringLiteral("http://bob:one@remember.example/x")))
                                             .cachedAuthorization("GET", target))
                     .value("nc"),
                 QByteArray("00000003"));
        QVERIFY(Credentials(QUrl(QStringLiteral("http://bob:two@remember.example/"))).cachedAuthorization("GET", target).isEmpty());
        QVERIFY(Credentials(QUrl(QStringLiteral("http://eve:one@remember.example/"))).cachedAuthorization("GET", target).isEmpty());

        // Refused with another password: kept. Refused with this one: forgotten.
        Credentials(QUrl(QStringLiteral("http://bob:two@remember.example/"))).forget();
        QVERIFY(!first.cachedAuthorization("GET", target).isEmpty());
        first.forget();
        QVERIFY(first.cachedAuthorization("GET", target).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_ZelIOCredentials)

#include "tst_zeliocredentials.moc"
