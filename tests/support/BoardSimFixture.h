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

    // Every frame (or raw run) the simulator has logged so far.
    QList<QJsonObject> loggedFrames() const;
    // The bytes of every raw run logged so far, joined.
    QByteArray loggedRaw() const;
    // Frames of one type logged so far.
    QList<QJsonObject> loggedOfType(int type) const;

    // Simulates unplugging the board: the simulator closes its pty master.
    void unplug();

private:
    QTemporaryDir m_dir;
    QProcess m_proc;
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
