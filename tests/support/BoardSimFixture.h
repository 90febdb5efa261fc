#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

namespace boardsim {

// How long a test waits for something that must happen. Generous: every test runs
// in parallel with the others, and each link starts two sanitizer-built processes.
inline constexpr int kPatienceMs = 60000;

// A frame of a type the board ignores, which a test puts on the link behind its commands:
// once the simulator has received it, it has received every command queued before it
// from the same thread. Numbered so that each wait looks for its own.
inline constexpr int kMarkerType = 250;
QByteArray markerFrame(quint32 number);

// Processes events until `done` holds or `timeoutMs` passes; true when it held.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = kPatienceMs);

// Runs qmx-board-sim on a pty for one test and tears it down afterwards.
class BoardSimProcess {
public:
    BoardSimProcess();
    ~BoardSimProcess();

    // Starts the simulator with `args` (besides --link and --log) and waits until its
    // link is published.
    bool start(const QStringList &args = {}, int timeoutMs = kPatienceMs);
    void stop();

    QString link() const { return m_dir.filePath(QStringLiteral("board")); }
    QString logPath() const { return m_dir.filePath(QStringLiteral("frames.jsonl")); }
    qint64 pid() const { return m_proc.processId(); }

    // Every frame (or raw run) the simulator has logged so far. Read on from where the
    // last call stopped: a long test waits on a log of many thousand lines.
    QList<QJsonObject> loggedFrames() const;
    // The commands among them, in the readable form of CommandTranscript.h.
    QStringList loggedCommands() const;
    // The bytes of every raw run logged so far, joined.
    QByteArray loggedRaw() const;
    // Frames of one type logged so far.
    QList<QJsonObject> loggedOfType(int type) const;

    // Simulates unplugging the board: the simulator closes its pty master and ends.
    void unplug();

    // Sends one control line (see qmx-board-sim --help: raw, state, hold-acks,
    // release-acks, unplug, plug) and waits until the simulator has acted on it. Lines
    // joined by '\n' go in one write: the board acts on all of them before it reports.
    bool control(const QByteArray &line, int timeoutMs = kPatienceMs);

    // Waits until the simulator has logged `count` frames of `type` in all (read the log
    // only after this, never right after the signal that caused them).
    bool waitForFrames(int type, qsizetype count = 1, int timeoutMs = kPatienceMs) const;
    // Waits until a logged entry satisfies `match`.
    bool waitForLogged(const std::function<bool(const QJsonObject &)> &match, int timeoutMs = kPatienceMs) const;
    // Waits until marker `number` (markerFrame) has been received.
    bool waitForMarker(quint32 number, int timeoutMs = kPatienceMs) const;
    // Waits until the frame of `type` with exactly `payload` has been received.
    bool waitForPayload(int type, const QByteArray &payload, int timeoutMs = kPatienceMs) const;

private:
    void forgetLog() const;

    QTemporaryDir m_dir;
    QProcess m_proc;
    // What has been read of the log: its complete lines up to `m_logRead` bytes.
    mutable QList<QJsonObject> m_frames;
    mutable qint64 m_logRead = 0;
    mutable QStringList m_commands;
    mutable qsizetype m_commandsFrom = 0; // frames already described in `m_commands`
};

// Sends this process's standard output (and that of children started meanwhile) to a
// file while it lives; the serial child keeps writing there afterwards.
class StdoutToFile {
public:
    StdoutToFile();
    ~StdoutToFile();
    void restore();
    QString path() const { return m_dir.filePath(QStringLiteral("stdout.txt")); }
    QByteArray contents() const;

private:
    QTemporaryDir m_dir;
    int m_saved = -1;
};

} // namespace boardsim
