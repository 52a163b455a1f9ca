/*
 * Replays stored inputs through the registered fuzz targets as ordinary Qt test rows. A folder's
 * name is the key that ties its files to a target: one test checks that folders and targets match,
 * the data function turns the files into rows, and the replay looks the target up by name again
 * and runs it on the file's bytes.
 */
#include "fuzztargets.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Every input below fuzz/regressions/<target>/ (what the fuzzers found, once
// fixed) and fuzz/corpus/<target>/ (the seeds captured from real servers) goes
// through its target again: it must not crash, and its result must keep the
// target's properties.
class tst_FuzzRegressions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyFolderHasATarget()
    {
        for (const char *kind : {"corpus", "regressions"}) {
            const QDir dir(QStringLiteral(VELMOR_FUZZ_DIR "/") + QLatin1String(kind));
            const auto folders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString &folder : folders) {
                QVERIFY2(FuzzTargets::find(folder.toLatin1()), qPrintable(QStringLiteral("no fuzz target for ") + dir.filePath(folder)));
            }
        }
        // And every target has seeds.
        for (const FuzzTargets::Target &target : FuzzTargets::all()) {
            const QDir seeds(QStringLiteral(VELMOR_FUZZ_DIR "/corpus/") + QLatin1String(target.name));
            QVERIFY2(!seeds.entryList(QDir::Files).isEmpty(), target.name);
        }
    }

    void replay_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("path");

        // Walks the targets, not the folders, so a folder without a target yields no row here;
        // everyFolderHasATarget() is what reports it.
        for (const char *kind : {"regressions", "corpus"}) {
            for (const FuzzTargets::Target &target : FuzzTargets::all()) {
                const QDir dir(QStringLiteral(VELMOR_FUZZ_DIR "/%1/%2").arg(QLatin1String(kind), QLatin1String(target.name)));
                const auto files = dir.entryList(QDir::Files, QDir::Name);
                for (const QString &file : files) {
                    // The kind is part of the tag because one file name may occur in both trees.
                    const QString tag = QStringLiteral("%1-%2-%3").arg(QLatin1String(kind), QLatin1String(target.name), file);
                    QTest::newRow(qPrintable(tag)) << QString::fromLatin1(target.name) << dir.filePath(file);
                }
            }
        }
    }

    void replay()
    {
        QFETCH(QString, target);
        QFETCH(QString, path);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const FuzzTargets::Target *fuzzTarget = FuzzTargets::find(target.toLatin1());
        // Keeps a name that finds no target from being dereferenced on the next line.
        QVERIFY(fuzzTarget);
        QVERIFY(fuzzTarget->run(file.readAll()));
    }
};

QTEST_GUILESS_MAIN(tst_FuzzRegressions)

#include "tst_fuzzregressions.moc"
