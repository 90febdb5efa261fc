/*
 * Runs the board simulator as a child process for a test and watches it through the log it writes.
 * start() hands it a link and a log path inside the object's temporary folder. loggedFrames()
 * reads on in that log and caches the parsed entries, and the other queries and waits are built on
 * it. Tests act on the simulator through lines on its standard input or a signal, then wait for
 * the effect to appear in the log. The waits poll through waitUntil(), which runs Qt events, so
 * slots can fire inside them. StdoutToFile separately redirects this process's own standard
 * output.
 */
#include "BoardSimFixture.h"
#include "CommandTranscript.h"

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

// The length counts the whole frame: start byte, two length bytes (low first), type and end byte
// make 5, plus the payload. Number 12 gives 01 07 00 FA 31 32 FF.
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
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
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
    // Stopped first, so that nothing is still writing to the log when it is copied. The temporary
    // folder goes only after this body, with the members.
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
    // A new simulator starts a new log.
    forgetLog();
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
        // waitForReadyRead() reports only new data, so a line already buffered is looked for
        // first. The short slices let the exit and timeout checks run regularly.
        if (m_proc.canReadLine() || m_proc.waitForReadyRead(100)) {
            // Collected over the rounds, because the ready line may arrive split between two
            // reads.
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

// The cached frames, the file offset and the command index describe the same log and must be reset
// together; a stale index would skip commands of the new log.
void BoardSimProcess::forgetLog() const
{
    m_frames.clear();
    m_logRead = 0;
    m_commands.clear();
    m_commandsFrom = 0;
}

QList<QJsonObject> BoardSimProcess::loggedFrames() const
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly))
        return m_frames;
    // A file shorter than what was already read has been started anew, so reading begins again at
    // its first byte.
    if (file.size() < m_logRead)
        forgetLog();
    if (!file.seek(m_logRead))
        return m_frames;
    // Only whole lines: the simulator may be writing the last one.
    const QByteArray tail = file.readAll();
    // With a tail of "{a}\n{b", `end` is 3: "{a}" is parsed, the offset moves on by 4, and "{b" is
    // read again once its newline is there.
    const qsizetype end = tail.lastIndexOf('\n');
    if (end < 0)
        return m_frames;
    for (const QByteArray &line : tail.left(end).split('\n'))
        if (!line.trimmed().isEmpty())
            m_frames << QJsonDocument::fromJson(line).object();
    m_logRead += end + 1;
    return m_frames;
}

QStringList BoardSimProcess::loggedCommands() const
{
    // Must come before the loop: it may call forgetLog(), which also resets `m_commands` and
    // `m_commandsFrom`.
    const QList<QJsonObject> frames = loggedFrames();
    for (; m_commandsFrom < frames.size(); ++m_commandsFrom) {
        const QJsonObject &f = frames[m_commandsFrom];
        if (f.contains(QLatin1String("type")))
            m_commands << describeCommand(uint8_t(f.value(QLatin1String("type")).toInt()),
                                          QByteArray::fromHex(f.value(QLatin1String("payload")).toString().toLatin1()));
    }
    return m_commands;
}

QByteArray BoardSimProcess::loggedRaw() const
{
    QByteArray raw;
    for (const QJsonObject &f : loggedFrames())
        if (f.contains(QStringLiteral("raw")))
            raw += QByteArray::fromHex(f.value(QStringLiteral("raw")).toString().toLatin1());
    return raw;
}

// The key is checked for as well as its value, since a missing "type" reads as 0 and raw runs
// would pass for frames of type 0.
QList<QJsonObject> BoardSimProcess::loggedOfType(int type) const
{
    QList<QJsonObject> frames;
    for (const QJsonObject &f : loggedFrames())
        if (f.contains(QStringLiteral("type")) && f.value(QStringLiteral("type")).toInt() == type)
            frames << f;
    return frames;
}

// Pass `line` without a trailing newline: one is added here, and the text after the last newline
// is what the log is searched for.
bool BoardSimProcess::control(const QByteArray &line, int timeoutMs)
{
    // Only what the simulator logs after the line is written can be its answer.
    qsizetype checked = loggedFrames().size();
    if (m_proc.state() == QProcess::NotRunning || m_proc.write(line + '\n') != line.size() + 1)
        return false;
    m_proc.waitForBytesWritten(timeoutMs);
    // Several lines in one write are acted on in one go; the last one logged means all were.
    const QByteArray last = line.mid(line.lastIndexOf('\n') + 1);
    return waitUntil(
        [&] {
            const QList<QJsonObject> frames = loggedFrames();
            for (; checked < frames.size(); ++checked)
                if (frames[checked].value("control").toString().toUtf8() == last)
                    return true;
            return false;
        },
        timeoutMs);
}

// Counts from the start of the log, not from the call: to wait for one more frame, pass the
// earlier count plus one.
bool BoardSimProcess::waitForFrames(int type, qsizetype count, int timeoutMs) const
{
    return waitUntil([&] { return loggedOfType(type).size() >= count; }, timeoutMs);
}

bool BoardSimProcess::waitForLogged(const std::function<bool(const QJsonObject &)> &match, int timeoutMs) const
{
    // Starts at the first entry, so one logged before the call also satisfies the wait. The index
    // lives across polls, which spares `match` entries it has already refused.
    qsizetype checked = 0;
    return waitUntil(
        [&] {
            const QList<QJsonObject> frames = loggedFrames();
            for (; checked < frames.size(); ++checked)
                if (match(frames[checked]))
                    return true;
            return false;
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

// The whole log is searched, so a number used before is found at once; give each marker a new one.
bool BoardSimProcess::waitForMarker(quint32 number, int timeoutMs) const
{
    return waitForPayload(kMarkerType, QByteArray::number(number), timeoutMs);
}

void BoardSimProcess::unplug()
{
    // processId() is 0 without a running process, and kill() with 0 would signal the test's own
    // process group.
    if (m_proc.state() != QProcess::NotRunning)
        ::kill(pid_t(m_proc.processId()), SIGUSR1);
}

StdoutToFile::StdoutToFile()
{
    // Text buffered so far belongs to the old output and must leave before the descriptor changes.
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    // O_CLOEXEC covers only this descriptor; the copy dup2() makes on standard output lacks the
    // flag, so children inherit it.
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
    // Pushes what was printed during the redirection into the file before the old output returns.
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    // Marks the work as done, so the destructor does nothing after an explicit restore().
    m_saved = -1;
}

// Text still in stdio's buffer is missing here until it is flushed, as restore() does.
QByteArray StdoutToFile::contents() const
{
    QFile file(path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace boardsim
