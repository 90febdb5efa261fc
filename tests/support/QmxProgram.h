#pragma once
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace qmxprogram {

// The whole program (the test build of qmx-x) run as its own process for one test:
// a fresh HOME, the offscreen platform unless told otherwise, and the serial ports it
// sees replaced by `ports` (QMX_TEST_PORTS entries "path:vid:pid").
class ProgramProcess {
public:
    // The board's USB ids as a port entry for `path`.
    static QString boardPort(const QString &path) { return path + QStringLiteral(":0483:5740"); }

    ProgramProcess();
    ~ProgramProcess();

    bool start(const QStringList &ports, const QStringList &extraEnv = {});
    // The program as run.sh builds it (no test seams), which finds `ports` through the
    // preloaded stand-in of the system's port list. It runs in a process group of its own,
    // so that a signal can reach it with its children, as the system's stop or a terminal
    // sends it.
    bool startProduct(const QStringList &ports);
    // Sends `signal` to the program's process group.
    void signalGroup(int signal);
    // SIGTERM, which the test build turns into the bus's shutdown request.
    void requestQuit();
    // SIGUSR1, which the test build turns into a new board search.
    void requestSearch();
    bool waitForFinished(int timeoutMs);
    void kill();

    qint64 pid() const { return m_proc.processId(); }
    int exitCode() const { return m_proc.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_proc.exitStatus(); }
    bool running() const { return m_proc.state() != QProcess::NotRunning; }

    QString home() const { return m_home.path(); }
    QString appLogPath() const;
    QStringList appLogLines() const;
    // Everything the program wrote to standard output so far (and error, separately).
    QByteArray output();
    QByteArray errors();
    QStringList outputLines();
    // The serial child's pid, from the link's start-up line; 0 when not seen yet.
    qint64 serialChildPid();
    // Every process the program has started and not yet reaped, from /proc.
    QList<qint64> childPids() const;

private:
    QProcessEnvironment environment() const;
    bool run(const QString &program, const QProcessEnvironment &env);
    void drain();

    QTemporaryDir m_home;
    QProcess m_proc;
    QByteArray m_out;
    QByteArray m_err;
};

// True while a process with this pid exists and has not ended (a zombie counts as ended).
bool processAlive(qint64 pid);

} // namespace qmxprogram
