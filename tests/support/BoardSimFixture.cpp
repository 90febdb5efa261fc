#include "BoardSimFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace boardsim {

QByteArray markerFrame(quint32 number)
{
    const QByteArray payload = QByteArray::number(number);
    const int length = int(payload.size()) + 5;
    return QByteArray(1, '\x01') + char(length & 0xFF) + char(length >> 8) + char(kMarkerType) + payload + '\xff';
}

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
    // Debugging aid: keep the simulator's log of a run that failed somewhere else.
    if (const QByteArray keep = qgetenv("QMX_KEEP_SIM_LOG"); !keep.isEmpty())
        QFile::copy(logPath(), QStringLiteral("%1/frames-%2-%3.jsonl")
                                       .arg(QString::fromLocal8Bit(keep))
                                       .arg(QCoreApplication::applicationPid())
                                       .arg(QFileInfo(m_dir.path()).fileName()));
}

bool BoardSimProcess::start(const QStringList &args, int timeoutMs)
{
    m_proc.setProgram(QStringLiteral(QMX_BIN_DIR "/qmx-board-sim"));
    m_proc.setArguments(QStringList{QStringLiteral("--link"), link(), QStringLiteral("--log"), logPath(),
                                    QStringLiteral("--io-counts")}
                        + args);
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

bool BoardSimProcess::control(const QByteArray &line, int timeoutMs)
{
    const auto done = [&line](const QJsonObject &f) { return f.value("control").toString().toUtf8() == line; };
    const QList<QJsonObject> already = loggedFrames();
    const auto before = std::count_if(already.cbegin(), already.cend(), done);
    if (m_proc.state() == QProcess::NotRunning || m_proc.write(line + '\n') != line.size() + 1)
        return false;
    m_proc.waitForBytesWritten(timeoutMs);
    return waitUntil(
        [&] {
            const QList<QJsonObject> frames = loggedFrames();
            return std::count_if(frames.cbegin(), frames.cend(), done) > before;
        },
        timeoutMs);
}

bool BoardSimProcess::waitForFrames(int type, qsizetype count, int timeoutMs) const
{
    return waitUntil([&] { return loggedOfType(type).size() >= count; }, timeoutMs);
}

bool BoardSimProcess::waitForLogged(const std::function<bool(const QJsonObject &)> &match, int timeoutMs) const
{
    return waitUntil(
        [&] {
            const QList<QJsonObject> frames = loggedFrames();
            return std::any_of(frames.cbegin(), frames.cend(), match);
        },
        timeoutMs);
}

bool BoardSimProcess::waitForPayload(int type, const QByteArray &payload, int timeoutMs) const
{
    const QString hex = QString::fromLatin1(payload.toHex());
    return waitForLogged(
        [&](const QJsonObject &f) {
            return f.contains("type") && f.value("type").toInt() == type && f.value("payload").toString() == hex;
        },
        timeoutMs);
}

bool BoardSimProcess::waitForMarker(quint32 number, int timeoutMs) const
{
    return waitForPayload(kMarkerType, QByteArray::number(number), timeoutMs);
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
