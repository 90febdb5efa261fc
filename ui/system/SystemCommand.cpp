#include "ui/system/SystemCommand.h"

#include "core/AppLog.h"

#include <QProcess>
#include <QTimer>
#include <QVariant>
#include <memory>

namespace {
// How long a stopped tool gets to end before it is killed.
constexpr int kGraceMs = 500;

void reportTimeOut(const QString &program, const QStringList &args, int timeLimitMs)
{
    // The command's first words name the tool (after sudo, the tool it runs).
    LOG_WARNING() << QStringLiteral("System tool did not answer within %1 ms and was stopped: %2")
                         .arg(timeLimitMs)
                         .arg((QStringList{program} + args.mid(0, 5)).join(QLatin1Char(' ')));
}

} // namespace

QProcess *SystemCommand::start(QObject *owner, const QString &program, const QStringList &args,
                               std::function<void(const SystemCommandResult &)> done, int timeLimitMs,
                               const QByteArray &input)
{
    auto *proc = new QProcess(owner);
    proc->setProcessChannelMode(QProcess::SeparateChannels);
    proc->setStandardErrorFile(QProcess::nullDevice());
    if (input.isEmpty())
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
    QObject::connect(limit, &QTimer::timeout, proc, [proc, timedOut, program, args, timeLimitMs] {
        *timedOut = true;
        reportTimeOut(program, args, timeLimitMs);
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
    if (!input.isEmpty()) {
        // Held by the process until the tool has started and read it; closing the channel
        // waits for it to be written.
        proc->write(input);
        proc->closeWriteChannel();
    }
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
