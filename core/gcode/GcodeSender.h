#pragma once
#include "core/events/EventTypes.h"
#include "core/events/MachState.h"
#include "core/link/BlockingQueue.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class CommPort;
class HardwareEvents;
class HardwarePolling;
class IpcChannel;
class QProcess;

// The GUI side of a program streamer. It starts the streamer process (this program's
// executable in the streamer role) for one analysis tag, feeds it commands, and a
// status thread of its own turns the process's reports into cycle-start commands,
// buffer-polling switches, log lines and the gcode_sent progress signal.
//
// The operations are called in the GUI thread. The handlers of the board's reports may
// also run in the event bus's thread (connectBus joins them there), so the stream's own
// flow never waits for the GUI thread. Destroying the sender ends its status thread and
// its process and waits for both.
class GcodeSender : public QObject {
    Q_OBJECT
public:
    static constexpr int kStatusWaitMs = 250;
    static constexpr int kProcessExitWaitMs = 2000;

    GcodeSender(QObject *parent, CommPort *comm, HardwarePolling *polling, const QString &tag);
    ~GcodeSender() override;

    // Joins the bus's reports to the handlers below, called in the bus's own thread, and
    // the bus's abort to stop_streaming.
    void connectBus(HardwareEvents *bus);
    // Only the bus's state reports, handled in the bus's thread, for a sender that may go
    // before the bus (a macro's): destroying it waits for a report being handled.
    void followStates(HardwareEvents *bus);

    // Opens the tag's prepared lines anew.
    void reloadGcodeData();
    void start_streaming(qint64 line_num);
    // The operator's START after a pause: ends the hold and buffers again (with no stream
    // running, a cycle start to the board).
    void resume_streaming();
    // The operator's PAUSE: a feed hold, and nothing of the program's own (a STARVED
    // report, a refusal while buffering) starts the cycle again until the operator's START.
    void hold_streaming();
    // Cycle stop to the board, abort to the process, buffer polling off.
    void stop_streaming();
    // Ends the status thread (the process goes on until the sender is destroyed or
    // the program ends).
    void shutdown();

    // While this answers true, a STARVED report is not acted on: the job's sender
    // must never resume its job while a macro runs.
    void setStarvedGate(std::function<bool()> ignoreStarved) { m_ignoreStarved = std::move(ignoreStarved); }

    // How the board is stopped at once when it dropped lines of the job (a feed hold and an
    // abort through the machine's gate); without one the sender sends both itself.
    void setBoardStop(std::function<void()> stop) { m_boardStop = std::move(stop); }

    // How the board is asked for its coordinates and offsets after the program changed them
    // (a work system selected, G92): once the line has run, or at the latest when the stream
    // pauses or ends. Lines that ran since the last question are asked back together.
    void setCoordinatesReadBack(std::function<void()> ask);

    // Test seam: the acknowledgement time-out of streamer processes started from now on
    // (0: the streamer's own default).
    static void setAckTimeoutMs(int ms);

    QString tag() const { return m_tag; }
    // A stream runs: started, and neither ended by the board nor stopped.
    bool streaming() const { return m_live.load(); }
    // The last stream ended with the board's own program end, nothing stopping it before
    // (and any tool change of its own it stood in at the end done): the bus's run_complete.
    bool completed() const { return m_completed.load(); }
    // The board ended the program while a tool change of this run was still being made:
    // the run is complete only once the change is done.
    bool endAwaitsChange() const { return m_endAwaitsChange.load(); }
    // Whether a tool change of this run is being made now (a procedure holds the machine for it).
    void setChangeUnderway(std::function<bool()> underway) { m_changeUnderway = std::move(underway); }
    // The operator's pause (or the program's M0) holds the cycle.
    bool held() const { return m_held.load(); }
    qint64 processId() const { return m_pid; }
    // The source line of the last line the board took, since the start, that changes its
    // coordinates or units; 0 when none.
    int lastCoordinatesLine() const { return m_lastCoordinatesLine.load(); }
    // The line the last start began at.
    qint64 startLine() const { return m_startLine.load(); }

    // Asked, in the bus's thread, before the board goes on after the program's tool change:
    // true when the asker takes the resume over (it calls continueAfterChange once the
    // board is ready for the program again).
    void setBeforeChangeResume(std::function<bool()> ask);
    bool hasBeforeChangeResume() const;
    // The board goes on after the program's tool change (unless the stream ended or the
    // operator paused meanwhile).
    void continueAfterChange();
    bool statusThreadRunning() const { return m_statusRunning.load(); }
    // Milliseconds since the epoch of the last cycle start asked for; 0 when none.
    qint64 lastCycleStart() const { return m_lastCycleStart.load(); }

    CommPort *comm = nullptr;
    HardwarePolling *polling = nullptr;
    std::atomic<MachState> mach_state{MachState::NONE};
    std::atomic<int> gcodeDelay{0};
    std::atomic<int> currentLine{0};
private:
    // The line before the gap of a dropped job (0: none).
    std::atomic<int> m_dropBefore{0};
public:

public slots:
    void mach_state_handler(MachState newState);
    // The board reported an error: the stream stops, no cycle stop is sent.
    void hardware_error_handler();
    // The link to the board is lost: the stream stops.
    void link_error_handler();
    // Reports after which the board can no longer run the job: the stream ends at once.
    void motor_error_handler(const MotorFlags &errors);
    void stepper_error_handler();
    void board_reset_handler();
    // The board's stream-buffer report: tells a refused line when there is room.
    void planner_update_handler(const IntPair &levelAndSize);
    // The board paused at an M0: held as the operator's pause is.
    void program_pause_handler();
    // The board reached a tool change in this stream's program: it stands in the change
    // (or reports IDLE around it) until the change is done, and that is no dropped job.
    void toolchange_request_handler();
    // The change is done and the board was told to leave its tool-change mode: a board that
    // waits for a cycle start gets one (unless the operator paused meanwhile).
    void toolchange_complete_handler();
    void gcode_delay_handler(int newDelay);
    void current_line_handler(int current_line);
    // The board ended the program: buffer-level polling off, and the stream ends for good
    // (no report after this starts the cycle again).
    void prog_end();

signals:
    void gcode_sent(int count);
    // The stream stopped on a fault the operator must hear of (emitted from the status
    // thread; the text is for the error page).
    void stream_error(const QString &text);
    // The board reported a fault that ends the job; the stream has stopped. The text is
    // the operator's (emitted from the bus's thread).
    void board_fault(const QString &text);
    // The streamer sent nothing of a start (no analysis, one that changed since it was
    // loaded, a line past the end): the stream is not running. The text is the reason, in
    // the operator's words (emitted from the status thread).
    void start_refused(const QString &reason);

private:
    void command(const QByteArray &cmd);
    void statusThread();
    void handleStatus(const QByteArray &item);
    void startProcess();
    void endProcess();
    void boardFault(const QString &text);
    // The board dropped accepted lines (source lines first to last; it stands after `before`).
    void jobDropped(int before, int first, int last);
    // A fault whose text names the line the board stopped at ("%1" takes " at line N"):
    // the stream stops at once, the word waits for the board's answer about its line.
    // `nameUnrun`: the word also names the accepted lines that never ran (a dropped job).
    void lineFault(const QString &pattern, bool nameUnrun = false);
    // Tells the pending line fault once the board has answered (or can no longer answer).
    void flushLineFault(bool now);
    // The cycle start that resumes the board after a tool change.
    void resumeAfterChange();
    // A report read after the board had the last cycle start asked for.
    bool reportIsFresh() const;
    // "... at line N" while the board has reported a line of the job.
    QString atLine() const;
    // A line that changes the board's coordinates was accepted.
    void coordinatesSent(int line);
    // Asks the board back when a marked line before `line` has run (every one with `line`
    // INT_MAX), dropping those marks; `always` asks while any mark is left.
    void askCoordinatesBack(int line, bool always = false);

    const QString m_tag;
    std::function<bool()> m_ignoreStarved;
    BlockingQueue<QByteArray> m_statusQueue;
    std::unique_ptr<IpcChannel> m_channel;
    std::thread m_statusThread;
    std::atomic<bool> m_statusRunning{false};
    std::atomic<qint64> m_lastCycleStart{0};
    HardwareEvents *m_bus = nullptr;
    std::atomic<bool> m_live{false};
    std::atomic<bool> m_completed{false};
    std::atomic<bool> m_endAwaitsChange{false};
    std::function<bool()> m_changeUnderway;
    // Where run_complete is told.
    HardwareEvents *m_endBus = nullptr;
    void runComplete();
    std::function<void()> m_boardStop;
    std::atomic<bool> m_held{false};
    std::atomic<int> m_lastCoordinatesLine{0};
    std::atomic<qint64> m_startLine{1};
    std::function<bool()> m_beforeChangeResume;
    // The stream's first cycle start has gone to the board: from then on an IDLE board
    // has dropped the job (its end comes as the program-end report, never as IDLE alone).
    std::atomic<bool> m_cycleStarted{false};
    // The board has reported itself running this stream (CYCLE or STARVED after a start):
    // any IDLE after that is a dropped job, also one made before a later start's answer.
    std::atomic<bool> m_boardRan{false};
    // Stream-buffer reports the bus must have counted before a status report is known to
    // be made after the last cycle start (an older STARVED is already answered by it).
    std::atomic<quint64> m_freshMark{0};
    // A STARVED report was acted on since the last cycle start: a board that stays
    // STARVED needs no second one, one that starved again after the start does.
    std::atomic<bool> m_starvedHandled{false};
    QProcess *m_process = nullptr;
    qint64 m_pid = 0;
    struct StateFeed;
    std::shared_ptr<StateFeed> m_stateFeed;
    // The last board state told the process counts for its acknowledgement time-out.
    std::atomic<bool> m_ackClockRuns{false};
    // A tool change of this stream's program: none, the board stands in it, or it is done
    // and the board is to run again (its first run report after that ends the change).
    enum class Change { None, Waiting, Done };
    std::atomic<Change> m_change{Change::None};
    // A line fault waiting for the board's answer about its line: the text, the stream-buffer
    // reports that answer comes before, and the state reports seen since (a board that
    // never answers is not waited for long).
    // The source lines sent that change the board's coordinates and were not asked back
    // yet, in the order sent; the question itself.
    mutable QMutex m_coordMutex;
    std::vector<int> m_coordLines;
    std::function<void()> m_askCoordinates;
    QMutex m_faultMutex;
    QString m_pendingFault;
    // The streamer's answer to the fault's abort (the accepted lines not known to have run)
    // is awaited; the lines it named.
    bool m_awaitUnrun = false;
    std::vector<int> m_unrunLines;
    quint64 m_faultMark = 0;
    int m_faultReports = 0;
};
