#pragma once
#include "tools/board-sim/BoardHandlers.h"
#include "tools/board-sim/Discovery.h"
#include "tools/board-sim/SimFrames.h"

#include <QByteArray>
#include <QList>
#include <QElapsedTimer>
#include <QString>
#include <cstdio>

struct SimOptions {
    QString link;           // stable path published for the pty slave
    QString logPath;        // JSON lines, one per frame received
    bool ioCounts = false;  // keeps the byte counts in "<link>.io" (see publishIo)
    int model = 1;
    std::array<uint8_t, 3> version{1, 6, 3};
    int planner = 16;
    double drainMs = 50;    // one planned line completes every drainMs (0: never)
    bool stream = false;    // lines run only after a cycle start (STARVED, program end)
    QString acceptedPath;   // every accepted program line, one per line
    bool split = false;     // each board frame in two writes
    bool garbage = false;   // junk bytes before each board frame
    bool silent = false;    // never answers
    bool echo = false;      // writes back every byte it reads, no framing
    int unplugAfterMs = -1; // closes the master after this long (also on SIGUSR1)
    int swallowAck = 0;     // the ACK of this accepted line (from 1) goes out inside a type-0 frame
    DiscoveryOptions discovery; // what answers the identity requests, and jumps
};

// A QMX board behind a pseudo-terminal: the program opens the slave through the
// published link; the simulator reads and writes the master.
class BoardSim {
public:
    explicit BoardSim(const SimOptions &options);
    ~BoardSim();

    // Creates the pty and the link; prints "READY <slave>" on success.
    bool start();
    // Serves until SIGTERM/SIGINT or an unplug.
    int run();

    BoardState &state() { return m_state; }
    // Answers with the report of `type`, encoded from the board's state.
    void sendReport(uint8_t type);
    // Bytes written to the program that it has not read yet (those the line holds).
    int unreadBytes() const;
    void sendStatusCode(uint8_t code);
    // Writes one board frame (one write, unless told to misbehave).
    void sendFrame(uint8_t type, const QByteArray &payload);
    // Writes bytes as they are, in one write.
    void writeRaw(const QByteArray &bytes) { writeOut(bytes); }
    void logLine(const QByteArray &jsonLine) { log(jsonLine); }
    qint64 elapsedMs() const { return m_clock.elapsed(); }

    // Answers a program line: ACK or NACK, unless acknowledgements are held or this
    // one is to be swallowed.
    void acknowledgeLine(bool accepted);

    // Streaming (SimStreaming.cpp).
    void lineAccepted(const QByteArray &payload);
    void startCycle();
    void holdCycle();
    void stopCycle();
    // The system-mode exit that ends a program's tool change (MachineModel).
    void toolChangeExited();

private:
    void onBytes(const QByteArray &bytes);
    void onFrame(uint8_t type, const QByteArray &payload);
    void onRaw(const QByteArray &bytes);
    void writeOut(const QByteArray &bytes);
    void log(const QByteArray &jsonLine);
    void drainPlanner();
    int pollTimeoutMs() const;
    void runProgram();
    void event(const QByteArray &name, const QByteArray &extra = {});
    void unplug();
    // Test control, one command a line on standard input (SimControl.cpp).
    void readControl();
    void control(const QByteArray &line);
    void setMachState(int index);
    bool openPty();
    void closePty();
    // The board restarts: its pty goes away and a new one appears at the same link.
    void restart();
    // Writes "<read> <written> <unread> <state> <generation> <sum>" to "<link>.io" on
    // every turn of the loop: bytes read from the program, bytes written to it, of those
    // the ones it has not read yet, 0 idle, 1 more output due by itself, 2 no pty, and a
    // count of the writes (a reader waits for it to move to know the line is fresh).
    // Tests wait on it for the board to be idle instead of on time.
    void publishIo();

    SimOptions m_opt;
    BoardState m_state;
    ProgramFrameParser m_parser;
    Discovery m_discovery;
    int m_master = -1;
    int m_slave = -1;
    FILE *m_log = nullptr;
    FILE *m_accepted = nullptr;
    QElapsedTimer m_clock;
    qint64 m_lastDrain = 0; // ns on m_clock
    qint64 m_acceptedCount = 0;
    int m_cycleStarts = 0;
    int m_starved = 0;
    bool m_controlOpen = true;
    QByteArray m_controlBuffer;
    bool m_holdAcks = false;
    QByteArray m_heldAcks;
    // Controls run at the next line accepted while the board runs its program.
    QList<QByteArray> m_onRunningLine;
    // "drop-in-refill K": the board drops its job when the K-th line after its next STARVED
    // has been accepted (-1: not armed); lines accepted since that STARVED (-1: not counting).
    int m_dropInRefill = -1;
    int m_refillAccepted = -1;
    // Since the last drop no stop or abort came: a line run now runs past the dropped ones.
    bool m_pastDrop = false;
    // Drops the job as a short e-stop or its stop input does: planner emptied, IDLE.
    void dropJob(const QByteArray &why);
    bool m_unplugged = false; // by control: the loop runs on without a pty
    bool m_readPaused = false; // by control: the port's bytes wait in the pty, its writer blocks
    int m_io = -1;
    qint64 m_rxBytes = 0;
    qint64 m_txBytes = 0;
    qint64 m_ioGeneration = 0;
};
