// The job framework: one result per job, deferred release, exec(), kill()
// and the composite's sub-job tracking.

#include "zelcompositejob.h"
#include "zeljob.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <type_traits>

namespace
{

// Whether code outside a job can call its setters and emitResult(): the
// expressions are ill-formed, and so the partial specialisations drop out,
// where the members are not accessible.
template<typename Job, typename = void>
struct CanSetError : std::false_type {
};
template<typename Job>
struct CanSetError<Job, std::void_t<decltype(std::declval<Job &>().setError(1))>> : std::true_type {
};
template<typename Job, typename = void>
struct CanSetErrorText : std::false_type {
};
template<typename Job>
struct CanSetErrorText<Job, std::void_t<decltype(std::declval<Job &>().setErrorText(QString()))>> : std::true_type {
};
template<typename Job, typename = void>
struct CanEmitResult : std::false_type {
};
template<typename Job>
struct CanEmitResult<Job, std::void_t<decltype(std::declval<Job &>().emitResult())>> : std::true_type {
};

/** A job that finishes with a given error, from inside start() or later. */
class ScriptedJob : public ZelJob
{
public:
    explicit ScriptedJob(int error = 0, bool finishInStart = false, QObject *parent = nullptr)
        : ZelJob(parent)
        , m_error(error)
        , m_finishInStart(finishInStart)
    {
    }

    using ZelJob::emitResult;

    void start() override
    {
        ++starts;
        if (m_finishInStart) {
            finishNow();
        } else {
            QTimer::singleShot(0, this, &ScriptedJob::finishNow);
        }
    }

    void finishNow()
    {
        if (isFinished()) {
            return;
        }
        setError(m_error);
        setErrorText(m_error ? QStringLiteral("failed %1").arg(m_error) : QString());
        emitResult();
    }

    bool killable = false;
    int starts = 0;

protected:
    bool doKill() override
    {
        return killable;
    }

private:
    int m_error;
    bool m_finishInStart;
};

/** Opens the composite's protected interface to the test. */
class Composite : public ZelCompositeJob
{
public:
    using ZelCompositeJob::addSubjob;
    using ZelCompositeJob::hasSubjobs;
    using ZelCompositeJob::removeSubjob;
    using ZelCompositeJob::subjobs;

    void start() override
    {
    }

    void deliver(ZelJob *job)
    {
        slotResult(job);
    }
};

} // namespace

Q_DECLARE_METATYPE(ZelJob::KillVerbosity)

class tst_ZelJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void settersAndResultOnlyForTheJobItself()
    {
        // A job framework's setters are the job's own: callers read a job,
        // they do not finish it.
        QVERIFY(!CanSetError<ZelJob>::value);
        QVERIFY(!CanSetErrorText<ZelJob>::value);
        QVERIFY(!CanEmitResult<ZelJob>::value);
        // The detection itself: a job that opens them up is seen to.
        QVERIFY(CanEmitResult<ScriptedJob>::value);
    }

    void resultEmittedOnceThenReleased()
    {
        auto *job = new ScriptedJob(7);
        QPointer<ScriptedJob> guard(job);
        QSignalSpy spy(job, &ZelJob::result);
        QVERIFY(!job->isFinished());
        job->start();
        QVERIFY(spy.wait());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().value<ZelJob *>(), static_cast<ZelJob *>(job));
        QVERIFY(job->isFinished());
        QCOMPARE(job->error(), 7);
        QCOMPARE(job->errorText(), QStringLiteral("failed 7"));
        QCOMPARE(job->errorString(), job->errorText());

        job->emitResult(); // a second call does nothing
        QCOMPARE(spy.count(), 1);
        // Released once control is back in the event loop, not before.
        QVERIFY(!guard.isNull());
        QTRY_VERIFY(guard.isNull());
    }

    void stateReadableInResultSlot()
    {
        auto *job = new ScriptedJob(3);
        int seenError = -1;
        connect(job, &ZelJob::result, this, [&seenError](ZelJob *finished) {
            seenError = finished->error();
        });
        QSignalSpy spy(job, &ZelJob::result);
        job->start();
        QVERIFY(spy.wait());
        QCOMPARE(seenError, 3);
    }

    void exec_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("finishInStart");
        QTest::addColumn<bool>("expected");

        QTest::newRow("success-later") << 0 << false << true;
        QTest::newRow("failure-later") << 5 << false << false;
        QTest::newRow("success-inside-start") << 0 << true << true;
        QTest::newRow("failure-inside-start") << 5 << true << false;
    }

    void exec()
    {
        QFETCH(int, error);
        QFETCH(bool, finishInStart);
        QFETCH(bool, expected);

        auto *job = new ScriptedJob(error, finishInStart);
        QPointer<ScriptedJob> guard(job);
        QSignalSpy spy(job, &ZelJob::result);
        QCOMPARE(job->exec(), expected);
        QCOMPARE(spy.count(), 1);
        QVERIFY(!guard.isNull());
        QCOMPARE(job->starts, 1);
        QCOMPARE(job->error(), error);
        QTRY_VERIFY(guard.isNull());
    }

    void kill_data()
    {
        QTest::addColumn<bool>("killable");
        QTest::addColumn<ZelJob::KillVerbosity>("verbosity");

        QTest::newRow("killable-quietly") << true << ZelJob::Quietly;
        QTest::newRow("killable-emit-result") << true << ZelJob::EmitResult;
        QTest::newRow("not-killable-quietly") << false << ZelJob::Quietly;
        QTest::newRow("not-killable-emit-result") << false << ZelJob::EmitResult;
    }

    void kill()
    {
        QFETCH(bool, killable);
        QFETCH(ZelJob::KillVerbosity, verbosity);

        auto *job = new ScriptedJob(0);
        job->killable = killable;
        QPointer<ScriptedJob> guard(job);
        QSignalSpy spy(job, &ZelJob::result);
        job->start();
        QCOMPARE(job->kill(verbosity), killable);
        QCOMPARE(job->isFinished(), killable);
        if (killable) {
            const bool emits = verbosity == ZelJob::EmitResult;
            QCOMPARE(spy.count(), emits ? 1 : 0);
            QCOMPARE(job->error(), int(ZelJob::KilledJobError));
            QVERIFY(emits == !job->errorText().isEmpty());
            // Its own finishing, queued before the kill, changes nothing.
            QTRY_VERIFY(guard.isNull());
            QCOMPARE(spy.count(), emits ? 1 : 0);
        } else {
            QVERIFY(spy.wait());
            QCOMPARE(job->error(), 0);
            QVERIFY(job->kill(verbosity)); // a finished job counts as stopped
            QCOMPARE(spy.count(), 1);
        }
    }

    void killEndsExec_data()
    {
        QTest::addColumn<ZelJob::KillVerbosity>("verbosity");

        QTest::newRow("quietly") << ZelJob::Quietly;
        QTest::newRow("emit-result") << ZelJob::EmitResult;
    }

    void killEndsExec()
    {
        QFETCH(ZelJob::KillVerbosity, verbosity);

        // A job that never finishes by itself.
        auto *job = new Composite;
        QPointer<Composite> guard(job);
        QTimer::singleShot(0, job, [job, verbosity]() {
            job->kill(verbosity);
        });
        QVERIFY(!job->exec());
        QVERIFY(!guard.isNull());
        QCOMPARE(job->error(), int(ZelJob::KilledJobError));
        QTRY_VERIFY(guard.isNull());
    }

    void killedCompositeKillsItsSubjobs()
    {
        auto *composite = new Composite;
        auto *first = new ScriptedJob(0, false, composite);
        auto *second = new ScriptedJob(0);
        first->killable = true;
        second->killable = true;
        QVERIFY(composite->addSubjob(first));
        QVERIFY(composite->addSubjob(second));
        QPointer<Composite> guard(composite);
        QPointer<ScriptedJob> firstGuard(first);
        QPointer<ScriptedJob> secondGuard(second);
        QSignalSpy compositeResults(composite, &ZelJob::result);
        QSignalSpy firstResults(first, &ZelJob::result);
        QSignalSpy secondResults(second, &ZelJob::result);
        first->start();
        second->start();

        QVERIFY(composite->kill(ZelJob::EmitResult));
        QVERIFY(first->isFinished());
        QVERIFY(second->isFinished());
        QVERIFY(!composite->hasSubjobs());
        QCOMPARE(compositeResults.count(), 1);
        QCOMPARE(composite->error(), int(ZelJob::KilledJobError));
        QTRY_VERIFY(guard.isNull() && firstGuard.isNull() && secondGuard.isNull());
        // Killed quietly: the sub-jobs never reported.
        QCOMPARE(firstResults.count(), 0);
        QCOMPARE(secondResults.count(), 0);
    }

    void compositeTracksSubjobs()
    {
        Composite composite;
        auto *failing = new ScriptedJob(4, false, &composite);
        auto *succeeding = new ScriptedJob(0, false, &composite);
        auto *alsoFailing = new ScriptedJob(9, false, &composite);
        QVERIFY(!composite.addSubjob(nullptr));
        QVERIFY(composite.addSubjob(succeeding));
        QVERIFY(composite.addSubjob(failing));
        QVERIFY(composite.addSubjob(alsoFailing));
        QVERIFY(!composite.addSubjob(failing));
        QCOMPARE(composite.subjobs(), (QList<ZelJob *>{succeeding, failing, alsoFailing}));

        QSignalSpy spy(alsoFailing, &ZelJob::result);
        succeeding->start();
        failing->start();
        alsoFailing->start();
        QVERIFY(spy.wait());
        // Each result reached slotResult: the list is empty and the first failure was taken over.
        QVERIFY(!composite.hasSubjobs());
        QCOMPARE(composite.error(), 4);
        QCOMPARE(composite.errorText(), QStringLiteral("failed 4"));
    }

    void removedSubjobNoLongerReports()
    {
        Composite composite;
        auto *job = new ScriptedJob(6, false, &composite);
        QVERIFY(composite.addSubjob(job));
        QVERIFY(composite.removeSubjob(job));
        QVERIFY(!composite.removeSubjob(job));
        QVERIFY(!composite.hasSubjobs());
        QSignalSpy spy(job, &ZelJob::result);
        job->start();
        QVERIFY(spy.wait());
        QCOMPARE(composite.error(), 0);
    }

    void deletedSubjobDropped()
    {
        Composite composite;
        auto *job = new ScriptedJob(0, false, &composite);
        auto *other = new ScriptedJob(0, false, &composite);
        QVERIFY(composite.addSubjob(job));
        QVERIFY(composite.addSubjob(other));
        delete job;
        QCOMPARE(composite.subjobs(), (QList<ZelJob *>{other}));
        composite.deliver(other);
        QVERIFY(!composite.hasSubjobs());
        QCOMPARE(composite.error(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ZelJob)

#include "tst_zeljob.moc"
