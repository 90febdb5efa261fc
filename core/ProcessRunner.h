#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// Runs a system tool with an argument list (never through a shell) and waits for it.
struct ProcessResult {
    bool started = false;
    int exitCode = -1;
    QByteArray output; // standard output and standard error, merged
};

using ProcessRunner = std::function<ProcessResult(const QString &program, const QStringList &args)>;

ProcessResult runProcess(const QString &program, const QStringList &args, int timeoutMs = 30000);
ProcessRunner defaultProcessRunner();
