#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <atomic>
#include <functional>
#include <thread>

class QTimer;

// Gives memory the program freed back to the system. The C allocator keeps what bursts
// of remote clients freed (their queues, tables, trees, each thread's in its own arena)
// and returns little of it by itself, so the resident size stayed up after every burst.
// Once a second it reads the resident size (from the kernel: no look into the allocator,
// which locks every arena, the GUI thread's too); grown by kStepBytes over what the last
// trim left and no longer growing, it trims every arena (free pages anywhere in them,
// not only at their tops).
// The trim runs on a thread of its own, never the GUI thread's nor the remote server's,
// at most one at a time and one every kMinGapMs. It still locks each arena in turn: large
// blocks go straight back to the system when freed (returnLargeBlocksAtOnce), so the GUI
// thread's arena, which frees hundreds of MB when a large job is opened, has little left
// for a trim to walk.
class AllocatorTrim : public QObject {
    Q_OBJECT
public:
    static constexpr int kCheckMs = 1000;
    static constexpr qint64 kStepBytes = 8 * 1024 * 1024;
    static constexpr int kMinGapMs = 10000;
    // Grown by more than this since the last look, the program is still taking memory (a
    // large job being opened): that is memory in use, and a trim then would walk the
    // arenas of the threads that take it, the GUI thread's too. The trim waits for the
    // growth to settle.
    static constexpr qint64 kSettledBytes = 1024 * 1024;
    // Blocks from this size on are mapped for themselves and unmapped when freed.
    static constexpr int kLargeBlockBytes = 256 * 1024;

    // Bytes held now; the trim itself (run on the trim's own thread). Tests give their
    // own; by default heldBytes() and malloc_trim.
    using Held = std::function<qint64()>;
    using Trim = std::function<void()>;
    explicit AllocatorTrim(QObject *parent = nullptr, Held held = {}, Trim trim = {});
    ~AllocatorTrim() override;

    // Asked before each trim: false holds trims back (the floor still follows). A trim
    // still walks the GUI thread's arena under its lock, so the program lets one run only
    // while the machine stands and no stop waits on that thread.
    void setMayTrim(std::function<bool()> mayTrim) { m_mayTrim = std::move(mayTrim); }
    bool mayTrim() const { return !m_mayTrim || m_mayTrim(); }

    void start();
    // One look (the timer's; tests call it). `sinceTrimMs`: ms since the last trim began
    // (tests give it; by default measured).
    void check();
    void check(qint64 sinceTrimMs);
    // Trims begun, and the longest a finished one took (ms).
    int trims() const { return m_trims.load(); }
    qint64 longestTrimMs() const { return m_longestMs.load(); }
    bool trimming() const { return m_running.load(); }

    // This process's resident bytes, as the kernel counts them.
    static qint64 heldBytes();
    // Sets the allocator to map large blocks for themselves and give them back when freed,
    // at a fixed size (by default the size grows with the largest block freed, up to 32 MB,
    // and all below it stay in the arenas once freed). Called once at start-up.
    static void returnLargeBlocksAtOnce();

signals:
    // A trim has ended; what it left held is the new mark.
    void trimmed();

private:
    void finished(qint64 tookMs);

    Held m_held;
    Trim m_trim;
    std::function<bool()> m_mayTrim;
    QTimer *m_timer = nullptr;
    qint64 m_floor = -1; // what the last trim left held, or less since
    qint64 m_lastLook = -1; // held at the last look
    std::atomic<int> m_trims{0};
    QElapsedTimer m_lastTrim; // invalid until the first
    std::thread m_worker;
    std::atomic<bool> m_running{false};
    std::atomic<qint64> m_longestMs{0};
};
