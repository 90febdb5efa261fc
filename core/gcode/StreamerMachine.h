#pragma once
#include "core/gcode/StreamerPorts.h"

#include <QByteArray>
#include <QString>
#include <deque>
#include <memory>

class Clock;

// The streamer process's states, in this order.
enum class SenderStates { IDLE, PREP, SEND, WAIT, ACK, LINESKIP };
QString senderStateName(SenderStates state);

// Sends the prepared lines of one analysis tag to the board, one line in flight at a
// time: each line waits for the planner's accept or refuse (a refusal sends the same
// frame again). While pre-buffering, the first refusal, an accepted tool change or
// the end of the lines asks the GUI side for a cycle start.
class StreamerMachine {
public:
    static constexpr int kReportIntervalMs = 100;
    // How long one pass waits for an acknowledgement before looking at the commands.
    static constexpr int kAckWaitMs = 1;
    // On sockets the wait polls for an acknowledgement and a command at once, this long at most.
    static constexpr int kAckPollMs = 50;
    // Lines skipped per pass, so an abort during a long skip is not kept waiting.
    static constexpr qint64 kSkipPerPass = 20000;
    // After a refusal the line waits for the board's report of free room; without one
    // it goes again after this back-off, doubled for every refusal in a row.
    static constexpr qint64 kFirstBackoffMs = 10;
    static constexpr qint64 kMaxBackoffMs = 100;
    // The longest a board may take to answer one line while it runs. The protocol has
    // no checksum, so a damaged frame can swallow an answer; past this the stream stops.
    static constexpr qint64 kAckTimeoutMs = 30000;
    // A board that ran dry mid-job stands still while its planner is refilled: past this,
    // its cycle starts on the lines it has, whether or not the planner is full.
    static constexpr qint64 kRefillMs = 250;
    // Asked together with a cycle start, the board would tell of its planner before it ran
    // a line: the question about its room waits this long after the start.
    static constexpr qint64 kProbeAfterStartMs = 2;

    // A cycle start waits this long for the board's answer about its planner before it is
    // asked again.
    static constexpr qint64 kCheckRetryMs = 100;
    // The highest planner level the board's report can hold.
    static constexpr int kLevelReportMax = 255;

    // `ackTimeoutMs` 0 takes kAckTimeoutMs. `checkPlanner`: the link passes the board's
    // stream-buffer, current-line and program-end reports in order with the
    // acknowledgements ("LEVEL <level> <size>", "LINE <n>", "END"); the streamer then checks
    // every pair of level and line against the lines the board accepted, and starts a cycle
    // only on a planner found whole.
    StreamerMachine(const QString &tag, StreamerChannel &channel, PlannerLink &link, PreparedLinesFactory lines,
                    const Clock &clock, qint64 ackTimeoutMs = 0, bool checkPlanner = false);
    ~StreamerMachine();
    StreamerMachine(const StreamerMachine &) = delete;
    StreamerMachine &operator=(const StreamerMachine &) = delete;

    // One pass. In IDLE it waits up to `idleWaitMs` for a command (negative: until one
    // comes). False once the GUI side has gone.
    bool step(int idleWaitMs = -1);
    // Passes until the GUI side goes away.
    void run();

    SenderStates state() const { return m_state; }
    qint64 current() const { return m_current; }
    qint64 target() const { return m_target; }
    qint64 lastSent() const { return m_lastSent; }
    qint64 lineCount() const { return m_lineCount; }
    bool preBuffering() const { return m_preBuffering; }
    QByteArray savedFeed() const { return m_savedFeed; }
    QByteArray lineInFlight() const { return m_inFlight; }
    // The last start sent every line (so a STARVED board only needs a cycle start).
    bool finished() const { return m_finished; }
    // Time counted so far towards the acknowledgement time-out of the line in flight.
    qint64 ackWaited() const { return m_ackWaited; }
    // The line in flight was refused and waits for room before it goes again.
    bool waitingForRoom() const { return m_roomWait; }
    qint64 refusals() const { return m_refusals; }
    // A cycle start waits for the check of the board's planner.
    bool startPending() const { return m_startPending; }
    // The stream's lines the board accepted and is not known to have run.
    qint64 unrunLines() const { return qint64(m_unrun.size()); }

private:
    bool ackClockCommand(const QByteArray &cmd);
    void countAckWait();
    void ackTimedOut();
    void idleCommand(const QByteArray &cmd);
    void busyCommand(const QByteArray &cmd);
    void reload();
    void start(const QByteArray &cmd);
    void abortStream(const QString &why = QString());
    void refused();
    void waitForRoom(bool started);
    void askForRoom(bool started);
    bool knownFull() const;
    bool roomWaitOver();
    void roomReport(const QByteArray &value);
    void failStream(const QString &why);

    // The link's next acknowledgement, taking the planner reports before it as they come.
    std::optional<QString> takeAck(int timeoutMs);
    // Takes the planner reports waiting now (outside the wait for an acknowledgement, where
    // no acknowledgement of this stream can be due).
    void takeReports(bool read = false);
    void planReport(const QString &item);
    void checkPlanner(int line);
    void releaseStart();
    void askCheck();
    void stopWatching();
    // Tells the GUI side which accepted lines never ran, as the stream stops.
    void reportUnrun();
    void reportCycleStart(bool probeFollows, bool final);
    void lineSkip();
    void prep();
    void send();
    void wait();
    void acknowledged();

    // `probeFollows`: a probe goes after it (askForRoom(true)). `final`: the start a
    // stream that sent every line asks for.
    void cycleStart(bool probeFollows = false, bool final = false);
    bool refillOverdue() const;
    void reportLastSent(qint64 value);
    void log(const QString &text);
    void noteFeed(const QByteArray &line);

    const QString m_tag;
    StreamerChannel &m_channel;
    PlannerLink &m_link;
    PreparedLinesFactory m_factory;
    const Clock &m_clock;

    SenderStates m_state = SenderStates::IDLE;
    std::unique_ptr<PreparedLines> m_lines;
    qint64 m_lineCount = 0;
    qint64 m_current = 0;
    qint64 m_target = 0;
    qint64 m_lastSent = -1;
    bool m_preBuffering = false;
    bool m_finished = false;
    bool m_drainBeforeSend = false; // first send of a start
    bool m_feedLineInFlight = false;
    QByteArray m_savedFeed;
    QByteArray m_inFlight;
    QByteArray m_frame;
    qint64 m_lastReport = 0;
    qint64 m_refusals = 0;
    const qint64 m_ackTimeoutMs;
    bool m_ackClockRuns = false;
    qint64 m_ackWaited = 0;
    qint64 m_lastAckCount = 0;
    bool m_roomWait = false;
    bool m_roomSeen = false;
    bool m_fullSeen = false; // the board said its planner is full since the line began to rest
    qint64 m_retryAt = 0;
    qint64 m_probeAt = -1; // when to ask about room; -1: not due
    qint64 m_backoffMs = kFirstBackoffMs;
    // The planner's size as the board last reported it (0: not yet), and the lines it
    // accepted since it last ran dry while pre-buffering.
    int m_plannerSize = 0;
    int m_acceptedSinceDry = 0;
    // The lines the planner holds as far as the streamer knows: the level of the board's
    // last report and the lines accepted since; -1 while unknown.
    int m_plannerLevel = -1;
    qint64 m_refillSince = -1; // when the board was found dry mid-job; -1 when not refilling
    // A cycle start was asked for since the planner was last found full (refused or counted).
    bool m_startedSinceFull = false;
    int m_ackWaitMs = kAckWaitMs;

    // The check of the board's planner.
    const bool m_checkPlanner;
    // A stream runs on the board: started, not aborted, not ended.
    bool m_watching = false;
    struct Accepted {
        qint64 ordinal; // from 1, in the order the board accepted them
        int line;       // source line number (0: none)
    };
    // Lines accepted this stream from the last one the board reported as its current line
    // (kept: the board may report it again) on.
    std::deque<Accepted> m_unrun;
    qint64 m_acceptedCount = 0;
    qint64 m_ranOrdinal = 0; // the last accepted line the board reported as its current one
    // The last level report: lines the planner held, and lines accepted before it.
    int m_level = -1;
    qint64 m_acceptedAtLevel = 0;
    // A cycle start waits for a level and line reported after every line accepted so far.
    bool m_startPending = false;
    bool m_startProbe = false;
    bool m_startFinal = false;
    bool m_levelSinceAsk = false; // a level report taken with the start pending, nothing in flight
    qint64 m_checkAskedAt = -1;
};
