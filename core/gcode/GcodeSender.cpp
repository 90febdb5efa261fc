#include "core/gcode/GcodeSender.h"

#include "core/AppLog.h"
#include "core/gcode/StreamerProcess.h"
#include "core/gcode/StreamerProtocol.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "core/link/IpcChannel.h"
#include "core/state/HardwarePolling.h"

#include <QDateTime>
#include <QProcess>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

using namespace streamproto;

namespace {
std::atomic<int> g_ackTimeoutMs{0};

// States in which the board answers every program line at once: only then does the wait
// for an answer count towards its time-out (a board in a hold, a tool change or a
// system mode may keep a line waiting for as long as the operator takes).
bool answersAtOnce(MachState state)
{
    return state == MachState::CYCLE || state == MachState::STARVED || state == MachState::IDLE;
}
} // namespace

void GcodeSender::setAckTimeoutMs(int ms)
{
    g_ackTimeoutMs = ms;
}

GcodeSender::GcodeSender(QObject *parent, CommPort *comm_, HardwarePolling *polling_, const QString &tag)
    : QObject(parent)
    , comm(comm_)
    , polling(polling_)
    , m_tag(tag)
{
    qRegisterMetaType<MachState>();
    m_statusRunning = true;
    m_statusThread = std::thread([this] { statusThread(); });
    startProcess();
    if (comm) {
        // A lost link stops the stream of every sender, the job's and a macro's alike.
        connect(comm->cp, &CommProcess::comm_error, this, &GcodeSender::link_error_handler);
        connect(comm, &CommPort::connect_state, this, [this](CommResult result) {
            if (result == CommResult::ERROR)
                link_error_handler();
        });
    }
}

GcodeSender::~GcodeSender()
{
    shutdown();
    endProcess();
}

void GcodeSender::startProcess()
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        LOG_ERROR() << "Streamer: no socket pair:" << std::strerror(errno);
        return;
    }
    m_channel = std::make_unique<IpcChannel>(
        pair[0],
        [this](IpcItem &&item) {
            if (item.queue == ipc::Status)
                m_statusQueue.push(std::move(item.bytes));
        },
        [this] {
            if (m_process)
                LOG_WARNING() << "Streamer process" << m_tag << "ended.";
        });

    const int childFd = pair[1];
    m_process = new QProcess();
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->setInputChannelMode(QProcess::ForwardedInputChannel);
    m_process->setProgram(CommProcess::childExecutable());
    const QString link = comm ? comm->cp->streamerSocketPath() : QString();
    QStringList args{QString::fromLatin1(kStreamerRole), m_tag, QStringLiteral("--channel-fd"),
                     QString::number(childFd), QStringLiteral("--link"), link};
    if (g_ackTimeoutMs.load() > 0)
        args << QStringLiteral("--ack-timeout-ms") << QString::number(g_ackTimeoutMs.load());
    m_process->setArguments(args);
    m_process->setChildProcessModifier([childFd] {
        // Only async-signal-safe calls here: keep the socket across exec.
        ::fcntl(childFd, F_SETFD, 0);
#ifdef __linux__
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    });
    m_process->start();
    const bool started = m_process->waitForStarted(10000);
    ::close(childFd);
    if (!started) {
        LOG_ERROR() << "Streamer process failed to start:" << m_process->errorString();
        return;
    }
    m_pid = m_process->processId();
    LOG_INFO() << "Streamer process" << m_tag << "PID" << m_pid << "started.";
}

void GcodeSender::endProcess()
{
    // End of stream on its command socket makes the process leave its loop.
    if (m_channel)
        m_channel->stop();
    if (m_process) {
        QProcess *process = m_process;
        m_process = nullptr;
        if (process->state() != QProcess::NotRunning && !process->waitForFinished(kProcessExitWaitMs)) {
            // Still starting up, or stuck: it holds nothing that needs a clean exit.
            LOG_WARNING() << "Streamer process" << m_tag << "did not end by itself; terminated.";
            process->terminate();
            if (!process->waitForFinished(1000)) {
                process->kill();
                process->waitForFinished(1000);
            }
        }
        delete process;
    }
    m_channel.reset();
}

void GcodeSender::command(const QByteArray &cmd)
{
    if (m_channel)
        m_channel->send(ipc::Cmd, cmd);
}

void GcodeSender::reloadGcodeData()
{
    command(kReload);
}

void GcodeSender::start_streaming(qint64 line_num)
{
    command(startCommand(line_num));
}

void GcodeSender::resume_streaming()
{
    command(kRebuffer);
}

void GcodeSender::stop_streaming()
{
    if (comm)
        comm->requestCycleStop();
    command(kAbort);
    LOG_INFO() << "Abort streaming";
    prog_end();
}

void GcodeSender::mach_state_handler(MachState newState)
{
    if (answersAtOnce(newState) != m_ackClockRuns) {
        m_ackClockRuns = !m_ackClockRuns;
        command(m_ackClockRuns ? kAckClockRun : kAckClockHold);
    }
    const bool restarted = m_cycleStartSent.exchange(false);
    if (newState == mach_state && !(restarted && newState == MachState::STARVED))
        return;
    mach_state = newState;
    if (newState != MachState::STARVED)
        return;
    if (m_ignoreStarved && m_ignoreStarved()) {
        LOG_DEBUG() << "Streamer" << m_tag << "ignores STARVED while a macro runs";
        return;
    }
    command(kRebuffer);
}

void GcodeSender::hardware_error_handler()
{
    command(kAbort);
}

void GcodeSender::link_error_handler()
{
    LOG_WARNING() << "Streamer" << m_tag << "stopped: link to the board lost";
    command(kAbort);
    // Nothing the next board reports continues this stream, and its buffer polling ends.
    prog_end();
    mach_state = MachState::NONE;
    m_cycleStartSent = false;
    if (m_ackClockRuns) {
        m_ackClockRuns = false;
        command(kAckClockHold);
    }
}

void GcodeSender::gcode_delay_handler(int newDelay)
{
    gcodeDelay = newDelay;
}

void GcodeSender::current_line_handler(int current_line)
{
    currentLine = current_line;
}

void GcodeSender::prog_end()
{
    if (polling)
        polling->buffers_set_enabled(false);
}

void GcodeSender::shutdown()
{
    m_statusRunning = false;
    m_statusQueue.wake();
    if (m_statusThread.joinable())
        m_statusThread.join();
}

void GcodeSender::statusThread()
{
    AppLog::set_thread_name(QStringLiteral("Streamer-") + m_tag);
    while (m_statusRunning) {
        if (auto item = m_statusQueue.pop(std::chrono::milliseconds(kStatusWaitMs)))
            handleStatus(*item);
    }
}

void GcodeSender::handleStatus(const QByteArray &item)
{
    QByteArray word;
    QByteArray value;
    split(item, word, value);
    if (word == kEnableBuffers || word == kDisableBuffers) {
        if (polling)
            polling->buffers_set_enabled(word == kEnableBuffers);
    } else if (word == kCycleStart) {
        m_lastCycleStart = QDateTime::currentMSecsSinceEpoch();
        if (comm)
            comm->requestCycleStart();
        // Re-arm only while lines are still coming: after the final one a board that
        // stays STARVED would otherwise get a cycle start on every status report.
        m_cycleStartSent = value.isEmpty();
    } else if (word == kAckTimeout) {
        // The board may still run the lines it holds: hold it where it is.
        if (comm)
            comm->requestFeedHold();
        LOG_ERROR() << "Streamer" << m_tag << "stopped:" << QString::fromUtf8(value);
        emit stream_error(QString::fromUtf8(value));
    } else if (word == kLastSent) {
        emit gcode_sent(value.toInt());
    } else if (word == kLog) {
        LOG_INFO() << QString::fromUtf8(value);
    }
}
