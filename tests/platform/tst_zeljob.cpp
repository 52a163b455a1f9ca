// The job framework: one result per job, deferred release, exec(), kill(),
// the composite's sub-job tracking, and progress.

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
// std::void_t turns a well-formed call into void, which equals the default second argument, so
// this specialisation is preferred over the primary template. The call sits in decltype and is
// never executed; declval only supplies a Job & without constructing one.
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

    // The counter lets exec() show that the job was started exactly once. The zero timer finishes
    // the job only when the event loop runs next, and because the job is its context object, it
    // does not fire after the job is deleted.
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
        // The queued call may arrive after kill() has finished the job; without this check it
        // would overwrite KilledJobError. Error and text are set before emitResult(), since slots
        // read them during the signal.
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
    // The return value decides the outcome of kill(): false makes it fail and leaves the job
    // running.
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

    // Never finishes by itself, which killEndsExec() depends on.
    void start() override
    {
    }

    void deliver(ZelJob *job)
    {
        slotResult(job);
    }
};

/** A job whose progress a script of steps sets (see tst_ZelJob::progress_data()). */
class ProgressJob : public ZelJob
{
public:
    using ZelJob::setProcessedAmount;
    using ZelJob::setTotalAmount;

    void start() override
    {
    }

    /** Runs @p steps on the job; returns what it emitted, in the same notation. */
    QString run(const QString &steps)
    {
        QStringList emitted;
        auto name = [](ZelJob::Unit unit, bool total) {
            return unit == Bytes ? (total ? QStringLiteral("t") : QStringLiteral("p")) : (total ? QStringLiteral("T") : QStringLiteral("P"));
        };
        // These lambdas hold references to the local list and to name, so they must be
        // disconnected before run() returns.
        connect(this, &ZelJob::processedAmountChanged, this, [&](ZelJob *, ZelJob::Unit unit, qulonglong amount) {
            emitted.append(name(unit, false) + QString::number(amount));
        });
        connect(this, &ZelJob::totalAmountChanged, this, [&](ZelJob *, ZelJob::Unit unit, qulonglong amount) {
            emitted.append(name(unit, true) + QString::number(amount));
        });
        connect(this, &ZelJob::percentChanged, this, [&](ZelJob *, unsigned long percent) {
            emitted.append(QLatin1Char('%') + QString::number(percent));
        });
        connect(this, &ZelJob::result, this, [&]() {
            emitted.append(QStringLiteral("result"));
        });
        for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // A word such as "items" or "ok" yields 0 here, which its branch ignores; "t200"
            // yields 200. The words have to be tested before the first letter is, as otherwise
            // "items" would pass for a processed amount.
            const qulonglong amount = step.mid(1).toULongLong();
            if (step == QLatin1String("items")) {
                setProgressUnit(Items);
            } else if (step == QLatin1String("ok") || step == QLatin1String("fail")) {
                setError(step == QLatin1String("ok") ? 0 : 5);
                emitResult();
            } else if (step.at(0).toLower() == QLatin1Char('t')) {
                setTotalAmount(step.at(0).isUpper() ? Items : Bytes, amount);
            } else {
                setProcessedAmount(step.at(0).isUpper() ? Items : Bytes, amount);
            }
        }
        // Removes only connections whose receiver is the job itself. A composite is another
        // receiver and goes on following the job over several calls of run(), as
        // compositeAddsUpItsSubjobs() needs. Left in place, the lambdas would write into a dead
        // list on the next call.
        disconnect(this, nullptr, this, nullptr);
        return emitted.join(QLatin1Char(' '));
    }

protected:
    bool doKill() override
    {
        return true;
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
        // Allocated with new because a finished job is released from the event loop; the QPointer
        // turns null when that happens and so shows the moment of release.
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
        // Starts at -1, which no job here reports, so a slot that was never called cannot pass for
        // an error code.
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
        // In the inside-start rows the result is emitted before exec() can wait for it; exec()
        // must notice that the job has finished, or it would wait for a signal already gone.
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
        // The test does not call start(): exec() does so itself, once, as starts shows. It returns
        // true for error 0 only, and the job outlives the call so that the caller can still read
        // its state.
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

        // Error 0 means that KilledJobError below can only have come from kill().
        auto *job = new ScriptedJob(0);
        job->killable = killable;
        QPointer<ScriptedJob> guard(job);
        QSignalSpy spy(job, &ZelJob::result);
        job->start();
        // start() has only queued the finish and no event loop has run since, so the job is still
        // unfinished when kill() reaches it.
        QCOMPARE(job->kill(verbosity), killable);
        QCOMPARE(job->isFinished(), killable);
        if (killable) {
            const bool emits = verbosity == ZelJob::EmitResult;
            QCOMPARE(spy.count(), emits ? 1 : 0);
            QCOMPARE(job->error(), int(ZelJob::KilledJobError));
            // The text is set only where a result is emitted; a quiet kill leaves it empty, though
            // the error code is set in both cases.
            QVERIFY(emits == !job->errorText().isEmpty());
            // Its own finishing, queued before the kill, changes nothing.
            QTRY_VERIFY(guard.isNull());
            QCOMPARE(spy.count(), emits ? 1 : 0);
        } else {
            // A refused kill leaves no trace: the queued finish still comes and reports error 0.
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
        // With Quietly no result signal is emitted, so exec() has to be ended by the kill itself
        // and then return false.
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

        // Killing the composite has to finish both sub-jobs and empty its list at once, while
        // their own finishes are still queued.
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

        // Waits for the job started last; the test counts on the two earlier zero timers having
        // fired by then.
        QSignalSpy spy(alsoFailing, &ZelJob::result);
        succeeding->start();
        failing->start();
        alsoFailing->start();
        QVERIFY(spy.wait());
        // Each result reached slotResult: the list is empty and the first failure was taken over.
        QVERIFY(!composite.hasSubjobs());
        // The success leaves the error at 0, the 4 is then taken over, and the later 9 does not
        // replace it.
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

    void progress_data()
    {
        // Steps: tN / TN set the total of Bytes / Items, pN / PN the
        // processed amount, "items" makes Items the progress unit, "ok" and
        // "fail" end the job. What comes out is written the same way, %N for
        // the percent.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("emitted");
        QTest::addColumn<unsigned long>("percent");

        // With a total of 200, 50 processed bytes give 50 * 100 / 200 = 25 percent and 150 give
        // 75.
        QTest::newRow("known-total") << "t200 p50 p150 p200 ok" << "t200 p50 %25 p150 %75 p200 %100 result" << 100ul;
        // Without a total no percent is emitted. On success the job takes the 30 bytes it
        // processed as its total and jumps to 100.
        QTest::newRow("total-learned-at-the-end") << "p10 p30 ok" << "p10 p30 t30 %100 result" << 100ul;
        // An amount lower than or equal to the current one is dropped, so p20 and the second p50
        // emit nothing.
        QTest::newRow("never-back") << "p50 p20 p50 p60" << "p50 p60" << 0ul;
        // The amount never goes back but the percent may: 50 of 100 is 50, 50 of 200 is 25.
        QTest::newRow("total-grows") << "t100 p50 t200 p200 ok" << "t100 p50 %50 t200 %25 p200 %100 result" << 100ul;
        // A failure freezes the amounts without filling them up: 10 of 100 stays at 10 percent,
        // and p20 and t0 come too late.
        QTest::newRow("failed-keeps-its-amounts") << "t100 p10 fail p20 t0" << "t100 p10 %10 result" << 10ul;
        // A known total is not adjusted on success: 2 * 100 / 3 is cut to 66 and stays there.
        QTest::newRow("short-of-a-known-total") << "items T3 P2 ok" << "T3 P2 %66 result" << 66ul;
        QTest::newRow("nothing-to-do") << "items ok" << "%100 result" << 100ul;
        // The percent follows the progress unit alone: 100 of 100 bytes emit none while Items is
        // the unit, and 1 of 4 items gives 25.
        QTest::newRow("other-unit-leaves-the-percent") << "items t100 p100 T4 P1 ok" << "t100 p100 T4 P1 %25 result" << 25ul;
        QTest::newRow("nothing-after-the-result") << "p5 ok p9 t9" << "p5 t5 %100 result" << 100ul;
    }

    void progress()
    {
        QFETCH(QString, steps);
        QFETCH(QString, emitted);
        QFETCH(unsigned long, percent);
        // The job can live on the stack although finished jobs are released: no event loop runs in
        // this function, so the deferred release cannot strike before the object goes out of
        // scope.
        ProgressJob job;
        QCOMPARE(job.progressUnit(), ZelJob::Bytes);
        QCOMPARE(job.run(steps), emitted);
        QCOMPARE(job.percent(), percent);
    }

    void killedJobReportsNoMoreProgress()
    {
        QObject owner;
        auto *job = new ProgressJob;
        job->setParent(&owner);
        QCOMPARE(job->run(QStringLiteral("t10 p5")), QStringLiteral("t10 p5 %50"));
        QVERIFY(job->kill(ZelJob::Quietly));
        // The kill has already finished the job, so the amounts are ignored and even "ok" emits no
        // second end; the values from before the kill stay readable.
        QCOMPARE(job->run(QStringLiteral("p10 t20 ok")), QString());
        QCOMPARE(job->processedAmount(ZelJob::Bytes), 5ull);
        QCOMPARE(job->percent(), 50ul);
    }

    void compositeAddsUpItsSubjobs()
    {
        // Bytes and items of all sub-jobs; a total while each running one
        // knows its own, a finished one counting with what it processed.
        Composite composite;
        auto *first = new ProgressJob;
        auto *second = new ProgressJob;
        first->setParent(&composite);
        second->setParent(&composite);
        QVERIFY(composite.addSubjob(first));
        QVERIFY(composite.addSubjob(second));
        first->run(QStringLiteral("t100 p40 T2 P1"));
        QCOMPARE(composite.processedAmount(ZelJob::Bytes), 40ull);
        // The second job has no total yet, so the sum is unknown and reported as 0, not as the
        // first job's 100.
        QCOMPARE(composite.totalAmount(ZelJob::Bytes), 0ull);
        second->run(QStringLiteral("t50 p10"));
        QCOMPARE(composite.processedAmount(ZelJob::Bytes), 50ull);
        // Both totals are known now: 100 + 50 = 150. Items stay at 0 below, because the second job
        // never set a total for them.
        QCOMPARE(composite.totalAmount(ZelJob::Bytes), 150ull);
        QCOMPARE(composite.processedAmount(ZelJob::Items), 1ull);
        QCOMPARE(composite.totalAmount(ZelJob::Items), 0ull);
        // Failed half way: it counts with what it got.
        first->run(QStringLiteral("fail"));
        // The failed job now counts with the 40 bytes it processed instead of its total of 100: 40
        // + 50 = 90.
        QCOMPARE(composite.totalAmount(ZelJob::Bytes), 90ull);
        second->run(QStringLiteral("p50 ok"));
        QCOMPARE(composite.processedAmount(ZelJob::Bytes), 90ull);
        QCOMPARE(composite.totalAmount(ZelJob::Bytes), 90ull);
        QCOMPARE(composite.processedAmount(ZelJob::Items), 1ull);
        // With both jobs finished, what they processed makes up the total: 1 item from the first
        // and 0 from the second.
        QCOMPARE(composite.totalAmount(ZelJob::Items), 1ull);
    }

    void deletedSubjobDropped()
    {
        Composite composite;
        auto *job = new ScriptedJob(0, false, &composite);
        auto *other = new ScriptedJob(0, false, &composite);
        QVERIFY(composite.addSubjob(job));
        QVERIFY(composite.addSubjob(other));
        // Deleting a tracked job that never reported must take it off the list, which would
        // otherwise keep a dangling pointer.
        delete job;
        QCOMPARE(composite.subjobs(), (QList<ZelJob *>{other}));
        composite.deliver(other);
        QVERIFY(!composite.hasSubjobs());
        QCOMPARE(composite.error(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ZelJob)

#include "tst_zeljob.moc"
