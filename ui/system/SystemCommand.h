#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class QObject;
class QProcess;

// A system tool run from an argument list (never through a shell), without waiting: the
// caller hears of its end later. Only standard output is read. A tool that outlives its
// time limit is stopped (asked first, so sudo passes it on, then killed), counts as failed
// and is named in the log. `input`, when given, is written to the tool's standard input,
// which is then closed; it is never logged.
struct SystemCommandResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    QByteArray output;

    bool ok() const { return started && !timedOut && exitCode == 0; }
    QString text() const { return QString::fromUtf8(output); }
};

class SystemCommand {
public:
    // Every tool gets at most this long unless the caller says less.
    static constexpr int kTimeLimitMs = 15000;

    // `done` runs in the caller's thread when the tool has ended (or failed to start, or
    // was stopped at its time limit). The process is a child of `owner`; `stop` ends it
    // early without calling `done`.
    static QProcess *start(QObject *owner, const QString &program, const QStringList &args,
                           std::function<void(const SystemCommandResult &)> done, int timeLimitMs = kTimeLimitMs,
                           const QByteArray &input = {});
    static void stop(QProcess *process);
};
