/*
 * Runs the program as a child process with a controlled environment, and gathers its exit code and
 * both output streams into a ToolRun. Starting and collecting are separate steps, so a caller can
 * act while the program runs; the QProcess stays the caller's. Two helpers let a test compare the
 * files on disk.
 */
#include "toolprocess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>

QJsonObject ToolRun::json() const
{
    return QJsonDocument::fromJson(out).object();
}

ToolRun runTool(const QStringList &arguments, const QString &password)
{
    QProcess process;
    startTool(&process, arguments, password);
    return finishTool(&process);
}

void startTool(QProcess *process, const QStringList &arguments, const QString &password, const QStringList &launcher)
{
    // QSignalSpy in finishTool() can record the exit status argument only once its type is
    // registered.
    static const int registered = qRegisterMetaType<QProcess::ExitStatus>();
    Q_UNUSED(registered)
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed first, so that a null password leaves it unset even if the test's own environment
    // has it.
    environment.remove(QStringLiteral("VELMOR_PASSWORD"));
    if (!password.isNull()) {
        environment.insert(QStringLiteral("VELMOR_PASSWORD"), password);
    }
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    if (launcher.isEmpty()) {
        process->start(QStringLiteral(VELMOR_TOOL_PATH), arguments);
    } else {
        process->start(launcher.first(), launcher.mid(1) + QStringList{QStringLiteral(VELMOR_TOOL_PATH)} + arguments);
    }
}

ToolRun finishTool(QProcess *process)
{
    ToolRun result;
    // A process that has already ended emits no further signal, so waiting for it would use up the
    // whole time.
    if (process->state() != QProcess::NotRunning) {
        QSignalSpy finished(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
        finished.wait(120000);
    }
    // Judged before the kill below; a crash counts as unfinished too.
    result.finished = process->state() == QProcess::NotRunning && process->exitStatus() == QProcess::NormalExit;
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished();
    }
    result.exitCode = process->exitCode();
    result.out = process->readAllStandardOutput();
    result.err = process->readAllStandardError();
    return result;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList filesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(QDir(root).relativeFilePath(it.next()));
    }
    files.sort();
    return files;
}
