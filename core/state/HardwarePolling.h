#pragma once
#include <QObject>
#include <QtGlobal>
#include <atomic>

class Clock;
class CommandSet;
class HardwareEvents;
class QTimer;

// Asks the board, on timers, for the reports it does not send often enough by itself:
// status ten times a second (at most one request outstanding), diagnostics while the
// diagnostics page is shown, buffer levels and the current line while a program
// streams. Lives in "HwPollThread"; answers come back as bus signals.
class HardwarePolling : public QObject {
    Q_OBJECT
public:
    static constexpr int kStatusTimeoutMs = 2000;
    static constexpr int kDiagIntervalMs = 250;
    static constexpr int kBuffersIdleIntervalMs = 500;
    static constexpr int kBuffersStreamingIntervalMs = 100;

    // `clock` times the status request time-out; the system clock when none.
    HardwarePolling(CommandSet *comm, HardwareEvents *hwEvents, const Clock *clock = nullptr);
    ~HardwarePolling() override;

    CommandSet *comm = nullptr;
    HardwareEvents *hwEvents = nullptr;

    int statusPollInterval = 100;
    // The three switches are written from other threads and read on each tick.
    std::atomic<bool> statusLiteEnabled{true};
    std::atomic<bool> diagLiteEnabled{false};
    std::atomic<bool> buffersEnabled{false};

    // Polling-thread state of the status request.
    bool statusLiteRequested = false;
    qint64 statusLiteRequestTime = 0; // ms on the clock
    bool statusLiteResponseReceived = false;

    // Timers are running (between `run` and `stop`).
    bool is_polling() const { return m_polling.load(); }
    // Current period of the buffers timer.
    int buffers_interval() const { return m_buffersInterval; }

    // From the GUI thread at each successful connection: starts the thread the first
    // time, afterwards runs polling again in it when a link error stopped it.
    void start_polling();
    // Runs `stop` in the polling thread and waits for it, at most `timeoutMs`. Never
    // blocks on a thread that is not running or on the calling thread itself.
    bool stop_and_wait(int timeoutMs = 2000);

public slots:
    // Plain switches, safe to call directly from any thread.
    void status_lite_set_enabled(bool isEnabled) { statusLiteEnabled = isEnabled; }
    void diag_set_enabled(bool enabled) { diagLiteEnabled = enabled; }
    void buffers_set_enabled(bool enabled) { buffersEnabled = enabled; }
    // Makes and starts the three timers. Does nothing while polling runs.
    void run();
    // Stops and discards the timers.
    void stop();
    void comm_error_handler();
    // The status step: one status tick.
    void status_lite_handler();
    // The bus's `status_received`: notes the report, then runs the status step.
    void status_lite_received();
    void diag_lite_handler();
    void buffers_handler();

private:
    void drop_timers();

    const Clock &m_clock;
    QTimer *status_lite = nullptr;
    QTimer *diag_lite = nullptr;
    QTimer *buffers = nullptr;
    int m_buffersInterval = kBuffersIdleIntervalMs;
    std::atomic<bool> m_polling{false};
};
