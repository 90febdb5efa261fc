#pragma once
#include "core/events/MachState.h"
#include "core/link/BlockingQueue.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class CommPort;
class HardwarePolling;
class IpcChannel;
class QProcess;

// The GUI side of a program streamer. It starts the streamer process (this program's
// executable in the streamer role) for one analysis tag, feeds it commands, and a
// status thread of its own turns the process's reports into cycle-start commands,
// buffer-polling switches, log lines and the gcode_sent progress signal.
//
// Every operation is called in the GUI thread. Destroying the sender ends its status
// thread and its process and waits for both.
class GcodeSender : public QObject {
    Q_OBJECT
public:
    static constexpr int kStatusWaitMs = 250;
    static constexpr int kProcessExitWaitMs = 2000;

    GcodeSender(QObject *parent, CommPort *comm, HardwarePolling *polling, const QString &tag);
    ~GcodeSender() override;

    // Opens the tag's prepared lines anew.
    void reloadGcodeData();
    void start_streaming(qint64 line_num);
    void resume_streaming();
    // Cycle stop to the board, abort to the process, buffer polling off.
    void stop_streaming();
    // Ends the status thread (the process goes on until the sender is destroyed or
    // the program ends).
    void shutdown();

    // While this answers true, a STARVED report is not acted on: the job's sender
    // must never resume its job while a macro runs.
    void setStarvedGate(std::function<bool()> ignoreStarved) { m_ignoreStarved = std::move(ignoreStarved); }

    // Test seam: the acknowledgement time-out of streamer processes started from now on
    // (0: the streamer's own default).
    static void setAckTimeoutMs(int ms);

    QString tag() const { return m_tag; }
    qint64 processId() const { return m_pid; }
    bool statusThreadRunning() const { return m_statusRunning.load(); }
    // Milliseconds since the epoch of the last cycle start asked for; 0 when none.
    qint64 lastCycleStart() const { return m_lastCycleStart.load(); }

    CommPort *comm = nullptr;
    HardwarePolling *polling = nullptr;
    MachState mach_state = MachState::NONE;
    int gcodeDelay = 0;
    int currentLine = 0;

public slots:
    void mach_state_handler(MachState newState);
    // The board reported an error: the stream stops, no cycle stop is sent.
    void hardware_error_handler();
    // The link to the board is lost: the stream stops.
    void link_error_handler();
    void gcode_delay_handler(int newDelay);
    void current_line_handler(int current_line);
    // Buffer-level polling off.
    void prog_end();

signals:
    void gcode_sent(int count);
    // The stream stopped on a fault the operator must hear of (emitted from the status
    // thread; the text is for the error page).
    void stream_error(const QString &text);

private:
    void command(const QByteArray &cmd);
    void statusThread();
    void handleStatus(const QByteArray &item);
    void startProcess();
    void endProcess();

    const QString m_tag;
    std::function<bool()> m_ignoreStarved;
    BlockingQueue<QByteArray> m_statusQueue;
    std::unique_ptr<IpcChannel> m_channel;
    std::thread m_statusThread;
    std::atomic<bool> m_statusRunning{false};
    std::atomic<qint64> m_lastCycleStart{0};
    // Set when a cycle start went out: the next STARVED report is news even when the
    // report before it said STARVED too (the cycle may have run dry again in between).
    std::atomic<bool> m_cycleStartSent{false};
    QProcess *m_process = nullptr;
    qint64 m_pid = 0;
    // The last board state told the process counts for its acknowledgement time-out.
    bool m_ackClockRuns = false;
};
