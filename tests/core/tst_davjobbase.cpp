/*
 * Checks how the failure state recorded in a DAV job's private object comes back through the job's
 * public answers: its error, its texts, whether a retry may help and whether there was a conflict.
 * Most tests reach the private object through priv() and write that state by hand. completionCheck
 * instead runs a real request against a scripted HTTP server and lets checkRequestFailed() record
 * the state from the finished request. In both cases a response code of 0 stands for a request
 * that got no answer, and it is read together with the error number. The table-driven tests take
 * their rows from the slot of the same name ending in _data.
 */
#include "davjobbase.h"
#include "davjobbase_p.h"

#include "davmanager.h"
#include "zelio.h"
#include "zeliodavjob.h"
#include "zeliodeletejob.h"
#include "zeliostoredtransferjob.h"

#include "scriptedhttpserver.h"

#include <QSignalSpy>
#include <QTest>

using namespace Velmor;

namespace
{
// A job that never sends anything: the tests put its failure state in place
// the way a completion handler does.
class StateJob : public DavJobBase
{
    Q_OBJECT
public:
    using DavJobBase::DavJobBase;
    void start() override
    {
    }
    // Hands out the private object without giving it away: the job still owns it, so the pointer
    // is good only while the job lives.
    DavJobBasePrivate *priv()
    {
        return d_ptr.get();
    }
};

// A derived private, as every job has one.
class DerivedPrivate : public DavJobBasePrivate
{
public:
    // The flag is borrowed, not copied, and has to outlive this object because the destructor
    // writes through it.
    explicit DerivedPrivate(bool *destroyed)
        : mDestroyed(destroyed)
    {
    }
    // The override compiles only while the base destructor is virtual. That is what lets a job
    // holding a base pointer run this destructor and free the derived part as well.
    ~DerivedPrivate() override
    {
        *mDestroyed = true;
    }
    bool *mDestroyed;
};

class DerivedJob : public DavJobBase
{
    Q_OBJECT
public:
    // The private object is created before the base class is constructed and passed up as a bare
    // pointer. It knows nothing of the job yet, so the base constructor has to take ownership and
    // set the back pointer.
    explicit DerivedJob(bool *destroyed)
        : DavJobBase(new DerivedPrivate(destroyed))
    {
    }
    void start() override
    {
    }
    DavJobBasePrivate *priv()
    {
        return d_ptr.get();
    }
};
} // namespace

// Qt Test runs the private slots as test functions and calls a matching _data slot first to fill
// the table. A _data slot whose name drifts from its test leaves that test without rows.
class tst_DavJobBase : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initialState();
    void metaObjectName();
    void derivedPrivateOwned();
    void classification_data();
    void classification();
    void davErrorFromState();
    void errorTextFromDavError();
    void setDavErrorLeavesTextAlone();
    void emitResultForwards();
    void completionCheck_data();
    void completionCheck();
    void completionCheckWithoutJob();
};

void tst_DavJobBase::initialState()
{
    StateJob job;
    QCOMPARE(job.latestResponseCode(), 0);
    QCOMPARE(job.error(), 0);
    // Response code 0 alone does not mean a retry is worthwhile. With no error number set nothing
    // has failed, while the same code with an error number does allow a retry.
    QVERIFY(!job.canRetryLater());
    QVERIFY(!job.hasConflict());
    const Error error = job.davError();
    QCOMPARE(error.errorNumber(), NoError);
    QCOMPARE(error.responseCode(), 0);
    QCOMPARE(error.jobErrorCode(), 0);
    QVERIFY(error.internalErrorText().isEmpty());
}

void tst_DavJobBase::metaObjectName()
{
    QCOMPARE(DavJobBase::staticMetaObject.className(), "Velmor::DavJobBase");
    // The addresses of the meta objects are compared, so this also fails if another QObject class
    // is put between ZelJob and DavJobBase.
    QCOMPARE(DavJobBase::staticMetaObject.superClass(), &ZelJob::staticMetaObject);
}

void tst_DavJobBase::derivedPrivateOwned()
{
    bool destroyed = false;
    {
        // The inner block ends the job's life before the flag is read, so the check after it sees
        // what the job's destructor did.
        DerivedJob job(&destroyed);
        // DerivedPrivate was given only the flag, so a correct q_ptr can only have been set by the
        // DavJobBase constructor.
        QCOMPARE(job.priv()->q_ptr, static_cast<DavJobBase *>(&job));
        // Shows that the job kept the object it was handed and did not replace it with a plain
        // base private.
        QVERIFY(dynamic_cast<DerivedPrivate *>(job.priv()));
    }
    QVERIFY(destroyed);
}

void tst_DavJobBase::classification_data()
{
    QTest::addColumn<int>("responseCode");
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<bool>("retry");
    QTest::addColumn<bool>("conflict");

    // With response code 0 the error number decides: 0 means nothing went wrong and there is
    // nothing to retry, anything else means the request failed without an answer and may be tried
    // again.
    QTest::newRow("success-nothing-recorded") << 0 << 0 << false << false;
    QTest::newRow("failure-without-answer") << 0 << int(RequestFailed) << true << false;
    QTest::newRow("failed-before-sending") << 0 << int(MimeTypesUnsupported) << true << false;
    // Once there was an answer, an error number no longer makes the job retryable: 200 with an
    // error gives neither retry nor conflict.
    QTest::newRow("200-with-error-number") << 200 << int(InvalidCollectionResponse) << false << false;

    // The rows from here to 512 carry a non-zero error number, and retry and conflict follow the
    // status. Neighbouring codes are listed on purpose where the result flips, as with 423 and
    // 424, so a rule written as a range would fail here.
    QTest::newRow("400-bad-request") << 400 << 300 << false << false;
    QTest::newRow("401-unauthorized") << 401 << 300 << true << false;
    QTest::newRow("402-payment-required") << 402 << 300 << true << false;
    QTest::newRow("403-forbidden") << 403 << 300 << false << false;
    QTest::newRow("404-not-found") << 404 << 300 << false << false;
    QTest::newRow("406-not-acceptable") << 406 << 300 << false << false;
    QTest::newRow("407-proxy-auth") << 407 << 300 << true << false;
    QTest::newRow("408-request-timeout") << 408 << 300 << true << false;
    // Despite its name, 409 does not count as a conflict. In this table only 412, a failed
    // precondition, sets that column.
    QTest::newRow("409-conflict-is-no-precondition") << 409 << 420 << false << false;
    QTest::newRow("411-length-required") << 411 << 420 << false << false;
    QTest::newRow("412-precondition-conflict") << 412 << 420 << false << true;
    QTest::newRow("413-too-large") << 413 << 420 << false << false;
    QTest::newRow("422-unprocessable") << 422 << 400 << false << false;
    QTest::newRow("423-locked") << 423 << 400 << true << false;
    QTest::newRow("424-failed-dependency") << 424 << 400 << false << false;
    QTest::newRow("428-precondition-required") << 428 << 400 << false << false;
    QTest::newRow("429-too-many-requests") << 429 << 400 << true << false;
    QTest::newRow("430-unassigned") << 430 << 400 << false << false;
    // 500 is final although 501 to 504 can be retried, so the 5xx codes cannot be treated as one
    // group.
    QTest::newRow("500-internal-error") << 500 << 300 << false << false;
    QTest::newRow("501-not-implemented") << 501 << 300 << true << false;
    QTest::newRow("502-bad-gateway") << 502 << 300 << true << false;
    QTest::newRow("503-retry-later") << 503 << 300 << true << false;
    QTest::newRow("504-gateway-timeout") << 504 << 300 << true << false;
    QTest::newRow("505-version-unsupported") << 505 << 300 << false << false;
    QTest::newRow("506-variant-negotiates") << 506 << 300 << false << false;
    QTest::newRow("507-insufficient-storage") << 507 << 300 << true << false;
    QTest::newRow("508-loop-detected") << 508 << 300 << false << false;
    QTest::newRow("510-not-extended") << 510 << 300 << false << false;
    QTest::newRow("511-network-auth") << 511 << 300 << true << false;
    QTest::newRow("512-unassigned") << 512 << 300 << false << false;
    // The status alone decides once there was an answer.
    QTest::newRow("503-without-error-number") << 503 << 0 << true << false;
    QTest::newRow("412-without-error-number") << 412 << 0 << false << true;
}

void tst_DavJobBase::classification()
{
    QFETCH(int, responseCode);
    QFETCH(int, errorNumber);
    QFETCH(bool, retry);
    QFETCH(bool, conflict);

    StateJob job;
    // Only the two inputs of the classification are set. The error texts and the job error stay
    // untouched and must not influence the result.
    job.priv()->setLatestResponseCode(responseCode);
    job.priv()->setError(errorNumber);
    QCOMPARE(job.latestResponseCode(), responseCode);
    QCOMPARE(job.canRetryLater(), retry);
    QCOMPARE(job.hasConflict(), conflict);
}

void tst_DavJobBase::davErrorFromState()
{
    StateJob job;
    DavJobBasePrivate *d = job.priv();
    // The four parts get values that differ from each other, so two of them swapped on the way
    // into the Error would show up below.
    d->setLatestResponseCode(507);
    d->setError(ItemCreateFailed);
    d->setJobErrorText(QStringLiteral("Insufficient Storage"));
    d->setJobError(163);

    const Error error = job.davError();
    QCOMPARE(error.errorNumber(), ItemCreateFailed);
    QCOMPARE(error.responseCode(), 507);
    QCOMPARE(error.internalErrorText(), QStringLiteral("Insufficient Storage"));
    QCOMPARE(error.jobErrorCode(), 163);
}

void tst_DavJobBase::errorTextFromDavError()
{
    StateJob job;
    DavJobBasePrivate *d = job.priv();
    d->setLatestResponseCode(404);
    d->setError(RequestFailed);
    d->setJobErrorText(QStringLiteral("Not Found"));
    d->setJobError(0);
    // Has to come after the setters: the text is built from the state recorded at this moment and
    // does not follow later changes.
    d->setErrorTextFromDavError();

    // The first line of the text comes from the error number, the second from the response code.
    // The internal text "Not Found" stays out of it and is available only through davError().
    QCOMPARE(job.errorText(), QStringLiteral("There was a problem with the request.\nResource not found (404)."));
    QCOMPARE(job.errorText(), job.davError().errorText());
}

void tst_DavJobBase::setDavErrorLeavesTextAlone()
{
    StateJob job;
    DavJobBasePrivate *d = job.priv();
    // An unrelated text is put in place first. setDavError() replaces the error number, response
    // code, internal text and job error but has to leave this one standing until
    // setErrorTextFromDavError() is called.
    d->setErrorText(QStringLiteral("earlier text"));
    d->setDavError(Error(ItemDeleteFailed, 423, QStringLiteral("Locked"), 163));

    QCOMPARE(job.error(), int(ItemDeleteFailed));
    QCOMPARE(job.latestResponseCode(), 423);
    QCOMPARE(job.davError().internalErrorText(), QStringLiteral("Locked"));
    QCOMPARE(job.davError().jobErrorCode(), 163);
    QCOMPARE(job.errorText(), QStringLiteral("earlier text"));
    QVERIFY(job.canRetryLater());

    d->setErrorTextFromDavError();
    QCOMPARE(job.errorText(), Error(ItemDeleteFailed, 423, QStringLiteral("Locked"), 163).errorText());
}

void tst_DavJobBase::emitResultForwards()
{
    // Created on the heap because a finished job deletes itself; a job on the stack would be
    // destroyed twice.
    auto *job = new StateJob;
    QSignalSpy spy(job, &ZelJob::result);
    QSignalSpy destroyed(job, &QObject::destroyed);
    job->priv()->setError(RequestFailed);
    job->priv()->emitResult();
    // The result signal arrives while emitResult() is still running, so it can be counted without
    // waiting. The job is deleted only later, in the event loop that destroyed.wait() runs, which
    // is why it can still be used here.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<ZelJob *>(), static_cast<ZelJob *>(job));
    QVERIFY(job->isFinished());
    // A finished job releases itself.
    QVERIFY(destroyed.wait());
}

void tst_DavJobBase::completionCheck_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status"); // 0: the connection closes without an answer
    QTest::addColumn<bool>("failed");
    QTest::addColumn<int>("responseCode"); // as recorded
    QTest::addColumn<int>("jobError"); // as recorded
    QTest::addColumn<bool>("retry");
    QTest::addColumn<bool>("conflict");

    // PROPFIND, REPORT, PROPPATCH: the status decides.
    QTest::newRow("propfind-207-multistatus") << QByteArray("PROPFIND") << 207 << false << 0 << 0 << false << false;
    // 399 and 400 mark the lower end of the error range, 599 and 600 further down the upper end:
    // only 400 to 599 count as failures for these methods.
    QTest::newRow("propfind-399-not-an-error") << QByteArray("PROPFIND") << 399 << false << 0 << 0 << false << false;
    // The job error stays 0 here although the check reports a failure: the transport itself raised
    // no error, and the status alone made it one.
    QTest::newRow("propfind-400-bad-request") << QByteArray("PROPFIND") << 400 << true << 400 << 0 << false << false;
    QTest::newRow("propfind-404-not-found") << QByteArray("PROPFIND") << 404 << true << 404 << 0 << false << false;
    QTest::newRow("report-503-retry-later") << QByteArray("REPORT") << 503 << true << 503 << 0 << true << false;
    QTest::newRow("report-599-last-error") << QByteArray("REPORT") << 599 << true << 599 << 0 << false << false;
    QTest::newRow("report-600-not-an-error") << QByteArray("REPORT") << 600 << false << 0 << 0 << false << false;
    QTest::newRow("proppatch-207-multistatus") << QByteArray("PROPPATCH") << 207 << false << 0 << 0 << false << false;
    QTest::newRow("proppatch-423-locked") << QByteArray("PROPPATCH") << 423 << true << 423 << 0 << true << false;
    // Without an answer there is no status to judge, so the transport's own error is what makes
    // this a failure. The response code stays 0, which together with the error number gives retry.
    QTest::newRow("propfind-transport-failure-no-answer")
        << QByteArray("PROPFIND") << 0 << true << 0 << int(ZelIO::ErrorConnectionClosed) << true << false;

    // GET and PUT: the transport's error decides.
    QTest::newRow("get-200-ok") << QByteArray("GET") << 200 << false << 0 << 0 << false << false;
    // Here the transport reports the bad status as an error of its own, so both the status and
    // ErrorHttpStatus are recorded.
    QTest::newRow("get-404-not-found") << QByteArray("GET") << 404 << true << 404 << int(ZelIO::ErrorHttpStatus) << false
                                       << false;
    QTest::newRow("put-201-created") << QByteArray("PUT") << 201 << false << 0 << 0 << false << false;
    QTest::newRow("put-412-precondition-conflict") << QByteArray("PUT") << 412 << true << 412
                                                   << int(ZelIO::ErrorHttpStatus) << false << true;
    QTest::newRow("put-507-insufficient-storage") << QByteArray("PUT") << 507 << true << 507
                                                  << int(ZelIO::ErrorHttpStatus) << true << false;
    QTest::newRow("get-transport-failure-no-answer")
        << QByteArray("GET") << 0 << true << 0 << int(ZelIO::ErrorConnectionClosed) << true << false;

    // DELETE: a resource that is gone already is a success.
    QTest::newRow("delete-204-no-content") << QByteArray("DELETE") << 204 << false << 0 << 0 << false << false;
    // A success leaves no trace: the recorded response code is 0, not 404. For GET the same status
    // is a failure.
    QTest::newRow("delete-404-gone-already") << QByteArray("DELETE") << 404 << false << 0 << 0 << false << false;
    QTest::newRow("delete-410-gone-already") << QByteArray("DELETE") << 410 << false << 0 << 0 << false << false;
    QTest::newRow("delete-409-conflict") << QByteArray("DELETE") << 409 << true << 409 << int(ZelIO::ErrorHttpStatus)
                                         << false << false;
    QTest::newRow("delete-412-precondition-conflict") << QByteArray("DELETE") << 412 << true << 412
                                                      << int(ZelIO::ErrorHttpStatus) << false << true;
}

void tst_DavJobBase::completionCheck()
{
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(bool, failed);
    QFETCH(int, responseCode);
    QFETCH(int, jobError);
    QFETCH(bool, retry);
    QFETCH(bool, conflict);

    ScriptedHttpServer server;
    QVERIFY(server.listen());
    const QString path = QStringLiteral("/dav/cal/a.ics");
    if (status == 0) {
        // The network stack tries a request again when a connection closes
        // before any answer, so every attempt gets the same treatment.
        server.setHandler([](const ScriptedHttpServer::Request &) {
            ScriptedHttpServer::Response response;
            response.closeWithoutAnswer = true;
            return response;
        });
    } else if (status == 207) {
        // A 207 needs a multistatus document as its body; the other statuses are sent through the
        // plain status() answer.
        server.expect(method, path, ScriptedHttpServer::multistatus(QByteArray(R"(<d:multistatus xmlns:d="DAV:"/>)")));
    } else {
        server.expect(method, path, ScriptedHttpServer::status(status));
    }

    const QUrl url = server.url(path);
    const QString body = QStringLiteral("<propfind xmlns=\"DAV:\"/>");
    ZelIO::Job *request = nullptr;
    if (method == "PROPFIND") {
        request = DavManager::self()->createPropFindJob(url, body);
    } else if (method == "REPORT") {
        request = DavManager::self()->createReportJob(url, body);
    } else if (method == "PROPPATCH") {
        request = DavManager::self()->createPropPatchJob(url, body);
    } else if (method == "GET") {
        request = ZelIO::storedGet(url, ZelIO::Reload, ZelIO::HideProgressInfo);
    } else if (method == "PUT") {
        request = ZelIO::storedPut(QByteArray("BEGIN:VCALENDAR"), url, -1, ZelIO::HideProgressInfo);
    } else {
        // DELETE is the remaining case, so a row with a misspelt method would end up here too.
        request = ZelIO::del(url, ZelIO::HideProgressInfo);
    }
    QVERIFY(request);

    StateJob job;
    bool checked = false;
    bool reportedFailure = false;
    // Starts at -1 so that a handler that never ran cannot be taken for a request that finished
    // with error 0.
    int requestError = -1;
    QString requestErrorText;
    // The job is the context object of the connection. If the wait below times out and the
    // function returns, destroying the job drops the connection, and the lambda cannot touch the
    // captured locals afterwards.
    connect(request, &ZelJob::result, &job, [&](ZelJob *finished) {
        checked = true;
        // Number and text are copied here because the request may delete itself after its result
        // signal and must not be read later.
        requestError = finished->error();
        requestErrorText = finished->errorText();
        reportedFailure = job.priv()->checkRequestFailed(qobject_cast<ZelIO::Job *>(finished), ItemModifyFailed);
    });
    QSignalSpy spy(request, &ZelJob::result);
    QVERIFY(spy.wait());
    QVERIFY(checked);
    QVERIFY(server.unexpectedRequests().isEmpty());

    QCOMPARE(reportedFailure, failed);
    QCOMPARE(job.latestResponseCode(), responseCode);
    // error() holds the number the caller passed to checkRequestFailed(), while the request's own
    // error goes to jobErrorCode().
    QCOMPARE(job.error(), failed ? int(ItemModifyFailed) : 0);
    const Error error = job.davError();
    QCOMPARE(error.jobErrorCode(), jobError);
    QCOMPARE(error.internalErrorText(), failed ? requestErrorText : QString());
    if (failed) {
        // Compared only for failed rows: a check that passes records no job error, whatever the
        // request itself reported.
        QCOMPARE(requestError, jobError);
        // checkRequestFailed() sets the visible text as well, so a completion handler need not
        // call setErrorTextFromDavError() after it.
        QCOMPARE(job.errorText(), error.errorText());
        QVERIFY(!job.errorText().isEmpty());
    } else {
        QVERIFY(job.errorText().isEmpty());
    }
    QCOMPARE(job.canRetryLater(), retry);
    QCOMPARE(job.hasConflict(), conflict);
}

void tst_DavJobBase::completionCheckWithoutJob()
{
    // A finished job of the wrong kind (the cast gave null) must not pass as a success.
    StateJob job;
    // The null job is recorded like a request without an answer: the given error number, response
    // code 0 and a matching text.
    QVERIFY(job.priv()->checkRequestFailed(nullptr, RequestFailed));
    QCOMPARE(job.error(), int(RequestFailed));
    QCOMPARE(job.latestResponseCode(), 0);
    QCOMPARE(job.errorText(), job.davError().errorText());
    QCOMPARE(DavJobBasePrivate::responseCodeOf(nullptr), 0);
}

// Runs the tests under a QCoreApplication, which gives the event loop the waits need without a
// display.
QTEST_GUILESS_MAIN(tst_DavJobBase)

#include "tst_davjobbase.moc"
