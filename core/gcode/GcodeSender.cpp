#include "core/gcode/GcodeSender.h"

#include "core/AppLog.h"
#include "core/events/HardwareEvents.h"
#include "core/gcode/GcodeAnalysisFiles.h"
#include "core/gcode/StreamerProcess.h"
#include "core/gcode/StreamerProtocol.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "core/link/IpcChannel.h"
#include "core/state/HardwarePolling.h"

#include <QDateTime>
#include <QMutex>
#include <QProcess>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <utility>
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

// Board states in which the job cannot go on: the board has lost its motors' positions or
// its spindle. (An e-stop stops the stream too, but says so on its own pages.)
QString faultOfState(MachState state)
{
    switch (state) {
    case MachState::MOTOR_ERROR:
        return QStringLiteral("The controller reported a motor error. The program was stopped.");
    case MachState::SPINDLE_ERROR:
        return QStringLiteral("The controller reported a spindle error. The program was stopped.");
    default:
        return QString();
    }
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

// The sender a report from the bus's thread reaches, while it lives.
struct GcodeSender::StateFeed {
    QMutex mutex;
    GcodeSender *sender = nullptr;
};

GcodeSender::~GcodeSender()
{
    if (m_stateFeed) {
        QMutexLocker lock(&m_stateFeed->mutex);
        m_stateFeed->sender = nullptr;
    }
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
    // The analysis it sends is this program's own, not another copy's.
    const QString analysisDir = analysisDirectory();
    if (!analysisDir.isEmpty())
        args << QStringLiteral("--analysis-dir") << analysisDir;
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

void GcodeSender::connectBus(HardwareEvents *bus)
{
    m_bus = bus;
    m_endBus = bus;
    const auto direct = Qt::DirectConnection;
    connect(bus, &HardwareEvents::abort, this, &GcodeSender::stop_streaming, direct);
    connect(bus, &HardwareEvents::prog_end, this, &GcodeSender::prog_end, direct);
    connect(bus, &HardwareEvents::hardware_error, this, &GcodeSender::hardware_error_handler, direct);
    connect(bus, &HardwareEvents::state_report, this, &GcodeSender::mach_state_handler, direct);
    connect(bus, &HardwareEvents::motor_error, this, &GcodeSender::motor_error_handler, direct);
    connect(bus, &HardwareEvents::stepper_error, this, &GcodeSender::stepper_error_handler, direct);
    connect(bus, &HardwareEvents::board_identity, this, &GcodeSender::board_reset_handler, direct);
    connect(bus, &HardwareEvents::planner_update, this, &GcodeSender::planner_update_handler, direct);
    connect(bus, &HardwareEvents::pause_started, this, &GcodeSender::program_pause_handler, direct);
    connect(bus, &HardwareEvents::toolchange_request, this, &GcodeSender::toolchange_request_handler, direct);
    connect(bus, &HardwareEvents::toolchange_complete, this, &GcodeSender::toolchange_complete_handler, direct);
    connect(bus, &HardwareEvents::dev_gcode_delay, this, &GcodeSender::gcode_delay_handler, direct);
    connect(bus, &HardwareEvents::current_line, this, &GcodeSender::current_line_handler, direct);
}

void GcodeSender::followStates(HardwareEvents *bus)
{
    auto feed = std::make_shared<StateFeed>();
    feed->sender = this;
    m_stateFeed = feed;
    m_endBus = bus;
    connect(bus, &HardwareEvents::state_report, this, [feed](MachState state) {
        QMutexLocker lock(&feed->mutex);
        if (feed->sender)
            feed->sender->mach_state_handler(state);
    }, Qt::DirectConnection);
    // A macro's tool change is its own as a job's is.
    connect(bus, &HardwareEvents::toolchange_request, this, [feed] {
        QMutexLocker lock(&feed->mutex);
        if (feed->sender)
            feed->sender->toolchange_request_handler();
    }, Qt::DirectConnection);
    connect(bus, &HardwareEvents::toolchange_complete, this, [feed] {
        QMutexLocker lock(&feed->mutex);
        if (feed->sender)
            feed->sender->toolchange_complete_handler();
    }, Qt::DirectConnection);
}

void GcodeSender::reloadGcodeData()
{
    command(kReload);
}

void GcodeSender::setCoordinatesReadBack(std::function<void()> ask)
{
    QMutexLocker lock(&m_coordMutex);
    m_askCoordinates = std::move(ask);
}

void GcodeSender::coordinatesSent(int line)
{
    m_lastCoordinatesLine = line;
    {
        QMutexLocker lock(&m_coordMutex);
        m_coordLines.push_back(line);
    }
    // A stream that ended before the word arrived has run (or dropped) the line already.
    if (!m_live.load())
        askCoordinatesBack(std::numeric_limits<int>::max());
}

void GcodeSender::askCoordinatesBack(int line, bool always)
{
    std::function<void()> ask;
    {
        QMutexLocker lock(&m_coordMutex);
        if (m_coordLines.empty())
            return;
        const auto ran = std::find_if(m_coordLines.begin(), m_coordLines.end(), [line](int l) { return l >= line; });
        if (ran == m_coordLines.begin() && !always)
            return;
        m_coordLines.erase(m_coordLines.begin(), ran);
        ask = m_askCoordinates;
    }
    LOG_INFO() << "Streamer" << m_tag << "asks the board for the coordinates its program changed";
    if (ask)
        ask();
}

void GcodeSender::start_streaming(qint64 line_num)
{
    {
        QMutexLocker lock(&m_coordMutex);
        m_coordLines.clear();
    }
    m_held = false;
    m_dropBefore = 0;
    m_starvedHandled = false;
    m_cycleStarted = false;
    m_boardRan = false;
    m_change = Change::None;
    m_lastCoordinatesLine = 0;
    m_startLine = line_num;
    m_completed = false;
    m_endAwaitsChange = false;
    m_live = true;
    command(startCommand(line_num));
}

void GcodeSender::resume_streaming()
{
    m_held = false;
    if (!m_live) {
        // No stream of this sender runs: the operator's START resumes the board itself.
        if (comm)
            comm->requestCycleStart();
        return;
    }
    // A tool change that ended while the job was paused leaves a board that waits for a start.
    if (m_change.load() == Change::Done) {
        resumeAfterChange();
        return;
    }
    m_starvedHandled = true; // this rebuffer answers the STARVED seen so far
    command(kRebuffer);
}

void GcodeSender::hold_streaming()
{
    m_held = true;
    if (comm)
        comm->requestFeedHold();
}

void GcodeSender::stop_streaming()
{
    m_live = false;
    m_endAwaitsChange = false;
    m_held = false;
    m_change = Change::None;
    if (comm)
        comm->requestCycleStop();
    command(kAbort);
    LOG_INFO() << "Abort streaming";
    prog_end();
}

QString GcodeSender::atLine() const
{
    const int line = currentLine.load();
    return line > 0 ? QStringLiteral(" at line %1").arg(line) : QString();
}

bool GcodeSender::reportIsFresh() const
{
    return !m_bus || m_bus->streamBufferReports.load() >= m_freshMark.load();
}

void GcodeSender::mach_state_handler(MachState newState)
{
    // Only a program's tool change takes the board into these mid-job, also when its
    // request was missed.
    if (m_live && m_change.load() == Change::None &&
        (newState == MachState::TOOLCHANGE_START || newState == MachState::ENTER_SYSTEM_CTRL ||
         newState == MachState::SYSTEM_CTRL))
        m_change = Change::Waiting;
    // The change ends with the board running the program again, told after it had the
    // start that resumes it (or on its own, when it went on by itself).
    if ((newState == MachState::CYCLE || newState == MachState::STARVED) && m_change.load() != Change::None &&
        reportIsFresh())
        m_change = Change::None;
    const bool inChange = m_change.load() != Change::None;
    const bool clockRuns = answersAtOnce(newState) && !inChange;
    if (m_ackClockRuns.exchange(clockRuns) != clockRuns)
        command(clockRuns ? kAckClockRun : kAckClockHold);
    const MachState previous = mach_state.exchange(newState);
    if (newState == MachState::ESTOP) {
        // A stop still waiting for its word was the e-stop's doing (the board empties its
        // planner at once, and the line reports can outrun this one): the word is the e-stop's.
        QMutexLocker lock(&m_faultMutex);
        if (!m_pendingFault.isEmpty()) {
            m_pendingFault = QStringLiteral("E-Stop%1. The program was stopped.");
            m_awaitUnrun = false;
            m_unrunLines.clear();
        }
    }
    flushLineFault(false);
    // A paused program: what ran before the line it stands at is asked back now, and the
    // line itself may have run too; the lines still ahead are asked once they run.
    if (newState == MachState::HOLD && previous != MachState::HOLD)
        askCoordinatesBack(currentLine.load(), true);
    if (newState == MachState::ESTOP) {
        // Stopped here at once; the word stays in the error log after the e-stop is released.
        lineFault(QStringLiteral("E-Stop%1. The program was stopped."));
        return;
    }
    // Only the job's sender hears the program's end in this thread, before any later report:
    // for it, an IDLE board after the first cycle start has dropped the job. An IDLE made
    // before the first start reached the board is no news of it, nor is one around a tool
    // change of the program (the board stands IDLE after it until it runs again).
    if ((newState == MachState::CYCLE || newState == MachState::STARVED) && m_cycleStarted && reportIsFresh())
        m_boardRan = true;
    if (newState == MachState::IDLE && m_bus && m_live && m_cycleStarted && !inChange &&
        (m_boardRan || reportIsFresh())) {
        lineFault(QStringLiteral("The controller stopped the program%1 and reports IDLE. The program was stopped."), true);
        return;
    }
    if (const QString fault = faultOfState(newState); !fault.isEmpty()) {
        boardFault(fault);
        return;
    }
    if (newState != MachState::STARVED)
        return;
    if (m_ignoreStarved && m_ignoreStarved()) {
        LOG_DEBUG() << "Streamer" << m_tag << "ignores STARVED while a macro runs";
        return;
    }
    // A report made before the board had the last cycle start is answered by that start;
    // one made after it that still says STARVED is news once, a change to STARVED always.
    if (!m_live || m_held || !reportIsFresh())
        return;
    if (previous == MachState::STARVED && m_starvedHandled.load())
        return;
    m_starvedHandled = true;
    command(kRebuffer);
}

void GcodeSender::toolchange_request_handler()
{
    if (!m_live)
        return;
    m_change = Change::Waiting;
    LOG_INFO() << "Streamer" << m_tag << "tool change requested by the program";
}

void GcodeSender::toolchange_complete_handler()
{
    if (m_endAwaitsChange.exchange(false)) {
        runComplete();
        return;
    }
    if (!m_live || m_change.load() == Change::None)
        return;
    m_change = Change::Done;
    if (m_held) {
        LOG_INFO() << "Streamer" << m_tag << "tool change done while paused: the program goes on at START";
        return;
    }
    std::function<bool()> ask;
    {
        QMutexLocker lock(&m_coordMutex);
        ask = m_beforeChangeResume;
    }
    if (ask && ask())
        return;
    resumeAfterChange();
}

void GcodeSender::setBeforeChangeResume(std::function<bool()> ask)
{
    QMutexLocker lock(&m_coordMutex);
    m_beforeChangeResume = std::move(ask);
}

bool GcodeSender::hasBeforeChangeResume() const
{
    QMutexLocker lock(&m_coordMutex);
    return bool(m_beforeChangeResume);
}

void GcodeSender::continueAfterChange()
{
    if (!m_live || m_held || m_change.load() != Change::Done)
        return;
    resumeAfterChange();
}

void GcodeSender::resumeAfterChange()
{
    // Harmless to a board that goes on by itself: it runs already, or is about to.
    m_lastCycleStart = QDateTime::currentMSecsSinceEpoch();
    m_freshMark = std::numeric_limits<quint64>::max();
    m_cycleStarted = true;
    m_boardRan = false;
    m_starvedHandled = false;
    LOG_INFO() << "Streamer" << m_tag << "tool change done: cycle start";
    m_freshMark = comm ? comm->requestCycleStartFenced() : 0;
}

void GcodeSender::hardware_error_handler()
{
    m_live = false;
    m_endAwaitsChange = false;
    command(kAbort);
}

void GcodeSender::boardFault(const QString &text)
{
    m_endAwaitsChange = false;
    flushLineFault(true);
    if (!m_live.exchange(false))
        return;
    m_change = Change::None;
    command(kAbort);
    prog_end();
    LOG_ERROR() << "Streamer" << m_tag << "stopped:" << text;
    emit board_fault(text);
}

void GcodeSender::lineFault(const QString &pattern, bool nameUnrun)
{
    m_endAwaitsChange = false;
    if (!m_live.exchange(false))
        return;
    m_change = Change::None;
    const bool answered = comm && m_bus;
    if (answered) {
        // The streamer answers the abort with the lines the board accepted and may not have run.
        QMutexLocker lock(&m_faultMutex);
        m_awaitUnrun = nameUnrun && m_channel != nullptr;
        m_unrunLines.clear();
    }
    command(kAbort);
    prog_end();
    if (!answered) {
        const QString text = pattern.arg(atLine());
        LOG_ERROR() << "Streamer" << m_tag << "stopped:" << text;
        emit board_fault(text);
        return;
    }
    // The line reports already on their way may name a later line than the last one read:
    // the board's answer to this question comes behind all of them, and the word waits
    // for it, so the error log, the run page and the recovery record name one line.
    QMutexLocker lock(&m_faultMutex);
    m_pendingFault = pattern;
    m_faultReports = 0;
    comm->requestCurrentLine();
    comm->requestStreamBuffer();
    m_faultMark = comm->streamBufferRequests();
}

void GcodeSender::flushLineFault(bool now)
{
    QString text;
    {
        QMutexLocker lock(&m_faultMutex);
        if (m_pendingFault.isEmpty())
            return;
        // About ten status polls: a board that answers nothing is not waited for.
        constexpr int kPatienceReports = 10;
        const bool answered = m_bus && m_bus->streamBufferReports.load() >= m_faultMark && !m_awaitUnrun;
        if (!now && !answered && ++m_faultReports < kPatienceReports)
            return;
        text = std::exchange(m_pendingFault, QString()).arg(atLine());
        // Of the lines the board accepted, the ones after the line it stands at never ran
        // (a program's lines are numbered in order).
        const int at = currentLine.load();
        const auto first = std::find_if(m_unrunLines.begin(), m_unrunLines.end(), [at](int n) { return n > at; });
        if (first != m_unrunLines.end()) {
            const int last = m_unrunLines.back();
            text += *first == last ? QStringLiteral(" Line %1 never ran.").arg(last)
                                   : QStringLiteral(" Lines %1 to %2 never ran.").arg(*first).arg(last);
        }
        m_unrunLines.clear();
    }
    LOG_ERROR() << "Streamer" << m_tag << "stopped:" << text;
    emit board_fault(text);
}

void GcodeSender::jobDropped(int before, int first, int last)
{
    if (!m_live.load())
        return;
    LOG_ERROR() << "Streamer" << m_tag << "the board dropped lines" << first << "to" << last << "after line" << before;
    m_dropBefore = before;
    if (currentLine.load() > before)
        currentLine = before;
    // It may run what it holds past the gap: it stops now, the word follows its answer.
    if (m_boardStop) {
        m_boardStop();
    } else if (comm) {
        comm->requestFeedHold();
        comm->requestAbort();
    }
    const QString lines = first == last ? QStringLiteral("line %1 before running it").arg(first)
                                        : QStringLiteral("lines %1 to %2 before running them").arg(first).arg(last);
    lineFault(QStringLiteral("The controller dropped program %1. The program was stopped%2.")
                  .arg(lines, QStringLiteral("%1")),
              true);
}

void GcodeSender::motor_error_handler(const MotorFlags &errors)
{
    const bool rotary = !m_bus || m_bus->rotaryEnabled.load();
    if (errors[0] || errors[1] || errors[2] || errors[3] || (rotary && errors[4]))
        boardFault(faultOfState(MachState::MOTOR_ERROR));
}

void GcodeSender::stepper_error_handler()
{
    boardFault(faultOfState(MachState::MOTOR_ERROR));
}

void GcodeSender::board_reset_handler()
{
    // The board started afresh: its planner and its positions are gone.
    boardFault(QStringLiteral("The controller restarted. The program was stopped."));
}

void GcodeSender::planner_update_handler(const IntPair &levelAndSize)
{
    // A word waiting for this answer goes with the next state report, which says whether
    // the board stands in an e-stop.
    if (m_live)
        command(pair(kRoom, QByteArray::number(levelAndSize[0]) + ' ' + QByteArray::number(levelAndSize[1])));
}

void GcodeSender::program_pause_handler()
{
    if (m_live)
        m_held = true;
}

void GcodeSender::link_error_handler()
{
    LOG_WARNING() << "Streamer" << m_tag << "stopped: link to the board lost";
    {
        // Nothing can be asked now; the next connection reads every value anyway.
        QMutexLocker lock(&m_coordMutex);
        m_coordLines.clear();
    }
    // No answer comes now: a word still waiting for one is told with the last line known.
    flushLineFault(true);
    m_live = false;
    m_endAwaitsChange = false;
    m_change = Change::None;
    command(kAbort);
    // Nothing the next board reports continues this stream, and its buffer polling ends.
    prog_end();
    mach_state = MachState::NONE;
    if (m_ackClockRuns.exchange(false))
        command(kAckClockHold);
}

void GcodeSender::gcode_delay_handler(int newDelay)
{
    gcodeDelay = newDelay;
}

void GcodeSender::current_line_handler(int current_line)
{
    // After a dropped job the board's line may lie past lines it never ran: the job stands
    // at the line before the gap.
    if (const int before = m_dropBefore.load(); before > 0 && current_line > before)
        current_line = before;
    currentLine = current_line;
    // The board runs this line: the lines before it have run.
    askCoordinatesBack(current_line);
}

void GcodeSender::prog_end()
{
    askCoordinatesBack(std::numeric_limits<int>::max());
    if (polling)
        polling->buffers_set_enabled(false);
    // Once the program has ended only the operator's START runs the machine again: a late
    // STARVED report, or a cycle start the process asked for just before, starts nothing.
    // Ended while it ran, and not by a stop of any kind, the program is complete; a board
    // that ran on past a tool change still being made is complete once the change is done.
    if (m_live.exchange(false)) {
        command(kEnd);
        if (m_changeUnderway && m_changeUnderway())
            m_endAwaitsChange = true;
        else
            runComplete();
    }
    m_held = false;
    m_change = Change::None;
}

void GcodeSender::runComplete()
{
    m_completed = true;
    LOG_INFO() << "Streamer" << m_tag << "ran through its end";
    if (m_endBus)
        emit m_endBus->run_complete();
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
        if (!m_live || m_held) {
            LOG_INFO() << "Streamer" << m_tag << (m_held ? "holds: no cycle start until START" : "ended: cycle start not sent");
            return;
        }
        // A board in the program's tool change waits for the change to end: the start that
        // resumes it follows the change.
        if (m_change.load() == Change::Waiting) {
            LOG_INFO() << "Streamer" << m_tag << "no cycle start: the board is in the program's tool change";
            return;
        }
        // A board found IDLE mid-job has dropped it: a start would run what is left of it
        // with the lines it dropped skipped (after a tool change it waits for one).
        if (m_cycleStarted && mach_state.load() == MachState::IDLE && m_change.load() == Change::None) {
            LOG_WARNING() << "Streamer" << m_tag << "no cycle start: the board reports IDLE mid-job";
            return;
        }
        m_lastCycleStart = QDateTime::currentMSecsSinceEpoch();
        // Re-arm only while lines are still coming: after the final one a board that
        // stays STARVED would otherwise get a cycle start on every status report.
        // No report counts as news until the board has answered the request behind this start.
        m_freshMark = std::numeric_limits<quint64>::max();
        m_cycleStarted = true;
        if (value != kFinalCycleStart)
            m_starvedHandled = false;
        // A start the streamer follows with a probe is fenced by the probe's request.
        if (!comm)
            m_freshMark = 0;
        else if (value == kProbe)
            m_freshMark = comm->requestCycleStartFencedByNext();
        else
            m_freshMark = comm->requestCycleStartFenced();
    } else if (word == kProbe) {
        // The answers decide when the resting line goes. The level comes first: a STARVED
        // behind a report of a full planner is a board that holds its lines unstarted.
        if (comm && m_live) {
            comm->requestStreamBuffer();
            comm->requestStatusLite();
        }
    } else if (word == kAckTimeout) {
        // The board may still run the lines it holds: hold it where it is.
        m_live = false;
        if (comm)
            comm->requestFeedHold();
        LOG_ERROR() << "Streamer" << m_tag << "stopped:" << QString::fromUtf8(value);
        emit stream_error(QString::fromUtf8(value));
    } else if (word == kCheck) {
        // The streamer checks the planner before a start: the level first, then the line.
        if (comm && m_live) {
            comm->requestStreamBuffer();
            comm->requestCurrentLine();
        }
    } else if (word == kUnrun) {
        QMutexLocker lock(&m_faultMutex);
        if (m_awaitUnrun) {
            m_unrunLines.clear();
            for (const QByteArray &line : value.split(' '))
                if (const int n = line.toInt(); n > 0)
                    m_unrunLines.push_back(n);
            m_awaitUnrun = false;
        }
    } else if (word == kDropped) {
        const QList<QByteArray> lines = value.split(' ');
        if (lines.size() == 3)
            jobDropped(lines[0].toInt(), lines[1].toInt(), lines[2].toInt());
    } else if (word == kLastSent) {
        emit gcode_sent(value.toInt());
    } else if (word == kCoordinates) {
        coordinatesSent(value.toInt());
    } else if (word == kLog) {
        LOG_INFO() << QString::fromUtf8(value);
    } else if (word == kStartRefused) {
        // Nothing was sent: the stream never ran, and nothing of it may start the cycle.
        m_live = false;
        m_held = false;
        m_change = Change::None;
        if (polling)
            polling->buffers_set_enabled(false);
        const QString why = QString::fromUtf8(value);
        LOG_ERROR() << "Streamer" << m_tag << "refused the start:" << why;
        emit start_refused(why);
    }
}
