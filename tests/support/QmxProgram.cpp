/*
 * Runs a qmx-x executable as a child process under a temporary HOME and observes it through its
 * pipes, signals and /proc. Both start calls build on environment(), add their own variables and
 * end in run(). Output moves from the process into m_out and m_err through drain(), so readers get
 * the whole text so far, however often they ask. The signal helpers act only while the program
 * runs, and destruction kills whatever is left.
 */
#include "QmxProgram.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <csignal>
#include <unistd.h>

namespace qmxprogram {

ProgramProcess::ProgramProcess()
{
    m_proc.setProcessChannelMode(QProcess::SeparateChannels);
}

ProgramProcess::~ProgramProcess()
{
    // m_home is declared before m_proc and so removed after it; killing first keeps a live program
    // from writing into a folder being deleted.
    kill();
}

QProcessEnvironment ProgramProcess::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    // Each folder carries its variable's own name, as in home()/XDG_DATA_HOME, and appLogPath()
    // relies on that.
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.insert(QString::fromLatin1(var), home() + QLatin1Char('/') + QString::fromLatin1(var));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

bool ProgramProcess::run(const QString &program, const QProcessEnvironment &env)
{
    m_proc.setProcessEnvironment(env);
    m_proc.setWorkingDirectory(home());
    m_proc.setProgram(program);
    m_proc.start();
    // True means the process was launched within 30 s, not that the program is ready.
    return m_proc.waitForStarted(30000);
}

bool ProgramProcess::start(const QStringList &ports, const QStringList &extraEnv)
{
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("QMX_TEST_PORTS"), ports.join(QLatin1Char(',')));
    // The search's answer windows pass only while a simulated board is idle.
    env.insert(QStringLiteral("QMX_TEST_SEARCH_PACED"), QStringLiteral("1"));
    // The remote server of each program on a free port of its own, so programs of tests
    // run side by side never compete for the real one.
    env.insert(QStringLiteral("QMX_TEST_REMOTE_PORT"), QStringLiteral("0"));
    env.insert(QStringLiteral("QMX_TEST_WEB_PORT"), QStringLiteral("0"));
    // Applied last, so a test can override anything set above. Only the first '=' splits: "A=b=c"
    // sets A to "b=c".
    for (const QString &kv : extraEnv) {
        const qsizetype eq = kv.indexOf(QLatin1Char('='));
        env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    return run(QStringLiteral(QMX_BIN_DIR "/qmx-x"), env);
}

bool ProgramProcess::startProduct(const QStringList &ports)
{
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QMX_PRODUCT_BIN_DIR "/libqmx-serial-ports-shim.so"));
    env.insert(QStringLiteral("QMX_SHIM_SERIAL_PORTS"), ports.join(QLatin1Char(',')));
    // Neither sanitizer runtime is in this build.
    env.remove(QStringLiteral("ASAN_OPTIONS"));
    env.remove(QStringLiteral("UBSAN_OPTIONS"));
    // Runs in the child before the program is loaded and makes it leader of a group whose id is
    // its own pid, the id signalGroup() addresses.
    m_proc.setChildProcessModifier([] { ::setpgid(0, 0); });
    return run(QStringLiteral(QMX_PRODUCT_BIN_DIR "/qmx-x"), env);
}

void ProgramProcess::signalGroup(int signal)
{
    // The negative pid addresses a whole group. Without the check a stopped program's pid of 0
    // would signal the test's own group.
    if (running())
        ::kill(-pid_t(pid()), signal);
}

void ProgramProcess::requestQuit()
{
    if (running())
        ::kill(pid_t(pid()), SIGTERM);
}

void ProgramProcess::requestSearch()
{
    if (running())
        ::kill(pid_t(pid()), SIGUSR1);
}

bool ProgramProcess::waitForFinished(int timeoutMs)
{
    // QProcess::waitForFinished() returns false for a process that has already ended, so the state
    // is asked first.
    const bool done = m_proc.state() == QProcess::NotRunning || m_proc.waitForFinished(timeoutMs);
    drain();
    return done;
}

void ProgramProcess::kill()
{
    if (m_proc.state() == QProcess::NotRunning)
        return;
    m_proc.kill();
    m_proc.waitForFinished(5000);
}

QString ProgramProcess::appLogPath() const
{
    return home() + QStringLiteral("/XDG_DATA_HOME/Korvel/QMX-X/app.log");
}

QStringList ProgramProcess::appLogLines() const
{
    QFile file(appLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void ProgramProcess::drain()
{
    m_out += m_proc.readAllStandardOutput();
    m_err += m_proc.readAllStandardError();
}

QByteArray ProgramProcess::output()
{
    drain();
    return m_out;
}

QByteArray ProgramProcess::errors()
{
    drain();
    return m_err;
}

QStringList ProgramProcess::outputLines()
{
    return QString::fromUtf8(output()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

qint64 ProgramProcess::serialChildPid()
{
    // The first match in the accumulated output counts, so a later start-up line does not change
    // the answer.
    static const QRegularExpression line(QStringLiteral("Comm Process PID: (\\d+) started"));
    const auto match = line.match(QString::fromUtf8(output()));
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

QList<qint64> ProgramProcess::childPids() const
{
    QList<qint64> out;
    const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid());
    // The kernel lists children under the thread that created them, so each thread's file is read.
    // A thread that ends meanwhile is skipped.
    for (const QString &task : QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(taskDir + QLatin1Char('/') + task + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &id : children.readAll().simplified().split(' '))
            if (!id.isEmpty())
                out.append(id.toLongLong());
    }
    return out;
}

bool processAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) S ...": the state letter follows the closing parenthesis.
    const QByteArray text = stat.readAll();
    // The name may itself contain parentheses, as in "7 (a) b) S", so the last one is taken.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() && text.at(close + 2) != 'Z' && text.at(close + 2) != 'X';
}

} // namespace qmxprogram
