/*
 * Starts a program, blocks the calling thread until it ends or the time is up, and returns its
 * merged output and exit code.
 */
#include "core/ProcessRunner.h"

#include <QProcess>

ProcessResult runProcess(const QString &program, const QStringList &args, int timeoutMs)
{
    ProcessResult result;
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(program, args);
    if (!proc.waitForStarted())
        return result;
    result.started = true;
    // A child that overruns is killed, then waited for, so what it had written can still be read.
    if (!proc.waitForFinished(timeoutMs)) {
        proc.kill();
        proc.waitForFinished();
    }
    result.output = proc.readAll();
    result.exitCode = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    return result;
}

ProcessRunner defaultProcessRunner()
{
    return [](const QString &program, const QStringList &args) { return runProcess(program, args); };
}
