#include "core/gcode/StreamerMachine.h"

#include "core/Clock.h"
#include "core/gcode/StreamLineRules.h"
#include "core/gcode/StreamerProtocol.h"

#include <QList>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <poll.h>

using namespace streamproto;

QString senderStateName(SenderStates state)
{
    switch (state) {
    case SenderStates::IDLE: return QStringLiteral("IDLE");
    case SenderStates::PREP: return QStringLiteral("PREP");
    case SenderStates::SEND: return QStringLiteral("SEND");
    case SenderStates::WAIT: return QStringLiteral("WAIT");
    case SenderStates::ACK: return QStringLiteral("ACK");
    case SenderStates::LINESKIP: return QStringLiteral("LINESKIP");
    }
    return QString();
}

StreamerMachine::StreamerMachine(const QString &tag, StreamerChannel &channel, PlannerLink &link,
                                 PreparedLinesFactory lines, const Clock &clock, qint64 ackTimeoutMs, bool checkPlanner)
    : m_tag(tag)
    , m_channel(channel)
    , m_link(link)
    , m_factory(std::move(lines))
    , m_clock(clock)
    , m_ackTimeoutMs(ackTimeoutMs > 0 ? ackTimeoutMs : kAckTimeoutMs)
    , m_checkPlanner(checkPlanner)
{
}

StreamerMachine::~StreamerMachine() = default;

void StreamerMachine::run()
{
    while (step(-1)) {
    }
}

bool StreamerMachine::step(int idleWaitMs)
{
    if (m_state == SenderStates::IDLE && m_watching) {
        // The board runs what it was sent: its reports are still checked, and a start waits
        // for its check.
        takeReports(true);
        if (m_startPending && m_clock.now() - m_checkAskedAt >= kCheckRetryMs)
            askCheck();
        const int waitMs = idleWaitMs < 0 ? int(kCheckRetryMs) : std::min(idleWaitMs, int(kCheckRetryMs));
        const int cmdFd = m_channel.pollFd();
        const int ackFd = m_link.pollFd();
        if (cmdFd >= 0 && ackFd >= 0) {
            if (waitMs != 0 && !m_channel.hasWaiting() && !m_link.hasWaiting()) {
                pollfd fds[2] = {{cmdFd, POLLIN, 0}, {ackFd, POLLIN, 0}};
                ::poll(fds, 2, waitMs);
            }
            takeReports(true);
            if (const auto cmd = m_channel.takeCommand(0))
                idleCommand(*cmd);
        } else if (const auto cmd = m_channel.takeCommand(waitMs)) {
            idleCommand(*cmd);
        }
        return !m_channel.closed();
    }
    if (m_state == SenderStates::IDLE) {
        if (const auto cmd = m_channel.takeCommand(idleWaitMs))
            idleCommand(*cmd);
        return !m_channel.closed();
    }
    // Outside the wait for an acknowledgement the board's reports are taken here; a start
    // waiting for its check is asked again when no answer came.
    const bool resting = m_state == SenderStates::SEND && (m_roomWait || m_startPending);
    if (m_watching && m_state != SenderStates::WAIT) {
        takeReports(resting);
        if (m_startPending && m_clock.now() - m_checkAskedAt >= kCheckRetryMs)
            askCheck();
        if (m_state == SenderStates::IDLE)
            return !m_channel.closed();
    }
    // A refused line rests until the board reports room; meanwhile the pass may sleep
    // on the command queue, where that report arrives.
    int restMs = 0;
    if (idleWaitMs != 0 && m_state == SenderStates::SEND && m_startPending) {
        restMs = int(std::clamp<qint64>(m_checkAskedAt + kCheckRetryMs - m_clock.now(), 1, kCheckRetryMs));
    } else if (idleWaitMs != 0 && m_state == SenderStates::SEND && m_roomWait && !roomWaitOver()) {
        const qint64 wake = m_probeAt >= 0 ? std::min(m_retryAt, m_probeAt) : m_retryAt;
        restMs = int(std::clamp<qint64>(wake - m_clock.now(), 1, kMaxBackoffMs));
    }
    bool lookForCommand = true;
    m_ackWaitMs = kAckWaitMs;
    if (const int cmdFd = m_channel.pollFd(), ackFd = m_link.pollFd(); cmdFd >= 0 && ackFd >= 0 && idleWaitMs != 0) {
        // On sockets a look that finds nothing is a system call per pass, per line. The
        // passes between an acknowledgement and the next line's send look at nothing (a
        // command then is taken while the next line waits); the wait for an
        // acknowledgement polls for it and for a command together.
        if (m_state == SenderStates::PREP || m_state == SenderStates::ACK
            || (m_state == SenderStates::SEND && !m_roomWait && !m_startPending)) {
            lookForCommand = m_channel.hasWaiting();
        } else if (m_state == SenderStates::WAIT) {
            lookForCommand = m_channel.hasWaiting();
            if (!lookForCommand && !m_link.hasWaiting()) {
                pollfd fds[2] = {{cmdFd, POLLIN, 0}, {ackFd, POLLIN, 0}};
                const qint64 untilReport = std::max<qint64>(1, kReportIntervalMs - (m_clock.now() - m_lastReport));
                ::poll(fds, 2, int(std::min<qint64>(untilReport, kAckPollMs)));
                lookForCommand = fds[0].revents != 0;
            }
            m_ackWaitMs = 0;
        }
    }
    if (lookForCommand && restMs > 0 && m_watching && m_channel.pollFd() >= 0 && m_link.pollFd() >= 0) {
        // A resting line also wakes for the board's reports, which end a start's check.
        if (!m_channel.hasWaiting() && !m_link.hasWaiting()) {
            pollfd fds[2] = {{m_channel.pollFd(), POLLIN, 0}, {m_link.pollFd(), POLLIN, 0}};
            ::poll(fds, 2, restMs);
        }
        restMs = 0;
        takeReports(true);
    }
    if (lookForCommand)
        if (const auto cmd = m_channel.takeCommand(restMs))
            busyCommand(*cmd);
    if (m_channel.closed())
        return false;
    switch (m_state) {
    case SenderStates::IDLE: break;
    case SenderStates::LINESKIP: lineSkip(); break;
    case SenderStates::PREP: prep(); break;
    case SenderStates::SEND: send(); break;
    case SenderStates::WAIT: wait(); break;
    case SenderStates::ACK: acknowledged(); break;
    }
    return true;
}

bool StreamerMachine::ackClockCommand(const QByteArray &cmd)
{
    if (cmd != kAckClockRun && cmd != kAckClockHold)
        return false;
    // Time up to now counts as the clock stood before the change.
    if (m_state == SenderStates::WAIT)
        countAckWait();
    m_ackClockRuns = cmd == kAckClockRun;
    m_lastAckCount = m_clock.now();
    return true;
}

void StreamerMachine::idleCommand(const QByteArray &cmd)
{
    if (ackClockCommand(cmd))
        return;
    if (cmd == kReload) {
        reload();
    } else if (cmd.startsWith(kStartPrefix)) {
        start(cmd);
    } else if (cmd == kRebuffer) {
        // Only a stream that sent its last line waits for the board alone; after an
        // abort (or before any start) there is nothing to resume.
        if (m_finished)
            cycleStart(false, true);
    } else if (cmd == kAbort || cmd == kEnd) {
        // An abort ends a stream for good, also one whose lines were all sent: whatever
        // the board reports afterwards (STARVED after a lost link or an e-stop, a late
        // report after the program's end) must not start its cycle again.
        if (cmd == kAbort)
            reportUnrun();
        m_link.drainAcks();
        m_finished = false;
        m_preBuffering = false;
        stopWatching();
        m_channel.report(kDisableBuffers);
    } else if (cmd.startsWith(kRoom)) {
        roomReport(cmd.mid(qsizetype(std::strlen(kRoom))).trimmed()); // the planner's size
    } else {
        log(QStringLiteral("Streamer: unknown command ignored: ") + QString::fromUtf8(cmd));
    }
}

void StreamerMachine::busyCommand(const QByteArray &cmd)
{
    if (ackClockCommand(cmd))
        return;
    if (cmd == kAbort) {
        abortStream();
    } else if (cmd == kEnd) {
        abortStream(QStringLiteral("the board ended the program"));
    } else if (cmd.startsWith(kRoom)) {
        roomReport(cmd.mid(qsizetype(std::strlen(kRoom))).trimmed());
    } else if (cmd == kRebuffer) {
        // The board stands STARVED. Started since its planner was found full, or with room
        // reported since, it ran the planner dry: the line goes at once and the lines
        // accepted from now on fill the planner again. Otherwise it holds a full planner
        // unstarted: start it, and the line waits for the room that makes.
        m_preBuffering = true;
        m_acceptedSinceDry = 0;
        m_refillSince = m_clock.now();
        if (m_roomWait && !m_startedSinceFull && !m_roomSeen) {
            cycleStart(true);
            m_roomSeen = false;
            m_fullSeen = false;
            m_retryAt = m_clock.now() + m_backoffMs;
            askForRoom(true);
        } else {
            if (m_plannerSize > 0)
                m_plannerLevel = 0;
            if (m_roomWait)
                m_roomSeen = true;
        }
    } else if (cmd == kReload) {
        abortStream();
        reload();
    } else {
        log(QStringLiteral("Streamer: \"%1\" ignored while streaming").arg(QString::fromUtf8(cmd)));
    }
}

void StreamerMachine::reload()
{
    m_lines = m_factory(m_tag);
    const bool ok = m_lines && m_lines->valid();
    m_lineCount = ok ? m_lines->lineCount() : 0;
    m_current = 0;
    m_target = 0;
    m_lastSent = -1;
    m_finished = false;
    m_savedFeed.clear();
    if (!ok)
        log(QStringLiteral("Streamer: no valid analysis of \"%1\": %2")
                .arg(m_tag, m_lines ? m_lines->errorString() : QString()));
}

void StreamerMachine::start(const QByteArray &cmd)
{
    bool isNumber = false;
    const qint64 n = cmd.mid(cmd.lastIndexOf('_') + 1).toLongLong(&isNumber);
    // A start that sends nothing is told back: the program that asked holds the machine
    // for it until it hears.
    auto refuse = [&](const QString &logText, const QString &why) {
        log(logText);
        m_channel.report(pair(kStartRefused, why.toUtf8()));
    };
    if (!isNumber) {
        refuse(QStringLiteral("Streamer: bad start request ") + QString::fromUtf8(cmd),
               QStringLiteral("the start request was not understood."));
        return;
    }
    if (!m_lines) {
        refuse(QStringLiteral("Streamer: start ignored, nothing loaded"), QStringLiteral("no program is loaded."));
        return;
    }
    if (!m_lines->valid() || !m_lines->unchanged()) {
        refuse(QStringLiteral("Streamer: start refused, the analysis of \"%1\" is not valid or changed since it was "
                              "loaded")
                   .arg(m_tag),
               QStringLiteral("the analysis of the program is not valid, or changed since it was loaded.\nOpen the "
                              "file again."));
        return;
    }
    if (n > m_lines->sourceLineCount()) {
        refuse(QStringLiteral("Streamer: start line %1 is beyond the program").arg(n),
               QStringLiteral("line %1 is beyond the end of the program.").arg(n));
        return;
    }
    // The machine already stands where the block before line n left it, so the first
    // line sent is the first one at n or after it, never the one before.
    const qint64 index = n <= 1 ? 0 : m_lines->indexOfSourceLine(n);
    if (index >= m_lines->lineCount() || !m_lines->rewind()) {
        refuse(QStringLiteral("Streamer: nothing to send from line %1").arg(n),
               QStringLiteral("nothing to send from line %1.").arg(n));
        return;
    }
    m_link.drainAcks();
    m_channel.report(kEnableBuffers);
    m_preBuffering = true;
    m_finished = false;
    m_drainBeforeSend = true;
    m_feedLineInFlight = false;
    m_savedFeed.clear();
    m_inFlight.clear();
    m_frame.clear();
    m_refusals = 0;
    m_roomWait = false;
    m_probeAt = -1;
    m_backoffMs = kFirstBackoffMs;
    m_acceptedSinceDry = 0;
    m_plannerLevel = -1;
    m_refillSince = -1;
    m_current = 0;
    m_target = index;
    m_lastSent = index - 1;
    m_lastReport = m_clock.now();
    stopWatching();
    m_watching = m_checkPlanner;
    log(QStringLiteral("Streamer: start at line %1 (prepared line %2 of %3)").arg(n).arg(index + 1).arg(m_lineCount));
    m_state = SenderStates::LINESKIP;
}

void StreamerMachine::abortStream(const QString &why)
{
    reportUnrun();
    // The line in flight is abandoned; whatever the board still answers for it is
    // thrown away here or before the next start's first line.
    m_link.drainAcks();
    m_channel.report(kDisableBuffers);
    if (why.isEmpty())
        log(QStringLiteral("Streamer: aborted at prepared line %1 of %2").arg(m_current + 1).arg(m_lineCount));
    else
        log(QStringLiteral("Streamer: stopped at prepared line %1 of %2: %3").arg(m_current + 1).arg(m_lineCount).arg(why));
    m_roomWait = false;
    m_probeAt = -1;
    m_state = SenderStates::IDLE;
    m_preBuffering = false;
    m_refillSince = -1;
    stopWatching();
    m_finished = false;
    m_feedLineInFlight = false;
    m_inFlight.clear();
    m_frame.clear();
}

void StreamerMachine::failStream(const QString &why)
{
    log(QStringLiteral("Streamer: stream stopped: ") + why);
    abortStream();
}

void StreamerMachine::noteFeed(const QByteArray &line)
{
    if (!line.contains('F') && !line.contains('f'))
        return;
    QByteArray feed = streamrules::feedWord(line);
    if (!feed.isEmpty())
        m_savedFeed = std::move(feed);
}

void StreamerMachine::lineSkip()
{
    QByteArray line;
    const qint64 stop = std::min(m_target, m_current + kSkipPerPass);
    while (m_current < stop) {
        if (!m_lines->readLine(line)) {
            failStream(QStringLiteral("prepared lines unreadable: ") + m_lines->errorString());
            return;
        }
        // A tool change after a start at a line still gets the feed of the lines before.
        noteFeed(line);
        ++m_current;
        if (m_clock.now() - m_lastReport >= kReportIntervalMs)
            reportLastSent(m_current);
    }
    if (m_current >= m_target) {
        reportLastSent(m_current);
        m_state = SenderStates::PREP;
    }
}

void StreamerMachine::prep()
{
    if (m_current < m_lineCount && m_lines->readLine(m_inFlight)) {
        noteFeed(m_inFlight);
        m_frame = streamrules::programLineFrame(m_inFlight);
        if (m_frame.isEmpty()) {
            failStream(QStringLiteral("prepared line %1 is too long to send").arg(m_current + 1));
            return;
        }
        m_feedLineInFlight = false;
        m_state = SenderStates::SEND;
        return;
    }
    if (m_current < m_lineCount) {
        // A damaged or vanished line file is no end of the program: nothing more is
        // sent and no cycle start is asked for.
        failStream(QStringLiteral("prepared lines unreadable: ") + m_lines->errorString());
        return;
    }
    m_state = SenderStates::IDLE;
    m_finished = true;
    reportLastSent(m_lastSent);
    log(QStringLiteral("Streamer: all %1 lines sent, %2 refusals").arg(m_lineCount).arg(m_refusals));
    if (m_preBuffering)
        cycleStart();
}

void StreamerMachine::send()
{
    // Nothing goes between the check of the planner and the start it lets go.
    if (m_startPending)
        return;
    if (m_roomWait) {
        const qint64 now = m_clock.now();
        if (m_probeAt >= 0 && now >= m_probeAt) {
            m_probeAt = -1;
            m_channel.report(kProbe);
        }
        // A STARVED report while the line rests is room (the planner ran dry), not a
        // cycle start: that comes when the refilled planner is full again.
        if (!roomWaitOver())
            return;
        if (!m_roomSeen && m_fullSeen) {
            // The board said it is full: the line is not sent to be refused, the board is
            // asked again after a longer back-off. Without an answer the line goes.
            m_fullSeen = false;
            m_retryAt = now + m_backoffMs;
            m_backoffMs = std::min(m_backoffMs * 2, kMaxBackoffMs);
            askForRoom(false);
            return;
        }
        m_roomWait = false;
        if (m_probeAt >= 0) {
            // Room came before the start's probe was due: it still goes, since its request
            // is what tells the GUI side which reports were made after that start.
            m_probeAt = -1;
            m_channel.report(kProbe);
        }
    }
    if (m_drainBeforeSend) {
        m_link.drainAcks();
        m_drainBeforeSend = false;
    }
    if (!m_link.putLine(m_frame)) {
        failStream(QStringLiteral("the serial link process is gone"));
        return;
    }
    m_lastSent = m_current;
    m_ackWaited = 0;
    m_lastAckCount = m_clock.now();
    m_state = SenderStates::WAIT;
}

void StreamerMachine::countAckWait()
{
    const qint64 now = m_clock.now();
    if (m_ackClockRuns)
        m_ackWaited += now - m_lastAckCount;
    m_lastAckCount = now;
}

void StreamerMachine::ackTimedOut()
{
    const QByteArray number = streamrules::lineNumberWord(m_inFlight);
    const QString line = number.isEmpty() ? QStringLiteral("%1").arg(m_current + 1) : QString::fromLatin1(number.mid(1));
    const qint64 seconds = (m_ackTimeoutMs + 999) / 1000;
    log(QStringLiteral("Streamer: no acknowledgement of line %1 (prepared line %2 of %3, \"%4\") within %5 s; "
                       "stream stopped, the line is not sent again")
            .arg(line)
            .arg(m_current + 1)
            .arg(m_lineCount)
            .arg(QString::fromUtf8(m_inFlight))
            .arg(seconds));
    // Never sent again on a guess: the board may hold it, and a duplicate is motion run twice.
    m_channel.report(pair(kAckTimeout,
                          QStringLiteral("The controller did not acknowledge program line %1 within %2 seconds. "
                                         "The program was stopped.")
                              .arg(line)
                              .arg(seconds)
                              .toUtf8()));
    abortStream();
}

void StreamerMachine::wait()
{
    if (m_clock.now() - m_lastReport > kReportIntervalMs)
        reportLastSent(m_lastSent);
    const auto ack = takeAck(m_ackWaitMs);
    if (!ack) {
        if (!m_link.isOpen()) {
            failStream(QStringLiteral("the serial link process is gone"));
            return;
        }
        countAckWait();
        if (m_ackWaited >= m_ackTimeoutMs)
            ackTimedOut();
        else if (refillOverdue())
            cycleStart(); // the lines it holds run while this one waits for its answer
        return;
    }
    if (*ack == QLatin1String("ACK")) {
        if (m_watching)
            m_unrun.push_back({++m_acceptedCount, streamrules::lineNumberWord(m_inFlight).mid(1).toInt()});
        if (m_preBuffering && streamrules::isToolChange(m_inFlight))
            cycleStart();
        if (streamrules::changesCoordinates(m_inFlight))
            m_channel.report(pair(kCoordinates, streamrules::lineNumberWord(m_inFlight).mid(1)));
        m_backoffMs = kFirstBackoffMs;
        m_state = SenderStates::ACK;
        if (m_plannerLevel >= 0)
            ++m_plannerLevel;
        const bool refilled = m_preBuffering && ++m_acceptedSinceDry >= m_plannerSize && m_plannerSize > 0;
        if ((refilled || knownFull()) && m_current + 1 < m_lineCount) {
            // The planner is full (as many lines accepted since it ran dry as it holds, or
            // since its last report as it had room for): the next line is not sent to be
            // refused but waits for the board's report of room. Pre-buffering, this is the
            // moment to start the cycle.
            const bool start = m_preBuffering;
            if (start)
                cycleStart(true);
            else
                m_startedSinceFull = false;
            waitForRoom(start);
        } else if (refillOverdue()) {
            cycleStart();
        }
    } else if (*ack == QLatin1String("NACK")) {
        const bool start = m_preBuffering;
        refused();
        if (start)
            cycleStart(true);
        waitForRoom(start);
        m_state = SenderStates::SEND;
    }
}

void StreamerMachine::refused()
{
    // Sent again at once, a refused line would only be refused again while the planner
    // is full: it waits for the board's report of room, asked for here.
    ++m_refusals;
    m_startedSinceFull = false;
    if (m_plannerSize > 0)
        m_plannerLevel = m_plannerSize;
}

void StreamerMachine::waitForRoom(bool started)
{
    m_roomWait = true;
    m_roomSeen = false;
    m_fullSeen = false;
    m_retryAt = m_clock.now() + m_backoffMs;
    m_backoffMs = std::min(m_backoffMs * 2, kMaxBackoffMs);
    askForRoom(started);
}

void StreamerMachine::askForRoom(bool started)
{
    // Right behind a cycle start the answer would tell of the board before it ran.
    if (started) {
        m_probeAt = m_clock.now() + kProbeAfterStartMs;
    } else {
        m_probeAt = -1;
        m_channel.report(kProbe);
    }
}

bool StreamerMachine::knownFull() const
{
    return m_plannerSize > 0 && m_plannerLevel >= m_plannerSize;
}

bool StreamerMachine::roomWaitOver()
{
    return m_roomSeen || m_clock.now() >= m_retryAt;
}

void StreamerMachine::roomReport(const QByteArray &value)
{
    const QList<QByteArray> parts = value.split(' ');
    if (parts.size() != 2)
        return;
    bool levelOk = false;
    bool sizeOk = false;
    const int level = parts[0].toInt(&levelOk);
    const int size = parts[1].toInt(&sizeOk);
    if (!levelOk || !sizeOk || size <= 0)
        return;
    m_plannerSize = size;
    m_plannerLevel = level;
    if (m_roomWait && level < size)
        m_roomSeen = true;
    else if (m_roomWait)
        m_fullSeen = true;
}

void StreamerMachine::acknowledged()
{
    if (!m_feedLineInFlight && !m_savedFeed.isEmpty() && streamrules::isToolChange(m_inFlight)) {
        // After a tool change the board needs the feed again before the next move.
        m_inFlight = streamrules::lineNumberWord(m_inFlight) + m_savedFeed;
        m_frame = streamrules::programLineFrame(m_inFlight);
        m_feedLineInFlight = true;
        m_state = SenderStates::SEND;
        return;
    }
    m_feedLineInFlight = false;
    ++m_current;
    m_state = SenderStates::PREP;
}

bool StreamerMachine::refillOverdue() const
{
    return m_preBuffering && m_refillSince >= 0 && m_acceptedSinceDry > 0 && m_current + 1 < m_lineCount
           && m_clock.now() - m_refillSince >= kRefillMs;
}

void StreamerMachine::cycleStart(bool probeFollows, bool final)
{
    m_preBuffering = false;
    m_refillSince = -1;
    m_startedSinceFull = true;
    if (m_watching) {
        // A board that dropped its job would run the lines sent since on a cycle start,
        // with the ones it dropped skipped: the start goes once the planner is found whole.
        if (m_startPending) {
            m_startProbe = m_startProbe || probeFollows;
            return;
        }
        m_startPending = true;
        m_startProbe = probeFollows;
        m_startFinal = final;
        askCheck();
        return;
    }
    reportCycleStart(probeFollows, final);
}

void StreamerMachine::reportCycleStart(bool probeFollows, bool final)
{
    if (final)
        m_channel.report(pair(kCycleStart, kFinalCycleStart));
    else
        m_channel.report(probeFollows ? pair(kCycleStart, kProbe) : QByteArray(kCycleStart));
}

void StreamerMachine::askCheck()
{
    // Any level the board reports from now on comes after every line it accepted, as long
    // as none is in flight.
    m_levelSinceAsk = false;
    m_checkAskedAt = m_clock.now();
    m_channel.report(kCheck);
}

void StreamerMachine::releaseStart()
{
    m_startPending = false;
    reportCycleStart(m_startProbe, m_startFinal);
    // The probe behind the start asks about the room it makes, so it follows the start.
    if (m_startProbe && m_probeAt >= 0)
        m_probeAt = m_clock.now() + kProbeAfterStartMs;
}

void StreamerMachine::reportUnrun()
{
    if (!m_checkPlanner)
        return;
    QByteArray lines;
    if (m_watching)
        for (const Accepted &a : m_unrun)
            if (a.line > 0)
                lines += ' ' + QByteArray::number(a.line);
    m_channel.report(QByteArray(kUnrun) + lines);
}

void StreamerMachine::stopWatching()
{
    m_watching = false;
    m_startPending = false;
    m_unrun.clear();
    m_acceptedCount = 0;
    m_ranOrdinal = 0;
    m_level = -1;
}

std::optional<QString> StreamerMachine::takeAck(int timeoutMs)
{
    for (auto item = m_link.takeAck(timeoutMs); item; item = m_link.takeAck(0)) {
        if (*item == QLatin1String("ACK") || *item == QLatin1String("NACK"))
            return item;
        planReport(*item);
    }
    return std::nullopt;
}

void StreamerMachine::takeReports(bool read)
{
    // Items already read are taken at no cost; reading the link is for a resting stream.
    while (read || m_link.hasWaiting()) {
        const auto item = m_link.takeAck(0);
        if (!item)
            return;
        // An acknowledgement here answers no line of this stream (one goes at a time,
        // and its wait takes its answer): it is left as a drain would.
        if (*item != QLatin1String("ACK") && *item != QLatin1String("NACK"))
            planReport(*item);
        if (!m_watching)
            return;
    }
}

void StreamerMachine::planReport(const QString &item)
{
    if (!m_watching)
        return;
    const QStringList parts = item.split(QLatin1Char(' '));
    if (parts[0] == QLatin1String("LEVEL") && parts.size() == 3) {
        m_level = parts[1].toInt();
        m_acceptedAtLevel = m_acceptedCount;
        if (m_startPending && m_state != SenderStates::WAIT)
            m_levelSinceAsk = true;
    } else if (parts[0] == QLatin1String("LINE") && parts.size() == 2) {
        checkPlanner(parts[1].toInt());
    } else if (parts[0] == QLatin1String("END")) {
        // The board ran the program's end: nothing is left to check or to start.
        stopWatching();
    }
}

void StreamerMachine::checkPlanner(int line)
{
    if (m_level < 0)
        return;
    const int level = std::exchange(m_level, -1);
    // The report holds the level in one byte: a full byte says only that it holds that many
    // or more.
    if (level >= kLevelReportMax) {
        if (m_startPending && m_levelSinceAsk)
            releaseStart();
        return;
    }
    // Where the board stands: the last line accepted with the number it reports (a source
    // line may be sent as several lines; the last is the one that asks least of the planner).
    qint64 ran = -1;
    if (line > 0) {
        const auto at = std::find_if(m_unrun.rbegin(), m_unrun.rend(), [line](const Accepted &a) { return a.line == line; });
        if (at != m_unrun.rend())
            ran = at->ordinal;
    }
    if (ran < 0 && line > 0 && m_state == SenderStates::WAIT
        && streamrules::lineNumberWord(m_inFlight).mid(1).toInt() == line) {
        // The line still waiting for its answer: the board took it, so it ran every line
        // it accepted before it. Nothing is lost, and the count waits for the answer.
        if (m_startPending && m_levelSinceAsk)
            releaseStart();
        return;
    }
    if (ran < 0) {
        // A line the stream did not send (the board's line from before it): the board has
        // run nothing of this stream since the last line it reported of it.
        ran = m_ranOrdinal > 0 ? m_ranOrdinal : m_unrun.empty() ? m_acceptedCount : m_unrun.front().ordinal - 1;
    }
    // The lines it accepted up to the level report and has not run must all be in its planner.
    const qint64 unrun = m_acceptedAtLevel - ran;
    if (level < unrun) {
        const qint64 lastLost = m_acceptedAtLevel - level;
        int first = 0;
        int last = 0;
        for (const Accepted &a : m_unrun) {
            if (a.ordinal == ran + 1)
                first = a.line;
            if (a.ordinal == lastLost)
                last = a.line;
        }
        const int before = line > 0 && ran > 0 ? line : 0;
        log(QStringLiteral("Streamer: the board's planner holds %1 lines where %2 it accepted have not run (line %3): "
                           "lines %4 to %5 were dropped")
                .arg(level)
                .arg(unrun)
                .arg(line)
                .arg(first)
                .arg(last));
        m_channel.report(pair(kDropped, QByteArray::number(before) + ' ' + QByteArray::number(first) + ' '
                                            + QByteArray::number(last)));
        abortStream(QStringLiteral("the board dropped lines it had accepted"));
        return;
    }
    m_ranOrdinal = std::max(m_ranOrdinal, ran);
    while (!m_unrun.empty() && m_unrun.front().ordinal < ran)
        m_unrun.pop_front();
    if (m_startPending && m_levelSinceAsk)
        releaseStart();
}

void StreamerMachine::reportLastSent(qint64 value)
{
    m_lastReport = m_clock.now();
    m_channel.report(pair(kLastSent, QByteArray::number(value)));
}

void StreamerMachine::log(const QString &text)
{
    m_channel.report(pair(kLog, text.toUtf8()));
}
