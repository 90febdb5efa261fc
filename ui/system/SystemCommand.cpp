#include "ui/system/SystemCommand.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QVariant>
#include <memory>

namespace {
// How long a stopped tool gets to end before it is killed.
constexpr int kGraceMs = 500;
}

SystemCommandResult SystemCommand::run(const QString &program, const QStringList &args, int timeLimitMs,
                                       const QByteArray &input)
{
    SystemCommandResult result;
    QProcess proc;
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.setStandardErrorFile(QProcess::nullDevice());
    proc.start(program, args);
    if (!proc.waitForStarted(timeLimitMs))
        return result;
    result.started = true;
    if (!input.isEmpty())
        proc.write(input);
    proc.closeWriteChannel();
    if (!proc.waitForFinished(timeLimitMs)) {
        result.timedOut = true;
        proc.terminate();
        if (!proc.waitForFinished(kGraceMs)) {
            proc.kill();
            proc.waitForFinished(kGraceMs);
        }
    }
    result.output = proc.readAllStandardOutput();
    result.exitCode = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    return result;
}

QProcess *SystemCommand::start(QObject *owner, const QString &program, const QStringList &args,
                               std::function<void(const SystemCommandResult &)> done, int timeLimitMs)
{
    auto *proc = new QProcess(owner);
    proc->setProcessChannelMode(QProcess::SeparateChannels);
    proc->setStandardErrorFile(QProcess::nullDevice());
    proc->setStandardInputFile(QProcess::nullDevice());
    auto *limit = new QTimer(proc);
    limit->setSingleShot(true);
    auto timedOut = std::make_shared<bool>(false);
    auto finish = [proc, done, timedOut](bool started) {
        if (proc->property("qmxDone").toBool())
            return;
        proc->setProperty("qmxDone", true);
        SystemCommandResult result;
        result.started = started;
        result.timedOut = *timedOut;
        if (started) {
            result.output = proc->readAllStandardOutput();
            result.exitCode = proc->exitStatus() == QProcess::NormalExit ? proc->exitCode() : -1;
        }
        proc->deleteLater();
        done(result);
    };
    QObject::connect(limit, &QTimer::timeout, proc, [proc, timedOut] {
        *timedOut = true;
        proc->terminate();
        QTimer::singleShot(kGraceMs, proc, [proc] { proc->kill(); });
    });
    QObject::connect(proc, &QProcess::finished, proc, [finish] { finish(true); });
    // Queued: a tool that cannot start reports it from inside start(), before the caller
    // has the process in hand.
    QObject::connect(
        proc, &QProcess::errorOccurred, proc,
        [finish](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                finish(false);
        },
        Qt::QueuedConnection);
    limit->start(timeLimitMs);
    proc->start(program, args);
    return proc;
}

void SystemCommand::stop(QProcess *process)
{
    if (!process)
        return;
    process->setProperty("qmxDone", true);
    process->disconnect();
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(kGraceMs)) {
            process->kill();
            process->waitForFinished(kGraceMs);
        }
    }
    process->deleteLater();
}
