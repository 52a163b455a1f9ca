#include "error.h"

#include "zelio.h"

#include <QCoreApplication>
#include <QTest>
#include <QTranslator>

using namespace Velmor;

Q_DECLARE_METATYPE(Velmor::ErrorNumber)

class tst_Error : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaults();
    void fields();
    void copiesShare();
    void errorText_data();
    void errorText();
    void translatedJobError_data();
    void translatedJobError();
    void textsGoThroughTranslation();
};

void tst_Error::defaults()
{
    const Error error;
    QCOMPARE(error.errorNumber(), NoError);
    QCOMPARE(error.responseCode(), 0);
    QCOMPARE(error.jobErrorCode(), 0);
    QVERIFY(error.internalErrorText().isEmpty());
    QVERIFY(error.errorText().isEmpty());
}

void tst_Error::fields()
{
    const Error error(ItemModifyFailed, 412, QStringLiteral("Precondition Failed"), ZelIO::ErrorHttpStatus);
    QCOMPARE(error.errorNumber(), ItemModifyFailed);
    QCOMPARE(error.responseCode(), 412);
    QCOMPARE(error.internalErrorText(), QStringLiteral("Precondition Failed"));
    QCOMPARE(error.jobErrorCode(), int(ZelIO::ErrorHttpStatus));
}

void tst_Error::copiesShare()
{
    Error source(ServerFailure, 500, QStringLiteral("boom"), 0);
    const Error copy(source);
    Error assigned;
    assigned = copy;
    const Error moved(std::move(source));
    for (const Error *e : {&copy, static_cast<const Error *>(&assigned), &moved}) {
        QCOMPARE(e->errorNumber(), ServerFailure);
        QCOMPARE(e->responseCode(), 500);
        QCOMPARE(e->internalErrorText(), QStringLiteral("boom"));
    }
    source = Error();
    QCOMPARE(source.errorNumber(), NoError);
}

void tst_Error::errorText_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("responseCode");
    QTest::addColumn<QString>("internalText");
    QTest::addColumn<int>("jobErrorCode");
    QTest::addColumn<QString>("expected");

    const QString t = QStringLiteral("Internal Server Error");

    // 300: the status picks the reason, the transport's text is left out.
    QTest::newRow("300-401-invalid-credentials") << 300 << 401 << t << 163
                                                 << "There was a problem with the request.\nInvalid username/password (401).";
    QTest::newRow("300-403-forbidden") << 300 << 403 << t << 0 << "There was a problem with the request.\nAccess forbidden (403).";
    QTest::newRow("300-404-not-found") << 300 << 404 << t << 0 << "There was a problem with the request.\nResource not found (404).";
    QTest::newRow("300-400-http-error") << 300 << 400 << t << 0 << "There was a problem with the request.\nHTTP error (400).";
    QTest::newRow("300-402-http-error") << 300 << 402 << t << 0 << "There was a problem with the request.\nHTTP error (402).";
    QTest::newRow("300-405-http-error") << 300 << 405 << t << 0 << "There was a problem with the request.\nHTTP error (405).";
    QTest::newRow("300-no-answer-http-error") << 300 << 0 << QString() << 0 << "There was a problem with the request.\nHTTP error (0).";
    // A failure of the transport: its text and number, never a status.
    QTest::newRow("300-transport-failure-names-its-cause")
        << 300 << 0 << QStringLiteral("127.0.0.1") << int(ZelIO::ErrorConnectionRefused)
        << "There was a problem with the request.\nCould not connect to host 127.0.0.1: Connection refused. (112).";
    QTest::newRow("300-transport-failure-after-a-401")
        << 300 << 401 << QStringLiteral("https://h/a") << int(ZelIO::ErrorResponseTooLarge)
        << "There was a problem with the request.\nThe answer from https://h/a is larger than the size limit. (118).";
    QTest::newRow("300-timeout-after-a-207") << 300 << 207 << QStringLiteral("h") << int(ZelIO::ErrorTimeout)
                                             << "There was a problem with the request.\nTimeout on server h: no data was received in time. (114).";
    QTest::newRow("300-too-many-redirections-after-a-302")
        << 300 << 302 << QStringLiteral("https://h/a") << int(ZelIO::ErrorTooManyRedirects)
        << "There was a problem with the request.\nToo many redirections while requesting https://h/a. (116).";
    QTest::newRow("300-http-status-is-no-transport-failure") << 300 << 404 << QStringLiteral("Not Found") << int(ZelIO::ErrorHttpStatus)
                                                             << "There was a problem with the request.\nResource not found (404).";

    // The messages with the transport's text and the status.
    QTest::newRow("302-server-failure") << 302 << 500 << t << 163
                                        << "The server encountered an error that prevented it from completing your request: "
                                           "Internal Server Error (500)";
    QTest::newRow("310-collection-delete") << 310 << 403 << QStringLiteral("Forbidden") << 163
                                           << "There was a problem with the request. The collection has not been deleted from "
                                              "the server.\nForbidden (403).";
    QTest::newRow("330-collection-modify") << 330 << 507 << QStringLiteral("Insufficient Storage") << 0
                                           << "There was a problem with the request. The collection has not been modified on "
                                              "the server.\nInsufficient Storage (507).";
    QTest::newRow("340-collection-create") << 340 << 409 << QStringLiteral("Conflict") << 163
                                           << "There was a problem with the request. The collection has not been created on "
                                              "the server.\nConflict (409).";
    QTest::newRow("352-service-not-found") << 352 << 404 << QStringLiteral("Not Found") << 0
                                           << "The server of this account could not be found.\nNot Found (404).";
    QTest::newRow("400-item-create") << 400 << 500 << t << 0
                                     << "There was a problem with the request. The item has not been created on the server.\n"
                                        "Internal Server Error (500).";
    QTest::newRow("410-item-delete") << 410 << 423 << QStringLiteral("Locked") << 163
                                     << "There was a problem with the request. The item has not been deleted from the server.\n"
                                        "Locked (423).";
    QTest::newRow("420-item-modify") << 420 << 412 << QStringLiteral("Precondition Failed") << 163
                                     << "There was a problem with the request. The item was not modified on the server.\n"
                                        "Precondition Failed (412).";
    QTest::newRow("400-transport-code-uses-built-text")
        << 400 << 0 << QStringLiteral("dav.example.com") << int(ZelIO::ErrorHostNotFound)
        << QStringLiteral("There was a problem with the request. The item has not been created on the server.\n%1 (111).")
               .arg(ZelIO::buildErrorString(ZelIO::ErrorHostNotFound, QStringLiteral("dav.example.com")));
    QTest::newRow("410-insecure-redirect-after-a-307")
        << 410 << 307 << QStringLiteral("http://h/a") << int(ZelIO::ErrorInsecureRedirect)
        << "There was a problem with the request. The item has not been deleted from the server.\n"
           "Refused a redirection from a secure connection to the insecure URL http://h/a. (117).";
    QTest::newRow("420-placeholder-in-text-kept") << 420 << 409 << QStringLiteral("%1 and %2") << 0
                                                  << "There was a problem with the request. The item was not modified on the "
                                                     "server.\n%1 and %2 (409).";

    // The plain messages ignore every field.
    QTest::newRow("301-multiget-unsupported") << 301 << 0 << t << 0 << "Protocol for the collection does not support MULTIGET";
    QTest::newRow("320-invalid-response") << 320 << 207 << t << 0 << "Invalid responses from backend";
    QTest::newRow("321-query-focus") << 321 << 0 << QString() << 0 << "Error setting focus for XQuery";
    QTest::newRow("322-query-invalid") << 322 << 0 << QString() << 0 << "Invalid XQuery submitted by DAV implementation";
    QTest::newRow("331-nothing-to-modify") << 331 << 0 << QString() << 0 << "No properties to change or remove";
    QTest::newRow("341-create-not-allowed")
        << 341 << 405 << t << 0
        << "The collection has not been created: something exists at that URL already, or the server allows no collection there.";
    QTest::newRow("343-create-unsupported") << 343 << 501 << t << 0
                                            << "The collection has not been created: the server does not support creating "
                                               "this kind of collection.";
    QTest::newRow("350-invalid-address") << 350 << 0 << QString() << 0
                                         << "This is neither an e-mail address, nor a domain, nor an http or https URL.";
    QTest::newRow("351-not-offered") << 351 << 0 << QString() << 0 << "The domain says that it offers no such service.";
    QTest::newRow("353-no-principal") << 353 << 207 << QString() << 0 << "The server did not name the user's principal.";
    QTest::newRow("360-sync-unsupported") << 360 << 0 << QString() << 0
                                          << "Protocol for the collection does not support synchronizing changes";
    QTest::newRow("361-sync-refused") << 361 << 403 << t << 0
                                      << "The server does not support synchronizing the changes of this collection.";
    QTest::newRow("362-sync-token-invalid") << 362 << 409 << t << 0
                                            << "The server no longer knows the synchronization state of this collection; it has "
                                               "to be synchronized again from the start.";
    QTest::newRow("363-sync-incomplete") << 363 << 507 << t << 0
                                         << "The server kept returning only part of the changes of this collection.";
    QTest::newRow("432-query-unsupported") << 432 << 0 << QString() << 0
                                           << "Protocol for the collection does not support fetching items with a query";
    QTest::newRow("433-query-refused") << 433 << 501 << t << 0
                                       << "The server does not support fetching the items of this collection with a query.";
    QTest::newRow("434-query-truncated") << 434 << 507 << t << 0 << "The server returned only part of the items of this collection.";
    QTest::newRow("430-item-list") << 430 << 500 << t << 163 << "There was a problem with the request.";
    QTest::newRow("431-mime-types") << 431 << 0 << QString() << 0
                                    << "There was a problem with the request. The requested MIME types are not supported.";

    // 332: the server's explanation, raw, only when there is one.
    QTest::newRow("332-without-explanation") << 332 << 0 << QString() << 0
                                             << "There was an error when modifying the properties";
    QTest::newRow("332-with-explanation") << 332 << 207 << QStringLiteral("calendar-color: 403 Forbidden")
                                          << int(ZelIO::ErrorHostNotFound)
                                          << "There was an error when modifying the properties\nThe server returned more "
                                             "information:\ncalendar-color: 403 Forbidden";
    // 342: the same, with the precondition the server named.
    QTest::newRow("342-without-explanation") << 342 << 403 << QString() << 0 << "The server refused to create the collection.";
    QTest::newRow("342-with-precondition") << 342 << 403 << QStringLiteral("calendar-collection-location-ok") << 163
                                           << "The server refused to create the collection.\nThe server returned more "
                                              "information:\ncalendar-collection-location-ok";

    // No message at all.
    QTest::newRow("0-no-error") << 0 << 500 << t << 163 << QString();
    QTest::newRow("299-below-table") << 299 << 500 << t << 0 << QString();
    QTest::newRow("344-gap-in-table") << 344 << 500 << t << 0 << QString();
    QTest::newRow("354-gap-in-table") << 354 << 500 << t << 0 << QString();
    QTest::newRow("303-gap-in-table") << 303 << 500 << t << 0 << QString();
    QTest::newRow("364-gap-in-table") << 364 << 500 << t << 0 << QString();
    QTest::newRow("435-above-table") << 435 << 500 << t << 0 << QString();
    QTest::newRow("negative-number") << -1 << 0 << t << 0 << QString();
}

void tst_Error::errorText()
{
    QFETCH(int, number);
    QFETCH(int, responseCode);
    QFETCH(QString, internalText);
    QFETCH(int, jobErrorCode);
    QFETCH(QString, expected);

    const Error error(static_cast<ErrorNumber>(number), responseCode, internalText, jobErrorCode);
    QCOMPARE(error.errorText(), expected);
}

void tst_Error::translatedJobError_data()
{
    QTest::addColumn<int>("jobErrorCode");
    QTest::addColumn<bool>("built");

    QTest::newRow("no-code-text-unchanged") << 0 << false;
    QTest::newRow("negative-code-text-unchanged") << -3 << false;
    QTest::newRow("http-status-text-unchanged") << int(ZelIO::ErrorHttpStatus) << false;
    QTest::newRow("code-1-built") << 1 << true;
    QTest::newRow("162-built") << 162 << true;
    QTest::newRow("164-built") << 164 << true;
    QTest::newRow("timeout-built") << int(ZelIO::ErrorTimeout) << true;
}

void tst_Error::translatedJobError()
{
    QFETCH(int, jobErrorCode);
    QFETCH(bool, built);

    const QString text = QStringLiteral("dav.example.com");
    const Error error(RequestFailed, 0, text, jobErrorCode);
    QCOMPARE(error.translatedJobError(), built ? ZelIO::buildErrorString(jobErrorCode, text) : text);
}

namespace
{
// Marks every text looked up in the library's domain, so that the test sees
// which texts went through the lookup and which did not.
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (qstrcmp(context, "zavuvuror") != 0) {
            return QString();
        }
        return QLatin1String("<") + QString::fromUtf8(sourceText) + QLatin1String(">");
    }
    bool isEmpty() const override
    {
        return false;
    }
};
} // namespace

void tst_Error::textsGoThroughTranslation()
{
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));

    const QString requestFailed = Error(RequestFailed, 404, QStringLiteral("<raw>"), 0).errorText();
    const QString rejected = Error(PropertyUpdateRejected, 0, QStringLiteral("why"), 0).errorText();
    const QString created = Error(ItemCreateFailed, 500, QStringLiteral("T"), 0).errorText();
    QCoreApplication::removeTranslator(&translator);

    // The reason is translated on its own before it fills the placeholder.
    QCOMPARE(requestFailed, QStringLiteral("<There was a problem with the request.\n<Resource not found> (404).>"));
    QCOMPARE(rejected,
             QStringLiteral("<There was an error when modifying the properties><\nThe server returned more information:\nwhy>"));
    // The transport's text is never looked up.
    QCOMPARE(created,
             QStringLiteral("<There was a problem with the request. The item has not been created on the server.\nT (500).>"));
}

QTEST_GUILESS_MAIN(tst_Error)

#include "tst_error.moc"
