#include "BoardSimFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace boardsim {

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

BoardSimProcess::BoardSimProcess()
{
    m_proc.setProcessChannelMode(QProcess::SeparateChannels);
}

BoardSimProcess::~BoardSimProcess()
{
    stop();
}

bool BoardSimProcess::start(const QStringList &args, int timeoutMs)
{
    m_proc.setProgram(QStringLiteral(QMX_BIN_DIR "/qmx-board-sim"));
    m_proc.setArguments(QStringList{QStringLiteral("--link"), link(), QStringLiteral("--log"), logPath()} + args);
    m_proc.start();
    if (!m_proc.waitForStarted(timeoutMs))
        return false;
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    while (timer.elapsed() < timeoutMs) {
        if (m_proc.canReadLine() || m_proc.waitForReadyRead(100)) {
            out += m_proc.readAll();
            if (out.contains("READY "))
                return QFile::exists(link());
        }
        if (m_proc.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

void BoardSimProcess::stop()
{
    if (m_proc.state() == QProcess::NotRunning)
        return;
    m_proc.terminate();
    if (!m_proc.waitForFinished(3000)) {
        m_proc.kill();
        m_proc.waitForFinished(3000);
    }
}

QList<QJsonObject> BoardSimProcess::loggedFrames() const
{
    QList<QJsonObject> frames;
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly))
        return frames;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            frames << QJsonDocument::fromJson(line).object();
    return frames;
}

QByteArray BoardSimProcess::loggedRaw() const
{
    QByteArray raw;
    for (const QJsonObject &f : loggedFrames())
        if (f.contains(QStringLiteral("raw")))
            raw += QByteArray::fromHex(f.value(QStringLiteral("raw")).toString().toLatin1());
    return raw;
}

QList<QJsonObject> BoardSimProcess::loggedOfType(int type) const
{
    QList<QJsonObject> frames;
    for (const QJsonObject &f : loggedFrames())
        if (f.contains(QStringLiteral("type")) && f.value(QStringLiteral("type")).toInt() == type)
            frames << f;
    return frames;
}

void BoardSimProcess::unplug()
{
    if (m_proc.state() != QProcess::NotRunning)
        ::kill(pid_t(m_proc.processId()), SIGUSR1);
}

StdoutToFile::StdoutToFile()
{
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(QFile::encodeName(path()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutToFile::~StdoutToFile()
{
    restore();
}

void StdoutToFile::restore()
{
    if (m_saved < 0)
        return;
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    m_saved = -1;
}

QByteArray StdoutToFile::contents() const
{
    QFile file(path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace boardsim
